/*
 * Asks for the parental PIN in a coroutine loop. Each pass shows a new keypad through the modal
 * queue, waits for its answer and hands an entered PIN to the store. A wrong or throttled answer
 * becomes the error text of the next dialog. A cancel, or a caller that is no longer mounted, ends
 * the loop with false.
 */
#include "ui_kit/pin_flows.h"

#include "core/parental_store.h"
#include "core/ui_texts.h"
#include "ui_kit/pin_keypad.h"
#include "ui_kit/route_view.h"

#include <QPointer>

namespace kvio {

QString formatPinWait(std::chrono::milliseconds wait) {
    const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
    const qint64 minutes = seconds / 60;
    if (minutes < 1) {
        // A wait of 400 ms counts as 0 whole seconds and is raised to 1, so the text never reads
        // "0 s".
        return QString::number(std::clamp<qint64>(seconds, 1, 59)) + QStringLiteral(" s");
    }
    // 125 s gives 2 min and a remainder of 5, padded to two digits: "2 min 05 s".
    return QStringLiteral("%1 min %2 s").arg(minutes).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QWidget* buildPinPadDialog(const QString& title, const std::optional<QString>& message,
                           const std::optional<QString>& error, const ModalClose& close) {
    return new PinKeypad(
        {.title = title, .message = message, .error = error, .onDone = [close](std::optional<QString> pin) {
             close(pin ? QVariant(*pin) : QVariant());
         }});
}

namespace {
QString waitText(std::chrono::milliseconds wait) {
    return translate(u"pin.wait", {{QStringLiteral("time"), formatPinWait(wait)}});
}
} // namespace

QCoro::Task<bool> requestParentalPin(QWidget* context, std::optional<QString> message) {
    auto& store = ParentalStore::instance();
    if (!store.hasPin() || store.isUnlockGraceActive()) {
        co_return true;
    }
    // The caller may be destroyed while a co_await is suspended; the pointer then turns null and
    // the loop ends.
    QPointer<QWidget> caller(context);
    std::optional<QString> error;
    while (isMountedWidget(caller)) {
        const auto wait = store.remainingPinWait();
        if (wait.count() > 0) {
            error = waitText(wait);
        }
        const QString title = translate(u"pin.enter");
        auto builder = [title, message, error](ModalClose close) {
            return buildPinPadDialog(title, message, error, close);
        };
        const QVariant entered = co_await showQueuedModal(caller.data(), builder, QStringLiteral("pin_pad"));
        // An entered PIN arrives as a QString; a cancel gives an invalid QVariant.
        if (entered.typeId() != QMetaType::QString) {
            co_return false;
        }
        const PinCheck check = co_await store.verifyParentalPin(entered.toString());
        switch (check) {
        case PinCheck::ok:
        case PinCheck::notSet:
            co_return true;
        case PinCheck::wrong:
            error = translate(u"pin.wrong");
            break;
        case PinCheck::throttled:
            error = waitText(store.remainingPinWait());
            break;
        }
    }
    co_return false;
}

} // namespace kvio
