#pragma once

#include "ui_kit/modal_queue.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <optional>

namespace kvio {

// "42 s" under a minute (1..59, never rounded up), else "3 min 07 s".
QString formatPinWait(std::chrono::milliseconds wait);

// The keypad dialog for the modal queue: closes with the four digits as a
// QString, or with none when cancelled.
QWidget* buildPinPadDialog(const QString& title, const std::optional<QString>& message,
                           const std::optional<QString>& error, const ModalClose& close);

// Asks for the parental PIN until it is right (true), the user cancels or
// the context's screen closes (false). True at once when no PIN is set or
// while the unlock grace lasts.
QCoro::Task<bool> requestParentalPin(QWidget* context, std::optional<QString> message = std::nullopt);

} // namespace kvio
