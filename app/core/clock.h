#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>

#include <chrono>
#include <functional>
#include <memory>

namespace kvio {

using Millis = std::chrono::milliseconds;

// A timer made by a Clock. Destroying it stops it.
class ClockTimer {
public:
    virtual ~ClockTimer() = default;
    void setCallback(std::function<void()> callback) { m_callback = std::move(callback); }
    void setSingleShot(bool singleShot) { m_singleShot = singleShot; }
    bool isSingleShot() const { return m_singleShot; }
    virtual void start(Millis interval) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;

protected:
    void fire() {
        if (m_callback) {
            // The callback may destroy this timer; keep the function alive.
            auto callback = m_callback;
            callback();
        }
    }

private:
    std::function<void()> m_callback;
    bool m_singleShot = true;
};

// Time and timers for the whole app. Rules about elapsed time use
// elapsedMs() (monotonic); rules about dates use now() (wall clock, local).
// Tests install a fake so minutes pass in microseconds.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    virtual qint64 elapsedMs() const = 0;
    virtual std::unique_ptr<ClockTimer> createTimer() = 0;

    std::unique_ptr<ClockTimer> after(Millis delay, std::function<void()> callback);
    std::unique_ptr<ClockTimer> every(Millis interval, std::function<void()> callback);
    QCoro::Task<> sleep(Millis delay);
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override;
    qint64 elapsedMs() const override;
    std::unique_ptr<ClockTimer> createTimer() override;
};

// The process-wide clock; a test may replace it (nullptr restores the system clock).
Clock& appClock();
void setAppClock(Clock* clock);

} // namespace kvio
