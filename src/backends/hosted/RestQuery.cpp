/*
 * Collects a REST request through chained calls that store the target, filters, select, order,
 * shape, method and body. path, encodedQuery, body and headers then render that state for
 * RestClient. Filter parameters keep the order they were added, but select is always put first in
 * the query string and order last, whatever the call order. Write calls switch the method and add
 * Prefer entries, which headers joins with its own.
 */
#include "RestQuery.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QUrl>

namespace tavrel::hosted {

namespace {

// No characters are exempt, so the "," "(" and "." inside operator values are escaped too and
// reach the server percent-encoded.
QByteArray encode(const QString& text) {
    return QUrl::toPercentEncoding(text);
}

// The union of the keys of a list of rows, in first-seen order, each double-quoted.
QString columnsOf(const QJsonArray& rows) {
    QStringList columns;
    QSet<QString> seen;
    for (const QJsonValue& row : rows) {
        const QJsonObject object = row.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            // Objects iterate by sorted key, so the order is sorted within each row and first-seen
            // across rows: [{"b":1,"a":2},{"c":3}] gives "a","b","c". Non-object rows add nothing.
            if (!seen.contains(it.key())) {
                seen.insert(it.key());
                columns << QLatin1Char('"') + it.key() + QLatin1Char('"');
            }
        }
    }
    return columns.join(QLatin1Char(','));
}

} // namespace

RestQuery RestQuery::from(QString table) {
    RestQuery query;
    query.m_target = std::move(table);
    return query;
}

// The parameters become the POST body, and path() later prefixes the name with "rpc/".
RestQuery RestQuery::rpc(QString function, QJsonObject parameters) {
    RestQuery query;
    query.m_target = std::move(function);
    query.m_isRpc = true;
    query.m_method = "POST";
    query.m_body = std::move(parameters);
    return query;
}

QString RestQuery::compactSelect(const QString& columns) {
    QString compact;
    bool quoted = false;
    for (const QChar c : columns) {
        // Each double quote toggles the state, so `id, "my col"` becomes `id,"my col"`.
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        if (!quoted && c.isSpace())
            continue;
        compact += c;
    }
    return compact;
}

QString RestQuery::listElement(const QString& value) {
    QString escaped = value;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

void RestQuery::addParameter(QString key, QString value) {
    // Repeated keys are kept, each as its own key=value pair.
    m_parameters.emplaceBack(std::move(key), std::move(value));
}

RestQuery& RestQuery::select(const QString& columns) {
    m_select = compactSelect(columns);
    return *this;
}

RestQuery& RestQuery::eq(const QString& column, const QString& value) {
    addParameter(column, QStringLiteral("eq.") + value);
    return *this;
}

RestQuery& RestQuery::isNull(const QString& column) {
    addParameter(column, QStringLiteral("is.null"));
    return *this;
}

RestQuery& RestQuery::in(const QString& column, const QStringList& values) {
    QStringList elements;
    QSet<QString> seen;
    // Repeated values are dropped and the first occurrence keeps its place. An empty list yields
    // "in.()".
    for (const QString& value : values) {
        if (seen.contains(value))
            continue;
        seen.insert(value);
        elements << listElement(value);
    }
    addParameter(column, QStringLiteral("in.(") + elements.join(QLatin1Char(',')) + QLatin1Char(')'));
    return *this;
}

RestQuery& RestQuery::lt(const QString& column, const QString& value) {
    addParameter(column, QStringLiteral("lt.") + value);
    return *this;
}

RestQuery& RestQuery::order(const QString& column, Order direction) {
    // Orders accumulate: order("a") then order("b", Descending) renders as "order=a.asc,b.desc".
    m_order << column + (direction == Order::Ascending ? QStringLiteral(".asc") : QStringLiteral(".desc"));
    return *this;
}

RestQuery& RestQuery::limit(int rows) {
    addParameter(QStringLiteral("limit"), QString::number(rows));
    return *this;
}

RestQuery& RestQuery::single() {
    m_shape = Shape::Single;
    return *this;
}

RestQuery& RestQuery::maybeSingle() {
    m_shape = Shape::MaybeSingle;
    return *this;
}

RestQuery& RestQuery::insert(QJsonValue rows) {
    m_method = "POST";
    // Only an array gets the column list and missing=default; a single object is sent without
    // them.
    if (rows.isArray()) {
        // Rows without some of the columns take those columns' defaults.
        addParameter(QStringLiteral("columns"), columnsOf(rows.toArray()));
        m_prefer.append(QStringLiteral("missing=default"));
    }
    m_body = std::move(rows);
    return *this;
}

RestQuery& RestQuery::upsert(QJsonValue rows, const QString& onConflict) {
    // Calling insert first puts the columns parameter before on_conflict. The prepend makes the
    // Prefer value read "resolution=merge-duplicates, missing=default".
    insert(std::move(rows));
    if (!onConflict.isEmpty())
        addParameter(QStringLiteral("on_conflict"), onConflict);
    m_prefer.prepend(QStringLiteral("resolution=merge-duplicates"));
    return *this;
}

RestQuery& RestQuery::update(QJsonObject changes) {
    m_method = "PATCH";
    m_body = std::move(changes);
    return *this;
}

RestQuery& RestQuery::remove() {
    m_method = "DELETE";
    return *this;
}

QString RestQuery::path() const {
    return m_isRpc ? QStringLiteral("rpc/") + m_target : m_target;
}

QByteArray RestQuery::encodedQuery() const {
    QList<QByteArray> parts;
    if (m_select)
        parts << "select=" + encode(*m_select);
    for (const auto& [key, value] : m_parameters)
        parts << encode(key) + '=' + encode(value);
    if (!m_order.isEmpty())
        parts << "order=" + encode(m_order.join(QLatin1Char(',')));
    return parts.join('&');
}

QByteArray RestQuery::body() const {
    // With no body stored, the request body is empty. Arrays are serialized as arrays and anything
    // else through toObject, in compact form.
    if (!m_body)
        return {};
    if (m_body->isArray())
        return QJsonDocument(m_body->toArray()).toJson(QJsonDocument::Compact);
    return QJsonDocument(m_body->toObject()).toJson(QJsonDocument::Compact);
}

QList<std::pair<QByteArray, QByteArray>> RestQuery::headers() const {
    QList<std::pair<QByteArray, QByteArray>> headers;
    if (m_method == "GET" || m_method == "HEAD") {
        headers.emplaceBack("Accept-Profile", "public");
    } else {
        headers.emplaceBack("Content-Profile", "public");
        headers.emplaceBack("Content-Type", "application/json");
    }
    if (m_shape == Shape::Single)
        headers.emplaceBack("Accept", "application/vnd.pgrst.object+json");
    else
        headers.emplaceBack("Accept", "application/json");
    QStringList prefer = m_prefer;
    // Only table writes with a select ask for the written rows back; procedure calls and reads
    // never add it.
    if (m_method != "GET" && m_method != "HEAD" && !m_isRpc && m_select)
        prefer << QStringLiteral("return=representation");
    if (!prefer.isEmpty())
        headers.emplaceBack("Prefer", prefer.join(QStringLiteral(", ")).toUtf8());
    return headers;
}

} // namespace tavrel::hosted
