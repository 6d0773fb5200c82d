/*
 * Turns PostgREST-style query parameters into a ReadQuery, throwing a PGRST100 RestError on any
 * syntax error. parse routes each key by name: select text goes through SelectLexer's recursive
 * descent, order and limit/offset keys are stored per embed path, and the remaining keys become
 * filter terms. A filter's in-list and order text each have their own small scanners. Identifiers
 * are checked character by character, using letters, digits, '_' and '$'.
 */
#include "QueryParser.h"

namespace tavrel::service {

// The message quotes the whole offending parameter, and details says what the scanner expected at
// the point of failure.
static RestError syntaxError(const QString& what, const QString& text, const QString& details) {
    return RestError{400, "PGRST100", QStringLiteral("failed to parse %1 parameter (%2)").arg(what, text),
                     details};
}

static bool isIdentChar(QChar c) {
    return c.isLetterOrNumber() || c == '_' || c == '$';
}

static bool isIdentifier(const QString& s) {
    if (s.isEmpty())
        return false;
    for (QChar c : s)
        if (!isIdentChar(c))
            return false;
    return true;
}

namespace {
class SelectLexer {
public:
    // Whitespace is dropped everywhere except between double quotes, so "a, b( c )" scans as
    // "a,b(c)". The raw text is kept for error messages.
    SelectLexer(const QString& source) : raw(source) {
        bool quoted = false;
        for (QChar c : source) {
            if (c == '"')
                quoted = !quoted;
            if (!quoted && c.isSpace())
                continue;
            text += c;
        }
    }

    // Reads comma-separated items. A nested list must end at ')', which is consumed, while the top
    // level must reach the end of the text. For example, "id,author(name)" gives a Column and an
    // Embed whose children hold "name".
    QList<SelectItem> parseList(bool nested) {
        QList<SelectItem> items;
        for (;;) {
            items.append(parseItem());
            if (pos < text.size() && text[pos] == ',') {
                ++pos;
                continue;
            }
            break;
        }
        if (nested) {
            if (pos >= text.size() || text[pos] != ')')
                fail("expecting \",\" or \")\"");
            ++pos;
        } else if (pos < text.size()) {
            fail(QStringLiteral("unexpected \"%1\" expecting \",\"").arg(text[pos]));
        }
        return items;
    }

    QString raw;
    QString text;
    int pos = 0;

private:
    [[noreturn]] void fail(const QString& details) { throw syntaxError("select", raw, details); }

    // A quoted name runs to the next '"' with no escape, so it may hold any character but a quote.
    // An unquoted name takes the longest run of identifier characters, and zero characters is an
    // error.
    QString identifier() {
        if (pos < text.size() && text[pos] == '"') {
            const int end = text.indexOf('"', pos + 1);
            if (end < 0)
                fail("unexpected end of input expecting closing quote");
            QString name = text.mid(pos + 1, end - pos - 1);
            pos = end + 1;
            if (name.isEmpty())
                fail("empty identifier");
            return name;
        }
        const int start = pos;
        while (pos < text.size() && isIdentChar(text[pos]))
            ++pos;
        if (pos == start)
            fail(pos < text.size()
                     ? QStringLiteral("unexpected \"%1\" expecting field name (* or [a..z0..9_$])")
                           .arg(text[pos])
                     : QStringLiteral("unexpected end of input expecting field name (* or [a..z0..9_$])"));
        return text.mid(start, pos - start);
    }

