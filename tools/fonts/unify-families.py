#!/usr/bin/python3
"""Gives every weight of a face one family name.

The subset files name their family after the weight ("Outfit Medium", "Fraunces SemiBold"), so a
program asking for "Outfit" at weight 500 would not find the medium face. This rewrites the naming
table so each file is family "<Family>" with its weight as the style; the glyphs, metrics and
weight class stay as they are.
"""
import sys

from fontTools.ttLib import TTFont

STYLES = {400: "Regular", 500: "Medium", 600: "SemiBold", 700: "Bold"}


def unify(path, family):
    font = TTFont(path)
    weight = font["OS/2"].usWeightClass
    style = STYLES[weight]
    legacy_style = "Bold" if weight == 700 else "Regular"
    names = font["name"]
    for record in list(names.names):
        if record.nameID in (1, 2, 4, 6, 16, 17):
            names.removeNames(nameID=record.nameID)
    full = family if style == "Regular" else f"{family} {style}"
    for name_id, value in (
        (1, family),
        (2, legacy_style),
        (4, full),
        (6, f"{family}-{style}"),
        (16, family),
        (17, style),
    ):
        names.setName(value, name_id, 3, 1, 0x409)
        names.setName(value, name_id, 1, 0, 0)
    font["OS/2"].fsSelection = (font["OS/2"].fsSelection & ~0b1100001) | (0b100000 if weight == 700 else 0b1000000)
    font.flavor = "woff"
    font.save(path)


if __name__ == "__main__":
    family = sys.argv[1]
    for path in sys.argv[2:]:
        unify(path, family)
