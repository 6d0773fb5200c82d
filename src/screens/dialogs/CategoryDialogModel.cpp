/*
 * Drives the category dialog: the setters record the target server and category, load clears the
 * form and, when renaming, prefills the current name, and submit or deleteCategory start a backend
 * coroutine. Each coroutine sets m_busy before its request and clears it when the request returns,
 * so a second click in between is refused. On success it closes the dialog, asks the opener to
 * reload its channels and posts a notice.
 */
#include "CategoryDialogModel.h"

#include "Backend.h"

#include <QPointer>

namespace tavrel {

void CategoryDialogModel::setServerId(const QString& id) {
    if (id == m_serverId)
        return;
    m_serverId = id;
    emit targetChanged();
}

void CategoryDialogModel::setCategoryId(const QString& id) {
    if (id == m_categoryId)
        return;
    m_categoryId = id;
    emit targetChanged();
}

void CategoryDialogModel::load() {
    if (!ready())
        return;
    restart();
    if (renaming() && !m_serverId.isEmpty())
        fillName(backend().listCategories(m_serverId), m_categoryId);
}

bool CategoryDialogModel::submit() {
    if (m_busy || m_serverId.isEmpty() || !requireFilled(name()))
        return false;
    if (!begin())
        return false;
    save(name());
    return true;
}

QCoro::Task<void> CategoryDialogModel::save(QString name) {
    // The QPointer lets the coroutine detect that the model was destroyed while the request was
    // pending; after that nothing on this is touched.
    QPointer<CategoryDialogModel> self(this);
    // This is read before the await so the notice matches the request that was sent, even if
    // categoryId changes while it runs.
    const bool rename = renaming();
    m_busy = true;
    auto request = rename ? backend().renameCategory(m_categoryId, std::move(name))
                          : backend().createCategory(m_serverId, std::move(name));
    auto outcome = co_await attempt(std::move(request));
    if (!self)
        co_return;
    m_busy = false;
    if (!succeeded(outcome))
        co_return;
    end();
    setName({});
    emit finished(outcome.value->id);
    emit refreshChannels();
    emit notice(rename ? QStringLiteral("Category renamed.") : QStringLiteral("Category added."));
}

void CategoryDialogModel::deleteCategory() {
    if (m_busy || !renaming())
        return;
    if (!begin())
        return;
    remove(m_categoryId);
}

QCoro::Task<void> CategoryDialogModel::remove(QString categoryId) {
    QPointer<CategoryDialogModel> self(this);
    m_busy = true;
    auto request = backend().deleteCategory(std::move(categoryId));
    auto outcome = co_await attempt(std::move(request));
    if (!self)
        co_return;
    m_busy = false;
    if (!succeeded(outcome))
        co_return;
    emit finished(QString());
    emit refreshChannels();
    emit notice(QStringLiteral("Category removed. Its channels stay in the list."));
}

} // namespace tavrel
