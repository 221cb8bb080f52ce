/*
 * Owns at most one engine, and one seek controller that stays the same while engines come and go.
 * create() releases the old engine before it makes and connects the next. release() empties
 * m_engine, cuts the connections and hands the engine to a detached coroutine, so engine() is null
 * at once while the old engine lives on until its disposal is done.
 */
#include "screens/players/core/player_engine_host.h"

#include "core/detached.h"
#include "core/settings_store.h"
#include "screens/players/controls/seek_controller.h"

#include <QPointer>

namespace kvio {

namespace {

// Owns the engine through its parameter, which keeps it alive across the awaits. A failed stop or
// pause is logged and the disposal still runs.
QCoro::Task<> disposeEngine(std::unique_ptr<PlayerEngine> engine, bool stopFirst) {
    try {
        co_await (stopFirst ? engine->stop() : engine->pause());
    } catch (...) {
        logDroppedFailure(QStringLiteral("Player engine stop on release"));
    }
    co_await engine->dispose();
}

} // namespace

PlayerEngineHost::PlayerEngineHost(Clock& clock, QObject* parent) : QObject(parent) {
    m_seek = new SeekController(
        [this](Micros target) -> QCoro::Task<> {
            // No engine yet (or any more): a seek that is done at once.
            QPointer<PlayerEngine> engine = m_engine.get();
            if (engine) {
                co_await engine->seek(target);
            }
        },
        [] { return readSeekStepSetting(); }, &clock, this);
    connect(m_seek, &SeekController::changed, this, [this] {
        if (m_seek->isBusy() != m_seekBusy) {
            m_seekBusy = m_seek->isBusy();
            emit seekBusyChanged();
        }
    });
}

PlayerEngineHost::~PlayerEngineHost() {
    // Quietly: whoever listened is going too.
    for (const QMetaObject::Connection& connection : std::as_const(m_connections)) {
        disconnect(connection);
    }
    if (m_engine) {
        m_engine->setVolume(0);
        startDetached(disposeEngine(std::move(m_engine), true));
    }
}

PlayerEngine* PlayerEngineHost::create(std::optional<qint64> demuxerBytes) {
    release(true);
    m_engine = createPlayerEngine(playerEnvironment(), demuxerBytes);
    PlayerEngine* engine = m_engine.get();
    m_connections << connect(engine, &PlayerEngine::stateChanged, this, &PlayerEngineHost::stateChanged);
    m_connections << connect(engine, &PlayerEngine::tracksChanged, this, &PlayerEngineHost::tracksChanged);
    // Adds the engine to the event, so that a receiver can compare it with the current one, as
    // FilePlayback does.
    m_connections << connect(engine, &PlayerEngine::engineEvent, this,
                             [this, engine](const PlayerEngineEvent& event) { emit engineEvent(engine, event); });
    return engine;
}

void PlayerEngineHost::release(bool stopFirst) {
    // Moved out before anything is emitted: a listener of releasing() already finds engine() null,
    // and a nested release() returns at once.
    std::unique_ptr<PlayerEngine> released = std::move(m_engine);
    if (!released) {
        return;
    }
    for (const QMetaObject::Connection& connection : std::as_const(m_connections)) {
        disconnect(connection);
    }
    m_connections.clear();
    emit releasing();
    released->setVolume(0);
    startDetached(disposeEngine(std::move(released), stopFirst));
}

} // namespace kvio

#include "moc_player_engine_host.cpp"
