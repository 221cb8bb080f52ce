/*
 * Shows this device's registration and lets the user register it, reveal its key, sign it out or
 * open a related screen. DeviceScreenState holds the data and the actions; DeviceScreen draws them
 * and rebuilds its body whenever the state emits changed. The first show starts load(), and
 * registering, signing out and returning from most side screens load again, so what is drawn
 * follows the stored status. The actions are coroutines that can outlast the widget, so after a
 * wait they check that the state still exists and is not closed before touching it.
 */
#include "signin/device_screen.h"

#include "core/detached.h"
#include "core/ui_texts.h"
#include "core/storage_errors.h"
#include "identity/session_error.h"
#include "signin/device_panel.h"
#include "signin/phone_pairing_screen.h"
#include "signin/recovery_preparation_screen.h"
#include "signin/reseller_links_screen.h"
#include "signin/restore_screen.h"
#include "ui_kit/dialogs.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/layout_scale.h"
#include "ui_kit/panel_column.h"
#include "ui_kit/panel_kit.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace kvio {

namespace {
// Buttons name their focus neighbours by these keys, and focus is put back by key after a rebuild
// has replaced the widgets, so each key must stay unique on the screen.
const QString kBack = QStringLiteral("btn_dev_back");
const QString kRegister = QStringLiteral("btn_dev_register");
const QString kKey = QStringLiteral("btn_dev_key");
const QString kSignOut = QStringLiteral("btn_dev_signout");
const QString kHiddenKey = QStringLiteral("••••••");

// buttons() gives the side button this key and openSide() uses it to return the focus, so both
// must get it from here.
QString sideKey(DeviceScreenState::Side side) {
    switch (side) {
    case DeviceScreenState::Side::prepare:
        return QStringLiteral("btn_dev_prepare");
    case DeviceScreenState::Side::recover:
        return QStringLiteral("btn_dev_recover");
    case DeviceScreenState::Side::restore:
        return QStringLiteral("btn_dev_restore");
    case DeviceScreenState::Side::links:
        return QStringLiteral("btn_dev_links");
    }
    return {};
}
} // namespace

DeviceScreenState::DeviceScreenState(std::shared_ptr<DeviceScreensBackend> backend, QWidget* host,
                                     SideOpener openSide)
    : m_backend(std::move(backend)), m_host(host), m_openSide(std::move(openSide)) {
    // The identity phase never changes in this program, so only the wait deadline is followed.
    if (DeviceIdentityManager* manager = m_backend->identityManager()) {
        connect(manager, &DeviceIdentityManager::waitDeadlineChanged, this, &DeviceScreenState::changed);
    }
}

DeviceScreenState::~DeviceScreenState() = default;

// Suspended actions see the flag when they resume and stop. disconnect() cuts this object's
// outgoing signals, so a later deadline change can no longer reach the widget's rebuild().
void DeviceScreenState::close() {
    m_closed = true;
    disconnect();
}

QString DeviceScreenState::statusText() const {
    // No reason covers both the time before the first load and a device that was not rejected. A
    // reason that is not matched below falls through to the general text.
    if (!m_rejectionReason) {
        return translate(u"dev.not_yet");
    }
    if (*m_rejectionReason == QLatin1String("device_revoked")) {
        return translate(u"dev.revoked");
    }
    if (*m_rejectionReason == QLatin1String("unknown_device")) {
        return translate(u"dev.unknown");
    }
    if (*m_rejectionReason == QLatin1String("signed_out")) {
        return translate(u"dev.signed_out");
    }
    return translate(u"dev.not_registered");
}

std::optional<QString> DeviceScreenState::waitText() const {
    DeviceIdentityManager* manager = m_backend->identityManager();
    const auto deadline = manager ? manager->waitDeadline() : std::nullopt;
    if (!deadline) {
        return std::nullopt;
    }
    // The time left is measured when the text is built, so it moves on only with the next rebuild.
    // A deadline 90 s away reads 2 min, and one already past reads 0 s.
    const Millis left(m_backend->clock().now().msecsTo(*deadline));
    return translate(u"restore.signin_waiting", {{QStringLiteral("time"), roundedWaitText(left)}});
}

QString DeviceScreenState::keyText() const {
    if (!m_showKey) {
        return kHiddenKey;
    }
    // A dash marks a key that was asked for but is missing, to tell it apart from a hidden one.
    return m_identity && m_identity->deviceKey ? *m_identity->deviceKey : QStringLiteral("-");
}

