#pragma once

// The text of the flash banner above the layout. A text shows at once, replacing any earlier one,
// and is cleared 6 seconds later if the banner still shows that same text: a newer, different
// text is never cleared by an older text's timer. An empty text clears the banner.

#include "Subscription.h"

#include <QObject>
#include <QString>

#include <list>

namespace tavrel {

class Timers;

class FlashNotice : public QObject {
    Q_OBJECT
public:
    static constexpr int shownMs = 6000;

    explicit FlashNotice(Timers& timers, QObject* parent = nullptr);

    QString text() const { return m_text; }
    void notify(const QString& text);

signals:
    void changed();

private:
    void show(const QString& text);

    Timers& m_timers;
    QString m_text;
    std::list<Subscription> m_clearers;
};

} // namespace tavrel
