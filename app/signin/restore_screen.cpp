/*
 * Restores a device identity by code, playlist login, recovery picture or paired phone.
 * RestoreScreenState holds the typed values, runs each attempt as a coroutine and keeps its
 * outcome as a status, an error or a picture text. RestoreScreen redraws its body on changed(),
 * while ticked() just rewrites the status line. When an attempt has to wait for consent, a
 * countdown submits it again by itself. The state reaches the widget through hooks, one opening
 * the pairing screen and one moving focus and scroll position. Closing stops the timers, empties
 * the typed fields and makes resumed coroutines give up.
 */
#include "signin/restore_screen.h"

#include "core/detached.h"
#include "core/redactor.h"
#include "core/ui_texts.h"
#include "signin/device_panel.h"
#include "signin/phone_pairing_screen.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/panel_button.h"
#include "ui_kit/panel_column.h"
#include "ui_kit/panel_kit.h"
#include "ui_kit/scroll_reveal.h"
#include "ui_kit/tv_form_field.h"

#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace kvio {

namespace {
// These keys tie the controls together: the up, down, left and right links of the buttons and the
// focusByKey() calls refer to them, so they keep working after a rebuild has replaced the widgets.
const QString kBack = QStringLiteral("btn_restore_back");
const QString kPicture = QStringLiteral("btn_restore_picture");
const QString kPictureAlt = QStringLiteral("btn_restore_picture_alt");
const QString kCode = QStringLiteral("btn_restore_code");
const QString kPlaylist = QStringLiteral("btn_restore_playlist");
const QString kSubmit = QStringLiteral("btn_restore_submit");
const QString kPhone = QStringLiteral("btn_restore_phone");
const QString kDone = QStringLiteral("btn_restore_done");
const QString kCodeField = QStringLiteral("restore_code_field");
const QString kServerField = QStringLiteral("restore_server_field");
const QString kUserField = QStringLiteral("restore_user_field");
const QString kPassField = QStringLiteral("restore_pass_field");
} // namespace

RestoreScreenState::RestoreScreenState(std::shared_ptr<DeviceScreensBackend> backend, bool playlistMode, Hooks hooks)
    : m_backend(std::move(backend)), m_hooks(std::move(hooks)),
      m_mode(playlistMode ? RestoreMode::playlist : RestoreMode::code) {}

RestoreScreenState::~RestoreScreenState() {
    close();
}

// Runs from the widget's destructor and again from the state's own, so it has to bear being called
// twice. The typed code and login data are emptied here and do not wait for the object's end.
void RestoreScreenState::close() {
    m_closed = true;
    stopTimers();
    code.clear();
    server.clear();
    username.clear();
    password.clear();
}

// m_deadline is left as it is, so a caller that wants the remaining time gone must reset it too.
// Clearing m_countdown also loses the sign that a resubmit was pending, which restoreByPhone()
// therefore reads beforehand.
void RestoreScreenState::stopTimers() {
    m_countdown.reset();
    m_tick.reset();
}

void RestoreScreenState::ensureVisible(const QString& group, const QString& key) {
    if (m_hooks.ensureGroupVisible) {
        m_hooks.ensureGroupVisible(group, key);
    }
}

// The time left is worked out from the deadline at each call, not counted down, so a late or
// missed tick cannot make it drift. Without a deadline it is 0.
QString RestoreScreenState::countdownText() const {
    const Millis left = m_deadline ? Millis(m_backend->clock().now().msecsTo(*m_deadline)) : Millis(0);
    return restoreCountdownText(left);
}

QString RestoreScreenState::firstFieldKey() const {
    return m_mode == RestoreMode::code ? kCodeField : kServerField;
}