// Must name the button that buttons() puts first and autofocuses, so that moving down from the
// back button lands on something that exists.
QString DeviceScreenState::backDownKey() const {
    return m_identity ? kKey : kRegister;
}

// Wraps a member coroutine for a button. The weak pointer makes a press do nothing once the state
// is gone.
AsyncAction DeviceScreenState::action(QCoro::Task<> (DeviceScreenState::*member)()) {
    QPointer<DeviceScreenState> self(this);
    return [self, member]() -> QCoro::Task<> {
        if (self) {
            co_await (self.data()->*member)();
        }
    };
}

QList<PanelButtonConfig> DeviceScreenState::buttons() const {
    // The buttons are only described here, but their actions change the state later, so they need
    // a non-const pointer.
    auto* self = const_cast<DeviceScreenState*>(this);
    // Without an identity there is nothing to show, recover or remove, so registering is the one
    // choice.
    if (!m_identity) {
        return {PanelButtonConfig{.key = kRegister,
                                  .label = translate(u"dev.register"),
                                  .action = self->action(&DeviceScreenState::registerDevice),
                                  .primary = true,
                                  .up = kBack,
                                  .autofocus = true,
                                  .busy = m_busy}};
    }
    QPointer<DeviceScreenState> guarded(self);
    const auto side = [guarded](Side which) -> AsyncAction {
        return [guarded, which]() -> QCoro::Task<> {
            if (guarded) {
                co_await guarded->openSide(which);
            }
        };
    };
    QList<PanelButtonConfig> row;
    row.push_back({.key = kKey,
                   .label = translate(m_showKey ? u"dev.hide_key" : u"dev.show_key"),
                   .icon = m_showKey ? KitIcon::close : KitIcon::info,
                   .action =
                       [guarded]() -> QCoro::Task<> {
                           if (guarded) {
                               guarded->toggleKey();
                           }
                           co_return;
                       },
                   .autofocus = true});
    DeviceIdentityManager* manager = m_backend->identityManager();
    // The row's length depends on this and on the inbox: with neither it holds key, recover and
    // sign-out, with both it holds six buttons.
    const bool deviceRestore = manager && manager->offersDeviceRestore();
    if (deviceRestore) {
        row.push_back({.key = sideKey(Side::prepare), .label = translate(u"prep.button"), .action = side(Side::prepare)});
    }
    row.push_back({.key = sideKey(Side::recover), .label = translate(u"dev.recover"), .action = side(Side::recover)});
    if (deviceRestore) {
        row.push_back(
            {.key = sideKey(Side::restore), .label = translate(u"restore.button"), .action = side(Side::restore)});
    }
    if (m_backend->deliveryInbox()) {
        row.push_back({.key = sideKey(Side::links), .label = translate(u"dlv.title"), .action = side(Side::links)});
    }
    row.push_back({.key = kSignOut,
                   .label = translate(u"dev.remove_tv"),
                   .action = self->action(&DeviceScreenState::signOut),
                   .busy = m_busy});
    // Neighbours are linked after the row is complete, because optional buttons change who stands
    // next to whom. Without restore and inbox, recover gets the key button on its left and
    // sign-out on its right.
    for (qsizetype i = 0; i < row.size(); ++i) {
        row[i].up = kBack;
        if (i > 0) {
            row[i].left = row[i - 1].key;
        }
        // The last button is its own right neighbour: the focus stops there.
        row[i].right = i + 1 < row.size() ? row[i + 1].key : row[i].key;
    }
    return row;
}

// Reads the stored status and copies it into the state, then emits changed once, so the widget
// never draws a half-updated mix. Without credentials it returns and leaves the state as it was.
QCoro::Task<> DeviceScreenState::load() {
    QPointer self(this);
    DeviceCredentials* credentials = m_backend->credentials();
    if (!credentials) {
        co_return;
    }
    // The callback holds the backend and not this object, so an identity can still be published
    // after the screen has closed during the wait.
    std::shared_ptr<DeviceScreensBackend> backend = m_backend;
    const DeviceScreenStatus status = co_await loadDeviceScreenStatus(
        *credentials, backend->identityManager(),
        [backend](const std::optional<DeviceIdentity>& identity) { backend->publishIdentity(identity); });
    if (!self || m_closed) {
        co_return;
    }
    m_identity = status.identity;
    // A reason left over beside a valid identity is dropped, since it would contradict it.
    m_rejectionReason = status.identity ? std::nullopt : status.rejectionReason;
    m_signedOutPending = status.signOutPending;
    // A load that brings no snapshot keeps the earlier one.
    if (status.snapshot) {
        m_snapshot = status.snapshot;
    }
    emit changed();
}

