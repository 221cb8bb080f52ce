/*
 * Shows the recovery preparation page and runs its two actions through the device backend.
 * RecoveryPrepState does the asynchronous work and emits changed, and the screen answers by
 * rebuilding its whole column from the state's getters. Loading begins with the first show event,
 * so the page first appears without identity data. When the screen is destroyed it closes the
 * state, and the coroutines check that mark and a QPointer before storing results, so a late
 * answer is dropped.
 */
#include "signin/recovery_preparation_screen.h"

#include "core/detached.h"
#include "core/ui_texts.h"
#include "signin/device_panel.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/layout_scale.h"
#include "ui_kit/panel_button.h"
#include "ui_kit/panel_column.h"
#include "ui_kit/panel_kit.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace kvio {

namespace {
// These keys link the buttons for directional focus and also name the target of focusByKey, so
// both uses must share the same constant.
const QString kBack = QStringLiteral("btn_prep_back");
const QString kAllow = QStringLiteral("btn_prep_allow");
const QString kPicture = QStringLiteral("btn_prep_picture");
} // namespace

QString formatClockTime(const QDateTime& time) {
    return time.toString(QStringLiteral("HH:mm"));
}

RecoveryPrepState::RecoveryPrepState(std::shared_ptr<DeviceScreensBackend> backend) : m_backend(std::move(backend)) {}

RecoveryPrepState::~RecoveryPrepState() = default;

QCoro::Task<> RecoveryPrepState::loadRecoveryPreparation() {
    QPointer self(this);
    // This copy keeps the backend alive through the waits, even if the state object is destroyed
    // meanwhile.
    std::shared_ptr<DeviceScreensBackend> backend = m_backend;
    std::optional<DeviceIdentity> identity;
    std::optional<IdentitySnapshot> snapshot;
    bool pictures = false;
    try {
        // Without credentials, or when reading them fails, identity stays empty and the card
        // simply has no identity rows.
        if (DeviceCredentials* credentials = backend->credentials()) {
            identity = co_await credentials->readDeviceIdentity();
        }
    } catch (...) {
        identity.reset();
    }
    if (DeviceIdentityManager* manager = backend->identityManager()) {
        try {
            snapshot = co_await manager->snapshotIdentityStatus();
        } catch (...) {
            snapshot.reset();
        }
        pictures = (co_await manager->pictureVaultStatus()).supported;
    }
    if (!self || m_closed) {
        co_return;
    }
    // The answers are gathered in locals and stored together after the last wait, so one signal
    // shows the complete load and not a half of it.
    m_identity = identity;
    m_snapshot = snapshot;
    m_pictureSupported = pictures;
    emit changed();
}

QCoro::Task<> RecoveryPrepState::allowRecoveryNow() {
    QPointer self(this);
    DeviceIdentityManager* manager = m_backend->identityManager();
    // A second press during a running request is ignored, and without a manager there is nothing
    // to ask.
    if (m_allowing || !manager) {
        co_return;
    }
    m_allowing = true;
    // Sent before the wait so that the rebuilt button shows its busy state.
    emit changed();
    // Never fails: every failure is an answer of none, so the button is never left busy.
    const std::optional<QDateTime> until = co_await manager->allowRecovery();
    if (!self || m_closed) {
        co_return;
    }
    m_allowing = false;
    // A failed attempt stores none here, which also clears the time of an earlier success and
    // gives the message its warning colour.
    m_allowedUntil = until;
    m_allowMessage = until ? translate(u"prep.allowed", {{QStringLiteral("time"), formatClockTime(*until)}})
                           : translate(u"prep.allow_failed");
    emit changed();
    // The signal has just replaced the buttons, so the focus has to go to the new one with this
    // key.
    focusByKey(kAllow);
}

QCoro::Task<> RecoveryPrepState::saveRecoveryPicture() {
    QPointer self(this);
    DeviceIdentityManager* manager = m_backend->identityManager();
    if (m_savingPicture || !manager) {
        co_return;
    }
    m_savingPicture = true;
    emit changed();
    PictureVaultStatus status = co_await manager->pictureVaultStatus();
    // Access is requested only where the picture store is supported but not yet writable. The
    // status is then read again, because the user's answer decides whether the backup can go
    // ahead.
    if (self && status.supported && !status.canWrite) {
        co_await manager->askPictureAccess(true);
        if (self) {
            status = co_await manager->pictureVaultStatus();
        }
    }
    QString message;
    if (self && status.canWrite) {
        const QString result = co_await manager->preparePictureBackup();
        // Any result other than ok is put into the failure message as its reason.
        message = result == QLatin1String("ok") ? translate(u"prep.picture_saved")
                                                : translate(u"prep.picture_failed", {{QStringLiteral("reason"), result}});
    } else {
        // This branch also runs when self is gone; the message is then discarded by the check
        // below.
        message = translate(u"prep.picture_denied");
    }
    if (!self || m_closed) {
        co_return;
    }
    m_savingPicture = false;
    m_pictureMessage = message;
    emit changed();
    // Loading again refreshes the snapshot. If it now reports savedInVault, pictureOption turns
    // false and the picture button disappears with the rebuild.
    co_await loadRecoveryPreparation();
    // Checked anew, since the screen may have been closed during the reload.
    if (self && !m_closed) {
        focusByKey(kPicture);
    }
}