// The order sets the priority: an input error hides everything else, a running attempt hides the
// previous result, and the last status comes after both. An empty result means there is nothing to
// say, and rebuild() then hides the line.
std::optional<QString> RestoreScreenState::statusText() const {
    if (m_error) {
        return m_error;
    }
    if (m_busy) {
        return translate(u"restore.working");
    }
    if (!m_lastStatus) {
        return std::nullopt;
    }
    const TextArgs time{{QStringLiteral("time"), countdownText()}};
    switch (m_lastStatus->state) {
    case RecoveryState::idle:
        return std::nullopt;
    case RecoveryState::working:
        return translate(u"restore.working");
    case RecoveryState::recovered:
        return translate(u"restore.recovered", {{QStringLiteral("mac"), m_lastStatus->mac.value_or(QStringLiteral("-"))}});
    case RecoveryState::waitingConsent:
        return translate(u"restore.waiting", time);
    case RecoveryState::notFound:
        return translate(u"restore.not_found");
    case RecoveryState::tooManyAttempts:
        return translate(u"restore.too_many", time);
    case RecoveryState::unavailable:
        return translate(u"restore.unavailable");
    case RecoveryState::unsupported:
        return translate(u"restore.unsupported");
    }
    // The switch has no default, which lets a compiler warn when a state is added without a text.
    // This return covers values outside the enumeration.
    return std::nullopt;
}

// An error outranks even a successful restore. Without one, a running attempt or a wait for
// consent is neutral, and the rest, such as notFound, is a warning. The tone is also a warning
// when there is no status at all, which does not show because the line is hidden then.
RestoreScreenState::Tone RestoreScreenState::statusTone() const {
    if (!m_error && recovered()) {
        return Tone::success;
    }
    const bool neutral = !m_error && (m_busy || (m_lastStatus && (m_lastStatus->state == RecoveryState::waitingConsent ||
                                                                   m_lastStatus->state == RecoveryState::working)));
    return neutral ? Tone::waiting : Tone::warning;
}

QCoro::Task<> RestoreScreenState::open() {
    QPointer self(this);
    // The platform is not asked here: its picture block shows once a picture restore learnt more.
    m_pictureStatus = PictureVaultStatus{};
    DeviceIdentityManager* manager = m_backend->identityManager();
    // Without a manager the count is 0, and the warning about failed tries stays away because it
    // needs more than 1.
    const int misses = manager ? co_await manager->restoreMisses() : 0;
    if (!self || m_closed) {
        co_return;
    }
    m_misses = misses;
    emit changed();
}

void RestoreScreenState::setMode(RestoreMode mode) {
    // Choosing the current mode again must not cancel a running countdown or wipe its status.
    if (mode == m_mode) {
        return;
    }
    // A pending resubmit would build its payload from the new mode's fields, so it is cancelled
    // along with the old result. The typed texts stay, and switching back shows them again.
    stopTimers();
    m_mode = mode;
    m_error.reset();
    m_lastStatus.reset();
    m_deadline.reset();
    emit changed();
}

// Turns the fields of the current mode into a payload, or returns nothing when the input is not
// enough. It reports nothing to the user itself: submitRestore() makes an error of an empty
// result, while restoreByPhone() just does not resume its countdown.
QCoro::Task<std::optional<RestorePayload>> RestoreScreenState::buildRestorePayload() {
    if (m_mode == RestoreMode::code) {
        const QString trimmed = code.trimmed();
        // Spaces around the code are dropped, so "  AB12 " is sent as "AB12", and a field holding
        // just spaces counts as empty.
        co_return trimmed.isEmpty() ? std::nullopt : std::optional<RestorePayload>(CodeRestorePayload{trimmed});
    }
    const QString user = username.trimmed();
    // The password is kept as typed: spaces may be part of it.
    const QString pass = password;
    // The user name is tested after trimming but the password as typed, so a password made of
    // spaces is accepted.
    if (user.isEmpty() || pass.isEmpty()) {
        co_return std::nullopt;
    }
    // Comes before the server lookup and before the password enters a payload, so the secret is
    // already registered when other code gets to handle it.
    registerKnownSecret(pass);
    QString host = server.trimmed();
    // The server is optional: when left empty, the first of the backend's login servers is used,
    // and with none known there is no payload.
    if (host.isEmpty()) {
        QStringList servers;
        try {
            // The local copy keeps the backend alive during the lookup even if this object is
            // destroyed meanwhile. The code after the await uses nothing but local variables,
            // which is why it needs no check of self.
            std::shared_ptr<DeviceScreensBackend> backend = m_backend;
            servers = co_await backend->loginServers();
        } catch (...) {
            // A failing lookup counts as no server.
        }
        if (servers.isEmpty()) {
            co_return std::nullopt;
        }
        host = servers.first();
    }
    co_return PlaylistRestorePayload{host, user, pass};
}