void DeviceScreenState::toggleKey() {
    m_showKey = !m_showKey;
    emit changed();
}

// Registers, syncs the playlists, then reloads. The flag turns away a second press while one runs,
// and signOut() tests the same flag. Failures end up as a message on the screen, not with the
// caller.
QCoro::Task<> DeviceScreenState::registerDevice() {
    QPointer self(this);
    DeviceCredentials* credentials = m_backend->credentials();
    if (!credentials || m_busy) {
        co_return;
    }
    std::shared_ptr<DeviceScreensBackend> backend = m_backend;
    m_busy = true;
    m_message.reset();
    emit changed();
    // Kept local until the check below, because the state may be gone by the time the calls finish
    // or fail.
    std::optional<QString> message;
    try {
        co_await credentials->ensureDeviceRegistered();
        co_await backend->syncPlaylistsOnce();
    } catch (const SessionError& error) {
        // Status 0 is treated as no connection. Any other status shows the error's code, so the
        // user can report it.
        message = error.status() != 0 ? translate(u"dev.reg_failed", {{QStringLiteral("code"), error.code()}})
                                    : translate(u"dev.no_connection");
    } catch (const KeyValueStoreTimeout&) {
        message = translate(u"dev.reg_failed", {{QStringLiteral("code"), QStringLiteral("storage")}});
    } catch (...) {
        message = translate(u"dev.reg_failed", {{QStringLiteral("code"), QStringLiteral("error")}});
    }
    if (!self || m_closed) {
        co_return;
    }
    m_busy = false;
    // Set before the load, so that its changed signal draws the message together with the new
    // status.
    m_message = message;
    co_await load();
    if (self && !m_closed) {
        // Success replaces the register button with the key row, so the focus moves to whichever
        // first button now exists.
        focusByKey(m_identity ? kKey : kRegister);
    }
}

QCoro::Task<> DeviceScreenState::signOut() {
    QPointer self(this);
    DeviceCredentials* credentials = m_backend->credentials();
    if (!credentials || m_busy) {
        co_return;
    }
    // Asked before the busy flag is set, so cancelling leaves the state untouched and needs no
    // rebuild.
    const bool confirmed = co_await confirmAction(m_host, {.message = translate(u"dev.remove_message"),
                                                           .title = translate(u"dev.remove_title"),
                                                           .confirmLabel = translate(u"pl.remove_confirm"),
                                                           .restoreFocusKey = kSignOut,
                                                           .danger = true,
                                                           .cancelLabel = translate(u"common.cancel")});
    if (!self || m_closed || !confirmed) {
        co_return;
    }
    m_busy = true;
    emit changed();
    try {
        co_await credentials->signOutDevice();
    } catch (...) {
        // The identity is dropped either way; the reload shows what is left.
        logDroppedFailure(QStringLiteral("Device sign-out failed"));
    }
    if (!self || m_closed) {
        co_return;
    }
    m_busy = false;
    co_await load();
    if (self && !m_closed) {
        focusByKey(m_identity ? kKey : kRegister);
    }
}

QCoro::Task<> DeviceScreenState::openSide(Side side) {
    QPointer self(this);
    if (!m_openSide) {
        co_return;
    }
    // Resumes when the side screen has closed, since the opener waits for its route's result.
    co_await m_openSide(side);
    if (!self || m_closed) {
        co_return;
    }
    // The other screens are followed by a reload, while the links screen leaves the shown status
    // as it is. Focus comes last because the reload rebuilds the buttons and would discard it.
    if (side != Side::links) {
        co_await load();
        if (!self || m_closed) {
            co_return;
        }
    }
    focusByKey(sideKey(side));
}

// ---- the widget

