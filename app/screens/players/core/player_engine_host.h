#pragma once

#include "core/clock.h"
#include "player/player_engine.h"

#include <QMetaObject>
#include <QObject>

#include <memory>
#include <optional>

namespace kvio {

class SeekController;

// The engine a movie, episode or replay player owns (no playback session):
// a new one for every open, the seek controller over whichever is current,
// and the current engine's signals passed on. Knows nothing of widgets.
class PlayerEngineHost final : public QObject {
    Q_OBJECT

public:
    explicit PlayerEngineHost(Clock& clock, QObject* parent = nullptr);
    ~PlayerEngineHost() override;

    PlayerEngine* engine() const { return m_engine.get(); }
    const std::unique_ptr<PlayerEngine>& current() const { return m_engine; }
    SeekController& seek() const { return *m_seek; }
    // The seek controller holds a target or its settle window runs.
    bool seekBusy() const { return m_seekBusy; }

    // Releases the current engine and makes a new one over the player environment.
    PlayerEngine* create(std::optional<qint64> demuxerBytes = std::nullopt);
    // Cuts the engine's signals, silences it at once and disposes it in the
    // background after stopping (stopFirst) or pausing it. Nothing without one.
    void release(bool stopFirst);

signals:
    void stateChanged(const PlayerEngineState& state);
    void tracksChanged();
    void engineEvent(PlayerEngine* engine, const PlayerEngineEvent& event);
    // The engine is going: its picture goes with it.
    void releasing();
    // seekBusy() flipped.
    void seekBusyChanged();

private:
    std::unique_ptr<PlayerEngine> m_engine;
    QList<QMetaObject::Connection> m_connections;
    SeekController* m_seek = nullptr;
    bool m_seekBusy = false;
};

} // namespace kvio