    // Grammar per item: '*' or [alias:]name, then any '!' words, then an optional parenthesised
    // child list. A single ':' marks an alias, while '::' is left for the cast check below. For
    // example, "writer:author!inner(name)" gives alias writer, name author, inner true and one
    // child.
    SelectItem parseItem() {
        SelectItem item;
        if (pos < text.size() && text[pos] == '*') {
            ++pos;
            item.kind = SelectItem::Kind::Star;
            return item;
        }
        QString first = identifier();
        if (pos < text.size() && text[pos] == ':' && (pos + 1 >= text.size() || text[pos + 1] != ':')) {
            ++pos;
            item.alias = first;
            first = identifier();
        }
        item.name = first;
        while (pos < text.size() && text[pos] == '!') {
            ++pos;
            const QString word = identifier();
            // inner and left may repeat, and the last one wins. Any other word becomes the hint,
            // and only one is accepted.
            if (word == "inner")
                item.inner = true;
            else if (word == "left")
                item.inner = false;
            else if (item.hint.isEmpty())
                item.hint = word;
            else
                fail("unexpected second hint");
        }
        if (pos < text.size() && text[pos] == '(') {
            ++pos;
            item.kind = SelectItem::Kind::Embed;
            if (pos < text.size() && text[pos] == ')')
                ++pos; // an empty embed selects nothing but still filters with !inner
            else
                item.children = parseList(true);
            return item;
        }
        // A hint or !inner only makes sense on an embed, so a plain column carrying one is
        // refused.
        if (!item.hint.isEmpty() || item.inner)
            fail("expecting \"(\" after the relation hint");
        if (pos + 1 < text.size() && text[pos] == ':' && text[pos + 1] == ':')
            fail("casts are not supported");
        if (pos < text.size() && (text[pos] == '-' || text[pos] == '.'))
            fail(QStringLiteral("unexpected \"%1\" expecting \",\"").arg(text[pos]));
        return item;
    }
};
} // namespace

QList<SelectItem> QueryParser::parseSelect(const QString& text) {
    SelectLexer lexer(text);
    // An empty or all-whitespace select gives an empty list rather than '*', because parse marks
    // select as seen either way.
    if (lexer.text.isEmpty())
        return {};
    return lexer.parseList(false);
}

// Values are split at commas and may be double-quoted, in which case a backslash takes the next
// character literally. "()" gives an empty list, "(a,\"b,c\")" gives [a, "b,c"], and "(a,)" gives
// [a, ""] because the loop runs once more at the end of the text.
QStringList QueryParser::parseInList(const QString& text) {
    if (!text.startsWith('(') || !text.endsWith(')'))
        throw syntaxError("filter", "in." + text, "expecting \"(\" and \")\" around the list");
    const QString inner = text.mid(1, text.size() - 2);
    QStringList out;
    if (inner.isEmpty())
        return out;
    int i = 0;
    while (i <= inner.size()) {
        QString item;
        if (i < inner.size() && inner[i] == '"') {
            ++i;
            bool closed = false;
            while (i < inner.size()) {
                if (inner[i] == '\\' && i + 1 < inner.size()) {
                    item += inner[i + 1];
                    i += 2;
                    continue;
                }
                if (inner[i] == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                item += inner[i++];
            }
            // After a closing quote, only a comma or the end may follow, so "(\"a\"x)" is refused.
            if (!closed || (i < inner.size() && inner[i] != ','))
                throw syntaxError("filter", "in." + text, "unexpected characters after a quoted value");
        } else {
            while (i < inner.size() && inner[i] != ',')
                item += inner[i++];
        }
        out << item;
        // This also steps past the end after the last item, which ends the loop.
        ++i; // past the comma
    }
    return out;
}

// The key's last dot separates the embed path from the column, so "author.posts.title" gives path
// "author.posts" and column "title". In the value, an optional "not." comes first, and then the
// operator runs to the next dot. For example, "not.eq.a.b" gives negate, op eq and value "a.b".
FilterTerm QueryParser::parseFilter(const QString& key, const QString& value) {
    FilterTerm f;
    const int dot = key.lastIndexOf('.');
    f.column = dot < 0 ? key : key.mid(dot + 1);
    f.path = dot < 0 ? QString() : key.left(dot);
    if (!isIdentifier(f.column))
        throw syntaxError("filter", key + '=' + value, "unexpected characters in the column name");
    QString rest = value;
    if (rest.startsWith("not.")) {
        f.negate = true;
        rest = rest.mid(4);
    }
    const int opEnd = rest.indexOf('.');
    if (opEnd < 0)
        throw syntaxError("filter", key + '=' + value, "expecting an operator such as eq.");
    f.op = rest.left(opEnd);
    f.value = rest.mid(opEnd + 1);
    static const QStringList ops = {"eq", "neq", "gt", "gte", "lt", "lte", "like", "ilike", "is", "in"};
    if (!ops.contains(f.op))
        throw syntaxError("filter", key + '=' + value, QStringLiteral("unknown operator %1").arg(f.op));
    if (f.op == "in")
        f.list = parseInList(f.value);
    if (f.op == "is") {
        static const QStringList allowed = {"null", "not_null", "true", "false", "unknown"};
        // is. values are compared case-insensitively, but f.value keeps the client's case.
        if (!allowed.contains(f.value.toLower()))
            throw syntaxError("filter", key + '=' + value,
                              "is. takes null, not_null, true, false or unknown");
    }
    return f;
}

// Each comma part is a column followed by dot-separated modifiers. When modifiers conflict, the
// later one wins. For example, "name.desc.nullslast,id" gives name descending with nulls last,
// then id ascending. nullsFirst stays unset when neither nulls modifier is given, and empty parts
// are skipped.
QList<OrderTerm> QueryParser::parseOrder(const QString& text) {
    QList<OrderTerm> terms;
    for (const QString& part : text.split(',', Qt::SkipEmptyParts)) {
        const QStringList words = part.split('.');
        OrderTerm term;
        term.column = words.value(0);
        if (!isIdentifier(term.column))
            throw syntaxError("order", text, "unexpected characters in the column name");
        for (int i = 1; i < words.size(); ++i) {
            const QString& w = words[i];
            if (w == "asc")
                term.descending = false;
            else if (w == "desc")
                term.descending = true;
            else if (w == "nullsfirst")
                term.nullsFirst = true;
            else if (w == "nullslast")
                term.nullsFirst = false;
            else
                throw syntaxError("order", text, QStringLiteral("unexpected \"%1\"").arg(w));
        }
        terms.append(term);
    }
    return terms;
}

// toLongLong fails on empty text, non-digits and overflow, and negatives are refused too, so zero
// is the smallest accepted value.
static qint64 parseCount(const QString& what, const QString& value) {
    bool ok = false;
    const qint64 n = value.toLongLong(&ok);
    if (!ok || n < 0)
        throw syntaxError(what, value, "expecting a whole number");
    return n;
}

// When a key repeats for the same path, the later value replaces the earlier one for select,
// order, limit, offset and columns. on_conflict keys instead add to the list. Keys not recognised
// here are treated as filters.
ReadQuery QueryParser::parse(const QList<QPair<QString, QString>>& query, bool allowFilters) {
    ReadQuery q;
    bool sawSelect = false;
    for (const auto& [key, value] : query) {
        if (key == "select") {
            q.select = parseSelect(value);
            sawSelect = true;
        } else if (key == "order" || key.endsWith(".order")) {
            // The suffix is cut by its length, so "posts.order" is stored under "posts" and a bare
            // "order" under the empty path. The limit and offset branches do the same with lengths
            // 6 and 7.
            q.order[key == "order" ? QString() : key.left(key.size() - 6)] = parseOrder(value);
        } else if (key == "limit" || key.endsWith(".limit")) {
            q.limit[key == "limit" ? QString() : key.left(key.size() - 6)] = parseCount("limit", value);
        } else if (key == "offset" || key.endsWith(".offset")) {
            q.offset[key == "offset" ? QString() : key.left(key.size() - 7)] = parseCount("offset", value);
        } else if (key == "columns") {
            QStringList cols;
            for (QString c : value.split(',', Qt::SkipEmptyParts)) {
                c = c.trimmed();
                // One pair of surrounding quotes is removed, but the name inside must still be a
                // plain identifier.
                if (c.startsWith('"') && c.endsWith('"') && c.size() >= 2)
                    c = c.mid(1, c.size() - 2);
                if (!isIdentifier(c))
                    throw syntaxError("columns", value, "unexpected characters in a column name");
                cols << c;
            }
            q.columns = cols;
        } else if (key == "on_conflict") {
            for (const QString& c : value.split(',', Qt::SkipEmptyParts)) {
                if (!isIdentifier(c.trimmed()))
                    throw syntaxError("on_conflict", value, "unexpected characters in a column name");
                q.onConflict << c.trimmed();
            }
        } else if (key == "apikey" || key == "vsn") {
            continue;
        } else if (key == "or" || key == "and" || key.endsWith(".or") || key.endsWith(".and")) {
            throw syntaxError("logic tree", value, "logical filters are not supported by this service");
        } else {
            // When filters are not wanted, unknown keys are ignored instead of rejected.
            if (!allowFilters)
                continue;
            q.filters.append(parseFilter(key, value));
        }
    }
    // Without any select key, the query selects '*'.
    if (!sawSelect) {
        SelectItem star;
        star.kind = SelectItem::Kind::Star;
        q.select = {star};
    }
    return q;
}

} // namespace tavrel::service
