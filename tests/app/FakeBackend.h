#pragma once

// A backend for tests of the app shell: answers the session and sign-in operations as a test tells
// it, can hold an answer until the test releases it, and records what it was asked. Every other
// operation refuses.

#include "RefusingBackend.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>

namespace tavrel::test {

Profile makeProfile(const QString& id, const QString& name,
                    const std::optional<QString>& bannedAt = std::nullopt,
                    const std::optional<QString>& banReason = std::nullopt);

class FakeBackend : public QObject, public RefusingBackend {
    Q_OBJECT
public:
    QCoro::Task<std::optional<Profile>> getSession() override;
    Subscription onAuthChange(std::function<void(const std::optional<Profile>&)> callback) override;
    QCoro::Task<void> signUp(SignUpRequest request) override;
    QCoro::Task<void> signIn(QString email, QString password) override;
    QCoro::Task<void> signOut() override;

    // Tells every auth listener about a new session state.
    void announce(const std::optional<Profile>& profile);
    // Lets every held answer go on.
    void release() { emit released(); }
    int listenerCount() const { return int(m_listeners.size()); }

    // How to answer.
    std::optional<Profile> session;
    bool failSession = false;
    bool holdSession = false;
    bool holdSubmit = false;
    std::optional<QString> refusal; // signUp and signIn throw a BackendError with this message

    // What was asked.
    int sessionCalls = 0;
    QList<SignUpRequest> signUps;
    QList<QPair<QString, QString>> signIns;
    int signOuts = 0;

signals:
    void released();

private:
    QCoro::Task<void> submitted();

    QHash<int, std::function<void(const std::optional<Profile>&)>> m_listeners;
    int m_nextListener = 0;
};

} // namespace tavrel::test
