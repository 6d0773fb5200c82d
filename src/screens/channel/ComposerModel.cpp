/*
 * Holds the composer's editable state for the channel view model: the text, at most one chosen
 * file with its spoiler flag, the error line and the @-mention suggestions. setText and setPeople
 * both recompute suggestions from the trailing @query, matching role names first and then other
 * members' names, case-insensitively and up to six in all. Files arrive through chooseFile or
 * pasteImage and must pass the channel kind's type rules in accept before they replace the current
 * choice; size is checked only at send. Pasted images are saved as PNG into a temporary directory
 * created on the first paste.
 */
#include "ComposerModel.h"

#include "BackendError.h"
#include "FileTypes.h"
#include "Rules.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>

namespace tavrel {

namespace {

// One cap for roles and members together; roles fill it first.
constexpr int maxSuggestions = 6;

// The label carries the "@", while name is what textWithSuggestion inserts.
QVariantMap suggestion(const QString& name, const QString& kind) {
    return {{QStringLiteral("name"), name},
            {QStringLiteral("label"), QStringLiteral("@") + name},
            {QStringLiteral("kind"), kind}};
}

} // namespace

ComposerModel::ComposerModel(QObject* parent) : QObject(parent) {}

ComposerModel::~ComposerModel() = default;

// Both signals fire: placeholder and nameFilters depend on the name and kind, and fileLabel
// depends on the kind.
void ComposerModel::setChannel(const QString& name, const QString& kind) {
    m_channelName = name;
    m_kind = kind;
    emit channelChanged();
    emit fileChanged();
}

void ComposerModel::setPeople(QList<ServerRole> roles, QList<Member> members, const QString& selfId) {
    m_roles = std::move(roles);
    m_members = std::move(members);
    m_selfId = selfId;
    updateSuggestions();
}

// Unchanged text skips the signal and the suggestion pass.
void ComposerModel::setText(const QString& text) {
    if (text == m_text)
        return;
    m_text = text;
    emit textChanged();
    updateSuggestions();
}

QString ComposerModel::counterText() const {
    // For example, 1700 characters give "300 characters left"; 1600 or fewer give nothing, and
    // 2010 give "-10 characters left".
    if (m_text.size() <= counterFrom)
        return {};
    return QString::number(maxTextLength - m_text.size()) + QStringLiteral(" characters left");
}

QString ComposerModel::fileLabel() const {
    if (m_file)
        return m_file->name;
    return m_kind == QLatin1String("media") ? QStringLiteral("Add photo or video")
                                            : QStringLiteral("Add photo");
}

// Media channels also accept the video patterns; text channels accept only the image patterns.
QStringList ComposerModel::nameFilters() const {
    const QString images = QStringLiteral("*.png *.jpg *.jpeg *.gif *.webp *.bmp *.avif *.heic");
    if (m_kind == QLatin1String("media")) {
        const QString videos = QStringLiteral("*.mp4 *.webm *.mov *.m4v *.mkv *.ogv");
        return {QStringLiteral("Photos and videos (") + images + QLatin1Char(' ') + videos +
                QLatin1Char(')')};
    }
    return {QStringLiteral("Photos (") + images + QLatin1Char(')')};
}

QUrl ComposerModel::fileUrl() const {
    return m_file ? QUrl::fromLocalFile(m_file->path) : QUrl();
}

void ComposerModel::setSpoiler(bool spoiler) {
    if (spoiler == m_spoiler)
        return;
    m_spoiler = spoiler;
    emit fileChanged();
}

void ComposerModel::setErrorText(const QString& text) {
    if (text == m_error)
        return;
    m_error = text;
    emit errorChanged();
}

void ComposerModel::clear() {
    // setText below emits textChanged and recomputes suggestions only if the text was not already
    // empty.
    m_file.reset();
    m_spoiler = false;
    emit fileChanged();
    setText(QString());
}

bool ComposerModel::chooseFile(const QUrl& url) {
    // A URL that is not local falls back to its string form as the path; an empty path, a non-file
    // or an unreadable file is refused.
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.toString();
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile() || !info.isReadable()) {
        setErrorText(QStringLiteral("That file cannot be read."));
        return false;
    }
    const QString mimeType = fileMimeType(info.absoluteFilePath());
    return accept({info.absoluteFilePath(), info.fileName(), mimeType, info.size()});
}

