/*
 * Keeps the screen awake over D-Bus while at least one holder wants it and the app is visible.
 * Engine states become per-holder wishes; every change of a wish or of visibility ends in reapply,
 * which derives the two published flags and sends the platform a request only when the result
 * differs from the last one. Requests run detached, and a failed one clears that memory so that
 * the next reapply sends again.
 */
#include "player/keep_awake_service.h"

#include "core/detached.h"
#include "core/event_logger.h"
#include "core/serial_queue.h"
#include "player/player_engine.h"
#include "ui_kit/app_lifecycle.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>

#include <algorithm>
#include <stdexcept>

namespace kvio {

namespace {

const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kInterface = QStringLiteral("org.freedesktop.ScreenSaver");

class WakeLockError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Makes a D-Bus call awaitable. An error or the 5000 ms timeout arrives as a reply of another type
// than ReplyMessage, not as an exception, so callers have to check the type.
QCoro::Task<QDBusMessage> callAsync(QDBusConnection connection, QDBusMessage message) {
    auto state = makeAsyncState<QDBusMessage>();
    auto* watcher = new QDBusPendingCallWatcher(connection.asyncCall(message, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [state](QDBusPendingCallWatcher* w) {
        state->setValue(w->reply());
        w->deleteLater();
    });
    co_return co_await awaitState(state);
}

} // namespace

// Held by shared_ptr so that a running setWakeLock keeps the connection and the queue alive
// through its own copy.
struct ScreenSaverInhibitor::Shared {
    QDBusConnection connection;
    SerialQueue queue;
};

ScreenSaverInhibitor::ScreenSaverInhibitor(QDBusConnection connection)
    : m_shared(std::make_shared<Shared>(Shared{std::move(connection), {}})) {}

ScreenSaverInhibitor::~ScreenSaverInhibitor() {
    // A cookie means an inhibition is still held. Nothing can be awaited here, so the release is
    // sent without waiting for its reply.
    if (m_cookie && m_shared->connection.isConnected()) {
        auto message = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("UnInhibit"));
        message << *m_cookie;
        m_shared->connection.call(message, QDBus::NoBlock);
    }
}

QCoro::Task<> ScreenSaverInhibitor::setWakeLock(bool on) {
    // Calls run one at a time so that an UnInhibit never overtakes its Inhibit.
    auto shared = m_shared;
    co_await shared->queue.enqueue<void>([this, shared, on]() -> QCoro::Task<> {
        QDBusConnection& bus = shared->connection;
        // Tested before the no-op check below, so even switching off a lock that is not held fails
        // while the service is absent.
        if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(kService)) {
            throw WakeLockError("screen saver service not on the session bus");
        }
        // The cookie doubles as the lock's state: present means on. Repeated requests end here, so
        // there is never a second Inhibit whose cookie would overwrite the first.
        if (on == m_cookie.has_value()) {
            co_return;
        }
        if (on) {
            auto message = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Inhibit"));
            message << QCoreApplication::applicationName() << QStringLiteral("Playing video");
            const QDBusMessage reply = co_await callAsync(bus, message);
            if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
                throw WakeLockError("Inhibit failed: " + reply.errorName().toStdString());
            }
            m_cookie = reply.arguments().constFirst().toUInt();
        } else {
            auto message = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("UnInhibit"));
            message << *m_cookie;
            const QDBusMessage reply = co_await callAsync(bus, message);
            if (reply.type() != QDBusMessage::ReplyMessage) {
                throw WakeLockError("UnInhibit failed: " + reply.errorName().toStdString());
            }
            // Cleared only after a successful reply; after a failure the cookie remains and a
            // later request to switch off can use it again.
            m_cookie.reset();
        }
    });
}

KeepAwakeService& KeepAwakeService::instance() {
    // Never deleted, so references to it stay valid through the teardown of statics at exit.
    static KeepAwakeService* service = new KeepAwakeService();
    return *service;
}

KeepAwakeService::KeepAwakeService() : m_platform(std::make_shared<ScreenSaverInhibitor>()) {
    auto& lifecycle = AppLifecycle::instance();
    const auto state = lifecycle.state();
    // At start there is no earlier value for inactive to keep, so it counts as visible.
    m_appVisible = state == AppLifecycleState::resumed || state == AppLifecycleState::inactive;
    connect(&lifecycle, &AppLifecycle::stateChanged, this, [this](AppLifecycleState changed) {
        // Inactive (a dialog of the system in front) keeps the current value.
        if (changed != AppLifecycleState::inactive) {
            setAppVisible(changed == AppLifecycleState::resumed);
        }
    });
}

bool KeepAwakeService::holds(const void* holder) const {
    return wantOf(holder).has_value();
}

std::optional<bool> KeepAwakeService::wantOf(const void* holder) const {
    const auto it =
        std::find_if(m_holders.begin(), m_holders.end(), [holder](const auto& h) { return h.first == holder; });
    if (it == m_holders.end()) {
        return std::nullopt;
    }
    return it->second;
}

