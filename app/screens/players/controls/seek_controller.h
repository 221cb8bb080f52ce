#pragma once

#include "core/clock.h"
#include "ui_kit/kit_keys.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kvio {

using Micros = std::chrono::microseconds;

// Turns a player's seek keys, seek-bar gestures and single steps into seeks:
// a run of presses gathers into one pending target (longer steps while a key
// is held) sent 700 ms after the last key event, a seek sent that way can be
// undone for 3 s, and a sent target is shown as "now" until the player has
// caught up with it. It knows nothing of the player: it is given a seek
// operation and a step reader, and fed the player's position.
class SeekController final : public QObject {
    Q_OBJECT

public:
    using SeekOperation = std::function<QCoro::Task<>(Micros target)>;
    using StepReader = std::function<int()>;

    static constexpr Millis kCommitDelay{700};
    static constexpr Millis kRepeatWindow{150};
    static constexpr Millis kSettleWindow{3000};
    static constexpr Millis kShownTargetLimit{6000};
    static constexpr Micros kCatchUpTolerance{3000000};
    static constexpr qint64 kDisplayStepMs = 250;

    SeekController(SeekOperation seek, StepReader step, Clock* clock = nullptr, QObject* parent = nullptr);
    ~SeekController() override;

    // The player's state, on every change of it.
    void updatePlayback(Micros position, Micros duration, Micros buffered);
    // Arrow Left/Right and the media rewind/fast-forward keys: handled;
    // anything else travels on.
    bool handleSeekKey(const KitKeyEvent& key);
    static bool isSeekKey(const KitKeyEvent& key);
    void seekTo(Micros target);
    // One step at once, without gathering or acceleration.
    void seekByStep(bool forward);
    Micros stepTarget(bool forward) const;
    // Drops a pending target or undoes a seek sent within the settle window.
    bool cancelSeek();
    // Sends a pending target at once (it cannot be undone) or ends the settle window.
    bool commitPendingNow();
    void setDragTarget(Micros target);
    void setBarFocused(bool focused);
    // A closing seek bar lets go of the flag without telling anyone.
    void releaseBarFocus() { m_barFocused = false; }
    bool isBusy() const { return m_pending.has_value() || settling(); }
    bool hasDuration() const { return m_duration > Micros(0); }
    bool settling() const { return m_settleTimer && m_settleTimer->isActive(); }

    Micros displayedPosition() const { return m_displayed; }
    std::optional<Micros> pendingTarget() const { return m_pending; }
    Micros duration() const { return m_duration; }
    Micros bufferedPosition() const { return m_buffered; }
    bool barFocused() const { return m_barFocused; }
    int seekGeneration() const { return m_generation; }

    void dispose();

signals:
    void changed();

private:
    void press(bool forward, bool repeat);
    void restartCommitTimer();
    void onCommitTimer();
    void endSettleWindow();
    void send(Micros target);
    QCoro::Task<> runSeek(Micros target, int generation);
    Micros clamp(Micros target) const;
    Micros base() const;
    void notify();

    SeekOperation m_seek;
    StepReader m_step;
    Clock& m_clock;
    Micros m_duration{0};
    Micros m_buffered{0};
    Micros m_displayed{0};
    std::optional<Micros> m_pending;
    std::optional<Micros> m_shownTarget;
    qint64 m_commitTime = 0;
    bool m_seekDone = false;
    int m_generation = 0;
    std::unique_ptr<ClockTimer> m_commitTimer;
    std::unique_ptr<ClockTimer> m_settleTimer;
    std::optional<Micros> m_undoPosition;
    bool m_undoAvailable = false;
    std::optional<qint64> m_holdStart;
    bool m_holdForward = true;
    std::optional<qint64> m_lastCountedPress;
    bool m_barFocused = false;
    bool m_disposed = false;
};

} // namespace kvio
