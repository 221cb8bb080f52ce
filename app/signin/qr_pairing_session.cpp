/*
 * Runs a pairing as coroutines driven by three timers around one QrPanelState. A start asks the
 * transport for a ticket, polling then re-arms itself until the service gives a final answer, and
 * a completed pairing is passed to the delivery handler. Each start raises a generation number, by
 * which a coroutine that resumes late sees that it belongs to an older start. After waiting on the
 * transport or the handler, the code tests a QPointer before it touches a member, since the object
 * may have been destroyed meanwhile.
 */
#include "signin/qr_pairing_session.h"

#include "core/debug_log.h"
#include "core/detached.h"
#include "core/storage_errors.h"
#include "core/with_timeout.h"
#include "identity/session_error.h"

#include <QPointer>

#include <algorithm>
#include <stdexcept>

namespace kvio {

namespace {

// A type of its own lets runStart tell a create call that ran out of time from other runtime
// errors.
class QrCreateTimeout : public std::runtime_error {
public:
    QrCreateTimeout() : std::runtime_error("QrCreateTimeout") {}
};

// Holds the cancel function for as long as its call runs.
QCoro::Task<> cancelPairing(std::function<QCoro::Task<>(QString)> cancel, QString pairingId) {
    co_await cancel(std::move(pairingId));
}

// A pairing left open on the service expires there by itself.
void cancelQuietly(std::function<QCoro::Task<>(QString)> cancel, QString pairingId) {
    startQuietly(cancelPairing(std::move(cancel), std::move(pairingId)), QStringLiteral("Pairing not cancelled"));
}

} // namespace

PairingTransport pairingTransportOf(PairingApi* api) {
    PairingTransport transport;
    transport.create = [api] { return api->createPairingSession(PairingPurpose::addPlaylist); };
    transport.poll = [api](QString id) { return api->pollPairingSession(std::move(id)); };
    transport.cancel = [api](QString id) { return api->cancelPairingSession(std::move(id)); };
    return transport;
}

QrPairingSession::QrPairingSession(PairingTransport transport, DeliveryHandler onDelivered, Clock& clock,
                                   QObject* parent)
    : QObject(parent), m_transport(std::move(transport)), m_onDelivered(std::move(onDelivered)), m_clock(&clock),
      m_pollTimer(clock.createTimer()), m_tickTimer(clock.createTimer()), m_retryTimer(clock.createTimer()) {
    // Timers are kept and only stopped, so a callback never destroys the timer that runs it.
    m_pollTimer->setCallback([this] { startDetached(pollQrOnce(false)); });
    m_tickTimer->setSingleShot(false);
    m_tickTimer->setCallback([this] { qrTick(); });
    m_retryTimer->setCallback([this] {
        if (!m_disposed && !m_paused && m_value.phase == LoginQrPhase::unavailable) {
            startQrPairing();
        }
    });
}

QrPairingSession::~QrPairingSession() {
    stopQrTimers();
}

Millis QrPairingSession::qrTicketRemaining() const {
    if (!m_value.ticket) {
        return Millis(0);
    }
    // Clamped so that a passed expiry reads as exactly zero, the value the expiry checks compare
    // with.
    return Millis(std::max<qint64>(0, m_clock->now().msecsTo(m_value.ticket->expiresAt)));
}

void QrPairingSession::setValue(QrPanelState value) {
    m_value = std::move(value);
    emit valueChanged();
}

void QrPairingSession::setQrPhase(LoginQrPhase phase) {
    if (phase == LoginQrPhase::expired || phase == LoginQrPhase::locked) {
        stopQrTimers();
    }
    // The ticket stays in the value, so the next start can still cancel that pairing on the
    // service.
    setValue(QrPanelState{phase, m_value.ticket, std::nullopt, std::nullopt});
}

void QrPairingSession::stopQrTimers() {
    m_pollTimer->stop();
    m_tickTimer->stop();
    m_retryTimer->stop();
}

void QrPairingSession::cancelOnService(const QString& pairingId) {
    if (m_transport.cancel) {
        cancelQuietly(m_transport.cancel, pairingId);
    }
}

void QrPairingSession::startQrPairing() {
    // m_delivering stays set after a successful delivery, so a completed session ignores further
    // starts; a failed delivery clears it.
    if (m_disposed || m_delivering) {
        return;
    }
    // Taken before the value is reset below, because runStart needs the old id to cancel it.
    std::optional<PairingTicket> previous = m_value.ticket;
    // Outdates a create or poll still in flight: each compares the number it stored with this one
    // when it resumes.
    ++m_generation;
    stopQrTimers();
    setValue(QrPanelState{});
    startDetached(runStart(std::move(previous)));
}

QCoro::Task<> QrPairingSession::runStart(std::optional<PairingTicket> previous) {
    QPointer self(this);
    const int generation = m_generation;
    if (previous) {
        cancelOnService(previous->pairingId);
    }
    // Copied before the wait: the object may be gone when the ticket arrives, and the late pairing
    // must still be cancelled.
    auto cancel = m_transport.cancel;
    std::optional<PairingTicket> ticket;
    std::exception_ptr failure;
    try {
        ticket = co_await withTimeout<PairingTicket>(
            m_transport.create(), kCreateLimit, [] { return std::make_exception_ptr(QrCreateTimeout()); }, *m_clock);
    } catch (...) {
        failure = std::current_exception();
    }
    // self comes first, as the other two conditions read members.
    if (!self || m_disposed || generation != m_generation) {
        if (ticket && cancel) {
            // A late session of an older start: nobody will show it.
            cancelQuietly(cancel, ticket->pairingId);
        }
        co_return;
    }
    if (ticket) {
        // A ticket shows that the service answers again, so both back-offs start over.
        m_failureCount = 0;
        m_retryCount = 0;
        setValue(QrPanelState{LoginQrPhase::waiting, ticket, std::nullopt, std::nullopt});
        scheduleQrPoll(ticket->pollInterval);
        m_tickTimer->start(Millis(1000));
        co_return;
    }
    QString reason = QStringLiteral("error");
    bool retry = false;
    // Rethrown only to sort the failure by type. Status 0 and 500 upwards are retried; a status
    // such as 403 keeps the service's code as its reason and schedules no retry.
    try {
        std::rethrow_exception(failure);
    } catch (const SessionError& e) {
        reason = e.status() != 0 ? e.code() : QStringLiteral("unreachable");
        retry = e.status() == 0 || e.status() >= 500;
    } catch (const QrCreateTimeout&) {
        reason = QStringLiteral("timeout");
        retry = true;
    } catch (const KeyValueStoreTimeout&) {
        reason = QStringLiteral("storage");
        retry = true;
    } catch (const std::exception& e) {
        // Shown as a plain error; the text goes to the debug log.
        debugLog(QStringLiteral("Sign-in code not made: %1").arg(QString::fromUtf8(e.what())));
    }
    setValue(QrPanelState{LoginQrPhase::unavailable, std::nullopt, reason, std::nullopt});
    if (retry) {
        scheduleQrRetry();
    }
}

void QrPairingSession::scheduleQrRetry() {
    m_retryTimer->stop();
    if (m_paused || m_disposed) {
        return;
    }
    static constexpr int kDelays[] = {5, 10, 20, 30};
    // The waits are 5, 10 and 20 seconds, then 30 for each later retry, since the index stops at
    // 3.
    const Millis delay(kDelays[std::min(m_retryCount, 3)] * 1000LL);
    ++m_retryCount;
    m_retryTimer->start(delay);
}

void QrPairingSession::scheduleQrPoll(Millis interval) {
    m_pollTimer->stop();
    if (m_paused || m_disposed) {
        return;
    }
    Millis delay = interval;
    // Failed polls double the interval up to eightfold, within 1 to 15 seconds. An interval of 5
    // seconds becomes 10 after one failure and 15 after two, where 20 is cut. Parts of a second
    // are dropped, so 300 ms gives 0 and is raised to 1 second.
    if (m_failureCount > 0) {
        const qint64 wholeSeconds = interval.count() / 1000;
        const qint64 factor = qint64(1) << std::min(m_failureCount, 3);
        delay = Millis(std::clamp<qint64>(factor * wholeSeconds, 1, 15) * 1000);
    }
    m_pollTimer->start(delay);
}

QCoro::Task<> QrPairingSession::pollQrOnce(bool expireIfPending) {
    if (!m_value.ticket || m_polling || m_disposed || m_value.phase != LoginQrPhase::waiting) {
        co_return;
    }
    QPointer self(this);
    m_polling = true;
    const int generation = m_generation;
    // Copied because a new start can replace m_value during the wait.
    const PairingTicket ticket = *m_value.ticket;
    PairingPoll poll;
    try {
        poll = co_await m_transport.poll(ticket.pairingId);
    } catch (...) {
        // A poll that could not be made (storage time-out, malformed answer)
        // counts as an unknown answer, so polling goes on with the back-off.
        poll = PairingPoll{};
    }
    if (!self) {
        co_return;
    }
    // Cleared before the generation check; otherwise an outdated answer would leave the flag set
    // and block later polls.
    m_polling = false;
    if (m_disposed || generation != m_generation || m_value.phase != LoginQrPhase::waiting) {
        co_return;
    }
    switch (poll.state) {
    case PairingState::pending:
        m_failureCount = 0;
        break;
    case PairingState::completed:
        co_await deliverQrPlaylist(poll.playlistId, ticket);
        co_return;
    case PairingState::expired:
    case PairingState::cancelled:
        setQrPhase(LoginQrPhase::expired);
        co_return;
    case PairingState::locked:
        setQrPhase(LoginQrPhase::locked);
        co_return;
    case PairingState::unknown:
        ++m_failureCount;
        break;
    }
    // expireIfPending marks the last poll, made when the time is already up. It lets a pairing
    // completed at the last moment still be delivered; a pending or unknown answer ends in
    // expired.
    if (expireIfPending || qrTicketRemaining() == Millis(0)) {
        setQrPhase(LoginQrPhase::expired);
    } else {
        scheduleQrPoll(ticket.pollInterval);
    }
}

QCoro::Task<> QrPairingSession::deliverQrPlaylist(std::optional<QString> playlistId, PairingTicket ticket) {
    if (m_delivering) {
        co_return;
    }
    QPointer self(this);
    m_delivering = true;
    // Stopped before the handler runs, so no poll, tick or retry changes the panel while the
    // playlist is being opened.
    stopQrTimers();
    setValue(QrPanelState{LoginQrPhase::receiving, ticket, std::nullopt, playlistId});
    bool ok = false;
    try {
        // A missing handler counts as a failed opening, just as one that throws.
        ok = m_onDelivered ? co_await m_onDelivered(playlistId) : false;
    } catch (...) {
        ok = false;
    }
    if (!self || m_disposed) {
        co_return;
    }
    if (ok) {
        setValue(QrPanelState{LoginQrPhase::completed, ticket, std::nullopt, playlistId});
    } else {
        m_delivering = false;
        setValue(QrPanelState{LoginQrPhase::unavailable, ticket, QStringLiteral("open_failed"), playlistId});
    }
}

void QrPairingSession::qrTick() {
    if (m_disposed) {
        return;
    }
    // Ticks that follow while this last poll is in flight do no harm, as pollQrOnce returns at
    // once when m_polling is set.
    if (m_value.phase == LoginQrPhase::waiting && qrTicketRemaining() == Millis(0)) {
        startDetached(pollQrOnce(true));
        return;
    }
    emit valueChanged();
}

void QrPairingSession::pauseQrSession() {
    m_paused = true;
    // The tick timer keeps running, so the countdown goes on and an expiry is noticed during a
    // pause. A poll already in flight finishes, but scheduleQrPoll arms no further one.
    m_pollTimer->stop();
    m_retryTimer->stop();
}

void QrPairingSession::resumeQrSession() {
    if (!m_paused) {
        return;
    }
    m_paused = false;
    if (m_value.phase == LoginQrPhase::unavailable && m_value.reason == QStringLiteral("unreachable")) {
        scheduleQrRetry();
    } else if (m_value.phase == LoginQrPhase::waiting && m_value.ticket) {
        if (qrTicketRemaining() == Millis(0)) {
            startDetached(pollQrOnce(true));
        } else {
            // A short wait brings a quick answer after a pause; with earlier failures the back-off
            // makes it a second or more.
            scheduleQrPoll(Millis(300));
        }
    }
}

void QrPairingSession::disposeQrSession() {
    if (m_disposed) {
        return;
    }
    // Set first, so that waiting coroutines and timer callbacks stop at their checks.
    m_disposed = true;
    stopQrTimers();
    // In the other phases with a ticket, the pairing has already ended or its playlist is being
    // handed over.
    if (m_value.phase == LoginQrPhase::waiting && m_value.ticket) {
        cancelOnService(m_value.ticket->pairingId);
    }
    // Drops all listeners of the signal, whoever connected them.
    disconnect(this, &QrPairingSession::valueChanged, nullptr, nullptr);
}

} // namespace kvio

#include "moc_qr_pairing_session.cpp"