DeviceScreen::DeviceScreen(std::shared_ptr<DeviceScreensBackend> backend, QWidget* parent)
    : QWidget(parent), m_backend(backend) {
    // The opener and the back action hold a weak pointer, because either may be called after the
    // widget has been destroyed.
    QPointer self(this);
    m_state = std::make_unique<DeviceScreenState>(std::move(backend), this, [self](DeviceScreenState::Side side) -> QCoro::Task<> {
        if (self) {
            co_await self->openSide(side);
        }
    });
    connect(m_state.get(), &DeviceScreenState::changed, this, &DeviceScreen::rebuild);
    m_back = new PanelBackButton({.focusKey = kBack,
                                  .action =
                                      [self] {
                                          // A back press counts only while this screen is on top,
                                          // so it cannot close the page from under a side screen.
                                          if (self && isTopDeviceScreen(self)) {
                                              closeDeviceScreen(self);
                                          }
                                      },
                                  .downKey = kRegister});
    m_body = new PanelScrollColumn(900);
    fillWithPanelPage(this, {.title = translate(u"pl.this_device"),
                             .subtitle = translate(u"dev.sub"),
                             .body = m_body,
                             .backButton = m_back});
    // Needs the back button and the body created above. Until the first load it draws the
    // unregistered view, with the register button.
    rebuild();
}

DeviceScreen::~DeviceScreen() {
    // Done before the members are destroyed, so no late changed signal can call rebuild() on a
    // widget that is being taken apart.
    m_state->close();
}

void DeviceScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A widget can be shown many times, for instance after being hidden, but this starts the load
    // just once.
    if (!m_loaded) {
        m_loaded = true;
        startDetached(m_state->load());
    }
}

QCoro::Task<> DeviceScreen::openSide(DeviceScreenState::Side side) {
    // Created without a parent: pushDeviceScreen either places the screen in a route or deletes
    // it.
    QWidget* screen = nullptr;
    switch (side) {
    case DeviceScreenState::Side::prepare:
        screen = new RecoveryPreparationScreen(m_backend);
        break;
    case DeviceScreenState::Side::recover:
        screen = new PhonePairingScreen(m_backend, PairingMode::recover);
        break;
    case DeviceScreenState::Side::restore:
        screen = new RestoreScreen(m_backend, false);
        break;
    case DeviceScreenState::Side::links:
        screen = new ResellerLinksScreen(m_backend);
        break;
    }
    co_await pushDeviceScreen(this, screen);
}

// Draws the whole body anew from the state. It keeps nothing in the old widgets, so whatever must
// survive a change belongs in DeviceScreenState.
void DeviceScreen::rebuild() {
    const DeviceScreenState& state = *m_state;
    // Read before the body is cleared, since the focused button goes away with it.
    const QString focused = focusedTileKey();
    m_back->setDownKey(state.backDownKey());
    m_body->clear();
    QVBoxLayout* column = m_body->column();

    auto* card = new PanelCard();
    if (!state.identity()) {
        card->column()->addWidget(new DeviceTextLine(state.statusText(), device_colors::kText, 22, true));
        if (state.signedOutPending()) {
            card->column()->addWidget(new DeviceTextLine(translate(u"dev.signed_out_pending"), device_colors::kDim));
        }
    } else {
        const DeviceIdentity& identity = *state.identity();
        addIdentityRow(card, translate(u"dev.mac"), identity.virtualMac.value_or(QStringLiteral("-")), palette::kWhite, 30);
        addIdentityRow(card, translate(u"dev.key"), state.keyText(), palette::kWhite, 30);
        if (state.snapshot()) {
            addIdentityRow(card, translate(u"idiag.line"), describeRecoveryReadiness(*state.snapshot()), palette::kAccent, 0);
        }
    }
    column->addWidget(card);
    m_body->setWidthOf(card, 620);
    // The wait and the message stand outside the card, so they appear whether or not the device is
    // registered.
    if (const auto wait = state.waitText()) {
        column->addWidget(new DeviceTextLine(*wait, palette::kAccent));
    }
    if (state.message()) {
        column->addWidget(new DeviceTextLine(*state.message(), device_colors::kWarning));
    }
    auto* buttons = new PanelWrapRow();
    for (const PanelButtonConfig& config : state.buttons()) {
        buttons->add(new PanelButton(config));
    }
    column->addWidget(buttons);
    column->addWidget(new DeviceTextLine(translate(u"dev.reinstall_note"), device_colors::kDim, 18));
    column->addStretch(1);
    m_body->refit();
    // Puts the focus back on the new button with the same key. When a button has gone for good, as
    // after registering, the action sets the focus itself once its load is done.
    if (!focused.isEmpty()) {
        focusByKey(focused);
    }
}

} // namespace kvio

#include "moc_device_screen.cpp"