// Sets the deadline that the status text counts towards. With resubmit false that is all: no timer
// runs, the shown time changes just when the text is built again, and the user has to press
// submit.
void RestoreScreenState::startCountdown(Millis delay, bool resubmit) {
    QPointer self(this);
    Clock& clock = m_backend->clock();
    // A negative delay is raised to 0, so the deadline is not in the past when it is set.
    m_deadline = clock.now().addMSecs(std::max<qint64>(0, delay.count()));
    if (!resubmit) {
        return;
    }
    m_countdown = clock.after(delay, [self] {
        if (self && !self->m_closed) {
            startDetached(self->submitRestore());
        }
    });
    // Emits ticked() and not changed(): a full rebuild every second would replace the field the
    // user may be typing in.
    m_tick = clock.every(Millis(1000), [self] {
        if (self && !self->m_closed) {
            emit self->ticked();
        }
    });
}

// Runs one attempt, started by the button or by the countdown. It checks the input, shows the busy
// state, asks the manager and then stores the result, with a rebuild after each visible step.
QCoro::Task<> RestoreScreenState::submitRestore() {
    QPointer self(this);
    std::shared_ptr<DeviceScreensBackend> backend = m_backend;
    // Built afresh for each attempt, so an automatic resubmit sends what the fields hold at that
    // moment and not what was sent the first time.
    const std::optional<RestorePayload> payload = co_await buildRestorePayload();
    if (!self || m_closed) {
        co_return;
    }
    if (!payload) {
        m_error = translate(m_mode == RestoreMode::code ? u"restore.err_code" : u"restore.err_playlist");
        emit changed();
        ensureVisible(kResultGroup, kSubmit);
        co_return;
    }
    DeviceIdentityManager* manager = backend->identityManager();
    // An earlier countdown could otherwise run out during this attempt and start a second one
    // beside it.
    stopTimers();
    m_busy = true;
    m_error.reset();
    m_deadline.reset();
    emit changed();
    ensureVisible(kResultGroup, kSubmit);
    // This value stands when there is no identity manager, so the user reads that restoring is
    // unsupported.
    RecoveryStatus status = recoveryStatusOf(RecoveryState::unsupported);
    int misses = 0;
    if (manager) {
        status = co_await manager->attemptRestore(*payload);
        if (self && !m_closed) {
            // Read after the attempt, so that the count can take in its outcome.
            misses = co_await manager->restoreMisses();
        }
    }
    if (!self || m_closed) {
        co_return;
    }
    m_busy = false;
    m_lastStatus = status;
    m_misses = misses;
    // Waiting for consent resubmits by itself after the clamped delay. Too many attempts with a
    // retryAfter of, say, 60 s sets the deadline for the text but starts no timer. The other
    // states need no deadline, and the old one was reset above.
    if (status.state == RecoveryState::waitingConsent) {
        startCountdown(clampedRetryDelay(status.retryAfter), true);
    } else if (status.state == RecoveryState::tooManyAttempts && status.retryAfter) {
        startCountdown(*status.retryAfter, false);
    }
    emit changed();
    // The done button exists just in the recovered view and the submit button just in the other,
    // so the key has to follow the result.
    ensureVisible(kResultGroup, recovered() ? kDone : kSubmit);
}

