#pragma once

#include "core/clock.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace kvio {

// The players' sleep timer: counts the chosen minutes down once a minute
// and calls on expired when they run out. Notifies when the chosen minutes
// change (a choice, switching off, running out).
class SleepTimer final : public QObject {
    Q_OBJECT

public:
    static constexpr Millis kTick{60000};

    explicit SleepTimer(Clock* clock = nullptr, QObject* parent = nullptr);
    ~SleepTimer() override;

    // Above 0 starts (or restarts) the countdown from n minutes; 0 or less switches it off.
    void setSleepMinutes(int minutes);
    const std::optional<int>& chosenMinutes() const { return m_chosen; }
    const std::optional<int>& minutesLeft() const { return m_left; }
    bool isTicking() const { return bool(m_tick); }
    void setOnExpired(std::function<void()> onExpired) { m_onExpired = std::move(onExpired); }
    void disposeSleepTimer();

signals:
    void changed();

private:
    void onTick();

    Clock& m_clock;
    std::optional<int> m_chosen;
    std::optional<int> m_left;
    std::unique_ptr<ClockTimer> m_tick;
    std::function<void()> m_onExpired;
    bool m_disposed = false;
};

} // namespace kvio