void KeepAwakeService::registerKeepAwakeHolder(const void* holder) {
    if (!holds(holder)) {
        // A new holder wants nothing, which leaves the number of wanting holders unchanged, so no
        // reapply is needed.
        m_holders.emplace_back(holder, false);
    }
}

void KeepAwakeService::setKeepAwakeWanted(const void* holder, bool wants) {
    auto it = std::find_if(m_holders.begin(), m_holders.end(), [holder](const auto& h) { return h.first == holder; });
    if (it != m_holders.end() && it->second == wants) {
        return;
    }
    // An unregistered holder is added here, so a late call after releaseKeepAwake would bring its
    // entry back.
    if (it == m_holders.end()) {
        m_holders.emplace_back(holder, wants);
    } else {
        it->second = wants;
    }
    reapply();
}

void KeepAwakeService::releaseKeepAwake(const void* holder) {
    auto it = std::find_if(m_holders.begin(), m_holders.end(), [holder](const auto& h) { return h.first == holder; });
    if (it == m_holders.end()) {
        return;
    }
    // Read before the erase, which invalidates the iterator.
    const bool wanted = it->second;
    m_holders.erase(it);
    if (wanted) {
        reapply();
    }
}

void KeepAwakeService::setAppVisible(bool visible) {
    if (visible == m_appVisible) {
        return;
    }
    m_appVisible = visible;
    reapply();
}

// Playback counts as active whatever the visibility; awake needs both. If a second player starts
// beside a first, the count goes from 1 to 2 and nothing is emitted or sent. If the app is then
// hidden, active stays true and only awake turns false.
void KeepAwakeService::reapply() {
    const int wanting = int(std::count_if(m_holders.begin(), m_holders.end(), [](const auto& h) { return h.second; }));
    const bool active = wanting > 0;
    const bool awake = active && m_appVisible;
    if (active != m_playbackActive) {
        m_playbackActive = active;
        emit playbackActiveChanged(active);
    }
    if (awake != m_awake) {
        m_awake = awake;
        emit awakeChanged(awake);
    }
    // An empty m_lastApplied equals neither true nor false, so the request goes out even when
    // awake itself did not change.
    if (m_lastApplied == awake) {
        return;
    }
    // Recorded before the request finishes, so that another reapply in the meantime does not send
    // the same value twice.
    m_lastApplied = awake;
    logEvent(QStringLiteral("awake"), awake ? QStringLiteral("on") : QStringLiteral("off"),
             {{QStringLiteral("holders"), wanting}, {QStringLiteral("visible"), m_appVisible}});
    startDetached(applyToPlatform(awake));
}

QCoro::Task<> KeepAwakeService::applyToPlatform(bool value) {
    // The service may be gone once the await returns; the guarded pointer shows that, and the copy
    // of the platform pointer keeps the inhibitor alive until then.
    QPointer<KeepAwakeService> self(this);
    auto platform = m_platform;
    bool failed = !platform;
    if (platform) {
        try {
            co_await platform->setWakeLock(value);
        } catch (...) {
            failed = true;
        }
    }
    if (!self || !failed) {
        co_return;
    }
    // Forget the value only if it is still the latest. When "on" fails after "off" was requested,
    // m_lastApplied is already false and has to stay.
    if (m_lastApplied == value) {
        m_lastApplied.reset();
    }
    logEvent(QStringLiteral("awake"), QStringLiteral("apply_failed"), {{QStringLiteral("on"), value}});
}

// Emits nothing and sends nothing to the platform, so an inhibition already held stays in place.
void KeepAwakeService::resetForTests() {
    m_holders.clear();
    m_lastApplied.reset();
    m_awake = false;
    m_playbackActive = false;
    const auto state = AppLifecycle::instance().state();
    m_appVisible = state == AppLifecycleState::resumed || state == AppLifecycleState::inactive;
}

std::function<void()> registerEngineKeepAwake(PlayerEngine* engine) {
    auto& service = KeepAwakeService::instance();
    service.registerKeepAwakeHolder(engine);
    // Completed outranks playing, so a finished stream lets the screen sleep even if playing is
    // still set. Buffering counts only when playback is wanted: a paused player filling its buffer
    // does not hold the screen.
    auto apply = [engine](const PlayerEngineState& s) {
        bool wants = false;
        if (s.completed) {
            wants = false;
        } else if (s.playing) {
            wants = true;
        } else if (s.buffering) {
            wants = s.wantsPlay;
        }
        KeepAwakeService::instance().setKeepAwakeWanted(engine, wants);
    };
    auto connection = QObject::connect(engine, &PlayerEngine::stateChanged, &service, apply);
    // The signal reports later changes only; an engine already playing would otherwise go
    // unnoticed until its next one.
    apply(engine->state());
    return [engine, connection] {
        // Disconnect first: a state change after the release would register the engine again. The
        // engine pointer serves only as a key here and is not dereferenced.
        QObject::disconnect(connection);
        KeepAwakeService::instance().releaseKeepAwake(engine);
    };
}

} // namespace kvio

#include "moc_keep_awake_service.cpp"
