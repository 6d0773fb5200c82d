#pragma once

// Input rules shared by both backends and the screens. A rule that refuses throws BackendError with
// the exact sentence and no code; a rule that accepts returns the normalised text, which is what
// gets stored.

#include "Records.h"

#include <QList>
#include <QString>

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

} // namespace tavrel
