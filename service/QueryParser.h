#pragma once

#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

namespace tavrel::service {

// A refusal in PostgREST's words: the HTTP status and the four keys of its error body.
struct RestError {
    int status = 400;
    QString code;
    QString message;
    QJsonValue details = QJsonValue::Null;
    QJsonValue hint = QJsonValue::Null;
};

struct SelectItem {
    enum class Kind { Star, Column, Embed };
    Kind kind = Kind::Column;
    QString alias; // output key when given
    QString name;  // column or embedded table
    QString hint;  // foreign key name or column after '!'
    bool inner = false;
    QList<SelectItem> children;

    QString key() const { return alias.isEmpty() ? name : alias; }
};

struct FilterTerm {
    QString path; // embed path ("author" or "author.posts"), empty for the table itself
    QString column;
    bool negate = false;
    QString op; // eq neq gt gte lt lte like ilike is in
    QString value;
    QStringList list; // for in
};

struct OrderTerm {
    QString column;
    bool descending = false;
    std::optional<bool> nullsFirst;
};

struct ReadQuery {
    QList<SelectItem> select;
    QList<FilterTerm> filters;
    QHash<QString, QList<OrderTerm>> order; // by embed path
    QHash<QString, qint64> limit;
    QHash<QString, qint64> offset;
    std::optional<QStringList> columns; // columns= of inserts
    QStringList onConflict;
};

class QueryParser {
public:
    // Parses PostgREST's query grammar; throws RestError (PGRST100) on a syntax error.
    static ReadQuery parse(const QList<QPair<QString, QString>>& query, bool allowFilters = true);
    static QList<SelectItem> parseSelect(const QString& text);
    static FilterTerm parseFilter(const QString& key, const QString& value);
    static QList<OrderTerm> parseOrder(const QString& text);
    static QStringList parseInList(const QString& text);
};

} // namespace tavrel::service
