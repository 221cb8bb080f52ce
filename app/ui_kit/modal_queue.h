#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>

namespace kvio {

// Closes the modal's own route with a value (an invalid QVariant for none).
using ModalClose = std::function<void(const QVariant& value)>;
// Builds the modal's content (as a rule a DialogFrame) for its close operation.
using ModalBuilder = std::function<QWidget*(ModalClose close)>;

// Shows builder's modal above the whole app once no other modal is on
// screen. A request whose id is on screen or waiting gets that request's
// result. After the modal the focus key (by default the key last focused
// when asked) is focused again. Completes with the close value, or with an
// invalid QVariant when closed without one, when the requester (a widget of
// the asking screen) went away or when the queue was emptied.
QCoro::Task<QVariant> showQueuedModal(QWidget* requester, ModalBuilder builder, QString id,
                                      std::optional<QString> restoreFocusKey = std::nullopt,
                                      std::optional<double> barrierOpacity = std::nullopt);

// Every waiting request ends with none; the modal on screen stays.
void dismissPendingChoiceSheets();

// What the queue holds (screens may ask; tests do).
std::optional<QString> currentModalId();
QStringList pendingModalIds();

// Shared close callbacks of the dialogs.
inline void popWithFalse(const ModalClose& close) {
    close(false);
}
inline void popWithTrue(const ModalClose& close) {
    close(true);
}
inline void dismissWithNull(const ModalClose& close) {
    close(QVariant());
}

} // namespace kvio