// Pairs with a phone and finds out whether that restored anything by comparing the virtual MAC
// before and after. If it did not change, a countdown that was interrupted for the pairing is
// taken up again.
QCoro::Task<> RestoreScreenState::restoreByPhone() {
    QPointer self(this);
    std::shared_ptr<DeviceScreensBackend> backend = m_backend;
    // Has to be read before stopTimers(), which clears m_countdown. A deadline without that timer,
    // as after too many attempts, is not remembered, because no resubmit was due.
    const std::optional<QDateTime> deadline = m_countdown ? m_deadline : std::nullopt;
    stopTimers();
    DeviceCredentials* credentials = backend->credentials();
    if (!credentials || !m_hooks.openPhonePairing) {
        co_return;
    }
    const auto before = co_await credentials->readDeviceIdentity();
    if (!self || m_closed) {
        co_return;
    }
    co_await m_hooks.openPhonePairing();
    if (!self || m_closed) {
        co_return;
    }
    const auto after = co_await credentials->readDeviceIdentity();
    if (!self || m_closed) {
        co_return;
    }
    const auto beforeMac = before ? before->virtualMac : std::nullopt;
    const auto afterMac = after ? after->virtualMac : std::nullopt;
    // Both addresses must be known and differ. If the MAC was missing before the pairing, a new
    // one does not count as a restore here.
    if (beforeMac && afterMac && beforeMac != afterMac) {
        backend->publishIdentity(after);
        if (DeviceIdentityManager* manager = backend->identityManager()) {
            co_await manager->completeRestoreByPhone(*afterMac);
        }
        if (!self || m_closed) {
            co_return;
        }
        // statusText() prefers an error, so an old one would hide the success.
        m_error.reset();
        RecoveryStatus recovered = recoveryStatusOf(RecoveryState::recovered);
        recovered.mac = afterMac;
        m_lastStatus = recovered;
        emit changed();
        ensureVisible(kResultGroup, kDone);
        co_return;
    }
    // The payload is built just to see whether there is still something to send; its value is
    // dropped and submitRestore() builds it again. As this condition awaits, the block has to
    // check self once more.
    if (deadline && m_lastStatus && m_lastStatus->state == RecoveryState::waitingConsent &&
        (co_await buildRestorePayload())) {
        if (!self || m_closed) {
            co_return;
        }
        // The time spent on pairing counts. With 60 s left at the start and 40 s spent, the
        // countdown resumes at 20 s; if the deadline has passed, the delay is 0 and the attempt
        // follows at once.
        startCountdown(Millis(std::max<qint64>(0, backend->clock().now().msecsTo(*deadline))), true);
        emit changed();
    }
    // Checked again because the condition above may have awaited and then been false, which skips
    // the check inside the block.
    if (self && !m_closed) {
        focusByKey(kPhone);
    }
}

