#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace tavrel {

// Every timestamp this client writes: ISO 8601 in UTC with milliseconds and "Z", so texts sort as times.
QString isoTimestamp(const QDateTime& time);
std::optional<QDateTime> parseTimestamp(const QString& text);

// The source of "now", replaceable so time-based rules can be tested without waiting.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const { return QDateTime::currentDateTimeUtc(); }
    QString nowIso() const { return isoTimestamp(now()); }
};

// A clock that stands still until moved.
class ManualClock : public Clock {
public:
    explicit ManualClock(QDateTime start = QDateTime::currentDateTimeUtc()) : m_now(std::move(start)) {}
    QDateTime now() const override { return m_now; }
    void advanceMs(qint64 ms) { m_now = m_now.addMSecs(ms); }
    void set(QDateTime time) { m_now = std::move(time); }

private:
    QDateTime m_now;
};

Clock& systemClock();

} // namespace tavrel
