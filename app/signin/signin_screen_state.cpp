/*
 * Decides what the sign-in page does and when it gives way to the home page. The start check tries
 * the stored line first, and the QR session begins only when that finds no usable line or overruns
 * its time limit. The password form, the activation code, a delivered playlist and a recovered
 * device then share one exit, leaveSignInForHome, which takes effect once. changed() tells the
 * widget about new page state, while qrChanged() passes on the QR session's own ticks. m_busy is
 * shared by the start check and both forms, so a form cannot be submitted while one of them runs.
 * Coroutines hold a QPointer to the state and test it after a wait, because the screen can close
 * meanwhile.
 */
#include "signin/signin_screen_state.h"

#include "core/async_state.h"
#include "core/detached.h"
#include "core/ui_texts.h"
#include "core/with_timeout.h"
#include "lines/delivery_inbox.h"
#include "lines/playlists_routes.h"
#include "ui_kit/app_lifecycle.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/dialogs.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/kit_keys.h"
#include "ui_kit/modal_queue.h"
#include "ui_kit/route_view.h"
#include "ui_kit/toast.h"

#include <QClipboard>
#include <QGuiApplication>

#include <cmath>
#include <stdexcept>

namespace kvio {

using namespace signin_api;

namespace {

const QString kHomeRoute = QStringLiteral("/home");

// The line restore of the start check, settled into result whatever happens;
// inTime hears of the end too, unless the time limit spoke first.
QCoro::Task<> runLineRestore(std::shared_ptr<SignInScreenBackend> backend, AsyncStatePtr<bool> result,
                             AsyncStatePtr<bool> inTime) {
    bool usable = false;
    try {
        usable = co_await backend->restoreLineSession();
    } catch (...) {
        usable = false;
    }
    // The answer is stored before inTime is set, so startSignInCheck, once woken by inTime, finds
    // result already settled.
    result->setValue(usable);
    inTime->setValue(true);
}

// A restore that throws counts as no usable line, so callers need no error path of their own.
QCoro::Task<bool> usableLine(std::shared_ptr<SignInScreenBackend> backend) {
    try {
        co_return co_await backend->restoreLineSession();
    } catch (...) {
        co_return false;
    }
}

// Common entry for playlists delivered through the QR session and through the inbox. False means
// the playlist was not opened: the screen is gone, the event carries an error, or opening it
// failed.
QCoro::Task<bool> answerDelivery(QPointer<SignInScreenState> self, DeliveryEvent event) {
    if (!self || !self->isShown() || event.errorCode) {
        co_return false;
    }
    co_return co_await self->openQrDeliveredPlaylist(event.playlistId);
}

} // namespace

// There is no QObject parent because SignInScreen owns the state through a unique_ptr.
SignInScreenState::SignInScreenState(std::shared_ptr<SignInScreenBackend> backend, QWidget* screen)
    : QObject(nullptr), m_backend(std::move(backend)), m_screen(screen) {}

SignInScreenState::~SignInScreenState() {
    close();
}

// The test to repeat after each co_await before touching the page. It turns false for good once
// close() has run, even if the widget still exists.
bool SignInScreenState::isShown() const {
    return !m_closed && m_screen && isMountedWidget(m_screen);
}

// Stricter than isShown: a page covered by another route is still mounted but not current.
// Automatic steps use this test so they do not navigate or show recovery toasts underneath the
// page on top.
bool SignInScreenState::isCurrentRoute() const {
    if (!isShown() || !m_screen) {
        return false;
    }
    RouteView* route = routeViewOf(m_screen);
    return route && route->navigator() && route->navigator()->isCurrent(route);
}

void SignInScreenState::rebuild() {
    if (isShown()) {
        emit changed();
    }
}

void SignInScreenState::setUp() {
    // A call made before the widget is mounted returns without setting m_setUp, so a later call
    // can still do the work; after that, further calls do nothing.
    if (m_setUp || !isShown()) {
        return;
    }
    m_setUp = true;
    startDetached(startSignInCheck());
    startDetached(refreshPlaylistCount());

    if (auto* inbox = m_backend->deliveryInbox()) {
        auto present = [this] { startDetached(presentSignInInbox()); };
        // Both inbox signals lead to the same presentation. The connections go into m_watches so
        // that close() can cut them together with the others.
        m_watches << connect(inbox, &DeliveryInbox::approvalsChanged, this, present);
        m_watches << connect(inbox, &DeliveryInbox::eventsChanged, this, present);
        m_inboxTimer = appClock().every(kInboxPollEvery, [this] {
            if (isShown()) {
                m_backend->pollInboxNow();
            }
        });
    }

    SignInScreenBackend* backend = m_backend.get();
    m_watches << connect(backend, &SignInScreenBackend::identityPhaseChanged, this, &SignInScreenState::rebuild);
    m_watches << connect(backend, &SignInScreenBackend::restoreOfferPendingChanged, this, &SignInScreenState::rebuild);
    m_watches << connect(backend, &SignInScreenBackend::recoveryStatusChanged, this,
                         &SignInScreenState::announceRecoveryStatus);
    m_watches << connect(backend, &SignInScreenBackend::activeLineChanged, this, [this] {
        // A line made active elsewhere (a delivery, a remote action) leads on
        // too, once nothing else is running here.
        if (!m_busy && !m_left && isCurrentRoute()) {
            startDetached(restoreAndLeave());
        }
    });

    m_watches << connect(&AppLifecycle::instance(), &AppLifecycle::stateChanged, this, [this](AppLifecycleState s) {
        // m_qr is looked up when the event arrives, not when connecting, because the session is
        // created only after the start check. States other than paused, hidden and resumed leave
        // the session as it is.
        if (!m_qr || !isShown()) {
            return;
        }
        if (s == AppLifecycleState::paused || s == AppLifecycleState::hidden) {
            m_qr->pauseQrSession();
        } else if (s == AppLifecycleState::resumed) {
            m_qr->resumeQrSession();
        }
    });
}

void SignInScreenState::afterFirstFrame() {
    if (!isShown()) {
        return;
    }
    focusRegistry().pruneFocusRegistry();
    if (m_backend->deliveryInbox()) {
        startDetached(presentSignInInbox());
    }
    if (m_backend->hasDeviceCredentials()) {
        // Connected before refreshIdentity starts, so the identity it publishes is not missed. The
        // direct updateShownMac call covers an identity that was known already and may bring no
        // signal.
        m_watches << connect(m_backend.get(), &SignInScreenBackend::identityChanged, this,
                             &SignInScreenState::updateShownMac);
        updateShownMac();
        startDetached(m_backend->refreshIdentity());
    }
}

void SignInScreenState::close() {
    if (m_closed) {
        return;
    }
    // Set before anything is torn down, so a callback set off by the steps below sees isShown() as
    // false and does nothing. It also makes the destructor's call harmless after an explicit
    // close().
    m_closed = true;
    for (const auto& c : m_watches) {
        disconnect(c);
    }
    m_watches.clear();
    m_inboxTimer.reset();
    m_statusTimer.reset();
    m_restoreWaitTimer.reset();
    // Tells a running password sign-in or playlist opening to stop. The coroutines themselves
    // still resume and end at their own checks of self and isShown().
    m_cancel.cancel();
    if (m_qr) {
        m_qr->disposeQrSession();
    }
    // Typed credentials and codes are not kept in this object once the screen is closed.
    usernameText.clear();
    passwordText.clear();
    codeText.clear();
}

// Start-up check.

QCoro::Task<> SignInScreenState::startSignInCheck() {
    QPointer<SignInScreenState> self(this);
    m_busy = true;
    rebuild();
    // Two results are needed because the time limit ends only the waiting, not the restore. inTime
    // says which came first, the end of the restore (true) or the limit (false); result holds
    // whether the line is usable, however late that comes.
    auto result = makeAsyncState<bool>();
    auto inTime = makeAsyncState<bool>();
    startDetached(runLineRestore(m_backend, result, inTime));
    auto limit = appClock().after(kStartCheckLimit, [inTime] { inTime->setValue(false); });
    const bool finished = co_await awaitState(inTime);
    limit.reset();
    if (!self || !isShown()) {
        co_return;
    }
    // Cleared even when the restore is still running, so the forms can be used after the limit.
    // m_checkDone lets pairingServiceUnavailable report a missing service from now on.
    m_busy = false;
    m_checkDone = true;
    // result is awaited here only when the restore ended in time, so this wait is already over.
    // Example: a restore that fails before the limit gives finished true and result false, and the
    // code goes on to start the QR session.
    if (finished && co_await awaitState(result)) {
        if (self && isShown()) {
            leaveSignInForHome();
        }
        co_return;
    }
    if (!self || !isShown()) {
        co_return;
    }
    // Started this late so that a device with a usable line goes home without any pairing being
    // begun.
    startQrSession();
    rebuild();
    if (!finished) {
        // The restore goes on: a late usable line still leads to the main screen.
        const bool usable = co_await awaitState(result);
        // Someone may have signed in by other means during this wait; m_left in leaveSignInForHome
        // then prevents a second navigation.
        if (self && isShown() && usable) {
            leaveSignInForHome();
        }
    }
}

// A failed count keeps the previous number, and an unchanged one causes no rebuild.
QCoro::Task<> SignInScreenState::refreshPlaylistCount() {
    QPointer<SignInScreenState> self(this);
    auto backend = m_backend;
    int n = 0;
    try {
        n = co_await backend->countPlaylists();
    } catch (...) {
        co_return;
    }
    if (!self || !isShown() || n == m_playlistCount) {
        co_return;
    }
    m_playlistCount = n;
    rebuild();
}

// Checks the stored line again and leaves only if it is usable, so callers may run it on a mere
// hint that something changed.
QCoro::Task<> SignInScreenState::restoreAndLeave() {
    QPointer<SignInScreenState> self(this);
    const bool usable = co_await usableLine(m_backend);
    if (self && isShown() && usable) {
        leaveSignInForHome();
    }
}

void SignInScreenState::leaveSignInForHome() {
    // Several paths can arrive here close together, such as a late start check and a finished
    // form. m_left is set before navigating, so only the first replaces the route stack.
    if (m_left || !isShown()) {
        return;
    }
    m_left = true;
    if (m_qr) {
        m_qr->pauseQrSession();
    }
    if (auto* navigator = navigatorOf(m_screen)) {
        navigator->pushNamedAndRemoveAll(kHomeRoute);
    }
}

// QR.

void SignInScreenState::startQrSession() {
    // An existing session is kept. The rebuild is still needed, because the page must reflect the
    // end of the start check even without a QR service.
    if (m_qr || !m_backend->hasPairingApi()) {
        rebuild();
        return;
    }
    QPointer<SignInScreenState> self(this);
    // The lambda is not a coroutine itself: it passes self by value into answerDelivery, whose
    // frame keeps its own copy. A coroutine lambda would read its capture from the closure, which
    // may be gone when it resumes.
    m_qr = m_backend->createQrPairingSession([self](std::optional<QString> playlistId) -> QCoro::Task<bool> {
        return answerDelivery(self, DeliveryEvent{.playlistId = std::move(playlistId)});
    });
    if (!m_qr) {
        rebuild();
        return;
    }
    // Connected before startQrPairing so the first values get through. Forwarding to qrChanged()
    // instead of rebuild() keeps every countdown tick from laying out the whole page.
    connect(m_qr.get(), &signin_api::QrPairingSession::changed, this, [this] {
        if (isShown()) {
            emit qrChanged();
        }
    });
    m_qr->startQrPairing();
    rebuild();
}

void SignInScreenState::refreshQrFromButton() {
    // Remembers that the refresh came from the button until takeRefocusRefresh reads it; that read
    // clears it, so one press asks for the focus back once.
    m_refocusRefresh = true;
    if (m_qr) {
        m_qr->startQrPairing();
    }
}

bool SignInScreenState::takeRefocusRefresh() {
    const bool was = m_refocusRefresh;
    m_refocusRefresh = false;
    return was;
}

// The local backend copy outlives this object during the wait. The result is returned even if the
// screen has closed, so the deliverer still learns whether the playlist opened; only the toast and
// the navigation depend on the page.
QCoro::Task<bool> SignInScreenState::openQrDeliveredPlaylist(std::optional<QString> playlistId) {
    QPointer<SignInScreenState> self(this);
    auto backend = m_backend;
    const bool opened = co_await backend->openPairedPlaylist(std::move(playlistId), m_cancel);
    if (self && isShown() && backend->lastRestoreState() == RecoveryState::notFound) {
        showToast(translate(u"login.qr_new_device"), KvToastTone::info, KitIcon::none, m_screen);
    }
    if (opened && self && isShown()) {
        leaveSignInForHome();
    }
    co_return opened;
}

// Identity.

bool SignInScreenState::identityIssue() const {
    if (!m_backend->hasDeviceCredentials()) {
        return false;
    }
    // Recovering is left out on purpose of this list: it is a phase in progress and does not
    // switch the restore button to its fix label and route.
    const IdentityPhase phase = m_backend->identityPhase();
    return phase == IdentityPhase::rejected || phase == IdentityPhase::lostLocal || phase == IdentityPhase::unreadable;
}

bool SignInScreenState::deviceOnly() const {
    return !m_backend->hasDeviceCredentials();
}

bool SignInScreenState::restoreShown() const {
    return identityIssue() || (m_backend->hasIdentityManager() && m_backend->restoreOfferPending());
}

// The MAC itself is shown only in phase unknown, the one phase for which macValueText has no text
// of its own.
bool SignInScreenState::macShown() const {
    return m_backend->hasDeviceCredentials() && m_mac && (m_backend->identityPhase() == IdentityPhase::unknown);
}

bool SignInScreenState::pairingServiceUnavailable() const {
    // Before a session exists, a missing service counts only after the start check, so the MAC
    // line reads as loading until then and not as offline.
    if (!m_qr) {
        return !m_backend->hasPairingApi() && m_checkDone;
    }
    return m_qr->value().phase == LoginQrPhase::unavailable;
}

QString SignInScreenState::macValueText() const {
    // Precedence is phase text, then the MAC, then the offline note, then loading. With a known
    // MAC and phase recovering, for example, the recovery text wins. Without device credentials
    // the phase is not read and counts as unknown.
    switch (m_backend->hasDeviceCredentials() ? m_backend->identityPhase() : IdentityPhase::unknown) {
    case IdentityPhase::recovering:
        return translate(u"identity.recovering");
    case IdentityPhase::rejected:
        return translate(u"identity.moved_title");
    case IdentityPhase::lostLocal:
        return translate(u"identity.lost_title");
    case IdentityPhase::unreadable:
        return translate(u"identity.unreadable_short");
    case IdentityPhase::unknown:
        break;
    }
    if (m_mac) {
        return *m_mac;
    }
    if (pairingServiceUnavailable()) {
        return translate(u"login.mac_offline");
    }
    return translate(u"common.loading");
}

// Must follow the branches of macValueText: true for a phase text or the offline note, false for a
// MAC or the loading text. A new branch there needs its counterpart here.
bool SignInScreenState::macValueIsNote() const {
    const bool phaseText = m_backend->hasDeviceCredentials() && m_backend->identityPhase() != IdentityPhase::unknown;
    return phaseText || (!m_mac && pairingServiceUnavailable());
}

QString SignInScreenState::restoreLabel() const {
    return translate(identityIssue() ? u"identity.fix" : u"restore.button");
}

void SignInScreenState::updateShownMac() {
    if (!isShown()) {
        return;
    }
    const auto identity = m_backend->currentIdentity();
    // No identity and an identity without a virtual MAC are treated alike: m_mac becomes empty and
    // the text falls back to the offline note or loading.
    const std::optional<QString> value = identity ? identity->virtualMac : std::nullopt;
    if (value != m_mac) {
        m_mac = value;
        rebuild();
    }
}

QCoro::Task<> SignInScreenState::copyMac() {
    if (!m_mac || !isShown()) {
        co_return;
    }
    QGuiApplication::clipboard()->setText(*m_mac);
    if (isShown()) {
        showToast(translate(u"common.copied"), KvToastTone::success, KitIcon::check, m_screen);
    }
}

void SignInScreenState::announceRecoveryStatus() {
    if (!m_backend->hasIdentityManager() || !isShown() || !isCurrentRoute()) {
        return;
    }
    const RecoveryStatus status = m_backend->recoveryStatus();
    // Keeps repeated signals for the same state from repeating the toast. Only recovered and
    // waitingConsent are recorded, and only while this page is on top, so a state that arrives
    // under another page is not marked as announced.
    if (status.state == m_lastRecoveryState) {
        return;
    }
    if (status.state == RecoveryState::recovered) {
        m_lastRecoveryState = status.state;
        showToast(translate(u"reclaim.recovered", {{QStringLiteral("mac"), status.mac.value_or(QStringLiteral("-"))}}),
                  KvToastTone::success, KitIcon::check, m_screen);
        startDetached(waitHubThenRestoreLine());
    } else if (status.state == RecoveryState::waitingConsent) {
        m_lastRecoveryState = status.state;
        showToast(translate(u"reclaim.waiting"), KvToastTone::info, KitIcon::none, m_screen);
    }
}

QCoro::Task<> SignInScreenState::waitHubThenRestoreLine() {
    QPointer<SignInScreenState> self(this);
    auto backend = m_backend;
    // The wait is bounded by kPostRecoveryLimit, and a failure or timeout only ends the waiting.
    // The playlists are then counted and the line is tried.
    if (backend->hasPostRecoveryTask()) {
        try {
            co_await withTimeout<void>(backend->awaitPostRecoveryTask(), kPostRecoveryLimit, [] {
                return std::make_exception_ptr(std::runtime_error("post-recovery wait ran out"));
            });
        } catch (...) {
            // Neither its failure nor its limit keeps the line from being tried.
        }
    }
    if (!self || !isShown()) {
        co_return;
    }
    co_await refreshPlaylistCount();
    if (!self || !isShown()) {
        co_return;
    }
    // Checked again after the waits: another page may have opened or a form may have been
    // submitted, and neither should be interrupted by a jump to home.
    if (isCurrentRoute() && !m_busy) {
        co_await restoreAndLeave();
    }
}

// Inbox.

QCoro::Task<> SignInScreenState::presentSignInInbox() {
    if (!isShown() || !m_screen) {
        co_return;
    }
    DeliveryInbox* inbox = m_backend->deliveryInbox();
    if (!inbox) {
        co_return;
    }
    QPointer<SignInScreenState> self(this);
    co_await presentInboxEvents(inbox, m_screen, [self](DeliveryEvent event) { return answerDelivery(self, event); });
}

// Pages over this one.

QCoro::Task<> SignInScreenState::openOver(QString route) {
    QPointer<SignInScreenState> self(this);
    auto* navigator = navigatorOf(m_screen);
    if (!navigator || !isShown()) {
        co_return;
    }
    // The QR session rests while another page covers this one and resumes when push completes.
    // Nothing is paused if the navigator is missing, since the early return comes first.
    if (m_qr) {
        m_qr->pauseQrSession();
    }
    co_await navigator->push(route);
    if (!self || !isShown()) {
        co_return;
    }
    if (m_qr) {
        m_qr->resumeQrSession();
    }
}

QCoro::Task<> SignInScreenState::openHelp() {
    co_await openOver(QStringLiteral("/help"));
}

QCoro::Task<> SignInScreenState::openPlaylists() {
    QPointer<SignInScreenState> self(this);
    co_await openOver(playlist_routes::kSignInPlaylists);
    if (!self || !isShown()) {
        co_return;
    }
    // Playlists may have been added or removed on that page, so both the count and the stored line
    // are read again; a usable line leads home.
    co_await refreshPlaylistCount();
    if (!self || !isShown()) {
        co_return;
    }
    co_await restoreAndLeave();
}

QCoro::Task<> SignInScreenState::openRestore() {
    QPointer<SignInScreenState> self(this);
    auto focusAfter = [this] {
        // The restore button is wanted only while restoreShown() holds. If the problem was settled
        // on the page just closed, the focus goes to My playlists instead.
        focusByKey(restoreShown() ? QStringLiteral("btn_restore_device") : QStringLiteral("btn_my_playlists"));
    };
    // An identity problem goes to the device page and needs no identity manager; the ordinary
    // restore offer does.
    if (identityIssue()) {
        co_await openOver(QStringLiteral("/device"));
        if (!self || !isShown()) {
            co_return;
        }
        rebuild();
        focusAfter();
        co_return;
    }
    if (!m_backend->hasIdentityManager()) {
        co_return;
    }
    co_await openOver(QStringLiteral("/restore"));
    if (!self || !isShown()) {
        co_return;
    }
    co_await refreshPlaylistCount();
    if (!self || !isShown()) {
        co_return;
    }
    // A successful recovery may lead home from inside this call, so the page is checked again
    // before the focus is moved.
    if (m_backend->recoveryStatus().state == RecoveryState::recovered) {
        co_await waitHubThenRestoreLine();
        if (!self || !isShown()) {
            co_return;
        }
    }
    focusAfter();
}

void SignInScreenState::noteActionFocused(const QString& key) {
    // Other keys leave the last remembered action in place.
    if (key == QLatin1String("btn_help") || key == QLatin1String("btn_my_playlists")) {
        m_lastFocusedAction = key;
    }
}

void SignInScreenState::confirmSignInExit() {
    // With a dialog already open, no exit question is stacked on top of it.
    if (!isShown() || currentModalId()) {
        return;
    }
    startDetached(confirmExit(m_screen));
}

// Forms.

void SignInScreenState::selectLoginMethod(LoginMethod method) {
    if (method == m_method) {
        return;
    }
    m_method = method;
    // The message belongs to the form being left. Choosing the method already active returns
    // earlier and keeps it.
    m_status.clear();
    rebuild();
}

void SignInScreenState::togglePasswordHidden() {
    m_passwordHidden = !m_passwordHidden;
    rebuild();
}

void SignInScreenState::setSignInStatus(const QString& text) {
    if (!isShown()) {
        return;
    }
    m_status = text;
    // Assigning the new timer replaces the previous one, so a message that follows another closely
    // still gets its full kStatusLifetime.
    m_statusTimer = appClock().after(kStatusLifetime, [this] {
        m_statusTimer.reset();
        if (isShown()) {
            m_status.clear();
            rebuild();
        }
    });
    rebuild();
}

QString SignInScreenState::restoreWaitText() const {
    // Used when no deadline is known. Otherwise the time left is cut to whole seconds, shown as
    // seconds below 60 and rounded up to minutes from there: 59,999 ms gives "59 s", 60 s gives
    // (60+59)/60 = "1 min", 61 s gives "2 min". A deadline already past gives "0 s".
    QString time = QStringLiteral("30 min");
    if (m_backend->hasIdentityManager()) {
        if (const auto deadline = m_backend->waitDeadline()) {
            const qint64 ms = appClock().now().msecsTo(*deadline);
            const qint64 seconds = std::max<qint64>(0, ms / 1000);
            time =
                seconds < 60 ? QStringLiteral("%1 s").arg(seconds) : QStringLiteral("%1 min").arg((seconds + 59) / 60);
        }
    }
    return translate(u"restore.signin_waiting", {{QStringLiteral("time"), time}});
}

QCoro::Task<> SignInScreenState::submitUserPassword() {
    if (m_busy || !isShown()) {
        co_return;
    }
    const QString u = usernameText.trimmed();
    // Outer spaces are dropped from the password too, so one made only of spaces counts as empty.
    const QString p = passwordText.trimmed();
    if (u.isEmpty() || p.isEmpty()) {
        setSignInStatus(translate(u"login.err_empty"));
        co_return;
    }
    QPointer<SignInScreenState> self(this);
    auto backend = m_backend;
    m_busy = true;
    m_status.clear();
    // The old message's timer goes with its text, so it cannot fire in the middle of this attempt.
    m_statusTimer.reset();
    m_stage.reset();
    rebuild();
    SignInMessage message;
    try {
        // Stages are reported during the wait, when the screen may already be gone, so the
        // callback goes through self and not this.
        message = co_await backend->signIn(u, p, m_cancel, [self](SignInStage s) {
            if (self && self->isShown()) {
                self->m_stage = s;
                self->rebuild();
            }
        });
    } catch (...) {
        // An exception becomes an ordinary failed answer, so the code below that clears m_busy
        // still runs and the form can be used again.
        message = SignInMessage{.ok = false, .key = QStringLiteral("login.err_failed"), .args = {}};
    }
    if (!self || !isShown()) {
        co_return;
    }
    m_busy = false;
    m_stage.reset();
    if (message.ok) {
        leaveSignInForHome();
        co_return;
    }
    if (const auto text = signInMessageText(message)) {
        setSignInStatus(*text);
    } else {
        // A failure without text still needs a rebuild to show that the form is free again;
        // setSignInStatus does that itself.
        rebuild();
    }
}

QCoro::Task<> SignInScreenState::submitActivationCode() {
    if (m_busy || !isShown()) {
        co_return;
    }
    const QString code = codeText.trimmed();
    if (code.isEmpty()) {
        setSignInStatus(translate(u"login.err_code_empty"));
        co_return;
    }
    if (!m_backend->hasActivationCodeService()) {
        setSignInStatus(m_backend->activationMessage(ActivationState::notAvailable));
        co_return;
    }
    QPointer<SignInScreenState> self(this);
    auto backend = m_backend;
    // Copied because openActivatedPlaylist is called after a wait, when this object and its
    // m_cancel may no longer exist.
    const CancelToken cancel = m_cancel;
    m_busy = true;
    m_status.clear();
    m_statusTimer.reset();
    rebuild();
    std::optional<ActivationState> state;
    bool opened = false;
    try {
        const ActivationResult result = co_await backend->activate(code, [self] {
            if (!self || !self->isShown()) {
                return;
            }
            // Repeats the rebuild during the wait so that the remaining time from restoreWaitText
            // can move on. The timer stops when the answer arrives.
            self->m_restoreWaitTimer = appClock().every(kRestoreWaitRefresh, [self] {
                if (self && self->isShown()) {
                    self->rebuild();
                }
            });
            self->m_restoreWaiting = true;
            self->rebuild();
        });
        if (self) {
            m_restoreWaitTimer.reset();
        }
        state = result.state;
        // Only these two states bring a playlist to open; every other state goes straight to its
        // message.
        if (result.state == ActivationState::activated || result.state == ActivationState::loginSuccess) {
            opened = co_await backend->openActivatedPlaylist(result.playlist, cancel);
        }
    } catch (...) {
        // An error instead of an answer ends like a playlist that would not open.
        state = ActivationState::temporarilyUnavailable;
        opened = false;
    }
    if (!self) {
        co_return;
    }
    // Needed again for the error path, where an exception from activate skips the reset above.
    m_restoreWaitTimer.reset();
    if (!isShown()) {
        co_return;
    }
    m_busy = false;
    m_restoreWaiting = false;
    if (opened) {
        leaveSignInForHome();
        co_return;
    }
    // Reaching this point means no playlist opened, so a success message would be wrong. Example:
    // loginSuccess with opened false is reported as temporarilyUnavailable. state holds a value
    // here, since both the try block and the catch block set it.
    if (state == ActivationState::activated || state == ActivationState::loginSuccess) {
        state = ActivationState::temporarilyUnavailable;
    }
    setSignInStatus(backend->activationMessage(*state));
    focusByKey(QStringLiteral("activate_button"));
}

} // namespace kvio

#include "moc_signin_screen_state.cpp"
