/*
 * Takes a pairing session from its creation to its outcome and draws each stage. PhonePairingState
 * holds the phase, the ticket and two timers: startPairing gets the ticket and starts both, tick
 * ends a session whose time has run out, and pollPairing moves a waiting one to what the service
 * reports. PhonePairingScreen rebuilds its page body on changed and rewrites just the countdown on
 * ticked; its buttons call back into the state, which leaves through the close and goHome hooks.
 * Since coroutines resume after the user may have left, they test a QPointer, then the closed
 * flag, phase or generation, before touching anything.
 */
#include "signin/phone_pairing_screen.h"

#include "core/detached.h"
#include "core/origin_text.h"
#include "core/ui_texts.h"
#include "identity/session_error.h"
#include "signin/device_panel.h"
#include "signin/qr_code_image.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/kit_spinner.h"
#include "ui_kit/layout_scale.h"
#include "ui_kit/panel_button.h"
#include "ui_kit/panel_column.h"
#include "ui_kit/panel_kit.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

namespace kvio {

namespace {
// The state asks for focus by these keys after a phase change and the screen gives them to its
// buttons, so both sides must use the same constants.
const QString kBack = QStringLiteral("btn_pair_back");
const QString kCancel = QStringLiteral("btn_pair_cancel");
const QString kDone = QStringLiteral("btn_pair_done");
const QString kClose = QStringLiteral("btn_pair_close");
const QString kRetry = QStringLiteral("btn_pair_retry");
using Phase = PhonePairingState::Phase;
} // namespace

PhonePairingState::PhonePairingState(std::shared_ptr<DeviceScreensBackend> backend, PairingMode mode, Hooks hooks)
    : m_backend(std::move(backend)), m_mode(mode), m_hooks(std::move(hooks)) {}

// Covers a state destroyed without a prior close. When the screen has already closed it, the
// closed flag makes this call do nothing.
PhonePairingState::~PhonePairingState() {
    close();
}

Millis PhonePairingState::timeLeft() const {
    if (!m_ticket) {
        return Millis(0);
    }
    // Measured on the backend's clock, the one that also drives the timers. An expiry 90 seconds
    // ahead gives 90000; one 5 seconds past would be negative and is raised to 0.
    return Millis(std::max<qint64>(0, m_backend->clock().now().msecsTo(m_ticket->expiresAt)));
}

void PhonePairingState::stopTimers() {
    m_pollTimer.reset();
    m_tickTimer.reset();
}

// Nobody waits for the result, so closing the screen is not held up by the network. Without an api
// nothing is sent.
void PhonePairingState::cancelQuietly(const QString& pairingId) {
    if (PairingApi* api = m_backend->pairingApi()) {
        startQuietly(api->cancelPairingSession(pairingId));
    }
}

void PhonePairingState::close() {
    if (m_closed) {
        return;
    }
    // Set first, so that a coroutine resuming later sees it and leaves the phase alone. A session
    // is cancelled here just while waiting; if the create call is still under way, startPairing
    // cancels the new session itself when the answer arrives.
    m_closed = true;
    stopTimers();
    if (m_ticket && m_phase == Phase::waiting) {
        cancelQuietly(m_ticket->pairingId);
    }
}

// Serves both the first start and the retry button. Each run drops the old timers and failure
// text, so nothing from an earlier session acts on the new one.
QCoro::Task<> PhonePairingState::startPairing() {
    QPointer self(this);
    stopTimers();
    m_phase = Phase::starting;
    m_failureText.reset();
    // Each start takes its own number. If a second start raises m_generation to 2 while the first,
    // holding 1, still waits for its answer, the first finds the mismatch on resuming and gives
    // way.
    const int generation = ++m_generation;
    emit changed();
    PairingApi* api = m_backend->pairingApi();
    std::optional<PairingTicket> ticket;
    std::optional<QString> failure;
    if (!api) {
        failure = translate(u"pair.failed");
    } else {
        try {
            ticket = co_await api->createPairingSession(m_mode == PairingMode::recover ? PairingPurpose::recover
                                                                                        : PairingPurpose::addPlaylist);
        } catch (const SessionError& error) {
            // createPairingSession throws status 0 when it has no credentials or client to call
            // with, hence the connection text. Any other status shows the error's code, such as
            // qr_link_refused.
            failure = error.status() != 0 ? translate(u"pair.start_failed", {{QStringLiteral("code"), error.code()}})
                                          : translate(u"dev.no_connection");
        } catch (...) {
            failure = translate(u"pair.failed");
        }
    }
    // self is tested first, because the other two operands read members. A ticket that arrives too
    // late still stands for a session open on the service, so it is cancelled and not just
    // dropped.
    if (!self || m_closed || generation != m_generation) {
        // Nobody shows this session any more.
        if (ticket && self) {
            cancelQuietly(ticket->pairingId);
        } else if (ticket && api) {
            startQuietly(api->cancelPairingSession(ticket->pairingId));
        }
        co_return;
    }
    if (!ticket) {
        m_phase = Phase::failed;
        m_failureText = failure;
        // The signal goes before the focus request: the screen creates the retry button while
        // handling changed, and until then there is no button with that key.
        emit changed();
        focusByKey(kRetry);
        co_return;
    }
    // Ticket and phase are set together before changed is emitted, because the screen dereferences
    // the ticket as soon as it sees the waiting phase.
    m_ticket = ticket;
    m_phase = Phase::waiting;
    Clock& clock = m_backend->clock();
    m_tickTimer = clock.every(Millis(1000), [self] {
        if (self) {
            self->tick();
        }
    });
    // Polls at the ticket's interval, so 5 seconds become 5000 ms, and never faster than once a
    // second. The callback cannot await, so each poll runs detached; the captured QPointer keeps a
    // late callback from reaching a destroyed state.
    m_pollTimer = clock.every(std::chrono::duration_cast<Millis>(std::max(ticket->pollInterval, std::chrono::seconds(1))), [self] {
        if (self) {
            startDetached(self->pollPairing());
        }
    });
    emit changed();
    focusByKey(kCancel);
}

void PhonePairingState::tick() {
    if (m_closed) {
        return;
    }
    // Expiry is decided here from the clock, without asking the service. Leaving the waiting phase
    // also settles a poll still in flight: when it resumes it finds another phase and discards its
    // answer.
    if (m_ticket && m_phase == Phase::waiting && timeLeft() <= Millis(0)) {
        m_phase = Phase::expired;
        m_pollTimer.reset();
        emit changed();
        return;
    }
    emit ticked();
}

QCoro::Task<> PhonePairingState::pollPairing() {
    QPointer self(this);
    PairingApi* api = m_backend->pairingApi();
    // m_polling keeps polls from overlapping. With a 3 second interval and an answer that takes 7
    // seconds, the timer's calls in between return at once instead of piling up requests.
    if (!m_ticket || m_polling || m_phase != Phase::waiting || !api) {
        co_return;
    }
    m_polling = true;
    PairingPoll poll;
    try {
        poll = co_await api->pollPairingSession(m_ticket->pairingId);
    } catch (...) {
        // A poll that fails tells nothing: the next one follows at the interval.
        poll = PairingPoll{};
    }
    // This test must come before any member is touched, even m_polling, since the state may have
    // been destroyed during the await.
    if (!self) {
        co_return;
    }
    // The screen may have closed, or tick may have declared the session expired, while the answer
    // was on its way. The flag is still cleared, or a later session would never be polled.
    if (m_closed || m_phase != Phase::waiting) {
        m_polling = false;
        co_return;
    }
    switch (poll.state) {
    // Neither ends the session: the poll timer keeps running, so a single bad answer costs one
    // interval at most.
    case PairingState::pending:
    case PairingState::unknown:
        break;
    case PairingState::completed:
        // The session is done: neither a poll nor the countdown may overtake what follows.
        stopTimers();
        m_deliveredPlaylistId = poll.playlistId;
        // The received phase waits for the refresh to finish, so the fetched playlists can be in
        // place before the done button appears. A failed refresh is swallowed inside, so the phase
        // is still reached.
        co_await refreshAfterPairing();
        if (!self) {
            co_return;
        }
        if (!m_closed) {
            m_phase = Phase::received;
            emit changed();
            focusByKey(kDone);
        }
        break;
    // A session cancelled on the service is shown like an expired one, since the user's next step
    // is the same: ask for a new code.
    case PairingState::expired:
    case PairingState::cancelled:
        m_pollTimer.reset();
        m_phase = Phase::expired;
        emit changed();
        focusByKey(kRetry);
        break;
    case PairingState::locked:
        m_pollTimer.reset();
        m_phase = Phase::locked;
        emit changed();
        focusByKey(kRetry);
        break;
    }
    m_polling = false;
}

QCoro::Task<> PhonePairingState::refreshAfterPairing() {
    // The local shared pointer keeps the backend alive if the state is destroyed during an await.
    // m_mode is read before the first await; no member may be read after it.
    std::shared_ptr<DeviceScreensBackend> backend = m_backend;
    try {
        // Recovery publishes the fetched identity before the playlists are synced. Both steps
        // share one try block, so if the profile fetch throws, the sync is skipped too.
        if (m_mode == PairingMode::recover) {
            if (DeviceCredentials* credentials = backend->credentials()) {
                const auto identity = co_await credentials->fetchDeviceProfile();
                backend->publishIdentity(identity);
            }
        }
        co_await backend->syncPlaylistsOnce();
    } catch (...) {
        // The phone's part is done; what the device failed to fetch comes with the next refresh.
        logDroppedFailure(QStringLiteral("Refresh after pairing failed"));
    }
}

QCoro::Task<> PhonePairingState::useDeliveredPlaylist() {
    QPointer self(this);
    std::shared_ptr<DeviceScreensBackend> backend = m_backend;
    // Stays false when no playlist id was delivered or when activating it throws. Both cases then
    // leave by the close hook below, not by goHome.
    bool active = false;
    if (m_deliveredPlaylistId) {
        try {
            active = co_await backend->activateDeliveredPlaylist(*m_deliveredPlaylistId);
        } catch (...) {
            logDroppedFailure(QStringLiteral("Delivered playlist not opened"));
        }
    }
    if (!self || m_closed) {
        co_return;
    }
    // An active playlist leads to the main screen. Otherwise the screen closes with true, because
    // the pairing itself did succeed even though nothing was opened.
    if (active && m_hooks.goHome) {
        m_hooks.goHome();
    } else if (m_hooks.close) {
        m_hooks.close(true);
    }
}

// ---- the widget

namespace {
// The QR code on a white card with rounded corners.
class QrCard : public QWidget {
public:
    explicit QrCard(QString url, QWidget* parent = nullptr) : QWidget(parent), m_url(std::move(url)) {
        setObjectName(QStringLiteral("pair_qr"));
        setProperty("qr_url", m_url);
    }
    QSize sizeHint() const override {
        // At scale 1 the card is 230 pixels wide. At scale 0.5 it would be 115, so the floor of
        // 150 applies and the code stays large enough to scan.
        const int side = int(std::round(std::max(150.0, 230 * uiScaleOf(this))));
        return {side, side};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double s = std::max(0.6, uiScaleOf(this));
        const QRectF box = QRectF(rect());
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawRoundedRect(box, 14 * s, 14 * s);
        // Leaves a white margin of 14 scaled pixels on each side, which a scanner needs to find
        // the code's edge: 230 - 28 = 202 at scale 1. The image is centred by its own size, so one
        // smaller than this still sits in the middle, and a null image leaves the bare card.
        const int inner = int(box.width() - 2 * 14 * s);
        const QImage image = renderQrCode(m_url, inner);
        if (!image.isNull()) {
            const QPointF at(box.center().x() - image.width() / 2.0, box.center().y() - image.height() / 2.0);
            p.drawImage(at, image);
        }
    }

private:
    QString m_url;
};

// A round mark: a check or an exclamation in its colour.
class OutcomeMark : public QWidget {
public:
    OutcomeMark(KitIcon icon, QColor color) : m_icon(icon), m_color(std::move(color)) {}
    QSize sizeHint() const override {
        // 72 pixels at scale 1; at scale 0.5 the computed 36 is raised to 40.
        const int side = int(std::round(std::max(40.0, 72 * uiScaleOf(this))));
        return {side, side};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        drawKitIcon(p, m_icon, QRectF(rect()), m_color);
    }

private:
    KitIcon m_icon;
    QColor m_color;
};
} // namespace

PhonePairingScreen::PhonePairingScreen(std::shared_ptr<DeviceScreensBackend> backend, PairingMode mode,
                                       QWidget* parent)
    : QWidget(parent) {
    // The hooks and actions below capture this pointer and not a bare this, because a coroutine or
    // key press can reach them after the screen is destroyed.
    QPointer self(this);
    PhonePairingState::Hooks hooks;
    hooks.close = [self](bool result) {
        if (self) {
            closeDeviceScreen(self, result);
        }
    };
    hooks.goHome = [self] {
        if (AppNavigator* navigator = self ? navigatorOf(self) : nullptr) {
            navigator->pushNamedAndRemoveAll(QStringLiteral("/home"));
        }
    };
    m_state = std::make_unique<PhonePairingState>(std::move(backend), mode, std::move(hooks));
    // Connected before any pairing starts, so the first changed, sent while startPairing is still
    // running towards its first await, already reaches rebuild.
    connect(m_state.get(), &PhonePairingState::changed, this, &PhonePairingScreen::rebuild);
    connect(m_state.get(), &PhonePairingState::ticked, this, &PhonePairingScreen::redrawCountdown);
    const bool recover = mode == PairingMode::recover;
    m_back = new PanelBackButton({.focusKey = kBack,
                                  .action =
                                      [self] {
                                          if (self && isTopDeviceScreen(self)) {
                                              closeDeviceScreen(self, false);
                                          }
                                      },
                                  .autofocus = true});
    m_body = new PanelScrollColumn(1100);
    fillWithPanelPage(this,
                      {.title = translate(recover ? u"dev.recover" : u"pair.title"),
                       .subtitle = translate(recover ? u"pair.recover_sub" : u"pair.sub"),
                       .body = m_body,
                       .backButton = m_back},
                      [self] {
        // The back key closes like the back arrow, with false.
        if (self) {
            closeDeviceScreen(self, false);
        }
        return true;
    });
    // Shows the spinner, since the state begins in the starting phase. No session is requested
    // until the screen is first shown.
    rebuild();
}

PhonePairingScreen::~PhonePairingScreen() {
    // Closing here stops the timers and cancels a waiting session while the screen's members still
    // exist. The state's own destructor then finds it closed.
    m_state->close();
}

void PhonePairingScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A widget can be shown more than once, for instance after being hidden. The flag makes sure
    // that showing it again does not open a second session.
    if (!m_started) {
        m_started = true;
        startDetached(m_state->startPairing());
    }
}

