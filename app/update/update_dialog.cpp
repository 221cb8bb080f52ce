/*
 * Offers an optional update in a modal and routes a required one to the manager instead.
 * checkForUpdateOnHome runs the check and hands an offer to presentUpdateDecision, which queues
 * the dialog. Inside the dialog the install controller holds the state: its changed signal makes
 * rebuild() compose new inputs for the body, and the button callbacks go back to the controller.
 * m_closed is set before m_close is called, so the modal is closed through it at most once.
 */
#include "update/update_dialog.h"

#include "core/detached.h"
#include "core/ui_texts.h"
#include "ui_kit/key_handler_scope.h"
#include "ui_kit/layout_scale.h"
#include "update/update_dialog_body.h"
#include "update/update_install_controller.h"
#include "update/update_manager.h"

#include <QResizeEvent>
#include <QVBoxLayout>

namespace kvio {

// The controller is built from m_decision because the parameter has already been moved from, so
// m_decision must stay declared before m_controller. The signals are connected before the first
// rebuild(), which fills the body with its buttons and texts.
UpdateDialogWidget::UpdateDialogWidget(UpdateManager* manager, UpdateDecision decision, ModalClose close,
                                       QWidget* parent)
    : QWidget(parent), m_manager(manager), m_decision(std::move(decision)),
      m_controller(new UpdateInstallController(manager, m_decision, this)), m_close(std::move(close)) {
    setObjectName(QStringLiteral("update_dialog"));
    m_body = new UpdateDialogBody({.decision = m_decision, .isGate = false});
    // The dialog takes Back itself in every phase.
    auto* scope = new KeyHandlerScope(m_body, [this](const KitKeyEvent& key) {
        if (key.key == KitKey::back && key.isPress()) {
            onBack();
        }
    });
    // Brings the key scope, and the body inside it, into the dialog. layoutBody() counts on the
    // scope being the body's parent.
    scope->setParent(this);
    connect(m_body, &UpdateDialogBody::relayoutNeeded, this, &UpdateDialogWidget::layoutBody);
    connect(m_controller, &UpdateInstallController::changed, this, [this] {
        if (m_controller->phase() == UpdatePhase::handedOver) {
            // The installer or the store has taken over.
            if (!m_closed) {
                m_closed = true;
                m_close(QVariant());
            }
            return;
        }
        rebuild();
    });
    rebuild();
}

// Disconnecting first keeps a changed signal sent during dispose() from running rebuild() on a
// dialog that is being destroyed.
UpdateDialogWidget::~UpdateDialogWidget() {
    disconnect(m_controller, nullptr, this, nullptr);
    m_controller->dispose();
}

// The second button changes its key between upd_later and upd_cancel as a download starts or ends,
// which makes the body replace its buttons. The first keeps upd_now throughout.
void UpdateDialogWidget::rebuild() {
    const UpdateInstallController& c = *m_controller;
    const bool downloading = c.phase() == UpdatePhase::downloading;
    QList<UpdateActionSpec> actions;
    actions.append({.focusKey = QStringLiteral("upd_now"),
                    .label = updatePrimaryLabel(c),
                    .icon = KitIcon::refresh,
                    .tone = UpdateActionTone::primary,
                    .callback = [this] { m_controller->startInstall(); }});
    if (downloading) {
        actions.append({.focusKey = QStringLiteral("upd_cancel"),
                        .label = translate(u"upd.cancel"),
                        .tone = UpdateActionTone::secondary,
                        .callback = [this] { m_controller->cancel(); }});
    } else {
        actions.append({.focusKey = QStringLiteral("upd_later"),
                        .label = translate(u"upd.later"),
                        .tone = UpdateActionTone::secondary,
                        .callback = [this] { later(); }});
    }
    m_body->setInputs({.decision = m_decision,
                       .isGate = false,
                       .actions = actions,
                       .backHint = translate(downloading ? u"common.cancel" : u"upd.later"),
                       .progress = c.progressFraction(),
                       .received = c.received(),
                       .total = c.total(),
                       .message = c.message(),
                       .messageIsError = c.messageIsError()});
    layoutBody();
}

void UpdateDialogWidget::later() {
    if (m_closed) {
        return;
    }
    // Set before cancel(), so a changed signal that arrives from it cannot call m_close a second
    // time.
    m_closed = true;
    m_controller->cancel();
    // The manager may be gone by now; the dialog then closes without a snooze. Closing does not
    // wait for the snooze to finish.
    if (m_manager) {
        startDetached(m_manager->snoozeDecision(m_decision));
    }
    m_close(QVariant());
}

// During a download Back only cancels it and the dialog stays open; a second Back, once that phase
// has ended, postpones the update.
void UpdateDialogWidget::onBack() {
    if (m_controller->phase() == UpdatePhase::downloading) {
        m_controller->cancel();
        return;
    }
    later();
}

void UpdateDialogWidget::layoutBody() {
    QWidget* scope = m_body->parentWidget();
    const QSize hint = m_body->sizeHint();
    // Leaves 16 pixels on each side in a narrow window: with a hint of 980 and a dialog 600 wide,
    // the card gets 568 and starts at x = 16. The floors of 200 and 100 keep the size positive in
    // tiny windows.
    const int width = std::min(hint.width(), std::max(200, this->width() - 32));
    const int height = std::min(m_body->heightForWidth(width), std::max(100, this->height() - 32));
    scope->setGeometry((this->width() - width) / 2, (this->height() - height) / 2, width, height);
    m_body->setGeometry(0, 0, width, height);
}

void UpdateDialogWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutBody();
}

QCoro::Task<> presentUpdateDecision(QWidget* context, UpdateManager* manager, UpdateDecision decision) {
    if (!manager || decision.isNone()) {
        co_return;
    }
    if (decision.isRequired()) {
        manager->raiseRequiredDecision(decision);
        co_return;
    }
    // The id carries the version code, so code 42 gives update_42 and a missing code gives
    // update_0.
    const QString id = QStringLiteral("update_%1").arg(decision.versionCode.value_or(0));
    // The dialog may be built much later, when its turn in the queue comes, so the factory holds a
    // guarded pointer and its own copy of the decision.
    QPointer<UpdateManager> guarded(manager);
    co_await showQueuedModal(
        context,
        [guarded, decision](ModalClose close) -> QWidget* {
            return new UpdateDialogWidget(guarded.data(), decision, std::move(close));
        },
        id);
}

QCoro::Task<> checkForUpdateOnHome(UpdateManager* manager, QPointer<QWidget> screen, std::function<bool()> isCurrent) {
    QPointer<UpdateManager> guarded(manager);
    if (!manager || !screen) {
        co_return;
    }
    // Without an isCurrent callback the screen counts as current.
    const bool current = !isCurrent || isCurrent();
    const std::optional<UpdateDecision> offer = co_await manager->runScheduledCheck(!current);
    // Screen, manager and currency are tested again because each may have changed while the check
    // was awaited. If one fails, the offer is not shown.
    if (offer && screen && guarded && (!isCurrent || isCurrent())) {
        co_await presentUpdateDecision(screen, guarded, *offer);
    }
}

} // namespace kvio

#include "moc_update_dialog.cpp"
