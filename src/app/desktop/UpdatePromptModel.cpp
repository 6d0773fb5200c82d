/*
 * Drives the update dialog from the desktop host: check asks the host once per run and stores an
 * offered update, install downloads it and relaunches, and dismiss drops the offer. Every change
 * to the offer, the installing flag or the failure text emits changed, which updates all the
 * dependent QML properties at once.
 */
#include "UpdatePromptModel.h"

#include "DesktopServices.h"
#include "QmlSingleton.h"

#include <QDebug>
#include <QPointer>

namespace tavrel {

UpdatePromptModel::UpdatePromptModel(DesktopServices* host, QObject* parent)
    : QObject(parent), m_host(host) {}

UpdatePromptModel* UpdatePromptModel::create(QQmlEngine* qml, QJSEngine* js) {
    return QmlSingleton<UpdatePromptModel>::create(qml, js);
}

QString UpdatePromptModel::state() const {
    if (!m_update)
        return QStringLiteral("idle");
    return m_installing ? QStringLiteral("installing") : QStringLiteral("offered");
}

QString UpdatePromptModel::description() const {
    return m_update ? QStringLiteral("Version %1 can be installed now.").arg(m_update->version) : QString();
}

QString UpdatePromptModel::updateLabel() const {
    return m_installing ? QStringLiteral("Installing…") : QStringLiteral("Update now");
}

void UpdatePromptModel::checkOnce() {
    check();
}

void UpdatePromptModel::updateNow() {
    install();
}

void UpdatePromptModel::later() {
    // While an install runs, Later is ignored; close still drops the offer.
    if (!m_installing)
        dismiss();
}

void UpdatePromptModel::close() {
    dismiss();
}

void UpdatePromptModel::dismiss() {
    if (!m_update)
        return;
    m_update.reset();
    m_failure.clear();
    emit changed();
}

QCoro::Task<void> UpdatePromptModel::check() {
    if (m_checked || !m_host)
        co_return;
    // Set before the await, so a second call during the check does nothing, and a failed check is
    // not repeated this run.
    m_checked = true;
    QPointer<UpdatePromptModel> self(this);
    std::optional<UpdateInfo> found;
    try {
        found = co_await m_host->checkForUpdate();
    } catch (const std::exception& error) {
        qDebug() << "update check failed:" << error.what();
        co_return;
    } catch (...) {
        co_return;
    }
    if (!self || !found)
        co_return;
    m_update = std::move(found);
    emit changed();
}

QCoro::Task<void> UpdatePromptModel::install() {
    if (!m_host || !m_update || m_installing)
        co_return;
    // host and update are copied, so the install goes on even after close clears m_update.
    DesktopServices* host = m_host;
    const UpdateInfo update = *m_update;
    m_installing = true;
    m_failure.clear();
    emit changed();

    QPointer<UpdatePromptModel> self(this);
    bool done = false;
    try {
        co_await host->downloadAndInstall(update);
        // The install is complete even when the dialog was closed meanwhile: restart into it.
        host->relaunch();
        done = true;
    } catch (const std::exception& error) {
        qDebug() << "update not installed:" << error.what();
    } catch (...) {
        qDebug() << "update not installed";
    }
    if (!self)
        co_return;
    m_installing = false;
    // The failure text appears only while the offer is still there; after close the prompt stays
    // idle. A relaunch that throws counts as a failure too.
    if (!done && m_update)
        m_failure = failureText();
    emit changed();
}

} // namespace tavrel
