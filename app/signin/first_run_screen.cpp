/*
 * Walks a device through getting its earlier identity back or going on as a new one, and draws the
 * page for the current step. FirstRunState writes its fields, emits changed(), which makes
 * FirstRunScreen rebuild its whole column at once, and only then asks for focus, because the
 * button to focus may not exist before the rebuild. The first show starts open(), and button
 * presses start the other coroutines. Each of these holds a QPointer to the state and tests it and
 * m_closed after an await before touching members again. The routes out lead through
 * protectOffer() or straight to finish(), which asks for the page to be closed at most once.
 */
#include "signin/first_run_screen.h"

#include "core/detached.h"
#include "core/ui_texts.h"
#include "core/with_timeout.h"
#include "signin/device_panel.h"
#include "signin/restore_screen.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/panel_button.h"
#include "ui_kit/panel_column.h"
#include "ui_kit/panel_kit.h"

#include <QTimer>
#include <QVBoxLayout>

#include <stdexcept>

namespace kvio {

namespace {
// These keys tie the two classes together: rebuild() gives them to the buttons and names them as
// neighbours, and the state names them as focus targets. A key used on one side only would leave
// focus with nowhere to go.
const QString kRestore = QStringLiteral("btn_first_restore");
const QString kNew = QStringLiteral("btn_first_new");
const QString kLater = QStringLiteral("btn_first_later");
const QString kContinue = QStringLiteral("btn_first_continue");
const QString kRetry = QStringLiteral("btn_first_retry");
const QString kAlt = QStringLiteral("btn_first_alt");
const QString kPhone = QStringLiteral("btn_first_phone");
const QString kCode = QStringLiteral("btn_first_code");
const QString kLogin = QStringLiteral("btn_first_login");
const QString kAllow = QStringLiteral("btn_first_allow");
const QString kSkip = QStringLiteral("btn_first_skip");
const QString kDone = QStringLiteral("btn_first_done");
using Step = FirstRunState::Step;

// The text "late" is a marker, not a message: allowProtection() compares what() with it to tell a
// timeout from a real failure, so both places must change together.
std::exception_ptr lateError() {
    return std::make_exception_ptr(std::runtime_error("late"));
}
} // namespace

// Only the protect mode skips the search for an identity; any other mode starts at ask, and open()
// then decides whether to search by itself.
FirstRunState::FirstRunState(std::shared_ptr<DeviceScreensBackend> backend, FirstLaunchMode mode, Hooks hooks)
    : m_backend(std::move(backend)), m_mode(mode), m_hooks(std::move(hooks)),
      m_step(mode == FirstLaunchMode::protect ? Step::protect : Step::ask) {}

// Closing here as well covers an owner that destroys the state without calling close() first; a
// second call changes nothing.
FirstRunState::~FirstRunState() {
    close();
}

// Marks the state as dead for coroutines still waiting. disconnect() drops only the receivers of
// this object's own signals, so no rebuild follows; the connection coming from the identity
// manager stays, and its handler tests m_closed itself.
void FirstRunState::close() {
    m_closed = true;
    disconnect();
}

// m_closing means that closing has been asked for, while m_closed means that the owner has torn
// the state down. The flag is set before the hook runs, so a second press or a nested call cannot
// close the route twice.
void FirstRunState::finish() {
    if (m_closing) {
        return;
    }
    m_closing = true;
    if (m_hooks.close) {
        m_hooks.close();
    }
}

void FirstRunState::focusLater(const QString& key) {
    if (m_hooks.focusLater) {
        m_hooks.focusLater(key);
    }
}

// Follows the order in which rebuild() stacks the failed page: try again, then the other route,
// then phone, or code when phone recovery is not possible. With no retry but another route
// present, the answer is kAlt.
QString FirstRunState::failedTarget() const {
    if (m_retry) {
        return kRetry;
    }
    if (!m_altRoute) {
        return phoneRecoveryPossible() ? kPhone : kCode;
    }
    return kAlt;
}

// Can be reached twice for one recovery, from the manager's signal and from the search that caused
// it; the second call just writes the same step again. It also clears m_busy, so a search
// overtaken by the signal does not leave the continue button busy.
void FirstRunState::showRecovered(std::optional<QString> mac) {
    m_step = Step::recovered;
    m_recoveredMac = std::move(mac);
    m_message.reset();
    m_busy = false;
    emit changed();
    focusLater(kContinue);
}

void FirstRunState::showFailed(const char16_t* key, bool retry, std::optional<PictureRoute> retryRoute,
                               std::optional<PictureRoute> alt, std::optional<QString> focus) {
    m_step = Step::failed;
    // The time slot gets a dash whichever text is chosen, as no time is passed in here.
    m_message = translate(key, {{QStringLiteral("time"), QStringLiteral("-")}});
    m_retry = retry;
    // A route without a retry is dropped, so retryRoute() has a value only while retry() is true.
    m_retryRoute = retry ? retryRoute : std::nullopt;
    m_altRoute = alt;
    m_busy = false;
    emit changed();
    // A named focus wins over failedTarget(), which reads m_retry and m_altRoute and so must be
    // called after they are set.
    focusLater(focus.value_or(failedTarget()));
}

QCoro::Task<> FirstRunState::open() {
    // The coroutine can outlive this object, so after an await self is tested before m_closed:
    // reading m_closed through a destroyed object would be invalid. The other coroutines here
    // follow the same pattern.
    QPointer self(this);
    DeviceIdentityManager* manager = m_backend->identityManager();
    if (!manager) {
        co_return;
    }
    // Connected before the first await, so a recovery that completes during it is not missed. This
    // is also what moves a waiting page on: when the manager reports recovered, the step goes from
    // waiting to recovered without a press.
    connect(manager, &DeviceIdentityManager::recoveryStatusChanged, this, [self, manager] {
        if (!self || self->m_closed) {
            return;
        }
        const RecoveryStatus& status = manager->recoveryStatus();
        const Step step = self->m_step;
        // A page already showing recovered needs no redraw, and the two protect steps come after
        // the identity question, so a late report must not throw the user back.
        if (status.state == RecoveryState::recovered && step != Step::recovered && step != Step::protect &&
            step != Step::protectDone) {
            self->showRecovered(status.mac);
        }
    });
    // Other modes keep the signal connection but never search unasked.
    if (m_mode != FirstLaunchMode::fresh) {
        co_return;
    }
    const PictureVaultStatus status = co_await manager->pictureVaultStatus();
    if (!self || m_closed) {
        co_return;
    }
    m_status = status;
    emit changed();
    // The step is tested again because the user may have pressed something during the await. The
    // automatic search runs only where reading is already allowed, and passes false so that no
    // access question or picker appears unprompted.
    if (m_step == Step::ask && status.supported && status.canRead) {
        co_await findPicture(false, std::nullopt);
    }
}

// Moves to working, settles which route to use, asks for access where that is allowed, searches,
// and turns the result into the next step. m_busy is taken before the first await, so a second
// press during the search returns at once.
QCoro::Task<> FirstRunState::findPicture(bool interactive, std::optional<PictureRoute> requested) {
    QPointer self(this);
    DeviceIdentityManager* manager = m_backend->identityManager();
    if (m_busy || !manager) {
        co_return;
    }
    m_step = Step::working;
    m_busy = true;
    m_message.reset();
    emit changed();
    PictureVaultStatus s = co_await manager->pictureVaultStatus();
    if (!self || m_closed) {
        co_return;
    }
    if (!s.supported) {
        // With no retry and no other route, focus falls to phone or code, the ways back that need
        // no picture.
        showFailed(u"first.unsupported");
        co_return;
    }
    const QList<PictureRoute> routes = pictureRoutes(s);
    // A requested route counts only if the fresh status still offers it. For example, a retry by
    // permission when the routes are now just picker uses picker; with an empty list the route
    // stays empty and the plain search below runs.
    const std::optional<PictureRoute> route = requested && routes.contains(*requested) ? requested
                                              : routes.isEmpty()                       ? std::nullopt
                                                                                       : std::optional(routes.first());
    PictureFindResult result;
    // An empty route never equals picker, so the picker opens only for a press and only when it is
    // the chosen route.
    const bool picked = interactive && route == PictureRoute::picker;
    if (picked) {
        result = co_await manager->findRecoveryPicture(true);
    } else {
        // Read access is asked for only on the permission route. The status is then read again,
        // because the answer decides whether the write question follows.
        if (!s.canRead && interactive && route == PictureRoute::permission) {
            co_await manager->askPictureAccess(false);
            if (!self || m_closed) {
                co_return;
            }
            s = co_await manager->pictureVaultStatus();
        }
        // Write access is asked for only once reading is granted, and only after a press. The
        // liveness test comes first because the status read just above is itself an await.
        if (self && !m_closed && s.canRead && !s.canWrite && interactive) {
            co_await manager->askPictureAccess(true);
            if (!self || m_closed) {
                co_return;
            }
            s = co_await manager->pictureVaultStatus();
        }
        if (!self || m_closed) {
            co_return;
        }
        result = co_await manager->findRecoveryPicture(false);
    }
    if (!self || m_closed) {
        co_return;
    }
    // Kept for rebuild(), which picks the note on the ask page from the routes of this status.
    m_status = s;
    // The identity may have come back another way while the search ran. Without this test a result
    // such as nothingFound would replace the recovered page with a failed one.
    if (result.find != PictureFind::recovered && manager->recoveryStatus().state == RecoveryState::recovered) {
        showRecovered(manager->recoveryStatus().mac);
        co_return;
    }
    // The other route to offer is the first that is neither direct nor the one just tried. With
    // permission and picker on offer, trying permission leaves picker as the alternative; trying
    // the only route leaves none.
    std::optional<PictureRoute> alt;
    for (PictureRoute r : pictureRoutes(s)) {
        if (r != PictureRoute::direct && r != route) {
            alt = r;
            break;
        }
    }
    switch (result.find) {
    case PictureFind::recovered:
        showRecovered(result.status ? result.status->mac : std::nullopt);
        break;
    // Not a failure: the continue button is offered at once, and the handler set up in open()
    // swaps the page if the recovery completes first.
    case PictureFind::waiting:
        m_step = Step::waiting;
        m_message = translate(u"first.waiting");
        m_busy = false;
        emit changed();
        focusLater(kContinue);
        break;
    // Searching the same way again is not offered, only another route if there is one. The text
    // differs by whether the user picked the picture or the search looked for it.
    case PictureFind::nothingFound:
        showFailed(picked ? u"first.pick_stale" : u"first.none", false, std::nullopt, alt);
        break;
    // The retry goes to permission whatever route was tried, so that the access question can be
    // asked again.
    case PictureFind::accessDenied:
        showFailed(u"first.denied", true, PictureRoute::permission, alt);
        break;
    // The picture is no longer a way back, so neither retry nor another route is offered and focus
    // goes to starting as new.
    case PictureFind::removed:
        showFailed(u"restore.picture_removed", false, std::nullopt, std::nullopt, kNew);
        break;
    case PictureFind::unavailable:
        showFailed(u"first.unsupported", false, std::nullopt, alt);
        break;
    case PictureFind::failed:
        // Both texts keep a retry by the route just used, with no alternative beside it.
        showFailed(result.status && result.status->state == RecoveryState::tooManyAttempts ? u"restore.too_many"
                                                                                           : u"first.failed",
                   true, route);
        break;
    case PictureFind::pickingCancelled:
        showFailed(u"first.pick_cancelled", true, PictureRoute::picker, alt);
        break;
    case PictureFind::wrongPicture:
        showFailed(u"first.pick_wrong", true, PictureRoute::picker, alt);
        break;
    }
}

// The common end of a restored, waiting or new device: either the offer to save a picture or the
// closing of the page. Without a manager there is nothing to offer, so it closes.
QCoro::Task<> FirstRunState::protectOffer() {
    QPointer self(this);
    DeviceIdentityManager* manager = m_backend->identityManager();
    const bool offer = manager ? co_await manager->shouldOfferProtection() : false;
    if (!self || m_closed) {
        co_return;
    }
    if (offer) {
        m_step = Step::protect;
        m_message.reset();
        emit changed();
        focusLater(kAllow);
    } else {
        finish();
    }
}

QCoro::Task<> FirstRunState::continueAfterRecovery() {
    QPointer self(this);
    DeviceIdentityManager* manager = m_backend->identityManager();
    if (m_closing) {
        co_return;
    }
    // Read before the await, since the manager's signal can turn waiting into recovered while the
    // choice is being saved. The saved word and the path taken below then stay in agreement.
    const bool recovered = m_step == Step::recovered;
    if (manager) {
        co_await manager->saveFirstLaunchChoice(recovered ? QStringLiteral("restored") : QStringLiteral("waiting"));
    }
    if (!self || m_closed) {
        co_return;
    }
    if (recovered) {
        m_busy = true;
        emit changed();
        // A copy in the coroutine's own frame, so the backend stays alive through the wait even if
        // this state is destroyed.
        std::shared_ptr<DeviceScreensBackend> backend = m_backend;
        if (backend->hasPostRecoveryTask()) {
            try {
                // Waits at most kPostRecoveryLimit, 30000 ms. A timeout and an error of the task
                // are treated alike, and the user moves on either way.
                co_await withTimeout<void>(backend->awaitPostRecoveryTask(), kPostRecoveryLimit, lateError,
                                           backend->clock());
            } catch (...) {
                // Waited long enough: the follow-up goes on by itself.
            }
        }
        if (!self || m_closed) {
            co_return;
        }
        m_busy = false;
    }
    co_await protectOffer();
}

// Ignored while a search runs, so the choice "new" is not saved under a search that may still
// bring the old identity back.
QCoro::Task<> FirstRunState::newDevice() {
    QPointer self(this);
    if (m_busy || m_closing) {
        co_return;
    }
    if (DeviceIdentityManager* manager = m_backend->identityManager()) {
        co_await manager->saveFirstLaunchChoice(QStringLiteral("new"));
    }
    if (self && !m_closed) {
        co_await protectOffer();
    }
}

// Saves no choice, unlike newDevice() and continueAfterRecovery(), and works during a search too.
void FirstRunState::later() {
    finish();
}

void FirstRunState::done() {
    finish();
}

// An empty result means that no identity came back; the page stays as it is and focus returns to
// the button that was pressed.
QCoro::Task<> FirstRunState::restoreWithPhone(QWidget* context) {
    QPointer self(this);
    DeviceIdentityManager* manager = m_backend->identityManager();
    if (m_busy || !manager) {
        co_return;
    }
    const std::optional<QString> mac = co_await manager->offerRestoreByPhone(context);
    if (!self || m_closed) {
        co_return;
    }
    if (mac) {
        showRecovered(mac);
    } else {
        focusLater(kPhone);
    }
}

QCoro::Task<> FirstRunState::restoreWithForm(bool playlistMode) {
    QPointer self(this);
    DeviceIdentityManager* manager = m_backend->identityManager();
    if (m_busy || !m_hooks.openRestore) {
        co_return;
    }
    const bool answer = co_await m_hooks.openRestore(playlistMode);
    if (!self || m_closed) {
        co_return;
    }
    // The answer alone is not enough: the identity may have been recovered while the form was open
    // and then dismissed. Either sign leads to the recovered page; only when both are missing does
    // focus return to the button that opened the form.
    const bool recovered = manager && manager->recoveryStatus().state == RecoveryState::recovered;
    if (!answer && !recovered) {
        focusLater(playlistMode ? kLogin : kCode);
    } else {
        showRecovered(manager ? manager->recoveryStatus().mac : std::nullopt);
    }
}

// Every outcome, including timeout and error, ends at protectDone with a text, so the user is
// never held on the offer.
QCoro::Task<> FirstRunState::allowProtection() {
    QPointer self(this);
    DeviceIdentityManager* manager = m_backend->identityManager();
    if (m_busy || !manager) {
        co_return;
    }
    m_busy = true;
    emit changed();
    QString result;
    try {
        result = co_await withTimeout<QString>(manager->preparePictureBackup(), kBackupLimit, lateError,
                                               m_backend->clock());
    } catch (const std::runtime_error& error) {
        // Running past kBackupLimit, 20000 ms, is reported as not_enrolled and so gets the "later"
        // text below; any other runtime error becomes failure.
        result = QString::fromLatin1(error.what()) == QLatin1String("late") ? QStringLiteral("not_enrolled")
                                                                             : QStringLiteral("failure");
    } catch (...) {
        result = QStringLiteral("failure");
    }
    if (!self || m_closed) {
        co_return;
    }
    m_busy = false;
    m_step = Step::protectDone;
    if (result == QLatin1String("ok")) {
        m_message = translate(u"prep.picture_saved");
    } else if (result == QLatin1String("denied")) {
        m_message = translate(u"first.protect_denied");
    } else if (result == QLatin1String("not_enrolled") || result == QLatin1String("tried")) {
        m_message = translate(u"first.protect_later");
    } else {
        // Whatever is not matched above is shown as the reason, so failure and unlisted results
        // appear as they are.
        m_message = translate(u"prep.picture_failed", {{QStringLiteral("reason"), result}});
    }
    emit changed();
    focusLater(kDone);
}

// Records that the question was put before closing, which is why back() comes here from the offer
// instead of calling finish().
QCoro::Task<> FirstRunState::skipProtection() {
    QPointer self(this);
    if (DeviceIdentityManager* manager = m_backend->identityManager()) {
        co_await manager->markPictureWriteAsked();
    }
    if (self && !m_closed) {
        finish();
    }
}

bool FirstRunState::back() {
    if (m_step == Step::protect) {
        // back() must answer at once, so the coroutine runs detached; its own self test covers the
        // page going away meanwhile.
        startDetached(skipProtection());
    } else {
        // Outside the offer, back acts like later(): the page closes and no choice is saved.
        finish();
    }
    return true;
}

// ---- the widget

FirstRunScreen::FirstRunScreen(std::shared_ptr<DeviceScreensBackend> backend, FirstLaunchMode mode, QWidget* parent)
    : QWidget(parent), m_backend(backend) {
    // The hooks are kept inside the state and may be called from a resumed coroutine, so they hold
    // the widget weakly.
    QPointer self(this);
    FirstRunState::Hooks hooks;
    hooks.close = [self] {
        if (self) {
            closeDeviceScreen(self);
        }
    };
    hooks.openRestore = [self, backend](bool playlistMode) -> QCoro::Task<bool> {
        if (!self) {
            co_return false;
        }
        // The captures live in the hook, which may be destroyed with the state during this await,
        // so only the local answer is read afterwards. A screen closed without an answer gives an
        // empty QVariant, which reads as false.
        const QVariant answer = co_await pushDeviceScreen(self, new RestoreScreen(backend, playlistMode));
        co_return answer.toBool();
    };
    hooks.focusLater = [self](const QString& key) {
        // Focuses at once, then checks again when the event loop next runs, because showing or
        // laying out the new buttons can move focus. The widget is the timer's context, so
        // destroying it cancels the second try.
        focusByKey(key);
        QTimer::singleShot(0, self, [self, key] {
            if (self && focusedTileKey() != key) {
                focusByKey(key);
            }
        });
    };
    // From here the backend parameter is empty; the member and the openRestore hook took their
    // copies earlier.
    m_state = std::make_unique<FirstRunState>(std::move(backend), mode, std::move(hooks));
    connect(m_state.get(), &FirstRunState::changed, this, &FirstRunScreen::rebuild);
    m_body = new PanelScrollColumn(760);
    QPointer<FirstRunState> guarded = m_state.get();
    m_page = fillWithPanelPage(this, {.title = translate(u"first.title"), .body = m_body},
                               [guarded] { return guarded ? guarded->back() : true; });
    // The first drawing needs m_state, m_body and m_page, so it comes after all three are set.
    // Later ones come through changed().
    rebuild();
}

// Closing before the members are destroyed cuts the link to rebuild(), so nothing redraws a page
// that is half gone.
FirstRunScreen::~FirstRunScreen() {
    m_state->close();
}

void FirstRunScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A widget can be shown many times, but a second open() would connect to the manager again and
    // could start another search.
    if (!m_opened) {
        m_opened = true;
        startDetached(m_state->open());
    }
}

