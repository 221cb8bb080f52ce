#pragma once

#include "ui_kit/modal_queue.h"

#include <QList>
#include <QPair>
#include <QVariant>

#include <optional>

namespace kvio {

// A chosen value, told apart from a dismissal (the value may itself be null).
struct ChoiceSheetResult {
    QVariant value;
};

using ChoiceOptions = QList<QPair<QVariant, QString>>;

// The rows "<id>_<i>" of a one-choice sheet in a dialog card (640 wide
// unless asked otherwise); choosing one closes with its ChoiceSheetResult,
// back with none.
QWidget* buildChoiceSheetRows(const QString& title, const ChoiceOptions& options, const QVariant& selected,
                              const QString& id, const ModalClose& close, double width = 640);

// Asks for one value of options (pairs of value and label, in display
// order); none when the sheet was dismissed.
QCoro::Task<std::optional<QVariant>> showChoiceSheet(QWidget* requester, QString title, ChoiceOptions options,
                                                     QVariant selected, QString id,
                                                     std::optional<QString> restoreFocusKey = std::nullopt);

} // namespace kvio

Q_DECLARE_METATYPE(kvio::ChoiceSheetResult)