bool ComposerModel::accept(ChosenFile file) {
    try {
        // Only the MIME type goes into the probe, so only the kind and type rules apply here.
        OutgoingFile probe; // the kind and type rules only; the size is checked when sending
        probe.mimeType = file.mimeType;
        checkMessageFiles(m_kind, {probe});
    } catch (const BackendError& refusal) {
        setErrorText(refusal.message());
        return false;
    }
    // The error line clears only on acceptance, and every new file starts with the spoiler box
    // unticked.
    setErrorText(QString());
    m_file = std::move(file);
    m_spoiler = false;
    emit fileChanged();
    return true;
}

void ComposerModel::clearFile() {
    m_file.reset();
    m_spoiler = false;
    emit fileChanged();
}

bool ComposerModel::pasteImage() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data)
        return false;
    // A local file URL wins over image data. True is returned even when chooseFile refuses the
    // file, because the paste was handled and its error is shown.
    if (data->hasUrls() && !data->urls().isEmpty() && data->urls().first().isLocalFile()) {
        chooseFile(data->urls().first());
        return true;
    }
    if (!data->hasImage())
        return false;
    const QImage image = qvariant_cast<QImage>(data->imageData());
    if (image.isNull())
        return false;
    // Created on the first paste and kept for the composer's lifetime, so the saved PNG still
    // exists when send reads it.
    if (!m_pasted)
        m_pasted = std::make_unique<QTemporaryDir>();
    const QString name = QStringLiteral("pasted-") +
                         QUuid::createUuid().toString(QUuid::WithoutBraces).left(8) + QStringLiteral(".png");
    const QString path = m_pasted->filePath(name);
    // Once image data was found, a failed save still returns true, so the paste is not also
    // inserted as text.
    if (!m_pasted->isValid() || !image.save(path, "PNG")) {
        setErrorText(QStringLiteral("That picture could not be attached."));
        return true;
    }
    accept({path, name, QStringLiteral("image/png"), QFileInfo(path).size()});
    return true;
}

std::optional<QString> ComposerModel::mentionQuery(const QString& text) {
    // The "@" must start the text or follow whitespace: "hi @an" gives "an", "hi @" gives an empty
    // query, and "mail@x" gives none.
    static const QRegularExpression trailing(QStringLiteral("(?:^|\\s)@([^\\s@]*)$"),
                                             QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch match = trailing.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

void ComposerModel::updateSuggestions() {
    QVariantList next;
    if (const auto typed = mentionQuery(m_text)) {
        const QString query = typed->toLower();
        // Substring match on lowercased names, so "an" matches "Joanna".
        for (const ServerRole& role : std::as_const(m_roles)) {
            if (next.size() < maxSuggestions && role.name.toLower().contains(query))
                next.append(suggestion(role.name, QStringLiteral("Role")));
        }
        for (const Member& member : std::as_const(m_members)) {
            // We are never suggested to ourselves.
            if (next.size() < maxSuggestions && member.userId != m_selfId &&
                member.profile.displayName.toLower().contains(query))
                next.append(suggestion(member.profile.displayName, QStringLiteral("Person")));
        }
    }
    // Emits only when the list actually differs.
    if (next == m_suggestions)
        return;
    m_suggestions = std::move(next);
    emit suggestionsChanged();
}

QString ComposerModel::textWithSuggestion(int index) const {
    const auto query = mentionQuery(m_text);
    if (!query || index < 0 || index >= m_suggestions.size())
        return m_text;
    const QString name = m_suggestions.at(index).toMap().value(QStringLiteral("name")).toString();
    // For "hi @an" with query "an": 6 - 2 - 1 = 3, so left(3) is "hi " and the result is "hi @"
    // plus the name and a space.
    const qsizetype at = m_text.size() - query->size() - 1;
    return m_text.left(at) + QLatin1Char('@') + name + QLatin1Char(' ');
}

} // namespace tavrel
