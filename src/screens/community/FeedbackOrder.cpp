/*
 * Maps sort ids to the enum and back and computes the two vote scores. It builds a sorted copy of
 * the entries for the chosen order and holds the fixed statuses with their labels. sortedFeedback
 * ranks each entry once, then orders by that rank and, on ties, newest first by timestamp.
 */
#include "FeedbackOrder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace tavrel {

// Matching is exact and case-sensitive, so "New" or an empty id falls to Top.
FeedbackSort feedbackSortFromId(const QString& id) {
    if (id == QLatin1String("new"))
        return FeedbackSort::New;
    if (id == QLatin1String("controversial"))
        return FeedbackSort::Controversial;
    return FeedbackSort::Top;
}

QString feedbackSortId(FeedbackSort sort) {
    switch (sort) {
    case FeedbackSort::New:
        return QStringLiteral("new");
    case FeedbackSort::Controversial:
        return QStringLiteral("controversial");
    case FeedbackSort::Top:
        break;
    }
    return QStringLiteral("top");
}

int feedbackScore(const FeedbackItem& item) {
    return item.upvotes - item.downvotes;
}

double controversyScore(const FeedbackItem& item) {
    const int total = item.upvotes + item.downvotes;
    if (total == 0)
        return 0.0;
    // Example: 3 up and 1 down give a balance of 1 - 2/4 = 0.5 and a score of 0.5 * log10(5) ≈
    // 0.35, while 5 up and 5 down give 1 * log10(11) ≈ 1.04.
    const double balance = 1.0 - double(std::abs(item.upvotes - item.downvotes)) / double(total);
    return balance * std::log10(double(total) + 1.0);
}

QList<FeedbackItem> sortedFeedback(const QList<FeedbackItem>& items, FeedbackSort sort) {
    // The rank of each entry is worked out once, not at every comparison.
    struct Ranked {
        double key = 0;
        qsizetype index = 0;
    };
    std::vector<Ranked> ranked(size_t(items.size()));
    for (qsizetype i = 0; i < items.size(); ++i) {
        const FeedbackItem& item = items.at(i);
        // For New every key stays 0, so only the createdAt tie-break decides, newest first.
        double key = 0;
        if (sort == FeedbackSort::Top)
            key = feedbackScore(item);
        else if (sort == FeedbackSort::Controversial)
            key = controversyScore(item);
        ranked[size_t(i)] = {key, i};
    }
    // Entries with equal keys and equal timestamps keep their input order because the sort is
    // stable.
    std::stable_sort(ranked.begin(), ranked.end(), [&](const Ranked& a, const Ranked& b) {
        if (a.key != b.key)
            return a.key > b.key;
        // Timestamps are ISO 8601 texts, which sort as times.
        return items.at(a.index).createdAt > items.at(b.index).createdAt;
    });
    QList<FeedbackItem> sorted;
    sorted.reserve(items.size());
    for (const Ranked& r : ranked)
        sorted.append(items.at(r.index));
    return sorted;
}

QList<FeedbackStatusChoice> feedbackStatuses() {
    return {{QStringLiteral("open"), QStringLiteral("Open")},
            {QStringLiteral("planned"), QStringLiteral("Planned")},
            {QStringLiteral("in_progress"), QStringLiteral("In progress")},
            {QStringLiteral("done"), QStringLiteral("Done")},
            {QStringLiteral("declined"), QStringLiteral("Declined")}};
}

QString feedbackStatusLabel(const QString& statusId) {
    for (const FeedbackStatusChoice& status : feedbackStatuses()) {
        if (status.id == statusId)
            return status.label;
    }
    return QStringLiteral("Open");
}

QString duplicateTargetName(const FeedbackItem& item) {
    // A message shorter than 40 characters is used whole.
    return item.title.isEmpty() ? item.message.left(40) : item.title;
}

} // namespace tavrel
