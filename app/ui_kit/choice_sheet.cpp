/*
 * Builds a modal sheet of radio rows, one per option, and lets a coroutine wait for the pick. A
 * chosen row closes the modal with its value wrapped in ChoiceSheetResult, while the back action
 * closes through dismissWithNull; the waiting side tells the two apart by the type of the result.
 */
#include "ui_kit/choice_sheet.h"

#include "ui_kit/dialog_frame.h"
#include "ui_kit/sheet_row.h"

namespace kvio {

QWidget* buildChoiceSheetRows(const QString& title, const ChoiceOptions& options, const QVariant& selected,
                              const QString& id, const ModalClose& close, double width) {
    // Stays -1 when no option equals selected: no radio is marked then and the first row gets the
    // autofocus. Of equal values the first match wins, so at most one row is marked.
    int selectedIndex = -1;
    for (int i = 0; i < options.size(); ++i) {
        if (options[i].first == selected) {
            selectedIndex = i;
            break;
        }
    }
    const int n = int(options.size());
    auto key = [&id](int i) { return id + QStringLiteral("_") + QString::number(i); };
    auto* column = new SheetRowColumn();
    for (int i = 0; i < n; ++i) {
        const QVariant value = options[i].first;
        // At the ends and sideways the row names its own key: with three rows, the down key of row
        // 2 is row 2 again.
        column->addRow(new SheetRow({.key = key(i),
                                     .label = options[i].second,
                                     .kind = KvSheetRowKind::radio,
                                     .selected = i == selectedIndex,
                                     .action = [close, value] { close(QVariant::fromValue(ChoiceSheetResult{value})); },
                                     .up = key(i > 0 ? i - 1 : 0),
                                     .down = key(i < n - 1 ? i + 1 : i),
                                     .left = key(i),
                                     .right = key(i),
                                     .autofocus = selectedIndex >= 0 ? i == selectedIndex : i == 0}));
    }
    return new DialogFrame(
        {.title = title, .content = column, .backAction = [close] { dismissWithNull(close); }, .width = width});
}

QCoro::Task<std::optional<QVariant>> showChoiceSheet(QWidget* requester, QString title, ChoiceOptions options,
                                                     QVariant selected, QString id,
                                                     std::optional<QString> restoreFocusKey) {
    auto builder = [title, options, selected, id](ModalClose close) {
        return buildChoiceSheetRows(title, options, selected, id, close);
    };
    const QVariant result = co_await showQueuedModal(requester, builder, id, restoreFocusKey);
    // The type must match exactly, because a ChoiceSheetResult holding a null value is still a
    // choice.
    if (!result.canConvert<ChoiceSheetResult>() || result.typeId() != qMetaTypeId<ChoiceSheetResult>()) {
        co_return std::nullopt;
    }
    co_return result.value<ChoiceSheetResult>().value;
}

} // namespace kvio
