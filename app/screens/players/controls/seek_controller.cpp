/*
 * Gathers seek keys, steps and drags into one target position, and reports the position to show as
 * "now". A key press moves the pending target and restarts the commit timer; when that timer
 * fires, the target goes through send() to the seek operation and the settle window opens, during
 * which cancelSeek() can go back. Direct seeks and immediate commits go through send() too, but
 * leave no way back. Meanwhile updatePlayback() holds the sent target on display until the player
 * is near it or time runs out. A generation number ties a completion to the newest seek.
 */
#include "screens/players/controls/seek_controller.h"

#include "core/detached.h"
#include "screens/players/core/player_keymap.h"

#include <QPointer>

#include <algorithm>

namespace kvio {

namespace {

constexpr Micros kSecond{1000000};

// Held this long, a step is at least that many seconds.
struct HoldStep {
    qint64 heldMs;
    int seconds;
};
// With a step of 10, a key held 1.2 s moves 30 s per counted press and one held 2.5 s moves 60. A
// configured step of 45 stays 45 until the 60 row applies, since the larger value wins.
constexpr HoldStep kHoldSteps[] = {{1000, 30}, {2500, 60}};

// Cuts time into 250 ms slots so that small movements cause no repaint: 1249 ms is slot 4, 1250 ms
// is slot 5.
qint64 displayStep(Micros time) {
    return std::chrono::duration_cast<Millis>(time).count() / SeekController::kDisplayStepMs;
}

} // namespace

// Without a clock the application's is used. It is held by reference, so a clock passed in must
// outlive the controller.
SeekController::SeekController(SeekOperation seek, StepReader step, Clock* clock, QObject* parent)
    : QObject(parent), m_seek(std::move(seek)), m_step(std::move(step)), m_clock(clock ? *clock : appClock()) {}

SeekController::~SeekController() {
    dispose();
}

// Afterwards changed() is no longer emitted and key events start no commit timer. Calling it again
// does no harm, and the destructor relies on that.
void SeekController::dispose() {
    m_disposed = true;
    m_commitTimer.reset();
    m_settleTimer.reset();
}

void SeekController::notify() {
    if (!m_disposed) {
        emit changed();
    }
}

// Keeps targets a second short of the end, except in media of two seconds or less: 60 s allows up
// to 59 s, 1.5 s allows all 1.5 s. An unknown duration (zero) would turn any target into 0.
Micros SeekController::clamp(Micros target) const {
    target = std::max(target, Micros(0));
    const Micros bound = m_duration > 2 * kSecond ? m_duration - kSecond : m_duration;
    return std::min(target, bound);
}

// Steps build on the newest intention, not on the player's position: from 100 s, three quick
// presses of 10 s give 110, 120, 130.
Micros SeekController::base() const {
    return m_pending.value_or(m_shownTarget.value_or(m_displayed));
}

Micros SeekController::stepTarget(bool forward) const {
    const Micros step = kSecond * (m_step ? m_step() : 10);
    return clamp(forward ? base() + step : base() - step);
}

bool SeekController::isSeekKey(const KitKeyEvent& key) {
    return seekDirectionOf(key).has_value();
}

bool SeekController::handleSeekKey(const KitKeyEvent& key) {
    const std::optional<bool> direction = seekDirectionOf(key);
    if (!direction) {
        return false;
    }
    const bool forward = *direction;
    if (key.isRelease()) {
        // Letting go ends the acceleration and gives the full commit delay again, counted from the
        // release.
        m_holdStart.reset();
        m_lastCountedPress.reset();
        if (m_pending) {
            restartCommitTimer();
        }
        return true;
    }
    // An auto-repeat's release comes as a repeat too: the repeat window swallows it.
    press(forward, key.isRepeat());
    return true;
}

void SeekController::press(bool forward, bool repeat) {
    if (!hasDuration()) {
        return;
    }
    const qint64 now = m_clock.elapsedMs();
    // Repeats closer than 150 ms to the last counted press add no step but still postpone the
    // commit, so holding a key keeps the target pending.
    if (repeat && m_holdStart && forward == m_holdForward && m_lastCountedPress &&
        now - *m_lastCountedPress < kRepeatWindow.count()) {
        restartCommitTimer();
        return;
    }
    if (!repeat || !m_holdStart || forward != m_holdForward) {
        m_holdStart = now;
        m_holdForward = forward;
    }
    m_lastCountedPress = now;
    // This must look at settling() before the settle timer is reset below, or a second run would
    // overwrite the first run's start.
    if (!m_pending && !settling()) {
        // A new run: back returns to where it began. Within the settle
        // window of the run before, that run's start stays the way back.
        m_undoPosition = m_shownTarget.value_or(m_displayed);
        m_undoAvailable = false;
    }
    m_settleTimer.reset();
    int step = m_step ? m_step() : 10;
    const qint64 held = now - *m_holdStart;
    for (const HoldStep& row : kHoldSteps) {
        if (held >= row.heldMs) {
            step = std::max(step, row.seconds);
        }
    }
    const Micros delta = kSecond * step;
    m_pending = clamp(forward ? base() + delta : base() - delta);
    restartCommitTimer();
    notify();
}

void SeekController::restartCommitTimer() {
    if (m_disposed) {
        return;
    }
    m_commitTimer = m_clock.after(kCommitDelay, [this] { onCommitTimer(); });
}

void SeekController::onCommitTimer() {
    if (!m_pending) {
        return;
    }
    const Micros target = *m_pending;
    // Cleared before sending, so base() now falls through to the sent target.
    m_pending.reset();
    m_holdStart.reset();
    m_undoAvailable = true;
    m_settleTimer = m_clock.after(kSettleWindow, [this] {
        m_undoPosition.reset();
        m_undoAvailable = false;
        notify();
    });
    send(target);
    notify();
}

void SeekController::endSettleWindow() {
    m_settleTimer.reset();
    m_undoPosition.reset();
    m_undoAvailable = false;
}

void SeekController::send(Micros target) {
    m_shownTarget = target;
    m_displayed = target;
    m_commitTime = m_clock.elapsedMs();
    // Reset before the coroutine starts, because an operation that finishes without suspending
    // sets it to true right away.
    m_seekDone = false;
    const int generation = ++m_generation;
    startDetached(runSeek(target, generation));
}

QCoro::Task<> SeekController::runSeek(Micros target, int generation) {
    QPointer self(this);
    // The coroutine keeps its own copy of the operation, and the QPointer tells it after the wait
    // whether the controller still exists.
    const SeekOperation seek = m_seek;
    if (seek) {
        try {
            co_await seek(target);
        } catch (...) {
            // A failed seek counts as done: the shown target then goes once
            // the player is near it, or after its time limit.
        }
    }
    // Only the newest seek's completion counts.
    if (self && generation == self->m_generation) {
        self->m_seekDone = true;
    }
}

void SeekController::updatePlayback(Micros position, Micros duration, Micros buffered) {
    bool ask = false;
    if (duration != m_duration) {
        m_duration = duration;
        ask = true;
    }
    // Buffer growth counts in whole seconds: 12.3 s to 12.9 s is ignored, 13.0 s is stored and
    // announced.
    if (buffered / kSecond != m_buffered / kSecond) {
        m_buffered = buffered;
        ask = true;
    }
    Micros shown = position;
    if (m_shownTarget) {
        const Micros distance = position > *m_shownTarget ? position - *m_shownTarget : *m_shownTarget - position;
        // After a seek to 300 s, an old position of 100 s stays hidden. The player's own position
        // returns once the seek is done and lies within 297 to 303 s, or at the first update after
        // 6 s.
        const bool caughtUp = m_seekDone && distance <= kCatchUpTolerance;
        const bool expired = m_clock.elapsedMs() - m_commitTime >= kShownTargetLimit.count();
        if (caughtUp || expired) {
            m_shownTarget.reset();
        } else {
            shown = *m_shownTarget;
        }
    }
    if (displayStep(shown) != displayStep(m_displayed)) {
        ask = true;
    }
    m_displayed = shown;
    if (ask) {
        notify();
    }
}

void SeekController::seekTo(Micros target) {
    m_commitTimer.reset();
    endSettleWindow();
    m_pending.reset();
    // Without a duration there is no upper bound to apply, so the target is just kept from going
    // negative.
    send(hasDuration() ? clamp(target) : std::max(target, Micros(0)));
    notify();
}

void SeekController::seekByStep(bool forward) {
    if (hasDuration()) {
        seekTo(stepTarget(forward));
    }
}

bool SeekController::cancelSeek() {
    if (!m_pending && !settling()) {
        return false;
    }
    m_commitTimer.reset();
    // Read before endSettleWindow() clears it. A run from 100 s to 130 s that was already sent is
    // undone by a seek to 100 s; one still pending, with no earlier run settling, is simply
    // dropped, as the player never moved.
    const std::optional<Micros> undo = m_undoAvailable ? m_undoPosition : std::nullopt;
    m_pending.reset();
    m_holdStart.reset();
    endSettleWindow();
    if (undo) {
        send(*undo);
    }
    notify();
    return true;
}

bool SeekController::commitPendingNow() {
    if (m_pending) {
        m_commitTimer.reset();
        const Micros target = *m_pending;
        m_pending.reset();
        m_holdStart.reset();
        endSettleWindow();
        send(target);
        notify();
        return true;
    }
    // With nothing pending the seek has already gone out, so this just gives up the undo and sends
    // nothing.
    if (settling()) {
        endSettleWindow();
        notify();
        return true;
    }
    return false;
}

void SeekController::setDragTarget(Micros target) {
    if (!hasDuration()) {
        return;
    }
    // No timer is started here: a drag may rest anywhere, and its target waits for a commit, a
    // cancel or another seek input.
    m_commitTimer.reset();
    endSettleWindow();
    m_pending = clamp(target);
    notify();
}

void SeekController::setBarFocused(bool focused) {
    if (focused != m_barFocused) {
        m_barFocused = focused;
        notify();
    }
}

} // namespace kvio

#include "moc_seek_controller.cpp"