// Looks for a recovery picture by the given route, or by the first one available, and stores a
// text for the picture block. A failed search may also offer one other route, which rebuild()
// draws as a second button.
QCoro::Task<> RestoreScreenState::restoreWithPicture(std::optional<PictureRoute> given) {
    QPointer self(this);
    DeviceIdentityManager* manager = m_backend->identityManager();
    if (m_busy || m_pictureBusy || !manager) {
        co_return;
    }
    // Set before the first await, so a second press of either picture button returns at the check
    // above.
    m_pictureBusy = true;
    m_pictureText = translate(u"restore.picture_working");
    m_pictureSuccess = false;
    emit changed();
    PictureVaultStatus status = co_await manager->pictureVaultStatus();
    if (!self || m_closed) {
        co_return;
    }
    // A requested route counts just while it is still offered. With routes direct and picker, a
    // request for picker is kept, but a request for permission falls back to direct. With no
    // routes at all the value stays empty, and the search below runs without the picker.
    QList<PictureRoute> routes = pictureRoutes(status);
    std::optional<PictureRoute> route = given && routes.contains(*given) ? given
                                        : routes.isEmpty()               ? std::nullopt
                                                                         : std::optional(routes.first());
    PictureFindResult result;
    if (route == PictureRoute::picker) {
        result = co_await manager->findRecoveryPicture(true);
    } else {
        if (route == PictureRoute::permission) {
            co_await manager->askPictureAccess(false);
            if (!self || m_closed) {
                co_return;
            }
            // Asking for access can change what is possible, so the status is read again. The
            // alternative route further down is chosen from this newer value.
            status = co_await manager->pictureVaultStatus();
        }
        // Covers both ways here: the second status request has just awaited, and without the
        // permission route nothing has changed since the last check.
        if (!self || m_closed) {
            co_return;
        }
        result = co_await manager->findRecoveryPicture(false);
    }
    if (!self || m_closed) {
        co_return;
    }
    // No countdown runs for a picture search, so a dash fills the time placeholder.
    const TextArgs noTime{{QStringLiteral("time"), QStringLiteral("-")}};
    QString text;
    switch (result.find) {
    case PictureFind::recovered:
        text = translate(u"restore.recovered",
                         {{QStringLiteral("mac"), result.status && result.status->mac ? *result.status->mac
                                                                                       : QStringLiteral("-")}});
        break;
    case PictureFind::waiting:
        text = translate(u"restore.signin_waiting", {{QStringLiteral("time"), QStringLiteral("30 min")}});
        break;
    case PictureFind::nothingFound:
        // The same outcome reads differently by route: after a pick the chosen picture is called
        // stale, after a search the text says there was none.
        text = translate(route == PictureRoute::picker ? u"restore.picture_stale" : u"restore.picture_none");
        break;
    case PictureFind::accessDenied:
        text = translate(u"restore.picture_denied");
        break;
    case PictureFind::removed:
        text = translate(u"restore.picture_removed");
        break;
    case PictureFind::unavailable:
        text = translate(u"restore.picture_none");
        break;
    case PictureFind::failed:
        text = translate(result.status && result.status->state == RecoveryState::tooManyAttempts ? u"restore.too_many"
                                                                                                 : u"restore.unavailable",
                         noTime);
        break;
    case PictureFind::pickingCancelled:
        text = translate(u"restore.picture_cancelled");
        break;
    case PictureFind::wrongPicture:
        text = translate(u"restore.picture_wrong");
        break;
    }
    // Waiting is coloured as success too, but it does not switch the screen to the recovered view;
    // that happens further down for a real recovery.
    const bool success = result.find == PictureFind::recovered || result.find == PictureFind::waiting;
    std::optional<PictureRoute> alternative;
    // Another route is offered just where it might help, so not after success, a removed picture
    // or a failed attempt. The loop takes the first route that is neither direct nor the leading
    // one: direct, picker gives picker; permission, picker gives picker; picker alone gives none.
    if (!success && result.find != PictureFind::removed && result.find != PictureFind::failed) {
        const QList<PictureRoute> now = pictureRoutes(status);
        for (PictureRoute r : now) {
            if (r != PictureRoute::direct && r != now.first()) {
                alternative = r;
                break;
            }
        }
    }
    // The results are stored together after the last await, so a rebuild in between cannot show a
    // new text beside an old button.
    m_pictureBusy = false;
    m_pictureText = text;
    m_pictureSuccess = success;
    m_pictureStatus = status;
    m_altRoute = alternative;
    if (result.find == PictureFind::recovered) {
        // The result may come without a status, in which case a plain recovered one is used. The
        // state is set explicitly so that the screen switches over whatever the status said.
        RecoveryStatus recovered = result.status.value_or(recoveryStatusOf(RecoveryState::recovered));
        recovered.state = RecoveryState::recovered;
        m_lastStatus = recovered;
    }
    emit changed();
    if (result.find == PictureFind::recovered) {
        ensureVisible(kResultGroup, kDone);
    } else {
        // The second button is drawn just when an alternative exists, so it gets the focus on that
        // condition, and then only if the attempt named a route.
        ensureVisible(kPictureGroup, given && alternative ? kPictureAlt : kPicture);
    }
}

// ---- the widget