void PhonePairingScreen::redrawCountdown() {
    // Changes one label instead of rebuilding the body, which would recreate the QR card and the
    // buttons every second. Once the line is deleted the QPointer is null and the tick changes
    // nothing.
    if (auto* line = qobject_cast<QLabel*>(m_expiresLine.data())) {
        line->setText(translate(u"pair.expires",
                                {{QStringLiteral("time"), clockCountdownText(m_state->timeLeft())}}));
    }
}

void PhonePairingScreen::rebuild() {
    const PhonePairingState& state = *m_state;
    const bool recover = state.mode() == PairingMode::recover;
    // Read before the body is cleared, because clearing takes away the focused button and with it
    // the key to restore.
    const QString focused = focusedTileKey();
    m_body->clear();
    QVBoxLayout* column = m_body->column();
    QPointer<PhonePairingState> guarded = m_state.get();
    QPointer self(this);
    const auto closeWith = [self](bool result) -> AsyncAction {
        return [self, result]() -> QCoro::Task<> {
            if (self) {
                closeDeviceScreen(self, result);
            }
            co_return;
        };
    };
    // Runs on the same state, so a retry replaces the ticket and raises the generation rather than
    // opening another screen.
    const AsyncAction retry = [guarded]() -> QCoro::Task<> {
        if (guarded) {
            co_await guarded->startPairing();
        }
    };
    // The button that the down key reaches from the back arrow. It stays empty in the starting
    // phase, which shows no buttons.
    std::optional<QString> backDown;
    switch (state.phase()) {
    case Phase::starting: {
        auto* spinner = new KitSpinner();
        spinner->setObjectName(QStringLiteral("pair_progress"));
        column->addWidget(spinner, 0, Qt::AlignHCenter);
        break;
    }
    case Phase::waiting: {
        backDown = kCancel;
        // Dereferenced without a test: startPairing sets the ticket before it enters the waiting
        // phase, and nothing resets it afterwards.
        const PairingTicket& ticket = *state.ticket();
        auto* row = new QWidget();
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        // 32 pixels at scale 1; the scale is held at 0.6 or more, so the gap does not shrink below
        // 19.
        h->setSpacing(int(std::round(32 * std::max(0.6, uiScaleOf(this)))));
        h->addWidget(new QrCard(ticket.qrUrl), 0, Qt::AlignTop);
        auto* steps = new QWidget();
        auto* v = new QVBoxLayout(steps);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(12);
        v->addWidget(new DeviceTextLine(translate(u"pair.step_scan"), device_colors::kText));
        v->addWidget(new DeviceTextLine(translate(recover ? u"pair.step_recover" : u"pair.step_send"),
                                        device_colors::kText));
        const QUrl url(ticket.qrUrl);
        v->addWidget(new DeviceTextLine(
            translate(u"pair.no_camera", {{QStringLiteral("host"), url.isValid() ? url.host() : QString()}}),
            device_colors::kDim));
        auto* code = new DeviceTextLine(ticket.shortCode, palette::kAccent, 44, true, 6);
        code->setObjectName(QStringLiteral("pair_code"));
        v->addWidget(code);
        auto* expires = new DeviceTextLine(
            translate(u"pair.expires", {{QStringLiteral("time"), clockCountdownText(state.timeLeft())}}),
            device_colors::kDim);
        expires->setObjectName(QStringLiteral("pair_expires"));
        // Kept so that redrawCountdown can update this line each second. The text above shows the
        // time left at once, without waiting for the first tick.
        m_expiresLine = expires;
        v->addWidget(expires);
        // The key is appended to the address line, so a ticket with a device key but no virtual
        // MAC shows neither.
        if (ticket.virtualMac) {
            QString line = translate(u"pair.this_device", {{QStringLiteral("mac"), *ticket.virtualMac}});
            if (ticket.deviceKey) {
                line += translate(u"pair.key", {{QStringLiteral("key"), *ticket.deviceKey}});
            }
            v->addWidget(new DeviceTextLine(line, device_colors::kDim));
        }
        auto* buttons = new PanelWrapRow();
        buttons->add(new PanelButton({.key = kCancel,
                                      .label = translate(u"common.cancel"),
                                      .action = closeWith(false),
                                      .up = kBack,
                                      .autofocus = true}));
        v->addWidget(buttons);
        v->addStretch(1);
        h->addWidget(steps, 1);
        column->addWidget(row);
        break;
    }
    case Phase::received: {
        backDown = kDone;
        column->addWidget(new OutcomeMark(KitIcon::check, device_colors::kSuccess));
        column->addWidget(new DeviceTextLine(translate(recover ? u"pair.recovered" : u"pair.received"),
                                             palette::kWhite, 26, true));
        auto* buttons = new PanelWrapRow();
        buttons->add(new PanelButton({.key = kDone,
                                      .label = translate(recover ? u"pair.continue" : u"pair.use_now"),
                                      .action =
                                          [guarded]() -> QCoro::Task<> {
                                              if (guarded) {
                                                  co_await guarded->useDeliveredPlaylist();
                                              }
                                          },
                                      .primary = true,
                                      .up = kBack,
                                      .right = kClose,
                                      .autofocus = true}));
        // Closes with true because the pairing has completed, unlike the cancel and failure
        // buttons, which close with false. The left and right keys link this button and the done
        // button to each other.
        buttons->add(new PanelButton({.key = kClose,
                                      .label = translate(u"pair.back_playlists"),
                                      .action = closeWith(true),
                                      .up = kBack,
                                      .left = kDone}));
        column->addWidget(buttons);
        break;
    }
    // The three endings share one layout and one way on, a new code; they differ in text, and
    // locked also in its colour. Only failed has a stored reason, with a general text in case it
    // is empty.
    case Phase::expired:
    case Phase::locked:
    case Phase::failed: {
        backDown = kRetry;
        const bool locked = state.phase() == Phase::locked;
        column->addWidget(new OutcomeMark(KitIcon::error, locked ? device_colors::kDanger : device_colors::kWarning));
        QString text;
        if (state.phase() == Phase::expired) {
            text = translate(u"pair.expired");
        } else if (locked) {
            text = translate(u"pair.locked");
        } else {
            text = state.failureText().value_or(translate(u"pair.failed"));
        }
        auto* line = new DeviceTextLine(text, palette::kWhite, 24, true);
        line->setObjectName(QStringLiteral("pair_outcome"));
        column->addWidget(line);
        auto* buttons = new PanelWrapRow();
        buttons->add(new PanelButton({.key = kRetry,
                                      .label = translate(u"pair.new_code"),
                                      .action = retry,
                                      .primary = true,
                                      .up = kBack,
                                      .right = kClose,
                                      .autofocus = true}));
        buttons->add(new PanelButton({.key = kClose,
                                      .label = translate(u"hint.back"),
                                      .action = closeWith(false),
                                      .up = kBack,
                                      .left = kRetry}));
        column->addWidget(buttons);
        break;
    }
    }
    m_back->setDownKey(backDown);
    column->addStretch(1);
    m_body->refit();
    // Focus is restored only when the phase is unchanged. Going from waiting to received, for
    // example, the remembered cancel key has no button any more, and the new phase's own focus
    // request must not be overridden.
    if (!focused.isEmpty() && state.phase() == m_shownPhase) {
        focusByKey(focused);
    }
    // Stored after the comparison above, which needs the phase of the previous build.
    m_shownPhase = state.phase();
}

} // namespace kvio

#include "moc_phone_pairing_screen.cpp"
