/*
 * Runs the create-server and join-server forms. submit checks that the field is filled and nothing
 * is running, then run awaits the subclass's backend call through attempt. On success it clears
 * the field and passes the server's id to finished.
 */
#include "ServerFormModel.h"

#include "Backend.h"

#include <QPointer>

namespace tavrel {

void ServerFormModel::setText(const QString& text) {
    if (text == m_text)
        return;
    m_text = text;
    emit textChanged();
}

void ServerFormModel::load() {
    if (working())
        return;
    setErrorText({});
    setFieldHint({});
}

bool ServerFormModel::submit() {
    if (working() || !requireFilled(m_text))
        return false;
    if (!begin(true))
        return false;
    run(m_text);
    return true;
}

QCoro::Task<void> ServerFormModel::run(QString text) {
    QPointer<ServerFormModel> self(this);
    // The backend applies the name rule or the code normalisation to the text as typed.
    auto request = call(std::move(text));
    auto outcome = co_await attempt(std::move(request));
    if (!self || !succeeded(outcome))
        co_return;
    end();
    // The field is cleared only after a successful call, so a failed attempt keeps the text for
    // another try.
    setText({});
    emit finished(outcome.value->id);
}

QCoro::Task<Server> CreateServerModel::call(QString text) {
    return backend().createServer(std::move(text));
}

QCoro::Task<Server> JoinServerModel::call(QString text) {
    return backend().joinServer(std::move(text));
}

} // namespace tavrel