RestoreScreen::RestoreScreen(std::shared_ptr<DeviceScreensBackend> backend, bool playlistMode, QWidget* parent)
    : QWidget(parent), m_backend(backend) {
    QPointer self(this);
    RestoreScreenState::Hooks hooks;
    hooks.openPhonePairing = [self, backend]() -> QCoro::Task<> {
        if (self) {
            co_await pushDeviceScreen(self, new PhonePairingScreen(backend, PairingMode::recover));
        }
    };
    hooks.ensureGroupVisible = [self](const QString& group, const QString& key) {
        if (self) {
            self->ensureGroupVisible(group, key);
        }
    };
    // backend is moved away here, so the copies for m_backend and for the pairing hook have to be
    // made above.
    m_state = std::make_unique<RestoreScreenState>(std::move(backend), playlistMode, std::move(hooks));
    connect(m_state.get(), &RestoreScreenState::changed, this, &RestoreScreen::rebuild);
    connect(m_state.get(), &RestoreScreenState::ticked, this, &RestoreScreen::redrawStatus);
    m_body = new PanelScrollColumn(680);
    auto* back = new PanelBackButton({.focusKey = kBack, .action = [self] {
                                          if (self) {
                                              closeDeviceScreen(self);
                                          }
                                      }});
    back->setObjectName(QStringLiteral("restore_back"));
    fillWithPanelPage(this, {.title = translate(u"restore.button"), .body = m_body, .backButton = back});
    rebuild();
}

RestoreScreen::~RestoreScreen() {
    m_state->close();
}

void RestoreScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_opened) {
        m_opened = true;
        startDetached(m_state->open());
    }
}

// Focuses a control and scrolls its group into view. The state calls it right after changed(),
// when the new widgets exist but are not laid out yet.
void RestoreScreen::ensureGroupVisible(const QString& group, const QString& key) {
    QPointer self(this);
    // After the current frame: the rebuilt group has its place then.
    QTimer::singleShot(0, this, [self, group, key] {
        // The screen may have been hidden or covered since the call was queued, and must not take
        // the focus then.
        if (!self || !self->isVisible()) {
            return;
        }
        if (focusedTileKey() != key) {
            focusByKey(key);
        }
        // The group is searched by object name. One that the current view did not build is not
        // found, and the scroll is skipped.
        if (auto* area = self->findChild<QWidget*>(group)) {
            keepScrollTargetVisible(area, 0);
        }
    });
}

// Changes the text alone. That is enough for a tick, since colour and visibility depend on the
// status, and a change of status goes through rebuild().
void RestoreScreen::redrawStatus() {
    if (m_statusLine) {
        m_statusLine->setText(m_state->statusText().value_or(QString()));
    }
}

