#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tavrel {

// The screen address a "tavrelchat:" link names: "tavrelchat://login?join=CODE" and
// "tavrelchat:/login?join=CODE" both name "/login?join=CODE". Nothing for any other kind of link.
std::optional<QString> addressFromAppLink(const QString& link);

// Where the window opens: "--open ADDRESS" (or "--open=ADDRESS"), else a "tavrelchat:" link among
// the arguments (as the desktop passes it), else "/". The route table decides what the address
// shows; an unknown one shows "/".
QString startAddressFrom(const QStringList& arguments);

// True when the arguments name a start address at all.
bool hasStartAddress(const QStringList& arguments);

} // namespace tavrel
