#pragma once

// Small helpers the screens share to show records: times, initials, avatar colours and the labels of
// fixed choices.

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <optional>

namespace tavrel {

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

} // namespace tavrel
