#include "FlashNotice.h"

#include "Timers.h"

namespace tavrel {

FlashNotice::FlashNotice(Timers& timers, QObject* parent) : QObject(parent), m_timers(timers) {}

void FlashNotice::notify(const QString& text) {
    show(text);
    if (text.isEmpty()) {
        m_clearers.clear();
        return;
    }
    auto clearer = m_clearers.emplace(m_clearers.end());
    *clearer = m_timers.after(shownMs, [this, text, clearer] {
        // Taken out of the list before the text may change, so the list never holds a spent timer.
        Subscription spent = std::move(*clearer);
        m_clearers.erase(clearer);
        if (m_text == text)
            show(QString());
    });
}

void FlashNotice::show(const QString& text) {
    if (text == m_text)
        return;
    m_text = text;
    emit changed();
}

} // namespace tavrel
