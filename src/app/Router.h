#pragma once

// Screen addresses: a stack of address texts (path and query), moved by push or replace. The route
// table is matched in order; an address that matches nothing is replaced by "/".

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tavrel {

struct RouteMatch {
    QString name; // "login", "signup", "rules", "index", "server", "channel", "feedback", "notices", "admin"
    QVariantMap params; // "serverId", "channelId"
    bool gated = false; // behind the session gate

    bool operator==(const RouteMatch&) const = default;
};

class Router : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("provided by the program")
    Q_PROPERTY(QString address READ address NOTIFY changed)
    Q_PROPERTY(QString path READ path NOTIFY changed)
    Q_PROPERTY(QString route READ route NOTIFY changed)
    Q_PROPERTY(QVariantMap params READ params NOTIFY changed)
    Q_PROPERTY(QVariantMap query READ query NOTIFY changed)
    Q_PROPERTY(bool gated READ gated NOTIFY changed)
    Q_PROPERTY(bool canGoBack READ canGoBack NOTIFY changed)

public:
    // Starts at the given address (itself subject to the route table).
    explicit Router(const QString& startAddress = QStringLiteral("/"), QObject* parent = nullptr);

    // The path part of an address, made absolute ("s/x" → "/s/x"), without query or fragment.
    static QString pathOf(const QString& address);
    // The query of an address as a form would read it: "+" is a space, the first of repeated keys wins.
    static QVariantMap queryOf(const QString& address);
    static std::optional<RouteMatch> match(const QString& path);

    QString address() const { return m_stack.last(); }
    QString path() const { return pathOf(address()); }
    QString route() const { return m_match.name; }
    QVariantMap params() const { return m_match.params; }
    QVariantMap query() const { return queryOf(address()); }
    bool gated() const { return m_match.gated; }
    bool canGoBack() const { return m_stack.size() > 1; }
    const QStringList& history() const { return m_stack; }

    // Adds a history step.
    Q_INVOKABLE void push(const QString& address);
    // Replaces the current history step.
    Q_INVOKABLE void replace(const QString& address);
    // Returns to the previous step; false when there is none.
    Q_INVOKABLE bool back();

signals:
    void changed();

private:
    void go(const QString& address, bool replaceCurrent);
    static QString normalized(const QString& address);

    QStringList m_stack;
    RouteMatch m_match;
};

} // namespace tavrel
