#pragma once

// What stands in front of every signed-in route: the loading screen until the session is known, a
// redirect to "/login" when signed out, the banned screen for a banned account, else the main layout.

#include "Records.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tavrel {

class AuthContext;
class Router;

class SessionGate : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("provided by the program")
    Q_PROPERTY(QString state READ stateName NOTIFY changed)
    Q_PROPERTY(QString loadingText READ loadingText CONSTANT)
    Q_PROPERTY(QString bannedHeading READ bannedHeading CONSTANT)
    Q_PROPERTY(QString banMessage READ banMessage NOTIFY changed)

public:
    enum class State { Loading, SignedOut, Banned, Main };
    Q_ENUM(State)

    static State decide(bool ready, const std::optional<Profile>& profile);
    static QString nameOf(State state);
    // The profile's ban reason, or the stock sentence when it gives none.
    static QString banMessageFor(const Profile& profile);

    SessionGate(AuthContext& auth, Router& router, QObject* parent = nullptr);

    State state() const;
    QString stateName() const { return nameOf(state()); }
    static QString loadingText() { return QStringLiteral("Loading TavrelChat…"); }
    static QString bannedHeading() { return QStringLiteral("This account can't use TavrelChat"); }
    QString banMessage() const;

signals:
    void changed();

private:
    void evaluate();

    AuthContext& m_auth;
    Router& m_router;
};

} // namespace tavrel
