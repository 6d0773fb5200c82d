#pragma once

// How the feedback board ranks its entries, and the words it shows for their statuses.

#include "Records.h"

#include <QList>
#include <QString>

namespace tavrel {

// The three orders the board offers.
enum class FeedbackSort { Top, New, Controversial };

// "top", "new" or "controversial"; anything else is "top".
FeedbackSort feedbackSortFromId(const QString& id);
QString feedbackSortId(FeedbackSort sort);

// Up votes minus down votes.
int feedbackScore(const FeedbackItem& item);
// Highest for an evenly split entry with many votes, 0 for a one-sided one or one without votes:
// (1 - |up - down| / total) * log10(total + 1).
double controversyScore(const FeedbackItem& item);

// A sorted copy; entries that rank alike keep the order they were given in.
QList<FeedbackItem> sortedFeedback(const QList<FeedbackItem>& items, FeedbackSort sort);

struct FeedbackStatusChoice {
    QString id;
    QString label;
};
// The statuses a moderator can give an entry, in the order offered.
QList<FeedbackStatusChoice> feedbackStatuses();
// The label of a status; an unknown one reads "Open".
QString feedbackStatusLabel(const QString& statusId);

// How the duplicate choice names an entry: its title, or the first 40 characters of its message
// when it has none.
QString duplicateTargetName(const FeedbackItem& item);

} // namespace tavrel
