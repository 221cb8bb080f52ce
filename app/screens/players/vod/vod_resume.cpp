/*
 * Decides once where playback starts, then writes progress and watch history as detached tasks.
 * The check loads the saved point, drops it when it is not worth offering, applies the setting and
 * may wait for an answer. Reaching a decision opens the gate that saving and history recording
 * both test. Because the object can be stopped or destroyed during a wait, the check tests for
 * both after resuming.
 */
#include "screens/players/vod/vod_resume.h"

#include "core/debug_log.h"
#include "core/detached.h"
#include "core/settings_store.h"
#include "library/playback_progress.h"
#include "library/watch_history_service.h"
#include "screens/players/controls/seek_controller.h"
#include "screens/players/vod/vod_playback_rules.h"

#include <QJsonValue>
#include <QPointer>

namespace kvio {

namespace {

// Rounds down and turns negatives into 0: 1999999 microseconds give 1 second.
qint64 wholeSeconds(Micros value) {
    return std::max<qint64>(0, value.count() / 1000000);
}

// The key is taken by value because the detached coroutine can outlive the object that started it.
QCoro::Task<> saveOrClear(QString key, qint64 position, qint64 duration) {
    if (saveClearsProgress(position, duration)) {
        co_await PlaybackProgressStore().clearPlaybackProgress(key);
    } else {
        co_await PlaybackProgressStore().savePlaybackProgress(key, position, duration);
    }
}

} // namespace

VodResume::VodResume(PlayItem item, QString progressKey, SeekController& seek, Clock& clock, QObject* parent)
    : QObject(parent), m_item(std::move(item)), m_key(std::move(progressKey)), m_seek(seek), m_clock(clock) {}

VodResume::~VodResume() = default;

QCoro::Task<Micros> VodResume::check() {
    if (m_checked) {
        co_return Micros(0);
    }
    // Set before the first wait, so a second call made while the first is still loading gets 0 and
    // asks no second question.
    m_checked = true;
    QPointer self(this);
    const QString key = m_key;
    std::optional<PlaybackProgress> point;
    try {
        const OrderedJson map = co_await PlaybackProgressStore().loadPlaybackProgress();
        if (!self || self->m_stopped) {
            co_return Micros(0);
        }
        if (map.is_object() && map.contains(key.toStdString())) {
            const std::optional<PlaybackProgress> stored = playbackProgressOf(map, key);
            if (!stored) {
                // Unreadable: no question, and the entry stays.
                decide();
                co_return Micros(0);
            }
            if (offersResume(stored->position, stored->duration)) {
                point = stored;
            } else {
                co_await PlaybackProgressStore().clearPlaybackProgress(key);
                if (!self || self->m_stopped) {
                    co_return Micros(0);
                }
            }
        }
    } catch (...) {
        // A failed load or clear leaves no point to offer, so playback starts at 0 and the
        // decision is still made.
        logDroppedFailure(QStringLiteral("VOD resume point"));
    }
    // Leaving here undecided keeps the stored entry, since the save made on closing then does
    // nothing.
    if (!self || self->m_stopped) {
        co_return Micros(0);
    }
    const QJsonValue modeValue = readSetting(QStringLiteral("resume_mode"));
    const QString mode = modeValue.isString() ? modeValue.toString() : QStringLiteral("ask");
    if (!point || mode == u"never") {
        decide();
        co_return Micros(0);
    }
    const qint64 position = point->position;
    // "always" skips the question through the short circuit; a setting other than "always" or
    // "never" asks.
    const bool startOver = mode != u"always" && co_await ask(*point);
    if (!self || self->m_stopped) {
        co_return Micros(0);
    }
    decide();
    if (startOver) {
        clear();
        co_return Micros(0);
    }
    // The store keeps seconds and the player takes microseconds: 90 becomes 90000000.
    co_return Micros(position * 1000000);
}

// Without a question handler the answer is false, which means continue. The timer only emits a
// signal, so the wait ends when the handler's task returns, whether a key or the timeout led to
// it.
QCoro::Task<bool> VodResume::ask(PlaybackProgress point) {
    if (!m_ask) {
        co_return false;
    }
    QPointer self(this);
    m_asking = true;
    m_autoPending = true;
    emit changed();
    m_autoTimer = m_clock.after(kResumeAuto, [this] { emit autoContinueDue(); });
    const bool startOver = co_await m_ask(point);
    if (!self) {
        co_return false;
    }
    m_autoTimer.reset();
    m_asking = false;
    m_autoPending = false;
    emit changed();
    co_return startOver;
}

// Only the automatic answer is dropped; the question stays open and asking() stays true.
bool VodResume::cancelAuto() {
    if (!m_autoPending) {
        return false;
    }
    m_autoTimer.reset();
    m_autoPending = false;
    return true;
}

void VodResume::decide() {
    if (m_decided) {
        return;
    }
    // Set before recording, because recordHistory() returns early while undecided.
    m_decided = true;
    recordHistory();
}

void VodResume::startProgressTimer() {
    // A tick while paused saves nothing. With no playing callback set, each tick saves until
    // stop().
    m_progressTimer = m_clock.every(kProgressEvery, [this] {
        if (!m_stopped && (!m_playing || m_playing())) {
            save();
        }
    });
}

void VodResume::save() {
    if (!m_decided) {
        return;
    }
    const qint64 duration = wholeSeconds(m_seek.duration());
    // An unknown or sub-second duration gives no basis for telling whether the end is near, so the
    // stored point is left as it is.
    if (duration <= 0) {
        return;
    }
    const qint64 position = wholeSeconds(m_seek.displayedPosition());
    recordHistory();
    startDetached(saveOrClear(m_key, position, duration));
}

void VodResume::recordHistory() {
    if (!m_decided) {
        return;
    }
    const qint64 duration = wholeSeconds(m_seek.duration());
    const qint64 position = wholeSeconds(m_seek.displayedPosition());
    if (auto record = vodHistoryRecord(m_item, m_key, position, duration)) {
        startDetached(WatchHistoryService().recordPlayback(std::move(*record)));
    }
}

void VodResume::clear() {
    startDetached(PlaybackProgressStore().clearPlaybackProgress(m_key));
}

// This does not block save(), so the closing page can still write its last position.
void VodResume::stop() {
    m_stopped = true;
    m_progressTimer.reset();
    m_autoTimer.reset();
}

} // namespace kvio

#include "moc_vod_resume.cpp"
