/*
 * Asks yes-or-no questions through queued modal dialogs and delivers the answer as an awaitable
 * bool. The other helpers fill in a request and pass it to showConfirmDialog, which hands the
 * queue a builder for the DialogFrame and its buttons. Buttons and back action close the modal
 * with true or false, and that value travels back through the queue to the waiting coroutine.
 * confirmExit additionally signals the navigator after a yes.
 */
#include "ui_kit/dialogs.h"

#include "core/ui_texts.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/dialog_frame.h"
#include "ui_kit/focus_button.h"
#include "ui_kit/modal_queue.h"

#include <QHash>
#include <QPointer>

namespace kvio {

QCoro::Task<bool> showConfirmDialog(QWidget* requester, ConfirmDialogRequest request) {
    const QString id = request.id;
    // The builder captures its own copy of the request, so it does not depend on the caller's
    // object when it is run.
    auto builder = [request](ModalClose close) -> QWidget* {
        const QString okKey = request.id + QStringLiteral("_ok");
        const QString cancelKey = request.id + QStringLiteral("_cancel");
        // A dangerous question gets a cancel button even without a label for it, using the
        // translated default.
        const bool hasCancel = request.cancelLabel.has_value() || request.danger;
        // Without a cancel button this is false whatever the request names, so the confirm button
        // takes the focus. A dangerous request that names no choice starts on cancel.
        const bool cancelFocused = hasCancel && request.focused.value_or(ConfirmChoice::cancel) == ConfirmChoice::cancel;
        QList<QWidget*> buttons;
        if (hasCancel) {
            buttons.append(new FocusButton({.focusKey = cancelKey,
                                            .label = request.cancelLabel.value_or(translate(u"common.cancel")),
                                            .action = [close] { return runNow([close] { popWithFalse(close); }); },
                                            .tone = KvTone::secondary,
                                            .rightKey = okKey,
                                            .autofocus = cancelFocused,
                                            .expand = true}));
        }
        FocusButtonConfig ok{.focusKey = okKey,
                             .label = request.confirmLabel,
                             .action = [close] { return runNow([close] { popWithTrue(close); }); },
                             .tone = request.danger ? KvTone::danger : KvTone::primary,
                             .autofocus = !cancelFocused,
                             .expand = true};
        // The left neighbour is set just when a cancel button exists, so the key does not point at
        // a missing widget.
        if (hasCancel) {
            ok.leftKey = cancelKey;
        }
        buttons.append(new FocusButton(std::move(ok)));
        return new DialogFrame({.title = request.title,
                                .message = request.message,
                                .extraText = request.extraText,
                                .buttons = buttons,
                                .backAction = [close] { popWithFalse(close); }});
    };
    const QVariant answer = co_await showQueuedModal(requester, builder, id, request.restoreFocusKey);
    // The type is checked before the value, so an empty result or one that is not a bool counts as
    // no.
    co_return answer.typeId() == QMetaType::Bool&& answer.toBool();
}

QString defaultConfirmId(const QString& title, const QString& message) {
    // The same title and message give the same id, so repeated questions share their dialog id and
    // button focus keys.
    return QStringLiteral("confirm:%1:%2").arg(qHash(title)).arg(qHash(message));
}

QCoro::Task<bool> confirmAction(QWidget* requester, ConfirmActionRequest request) {
    return showConfirmDialog(requester, {.confirmLabel = request.confirmLabel,
                                         .id = request.id.value_or(defaultConfirmId(request.title, request.message)),
                                         .title = request.title,
                                         .message = request.message,
                                         .restoreFocusKey = request.restoreFocusKey,
                                         .cancelLabel = request.cancelLabel,
                                         .danger = request.danger});
}

QCoro::Task<bool> showOkDialog(QWidget* requester, QString id, QString title, std::optional<QString> message) {
    return showConfirmDialog(requester, {.confirmLabel = translate(u"common.ok"),
                                         .id = std::move(id),
                                         .title = std::move(title),
                                         .message = std::move(message)});
}

QCoro::Task<bool> confirmExit(QWidget* requester) {
    QPointer<QWidget> self(requester);
    const bool leave = co_await showConfirmDialog(requester, {.confirmLabel = translate(u"exit.confirm"),
                                                              .id = QStringLiteral("exit"),
                                                              .title = translate(u"exit.title"),
                                                              .danger = true});
    if (leave) {
        // Looked up after the answer has arrived. With no navigator state the signal is skipped,
        // yet the caller still receives true.
        if (auto* navigator = appNavigatorKey().currentState()) {
            emit navigator->exitRequested();
        }
    }
    co_return leave;
}

} // namespace kvio
