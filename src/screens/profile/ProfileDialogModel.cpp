/*
 * Backs the profile dialog. It reads the signed-in profile and the preferences through the app
 * context, loads the e-mail and block list from the backend, and runs saves as coroutines. QML
 * sets app and community, then componentComplete calls start, which connects the theme and auth
 * signals; reopen refreshes every later opening. Each coroutine holds a QPointer to the dialog and
 * checks it after its awaits, so a dialog destroyed mid-call is not touched.
 */
#include "ProfileDialogModel.h"

#include "AppContext.h"
#include "AuthContext.h"
#include "AvatarImage.h"
#include "Backend.h"
#include "CommunityContext.h"
#include "DesktopFeatures.h"
#include "FileTypes.h"
#include "FriendlyError.h"
#include "ThemeSettings.h"
#include "Timers.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QQmlInfo>

#include <stdexcept>

namespace tavrel {

ProfileDialogModel::ProfileDialogModel(QObject* parent) : ProfileDialogModel(qtTimers(), parent) {}

ProfileDialogModel::ProfileDialogModel(Timers& timers, QObject* parent) : QObject(parent), m_timers(timers) {}

ProfileDialogModel::~ProfileDialogModel() = default;

AppContext* ProfileDialogModel::app() const {
    return m_app;
}

CommunityContext* ProfileDialogModel::community() const {
    return m_community;
}

// The app cannot change once start has run, because start connected to that app's theme settings
// and auth. The community may change at any time.
void ProfileDialogModel::setApp(AppContext* app) {
    if (app == m_app)
        return;
    if (m_started)
        throw std::logic_error("The profile dialog is already open.");
    m_app = app;
    emit setupChanged();
}

void ProfileDialogModel::setCommunity(CommunityContext* community) {
    if (community == m_community)
        return;
    m_community = community;
    emit setupChanged();
}

// A std::logic_error thrown by start becomes a QML warning instead of escaping into the QML
// engine.
void ProfileDialogModel::componentComplete() {
    try {
        start();
    } catch (const std::logic_error& error) {
        qmlWarning(this) << error.what();
    }
}

Backend& ProfileDialogModel::backend() const {
    return AppContext::require(m_app).auth().backend();
}

void ProfileDialogModel::start() {
    if (m_started)
        return;
    AppContext& app = AppContext::require(m_app);
    // This is set only after require has accepted the app, so a failed start leaves the model
    // unstarted and able to try again.
    m_started = true;
    // Without desktop features, both switches keep their default of on.
    if (DesktopFeatures* desktop = app.desktop()) {
        m_soundsOn = desktop->voiceSoundsOn();
        m_noticesOn = desktop->mentionNoticesOn();
    }
    connect(&app.themeSettings(), &ThemeSettings::choiceChanged, this,
            &ProfileDialogModel::preferencesChanged);
    connect(&app.themeSettings(), &ThemeSettings::densityChanged, this,
            &ProfileDialogModel::preferencesChanged);
    connect(&app.auth(), &AuthContext::changed, this, &ProfileDialogModel::profileMayHaveChanged);
    m_displayName = profileName();
    emit displayNameChanged();
    // m_shownName is null before this first call, so this call always loads the e-mail and blocks.
    profileMayHaveChanged();
    emit preferencesChanged();
}

// Before start, reopen simply is start. After it, reopen resets the edited name, the error and the
// switches, and reloads details even when the name has not changed.
void ProfileDialogModel::reopen() {
    if (!m_started) {
        start();
        return;
    }
    setDisplayName(profileName());
    setError(QString());
    if (DesktopFeatures* desktop = m_app ? m_app->desktop() : nullptr) {
        m_soundsOn = desktop->voiceSoundsOn();
        m_noticesOn = desktop->mentionNoticesOn();
    }
    emit preferencesChanged();
    loadDetails();
}

void ProfileDialogModel::profileMayHaveChanged() {
    emit profileChanged();
    const QString name = profileName();
    // A missing profile is stored as the empty, non-null text. A later call that again finds no
    // profile compares equal to it and loads nothing.
    if (name == m_shownName && !m_shownName.isNull())
        return;
    m_shownName = name.isNull() ? QStringLiteral("") : name;
    loadDetails();
}

// The e-mail and the block list load one after the other. A failure in either is dropped silently
// and keeps the earlier value.
QCoro::Task<void> ProfileDialogModel::loadDetails() {
    QPointer<ProfileDialogModel> self(this);
    Backend& backend = this->backend();
    try {
        const QString email = co_await backend.accountEmail();
        if (!self)
            co_return;
        self->m_email = email;
        emit self->loaded();
    } catch (...) {
    }
    // Checked between the two loads, so a dialog destroyed during the first load never starts the
    // second.
    if (!self)
        co_return;
    try {
        const QList<PublicProfile> blocks = co_await backend.listBlocks();
        if (!self)
            co_return;
        self->m_blocked = blocks;
        emit self->loaded();
    } catch (...) {
    }
}

// Null, not empty, when there is no app or no profile. profileMayHaveChanged tells the two apart.
QString ProfileDialogModel::profileName() const {
    return m_app && m_app->auth().profile() ? m_app->auth().profile()->displayName : QString();
}

QString ProfileDialogModel::avatarUrl() const {
    return m_app && m_app->auth().profile() ? m_app->auth().profile()->avatarUrl.value_or(QString())
                                            : QString();
}

QString ProfileDialogModel::accountId() const {
    return m_app && m_app->auth().profile() ? m_app->auth().profile()->id : QString();
}

void ProfileDialogModel::setDisplayName(const QString& name) {
    if (name == m_displayName)
        return;
    m_displayName = name;
    emit displayNameChanged();
}

// Each blocked person becomes a map with id, displayName and avatarUrl; a missing avatar becomes
// the empty text.
QVariantList ProfileDialogModel::blocked() const {
    QVariantList out;
    for (const PublicProfile& person : m_blocked)
        out.append(QVariantMap{{QStringLiteral("id"), person.id},
                               {QStringLiteral("displayName"), person.displayName},
                               {QStringLiteral("avatarUrl"), person.avatarUrl.value_or(QString())}});
    return out;
}

QString ProfileDialogModel::choice() const {
    return m_app ? m_app->themeSettings().choice() : QString();
}

QString ProfileDialogModel::density() const {
    return m_app ? m_app->themeSettings().density() : QString();
}

QString ProfileDialogModel::accountIdHint() const {
    if (m_app && m_app->hostedConfigured())
        return QStringLiteral("If you are Wendal, paste this id into the moderator SQL in the README.");
    return QStringLiteral("In preview mode this account can already open Moderator tools. The account id "
                          "matters after Supabase is connected.");
}

QString ProfileDialogModel::versionLine() const {
    return m_app ? m_app->productAndVersion() : QString();
}

void ProfileDialogModel::setError(const QString& text) {
    if (text == m_error)
        return;
    m_error = text;
    emit stateChanged();
}

// savingName can be true only while working, so setWorking(false) clears both. stateChanged fires
// even when nothing changed.
void ProfileDialogModel::setWorking(bool working, bool savingName) {
    m_working = working;
    m_savingName = working && savingName;
    emit stateChanged();
}

void ProfileDialogModel::notify(const QString& text) {
    if (m_community)
        m_community->notify(text);
}

// --- name and photo ---------------------------------------------------------------------------

void ProfileDialogModel::saveName() {
    // saveName, removePhoto and choosePhoto each refuse while another of them is running.
    if (m_working)
        return;
    setError(QString());
    setWorking(true, true);
    ProfileUpdate update;
    update.displayName = m_displayName;
    runUpdate(std::move(update), QStringLiteral("Display name saved."));
}

void ProfileDialogModel::removePhoto() {
    if (m_working)
        return;
    setError(QString());
    setWorking(true);
    ProfileUpdate update;
    update.clearAvatar = true;
    runUpdate(std::move(update), QString());
}

// The app is held apart from the dialog, so the profile refresh still runs after the dialog is
// gone. An empty announcement, as for a removed photo, posts no notice. Working ends on success
// and on failure alike.
QCoro::Task<void> ProfileDialogModel::runUpdate(ProfileUpdate update, QString announcement) {
    QPointer<ProfileDialogModel> self(this);
    QPointer<AppContext> app = m_app;
    Backend& backend = this->backend();
    try {
        co_await backend.updateProfile(std::move(update));
        if (app)
            co_await app->auth().refreshProfile();
        if (self && !announcement.isEmpty())
            self->notify(announcement);
    } catch (...) {
        if (self)
            self->setError(friendlyError(std::current_exception()));
    }
    if (self)
        self->setWorking(false);
}

void ProfileDialogModel::choosePhoto(const QUrl& file) {
    if (file.isEmpty() || m_working)
        return;
    setError(QString());
    // A URL that is not a local file is used whole as the path text.
    const QString path = file.isLocalFile() ? file.toLocalFile() : file.toString();
    QFile picture(path);
    // The file is read before working is set, so an unreadable file reports an error without
    // entering the working state.
    if (!picture.open(QIODevice::ReadOnly)) {
        setError(QStringLiteral("Could not read that image."));
        return;
    }
    const QString mimeType = fileMimeType(path);
    setWorking(true);
    runPhoto(picture.readAll(), mimeType);
}

QCoro::Task<void> ProfileDialogModel::runPhoto(QByteArray bytes, QString mimeType) {
    QPointer<ProfileDialogModel> self(this);
    QPointer<AppContext> app = m_app;
    Backend& backend = this->backend();
    try {
        // Any failure while preparing the image, uploading it or refreshing the profile ends up in
        // the error text.
        QByteArray prepared = co_await prepareAvatarImage(std::move(bytes), mimeType);
        ProfileUpdate update;
        update.avatarBlob = std::move(prepared);
        co_await backend.updateProfile(std::move(update));
        if (app)
            co_await app->auth().refreshProfile();
        if (self)
            self->notify(QStringLiteral("Profile photo saved."));
    } catch (...) {
        if (self)
            self->setError(friendlyError(std::current_exception()));
    }
    if (self)
        self->setWorking(false);
}

// --- preferences ------------------------------------------------------------------------------

void ProfileDialogModel::setChoice(const QString& choice) {
    if (m_app)
        m_app->themeSettings().setChoice(choice);
}

void ProfileDialogModel::setDensity(const QString& density) {
    if (m_app)
        m_app->themeSettings().setDensity(density);
}

void ProfileDialogModel::toggleSounds() {
    DesktopFeatures* desktop = m_app ? m_app->desktop() : nullptr;
    // With desktop features, the value is read back after setting it, so the switch shows what the
    // desktop kept. Without them, the flip lives only in this dialog.
    if (desktop) {
        desktop->setVoiceSoundsOn(!m_soundsOn);
        m_soundsOn = desktop->voiceSoundsOn();
    } else {
        m_soundsOn = !m_soundsOn;
    }
    emit preferencesChanged();
}

void ProfileDialogModel::toggleNotices() {
    DesktopFeatures* desktop = m_app ? m_app->desktop() : nullptr;
    if (desktop) {
        desktop->setMentionNoticesOn(!m_noticesOn);
        m_noticesOn = desktop->mentionNoticesOn();
    } else {
        m_noticesOn = !m_noticesOn;
    }
    emit preferencesChanged();
}

// --- copying and blocks -----------------------------------------------------------------------

void ProfileDialogModel::copy(const QString& value, bool ProfileDialogModel::*flag, Subscription& timer) {
    if (value.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(value);
    this->*flag = true;
    emit copiedChanged();
    QPointer<ProfileDialogModel> self(this);
    timer = m_timers.after(copiedMs, [self, flag] {
        if (!self)
            return;
        self->*flag = false;
        emit self->copiedChanged();
    });
}

void ProfileDialogModel::copyEmail() {
    copy(m_email, &ProfileDialogModel::m_emailCopied, m_emailTimer);
}

void ProfileDialogModel::copyAccountId() {
    copy(accountId(), &ProfileDialogModel::m_idCopied, m_idTimer);
}

// Not blocked by working, so an unblock can run beside a save.
void ProfileDialogModel::unblock(const QString& userId) {
    setError(QString());
    runUnblock(userId);
}

QCoro::Task<void> ProfileDialogModel::runUnblock(QString userId) {
    QPointer<ProfileDialogModel> self(this);
    QPointer<CommunityContext> community = m_community;
    Backend& backend = this->backend();
    try {
        co_await backend.unblockUser(userId);
        if (self) {
            // The row is removed as soon as the backend call succeeds, before the community's
            // block set is refreshed. If the call fails, the list stays as it was.
            self->m_blocked.removeIf([&](const PublicProfile& person) { return person.id == userId; });
            emit self->loaded();
        }
        if (community)
            co_await community->refreshBlocked();
    } catch (...) {
        if (self)
            self->setError(friendlyError(std::current_exception()));
    }
}

} // namespace tavrel
