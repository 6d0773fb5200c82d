#pragma once

// One request to the project's REST interface over tables and procedures, built up like a sentence:
//
//   RestQuery::from("messages").select("id, content").eq("channel_id", id).isNull("deleted_at")
//       .order("created_at", Order::Descending).limit(40)
//
// Every value is percent-encoded into the address and every list element of `in` is quoted and
// escaped, so no text can change what the query asks.

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace tavrel::hosted {

enum class Order { Ascending, Descending };

class RestQuery {
public:
    enum class Shape { List, Single, MaybeSingle };

    static RestQuery from(QString table);
    static RestQuery rpc(QString function, QJsonObject parameters);

    // Reads, or the rows a write answers (a write with a select returns what it wrote).
    RestQuery& select(const QString& columns);
    RestQuery& eq(const QString& column, const QString& value);
    RestQuery& isNull(const QString& column);
    RestQuery& in(const QString& column, const QStringList& values);
    RestQuery& lt(const QString& column, const QString& value);
    RestQuery& order(const QString& column, Order direction = Order::Ascending);
    RestQuery& limit(int rows);
    // Exactly one row, or a failure.
    RestQuery& single();
    // None (Null) or one row; more than one is a failure.
    RestQuery& maybeSingle();

    // Writes: one row (an object) or several (an array).
    RestQuery& insert(QJsonValue rows);
    // Inserts, or merges with the row of the same primary key (or the given conflict columns).
    RestQuery& upsert(QJsonValue rows, const QString& onConflict = {});
    RestQuery& update(QJsonObject changes);
    RestQuery& remove();

    QByteArray method() const { return m_method; }
    // The path below /rest/v1/ and the encoded query, e.g. "messages" and "select=id&id=eq.5".
    QString path() const;
    QByteArray encodedQuery() const;
    QByteArray body() const;
    QList<std::pair<QByteArray, QByteArray>> headers() const;
    Shape shape() const { return m_shape; }
    QString target() const { return m_target; }

    // The select text as sent: white space outside double quotes removed.
    static QString compactSelect(const QString& columns);
    // One element of an in-list as the server parses it.
    static QString listElement(const QString& value);

private:
    RestQuery() = default;
    void addParameter(QString key, QString value);

    QString m_target;
    bool m_isRpc = false;
    QByteArray m_method = "GET";
    QList<std::pair<QString, QString>> m_parameters;
    QStringList m_order;
    std::optional<QString> m_select;
    std::optional<QJsonValue> m_body;
    QStringList m_prefer;
    Shape m_shape = Shape::List;
};

} // namespace tavrel::hosted
