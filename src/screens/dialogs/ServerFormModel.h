#pragma once

// The create-server and join-server forms: one field, one button with a working label, and on
// success the server's id handed to the opener. What was typed stays from one opening to the next.

#include "DialogModel.h"

#include <QCoroTask>

namespace tavrel {

struct Server;

class ServerFormModel : public tavrel::DialogModel {
    Q_OBJECT
    QML_NAMED_ELEMENT(ServerFormModel)
    QML_UNCREATABLE("the base of the create-server and join-server view models")
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString description READ description CONSTANT)
    Q_PROPERTY(QString submitLabel READ submitLabel NOTIFY workingChanged)

public:
    using DialogModel::DialogModel;

    QString text() const { return m_text; }
    void setText(const QString& text);
    virtual QString title() const = 0;
    virtual QString description() const = 0;
    virtual QString submitLabel() const = 0;

    // An opening keeps what was typed; only the error line starts empty.
    void load() override;
    // False when nothing was sent: the field is empty or a submission is running.
    Q_INVOKABLE bool submit();

signals:
    void textChanged();

protected:
    virtual QCoro::Task<Server> call(QString text) = 0;

private:
    QCoro::Task<void> run(QString text);

    QString m_text;
};

class CreateServerModel : public tavrel::ServerFormModel {
    Q_OBJECT
    QML_ELEMENT

public:
    using ServerFormModel::ServerFormModel;
    QString title() const override { return QStringLiteral("Create a server"); }
    QString description() const override {
        return QStringLiteral("A server is a home for one group of people. You will be the owner.");
    }
    QString submitLabel() const override {
        return working() ? QStringLiteral("Creating…") : QStringLiteral("Create server");
    }

protected:
    QCoro::Task<Server> call(QString text) override;
};

class JoinServerModel : public tavrel::ServerFormModel {
    Q_OBJECT
    QML_ELEMENT

public:
    using ServerFormModel::ServerFormModel;
    QString title() const override { return QStringLiteral("Join a server"); }
    QString description() const override { return QStringLiteral("Paste the invite code someone sent you."); }
    QString submitLabel() const override {
        return working() ? QStringLiteral("Joining…") : QStringLiteral("Join server");
    }

protected:
    QCoro::Task<Server> call(QString text) override;
};

} // namespace tavrel
