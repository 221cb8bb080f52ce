/*
 * Plays the QR session and the sign-in services from values the test sets beforehand. The
 * asynchronous calls that can be held record their arguments first, report progress, wait on the
 * hold if there is one, and only then throw or return the scripted answer. A session publishes
 * each change through setValue, while its counters live in an object shared with the backend and
 * so survive the session.
 */
#include "support/fake_signin_backend.h"

#include "core/async_state.h"

#include <stdexcept>

namespace kvio::test {

using namespace signin_api;

void FakeQrSession::startQrPairing() {
    ++m_counts->starts;
    setValue(QrPanelState{});
}

Millis FakeQrSession::qrTicketRemaining() const {
    if (!m_value.ticket) {
        return Millis(0);
    }
    // Measured on the app clock, as in showCode. A ticket that ran out five seconds ago gives 0
    // and not -5000.
    return Millis(std::max<qint64>(0, appClock().now().msecsTo(m_value.ticket->expiresAt)));
}

void FakeQrSession::setValue(QrPanelState value) {
    // Stored before the signal, so a slot that calls value() sees the new state.
    m_value = std::move(value);
    emit changed();
}

void FakeQrSession::showCode(const QString& url, Millis left, const QString& shortCode) {
    PairingTicket ticket{.pairingId = QStringLiteral("p-1"),
                         .qrUrl = url,
                         .shortCode = shortCode,
                         .expiresAt = appClock().now().addMSecs(left.count())};
    setValue(QrPanelState{.phase = LoginQrPhase::waiting, .ticket = ticket});
}

QCoro::Task<bool> FakeQrSession::deliver(std::optional<QString> playlistId) {
    // Copied out because each setValue replaces the whole state, and the later phases must still
    // carry the ticket.
    auto ticket = m_value.ticket;
    setValue(QrPanelState{.phase = LoginQrPhase::receiving, .ticket = ticket, .playlistId = playlistId});
    bool ok = false;
    try {
        ok = co_await m_onDelivered(playlistId);
    } catch (...) {
        ok = false;
    }
    // A session disposed of during the wait publishes no final phase, but the caller still gets
    // the result.
    if (!m_counts->disposed) {
        setValue(ok ? QrPanelState{.phase = LoginQrPhase::completed, .ticket = ticket, .playlistId = playlistId}
                    : QrPanelState{.phase = LoginQrPhase::unavailable,
                                   .ticket = ticket,
                                   .reason = QStringLiteral("open_failed"),
                                   .playlistId = playlistId});
    }
    co_return ok;
}

QCoro::Task<bool> FakeSignInBackend::restoreLineSession() {
    ++restoreCalls;
    if (restoreDelay.count() > 0) {
        co_await appClock().sleep(restoreDelay);
    }
    // Read after the delay, so a test can still change the outcome while the call waits.
    co_return usableLine;
}

QCoro::Task<int> FakeSignInBackend::countPlaylists() {
    co_return playlists;
}

QCoro::Task<SignInMessage> FakeSignInBackend::signIn(QString username, QString password, CancelToken cancel,
                                                     std::function<void(SignInStage)> onStage) {
    signIns.append({username, password});
    // Reported before the hold, so a test can look at the screen in its last stage while the call
    // is stopped.
    for (auto stage : stagesToReport) {
        onStage(stage);
    }
    if (holdSignIn) {
        // Waits on a copy: replacing holdSignIn meanwhile does not release this call, and
        // releaseAll reaches just the hold set at that moment.
        auto hold = holdSignIn;
        co_await awaitState(hold);
    }
    // Looked at before the cancel token, so a scripted failure is thrown even when the call was
    // cancelled. Cancelling does not end the hold either.
    if (signInFails) {
        throw std::runtime_error("sign-in broke");
    }
    if (cancel.isCancelled()) {
        co_return SignInMessage{};
    }
    co_return signInAnswer;
}

QCoro::Task<bool> FakeSignInBackend::openPairedPlaylist(std::optional<QString> playlistId, CancelToken) {
    pairedOpens.append(playlistId);
    co_return openPairedAnswer;
}

QCoro::Task<bool> FakeSignInBackend::openActivatedPlaylist(std::optional<OrderedJson>, CancelToken) {
    if (openActivatedFails) {
        throw std::runtime_error("opening broke");
    }
    co_return openActivatedAnswer;
}

QCoro::Task<ActivationResult> FakeSignInBackend::activate(QString code, std::function<void()> onRestoreWaiting) {
    codes.append(code);
    if (callRestoreWaiting) {
        onRestoreWaiting();
    }
    if (holdActivation) {
        auto hold = holdActivation;
        co_await awaitState(hold);
    }
    if (activationFails) {
        throw std::runtime_error("activation broke");
    }
    co_return activationAnswer;
}

QString FakeSignInBackend::activationMessage(ActivationState state) const {
    return QStringLiteral("activation text %1").arg(int(state));
}

std::unique_ptr<signin_api::QrPairingSession> FakeSignInBackend::createQrPairingSession(QrDeliveryHandler onDelivered) {
    ++qrSessionsMade;
    auto session = std::make_unique<FakeQrSession>(std::move(onDelivered), qrCounts);
    qr = session.get();
    QObject::connect(session.get(), &QObject::destroyed, this, [this, raw = session.get()] {
        // A new session may be made before the old one is destroyed. The comparison keeps the old
        // one's end from clearing the pointer to the new one.
        if (qr == raw) {
            qr = nullptr;
        }
    });
    return session;
}

bool FakeSignInBackend::isAcceptedQrUrl(const QString& text) const {
    // The qualifier is needed: the member of the same name would otherwise hide the free function.
    return kvio::isAcceptedQrUrl(text, pairingOrigin());
}

QCoro::Task<> FakeSignInBackend::refreshIdentity() {
    ++identityRefreshes;
    co_return;
}

void FakeSignInBackend::setRecovery(RecoveryState state, std::optional<QString> mac) {
    recovery = RecoveryStatus{.state = state, .mac = std::move(mac)};
    emit recoveryStatusChanged();
}

void FakeSignInBackend::releaseAll() {
    if (holdSignIn) {
        holdSignIn->setValue();
    }
    if (holdActivation) {
        holdActivation->setValue();
    }
}

} // namespace kvio::test
