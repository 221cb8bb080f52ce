#pragma once

#include "core/clock.h"
#include "player/player_engine.h"
#include "screens/vod/play_item.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kvio {

class SeekController;
struct PlaybackProgress;

// Where a movie or episode starts and what it leaves behind, drivable
// without a window: the saved point and the resume setting ("ask",
// "always", "never"), the question's answer continuing by itself after a
// while, a progress save every few seconds while it plays (cleared near the
// end) and the watch history. Nothing is saved or recorded before the
// decision: an early save would write position 0 over the point offered.
class VodResume final : public QObject {
    Q_OBJECT

public:
    static constexpr Millis kProgressEvery{10000};
    static constexpr Millis kResumeAuto{15000};

    // The question over the saved point; true when the answer is to start over.
    using Ask = std::function<QCoro::Task<bool>(const PlaybackProgress& point)>;

    VodResume(PlayItem item, QString progressKey, SeekController& seek, Clock& clock, QObject* parent = nullptr);
    ~VodResume() override;

    void setAsk(Ask ask) { m_ask = std::move(ask); }
    // Whether the progress timer's tick saves (the stream plays).
    void setPlaying(std::function<bool()> playing) { m_playing = std::move(playing); }

    const QString& progressKey() const { return m_key; }
    bool checked() const { return m_checked; }
    bool decided() const { return m_decided; }
    bool asking() const { return m_asking; }
    // The question continues by itself unless a key is pressed first.
    bool autoPending() const { return m_autoPending; }
    bool progressTimerRunning() const { return bool(m_progressTimer); }

    // The point to open at, once per page: the saved one when resumed, else 0.
    QCoro::Task<Micros> check();
    // A key while the question waits: it waits for the answer. False when
    // it was not going to continue by itself.
    bool cancelAuto();
    void startProgressTimer();
    // Saves the position reached (or clears it near the end) and records it.
    void save();
    void recordHistory();
    // The stream played to its end: nothing left to resume.
    void clear();
    // The page goes: no timer runs and no answer arrives any more.
    void stop();

signals:
    // The question came or went.
    void changed();
    // The question's time is up: the screen answers it with "continue".
    void autoContinueDue();

private:
    QCoro::Task<bool> ask(PlaybackProgress point);
    void decide();

    PlayItem m_item;
    QString m_key;
    SeekController& m_seek;
    Clock& m_clock;
    Ask m_ask;
    std::function<bool()> m_playing;
    bool m_stopped = false;
    bool m_checked = false;
    bool m_decided = false;
    bool m_asking = false;
    bool m_autoPending = false;
    std::unique_ptr<ClockTimer> m_autoTimer;
    std::unique_ptr<ClockTimer> m_progressTimer;
};

} // namespace kvio
