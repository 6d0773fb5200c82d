#pragma once

// Input rules and display helpers shared by both backends and the screens. A rule that refuses
// throws BackendError with the exact sentence and no code; a rule that accepts returns the
// normalised text, which is what gets stored.

#include "Records.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>

#include <exception>
#include <optional>

namespace tavrel {

// Text conventions: Unicode white space (no-break space included) for trimming and collapsing.
bool isUnicodeSpace(QChar c);
QString trimText(const QString& text);
QString collapseText(const QString& text); // trim, then one space for every inner run of white space

// Rules on typed input.
QString normalizeDisplayName(const QString& raw);
QString normalizeServerName(const QString& raw);
QString channelSlug(const QString& raw);
QString normalizeInviteCode(const QString& raw);
QString normalizeEmail(const QString& raw);
QString checkPassword(const QString& raw);
QString checkMessageText(const QString& raw);
QString checkMessageWithFiles(const QString& raw, bool hasFiles);
QString checkLabelledNote(const QString& raw, const QString& label);
QString checkFeedbackText(const QString& raw);

// Rules the backends apply in place.
QString normalizeCategoryName(const QString& raw);
QString normalizeRoleName(const QString& raw);
QString normalizeFeedbackTitle(const QString& raw);
QString normalizeFeedbackNote(const QString& raw);
QString normalizeReportReply(const QString& raw);
void checkSignUpConsent(bool ageConfirmed, bool rulesAccepted);
// Checks a message against its channel's kind ("" for a channel that cannot be found): a voice channel
// refuses every message; then each file in order: size, photos only outside media channels, image or video.
void checkMessageFiles(const QString& channelKind, const QList<OutgoingFile>& files);

inline const QString kBanNoteLabel = QStringLiteral("A ban note");
inline const QString kReportLabel = QStringLiteral("A report");
inline constexpr qint64 kMaxFileBytes = 52428800;

// Failures to sentences.
QString friendlyError(const std::exception& error);
QString friendlyError(std::exception_ptr error);
// A value that may be a record with `code` and `message` fields (QVariantMap / QJsonObject), or anything else.
QString friendlyErrorOfValue(const QVariant& value);
QString friendlyErrorFrom(const QString& code, const QString& message);

// Display helpers.
QString formatTimestamp(const QString& timestamp, const QLocale& locale = QLocale(),
                        const QDateTime& now = QDateTime::currentDateTime());
QString initials(const QString& name);
QString avatarColor(const QString& name);
QStringList avatarPalette();

struct FeedbackCategoryChoice {
    QString id;
    QString label;
};
QList<FeedbackCategoryChoice> feedbackCategories();
QString feedbackCategoryLabel(const QString& categoryId);

struct InviteExpiryChoice {
    QString id;
    QString label;
    std::optional<int> minutes; // nothing = never expires
};
QList<InviteExpiryChoice> inviteExpiryChoices();
std::optional<int> inviteExpiryMinutes(const QString& expiryId); // unknown id = never

// Avatar picture: cover-cropped 256x256 JPEG (quality 86), transparency on black, at most 900000 bytes.
QByteArray prepareAvatarImageNow(const QByteArray& fileBytes, const QString& mimeType);

QString newInviteCode();
inline const QString kInviteAlphabet = QStringLiteral("ABCDEFGHJKLMNPQRSTUVWXYZ23456789");
QString sha256Hex(const QString& text);

bool mentionsName(const QString& text, const QString& name);
bool mentionsMember(const QString& text, const QString& displayName, const QList<ServerRole>& roles,
                    bool authorIsOwner);

} // namespace tavrel