// ---- the widget

RecoveryPreparationScreen::RecoveryPreparationScreen(std::shared_ptr<DeviceScreensBackend> backend, QWidget* parent)
    : QWidget(parent), m_state(std::make_unique<RecoveryPrepState>(std::move(backend))) {
    connect(m_state.get(), &RecoveryPrepState::changed, this, &RecoveryPreparationScreen::rebuild);
    QPointer self(this);
    auto* back = new PanelBackButton({.focusKey = kBack,
                                      .action =
                                          [self] {
                                              // The action works only while this screen is the top
                                              // one, so a back press cannot close it from
                                              // underneath another.
                                              if (self && isTopDeviceScreen(self)) {
                                                  closeDeviceScreen(self);
                                              }
                                          },
                                      .downKey = kAllow});
    m_body = new PanelScrollColumn(760);
    fillWithPanelPage(
        this, {.title = translate(u"prep.title"), .subtitle = translate(u"prep.sub"), .body = m_body, .backButton = back});
    // Builds the page from the still empty state, so the notes and the allow button are there
    // before loading ends.
    rebuild();
}

RecoveryPreparationScreen::~RecoveryPreparationScreen() {
    // Runs before m_state is destroyed with the other members, so the state is already marked
    // closed at that point.
    m_state->close();
}

void RecoveryPreparationScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Qt sends a show event on every showing; the flag limits loading to the first.
    if (!m_opened) {
        m_opened = true;
        startDetached(m_state->loadRecoveryPreparation());
    }
}

void RecoveryPreparationScreen::rebuild() {
    const RecoveryPrepState& state = *m_state;
    // Read before the column is cleared, because the focused button goes away with it. The key is
    // used at the end to focus its replacement.
    const QString focused = focusedTileKey();
    m_body->clear();
    QVBoxLayout* column = m_body->column();
    column->addWidget(new DeviceTextLine(translate(u"prep.update_note"), device_colors::kSuccess));
    auto* card = new PanelCard();
    if (const auto& identity = state.identity()) {
        // A value the identity lacks is shown as a dash, so the row keeps its place.
        addIdentityRow(card, translate(u"dev.mac"), identity->virtualMac.value_or(QStringLiteral("-")), palette::kWhite, 30);
        addIdentityRow(card, translate(u"dev.key"), identity->deviceKey.value_or(QStringLiteral("-")), palette::kWhite, 30);
    }
    card->column()->addWidget(new DeviceTextLine(translate(u"prep.keep"), device_colors::kText));
    if (state.automatic()) {
        card->column()->addWidget(new DeviceTextLine(translate(u"prep.automatic"), device_colors::kSuccess));
    }
    column->addWidget(card);
    // The actions hold a guarded pointer, as one may be invoked after the state has been
    // destroyed.
    QPointer<RecoveryPrepState> guarded = m_state.get();
    // Read once for both uses: the allow button must link to the right only when the picture
    // button is really built.
    const bool picture = state.pictureOption();
    auto* buttons = new PanelWrapRow();
    buttons->add(new PanelButton({.key = kAllow,
                                  .label = translate(u"prep.allow"),
                                  .action =
                                      [guarded]() -> QCoro::Task<> {
                                          if (guarded) {
                                              co_await guarded->allowRecoveryNow();
                                          }
                                      },
                                  .primary = true,
                                  .up = kBack,
                                  .right = picture ? std::optional(kPicture) : std::nullopt,
                                  .autofocus = true,
                                  .busy = state.allowing()}));
    if (picture) {
        buttons->add(new PanelButton({.key = kPicture,
                                      .label = translate(u"prep.picture"),
                                      .action =
                                          [guarded]() -> QCoro::Task<> {
                                              if (guarded) {
                                                  co_await guarded->saveRecoveryPicture();
                                              }
                                          },
                                      .up = kBack,
                                      .left = kAllow,
                                      .busy = state.savingPicture()}));
    }
    column->addWidget(buttons);
    if (const auto& message = state.allowMessage()) {
        // The message alone does not tell success from failure, so allowedUntil decides the
        // colour.
        auto* line = new DeviceTextLine(*message, state.allowedUntil() ? palette::kAccent : device_colors::kWarning);
        line->setObjectName(QStringLiteral("prep_allow_message"));
        column->addWidget(line);
    }
    if (picture) {
        // The general note stands here until a save attempt has left a message.
        column->addWidget(state.pictureMessage() ? new DeviceTextLine(*state.pictureMessage(), palette::kAccent)
                                                 : new DeviceTextLine(translate(u"prep.picture_note"), device_colors::kDim));
    }
    column->addWidget(new DeviceTextLine(translate(u"prep.after"), device_colors::kDim, 18));
    column->addWidget(new DeviceTextLine(translate(u"prep.give_away"), device_colors::kDim, 18));
    column->addStretch(1);
    m_body->refit();
    if (!focused.isEmpty()) {
        focusByKey(focused);
    }
}

} // namespace kvio

#include "moc_recovery_preparation_screen.cpp"