void RestoreScreen::rebuild() {
    RestoreScreenState& state = *m_state;
    // Read before clear(), which takes the focused widget away.
    const QString focused = focusedTileKey();
    m_body->clear();
    QVBoxLayout* column = m_body->column();
    QPointer<RestoreScreenState> guarded = m_state.get();
    QPointer self(this);
    const bool pictures = state.pictureStatus().supported;
    const bool recovered = state.recovered();
    const bool codeMode = state.mode() == RestoreMode::code;
    const std::optional<PictureRoute> alt = state.alternativeRoute();
    // The back button sits outside the body and survives a rebuild, so its link to the first
    // control below has to be set again for each view.
    if (auto* back = findChild<PanelBackButton*>(QStringLiteral("restore_back"))) {
        back->setDownKey(recovered ? kDone : pictures ? kPicture : kCode);
    }
    column->addWidget(new DeviceTextLine(translate(u"restore.sub"), device_colors::kDim));

    // Both views use this, and m_statusLine is pointed at the new label each time so that ticks
    // reach the one on screen.
    const auto statusLine = [&](QVBoxLayout* into) {
        const auto text = state.statusText();
        const QColor color = state.statusTone() == RestoreScreenState::Tone::success   ? device_colors::kSuccess
                             : state.statusTone() == RestoreScreenState::Tone::warning ? device_colors::kWarning
                                                                                       : palette::kAccent;
        auto* line = new DeviceTextLine(text.value_or(QString()), color);
        line->setObjectName(QStringLiteral("restore_status"));
        m_statusLine = line;
        into->addWidget(line);
        // Only once it has its parent: a shown widget without one would be a window of its own.
        line->setVisible(text.has_value());
    };
    // The object name given to the box is what ensureGroupVisible() searches for.
    const auto group = [&](const QString& name) {
        auto* box = new QWidget();
        box->setObjectName(name);
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(12);
        column->addWidget(box);
        return v;
    };

    // After a recovery the form is left out entirely and the continue button is the single control
    // in the body.
    if (recovered) {
        QVBoxLayout* result = group(RestoreScreenState::kResultGroup);
        statusLine(result);
        auto* row = new PanelWrapRow();
        row->add(new PanelButton({.key = kDone,
                                  .label = translate(u"pair.continue"),
                                  .action =
                                      [self]() -> QCoro::Task<> {
                                          if (self) {
                                              closeDeviceScreen(self, true);
                                          }
                                          co_return;
                                      },
                                  .primary = true,
                                  .up = kBack,
                                  .autofocus = true}));
        result->addWidget(row);
    } else {
        if (pictures) {
            QVBoxLayout* picture = group(RestoreScreenState::kPictureGroup);
            auto* row = new PanelWrapRow();
            row->add(new PanelButton({.key = kPicture,
                                      .label = translate(u"restore.picture"),
                                      .action =
                                          [guarded]() -> QCoro::Task<> {
                                              if (guarded) {
                                                  co_await guarded->restoreWithPicture(std::nullopt);
                                              }
                                          },
                                      .primary = true,
                                      .up = kBack,
                                      .down = alt ? kPictureAlt : kCode,
                                      .busy = state.pictureBusy()}));
            picture->addWidget(row);
            const QList<PictureRoute> routes = pictureRoutes(state.pictureStatus());
            // Until a search has left a text, the note explains what the button will do, which
            // depends on whether the first route is the picker.
            const QString note = state.pictureText().value_or(
                translate(!routes.isEmpty() && routes.first() == PictureRoute::picker ? u"restore.picture_pick_note"
                                                                                       : u"restore.picture_note"));
            picture->addWidget(new DeviceTextLine(note, state.pictureSuccess() ? device_colors::kSuccess
                                                                               : device_colors::kDim));
            if (alt) {
                auto* altRow = new PanelWrapRow();
                const PictureRoute route = *alt;
                altRow->add(new PanelButton({.key = kPictureAlt,
                                             .label = translate(route == PictureRoute::picker ? u"first.pick"
                                                                                              : u"first.search"),
                                             .action =
                                                 [guarded, route]() -> QCoro::Task<> {
                                                     if (guarded) {
                                                         co_await guarded->restoreWithPicture(route);
                                                     }
                                                 },
                                             .up = kPicture,
                                             .down = kCode,
                                             .busy = state.pictureBusy()}));
                picture->addWidget(altRow);
            }
        }
        // Has to name the lowest control drawn above the mode buttons: the back button without a
        // picture block, otherwise the second picture button if there is one, else the first.
        const QString modeUp = !pictures ? kBack : alt ? kPictureAlt : kPicture;
        const QString firstField = state.firstFieldKey();
        auto* modes = new PanelWrapRow();
        modes->add(new PanelButton({.key = kCode,
                                    .label = translate(u"restore.with_code"),
                                    .action =
                                        [guarded]() -> QCoro::Task<> {
                                            if (guarded) {
                                                guarded->setMode(RestoreMode::code);
                                            }
                                            co_return;
                                        },
                                    .primary = codeMode,
                                    .up = modeUp,
                                    .down = firstField,
                                    .right = kPlaylist,
                                    .autofocus = true}));
        modes->add(new PanelButton({.key = kPlaylist,
                                    .label = translate(u"restore.with_playlist"),
                                    .action =
                                        [guarded]() -> QCoro::Task<> {
                                            if (guarded) {
                                                guarded->setMode(RestoreMode::playlist);
                                            }
                                            co_return;
                                        },
                                    .primary = !codeMode,
                                    .up = modeUp,
                                    .down = firstField,
                                    .left = kCode}));
        column->addWidget(modes);
        // value points at a member of the state, so the fields edit the state directly and a
        // rebuild can fill them again. The fields are disabled while an attempt runs.
        const auto field = [&](const QString& key, const char16_t* label, QString* value, bool obscure, bool last) {
            auto* f = new TvFormField({.focusKey = key,
                                       .label = translate(label),
                                       .obscure = obscure,
                                       .keyboardType = obscure ? TVKeyboardType::password : TVKeyboardType::text,
                                       .enabled = !state.busy(),
                                       .lastField = last});
            // The text is set before the signal is connected, so filling the field does not write
            // back to the state.
            f->setText(*value);
            // value may be followed just while the state lives, hence the guard. It is captured by
            // copy because this lambda outlives rebuild().
            QObject::connect(f->input(), &QLineEdit::textChanged, f, [guarded, value](const QString& text) {
                if (guarded) {
                    *value = text;
                }
            });
            column->addWidget(f);
        };
        if (codeMode) {
            field(kCodeField, u"restore.code", &state.code, false, true);
        } else {
            column->addWidget(new DeviceTextLine(translate(u"restore.server_hint"), device_colors::kDim));
            field(kServerField, u"restore.server", &state.server, false, false);
            field(kUserField, u"restore.username", &state.username, false, false);
            field(kPassField, u"restore.password", &state.password, true, true);
        }
        QVBoxLayout* result = group(RestoreScreenState::kResultGroup);
        // One value decides both the submit button's links and whether the phone row is built; if
        // they differed, a link could name a button that does not exist.
        const bool phone = state.phoneRestorePossible();
        auto* submitRow = new PanelWrapRow();
        // Up leads to the last field of the current mode, which is the password for a playlist and
        // the single field for a code.
        submitRow->add(new PanelButton({.key = kSubmit,
                                        .label = translate(u"restore.submit"),
                                        .action =
                                            [guarded]() -> QCoro::Task<> {
                                                if (guarded) {
                                                    co_await guarded->submitRestore();
                                                }
                                            },
                                        .primary = true,
                                        .up = codeMode ? kCodeField : kPassField,
                                        .down = phone ? std::optional(kPhone) : std::nullopt,
                                        .right = phone ? std::optional(kPhone) : std::nullopt,
                                        .busy = state.busy()}));
        result->addWidget(submitRow);
        statusLine(result);
        // A single miss is passed over; the warning starts at the second.
        if (state.misses() > 1) {
            result->addWidget(new DeviceTextLine(translate(u"restore.misses_warn", {{QStringLiteral("n"), state.misses()}}),
                                                 device_colors::kWarning));
        }
        if (phone) {
            column->addWidget(new DeviceTextLine(translate(u"restore.phone_note"), device_colors::kDim));
            auto* phoneRow = new PanelWrapRow();
            phoneRow->add(new PanelButton({.key = kPhone,
                                           .label = translate(u"restore.use_phone"),
                                           .action =
                                               [guarded]() -> QCoro::Task<> {
                                                   if (guarded) {
                                                       co_await guarded->restoreByPhone();
                                                   }
                                               },
                                           .up = kSubmit,
                                           .left = kSubmit}));
            column->addWidget(phoneRow);
        }
    }
    column->addWidget(new DeviceTextLine(translate(u"restore.note"), device_colors::kDim, 18));
    column->addStretch(1);
    m_body->refit();
    // The key may belong to a control the new view lacks, such as submit after a recovery. The
    // state's ensureVisible() call after changed() then moves the focus to one that exists.
    if (!focused.isEmpty()) {
        focusByKey(focused);
    }
}

} // namespace kvio

#include "moc_restore_screen.cpp"