// Draws the page from nothing for the current step, with no button kept between calls; autofocus
// and the state's focusLater() put the focus back.
void FirstRunScreen::rebuild() {
    const FirstRunState& state = *m_state;
    const Step step = state.step();
    const bool protect = step == Step::protect || step == Step::protectDone;
    m_page->titleLabel()->setText(translate(protect ? u"first.protect_title" : u"first.title"));
    m_body->clear();
    QVBoxLayout* column = m_body->column();
    QPointer<FirstRunState> guarded = m_state.get();
    QPointer self(this);
    // Wraps a state call for a button. The weak pointer makes a press do nothing once the state is
    // gone, and nothing captured is read after the await.
    const auto act = [guarded](auto member) -> AsyncAction {
        return [guarded, member]() -> QCoro::Task<> {
            if (guarded) {
                co_await member(*guarded);
            }
        };
    };
    const auto button = [](PanelButtonConfig config) {
        auto* row = new PanelWrapRow();
        row->add(new PanelButton(std::move(config)));
        return row;
    };
    const QList<PictureRoute> routes = pictureRoutes(state.status());
    switch (step) {
    case Step::ask:
    // Both steps share one page, so starting a search only marks the restore button busy and
    // changes the note instead of moving the buttons.
    case Step::working: {
        column->addWidget(new DeviceTextLine(translate(u"first.sub"), device_colors::kText));
        column->addWidget(button({.key = kRestore,
                                  .label = translate(u"first.restore"),
                                  .action = act([](FirstRunState& s) { return s.findPicture(true, std::nullopt); }),
                                  .primary = true,
                                  .down = kNew,
                                  .autofocus = true,
                                  .busy = step == Step::working}));
        column->addWidget(button({.key = kNew,
                                  .label = translate(u"first.new"),
                                  .action = act([](FirstRunState& s) { return s.newDevice(); }),
                                  .up = kRestore,
                                  .down = kLater}));
        column->addWidget(button({.key = kLater,
                                  .label = translate(u"first.later"),
                                  .action = act([](FirstRunState& s) -> QCoro::Task<> {
                                      s.later();
                                      co_return;
                                  }),
                                  .up = kNew}));
        if (step == Step::working) {
            // Only the first route decides the note, as it is the one that a press on restore will
            // use; a direct route needs no warning.
            column->addWidget(new DeviceTextLine(translate(u"first.working"), palette::kAccent));
        } else if (!routes.isEmpty() && routes.first() == PictureRoute::picker) {
            column->addWidget(new DeviceTextLine(translate(u"first.pick_note"), device_colors::kDim));
        } else if (!routes.isEmpty() && routes.first() == PictureRoute::permission) {
            column->addWidget(new DeviceTextLine(translate(u"first.permission_note"), device_colors::kDim));
        }
        column->addWidget(new DeviceTextLine(translate(u"first.later_note"), device_colors::kDim, 18));
        break;
    }
    case Step::recovered:
    case Step::waiting:
        if (step == Step::recovered) {
            column->addWidget(new DeviceTextLine(
                translate(u"restore.recovered", {{QStringLiteral("mac"), state.recoveredMac().value_or(QStringLiteral("-"))}}),
                device_colors::kSuccess));
        } else {
            column->addWidget(new DeviceTextLine(state.message().value_or(QString()), palette::kAccent));
        }
        column->addWidget(button({.key = kContinue,
                                  .label = translate(u"pair.continue"),
                                  .action = act([](FirstRunState& s) { return s.continueAfterRecovery(); }),
                                  .primary = true,
                                  .autofocus = true,
                                  .busy = state.busy()}));
        break;
    case Step::failed: {
        column->addWidget(new DeviceTextLine(state.message().value_or(QString()), device_colors::kWarning));
        const bool phone = state.phoneRecoveryPossible();
        const QString first = phone ? kPhone : kCode;
        // The row of choices sits under the other route if there is one, else under try again.
        // With both present, up from phone, code or login goes to kAlt, and up from there to
        // kRetry.
        const std::optional<QString> above =
            state.altRoute() ? std::optional(kAlt) : state.retry() ? std::optional(kRetry) : std::nullopt;
        // Marks the same button that showFailed() focuses by default. After a removed picture this
        // falls on phone or code first, and the explicit focus then moves it to kNew.
        const QString target = state.failedTarget();
        if (state.retry()) {
            const auto route = state.retryRoute();
            column->addWidget(button({.key = kRetry,
                                      .label = translate(u"first.try_again"),
                                      .action = act([route](FirstRunState& s) { return s.findPicture(true, route); }),
                                      .primary = true,
                                      .down = state.altRoute() ? kAlt : first,
                                      .autofocus = true,
                                      .busy = state.busy()}));
        }
        if (const auto alt = state.altRoute()) {
            const PictureRoute route = *alt;
            column->addWidget(button({.key = kAlt,
                                      .label = translate(route == PictureRoute::picker ? u"first.pick" : u"first.search"),
                                      .action = act([route](FirstRunState& s) { return s.findPicture(true, route); }),
                                      .primary = !state.retry(),
                                      .up = state.retry() ? std::optional(kRetry) : std::nullopt,
                                      .down = first,
                                      .autofocus = target == kAlt,
                                      .busy = !state.retry() && state.busy()}));
        }
        auto* choices = new PanelWrapRow();
        if (phone) {
            choices->add(new PanelButton(
                {.key = kPhone,
                 .label = translate(u"first.phone"),
                 .action = [guarded, self]() -> QCoro::Task<> {
                     if (guarded) {
                         co_await guarded->restoreWithPhone(self);
                     }
                 },
                 .primary = !state.retry() && !state.altRoute(),
                 .up = above,
                 .down = kNew,
                 .right = kCode,
                 .autofocus = target == kPhone}));
        }
        choices->add(new PanelButton({.key = kCode,
                                      .label = translate(u"first.code"),
                                      .action = act([](FirstRunState& s) { return s.restoreWithForm(false); }),
                                      .up = above,
                                      .down = kNew,
                                      .left = phone ? std::optional(kPhone) : std::nullopt,
                                      .right = kLogin,
                                      .autofocus = target == kCode}));
        choices->add(new PanelButton({.key = kLogin,
                                      .label = translate(u"first.login"),
                                      .action = act([](FirstRunState& s) { return s.restoreWithForm(true); }),
                                      .up = above,
                                      .down = kNew,
                                      .left = kCode}));
        column->addWidget(choices);
        column->addWidget(button({.key = kNew,
                                  .label = translate(u"first.continue_new"),
                                  .action = act([](FirstRunState& s) { return s.newDevice(); }),
                                  .up = first}));
        column->addWidget(new DeviceTextLine(translate(u"first.later_note"), device_colors::kDim, 18));
        break;
    }
    case Step::protect: {
        column->addWidget(new DeviceTextLine(translate(u"first.protect_sub"), device_colors::kText));
        auto* row = new PanelWrapRow();
        row->add(new PanelButton({.key = kAllow,
                                  .label = translate(u"first.protect_allow"),
                                  .action = act([](FirstRunState& s) { return s.allowProtection(); }),
                                  .primary = true,
                                  .right = kSkip,
                                  .autofocus = true,
                                  .busy = state.busy()}));
        row->add(new PanelButton({.key = kSkip,
                                  .label = translate(u"first.protect_skip"),
                                  .action = act([](FirstRunState& s) { return s.skipProtection(); }),
                                  .left = kAllow}));
        column->addWidget(row);
        break;
    }
    case Step::protectDone:
        // Reached after any result of allowProtection(); the text alone tells a saved picture from
        // a refused or postponed one.
        column->addWidget(new DeviceTextLine(state.message().value_or(QString()), palette::kAccent));
        column->addWidget(button({.key = kDone,
                                  .label = translate(u"pair.continue"),
                                  .action = act([](FirstRunState& s) -> QCoro::Task<> {
                                      s.done();
                                      co_return;
                                  }),
                                  .primary = true,
                                  .autofocus = true}));
        break;
    }
    // Takes up the spare height, so a short page keeps its rows at the top.
    column->addStretch(1);
    m_body->refit();
}

} // namespace kvio

#include "moc_first_run_screen.cpp"
