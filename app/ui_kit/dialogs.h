#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

#include <optional>

namespace kvio {

// The button of a confirm dialog that holds the focus when it opens.
enum class ConfirmChoice { cancel, confirm };

struct ConfirmDialogRequest {
    QString confirmLabel;
    QString id;
    QString title;
    std::optional<QString> message;
    std::optional<QString> restoreFocusKey;
    std::optional<QString> cancelLabel;
    bool danger = false;
    std::optional<QString> extraText;
    // None: cancel when there is a cancel button, else confirm. Named where
    // the cancel label is the choice that costs the user something.
    std::optional<ConfirmChoice> focused;
};

// A queued confirmation: true only when the confirm button ("<id>_ok") was
// chosen. A cancel button ("<id>_cancel") stands first when a cancel label
// is given or the question is dangerous, and then holds the focus unless the
// request names the confirm button.
QCoro::Task<bool> showConfirmDialog(QWidget* requester, ConfirmDialogRequest request);

struct ConfirmActionRequest {
    QString message;
    QString title;
    QString confirmLabel = QStringLiteral("OK");
    std::optional<QString> restoreFocusKey;
    bool danger = false;
    std::optional<QString> cancelLabel;
    std::optional<QString> id; // none: from the title and the message
};
QCoro::Task<bool> confirmAction(QWidget* requester, ConfirmActionRequest request);
QString defaultConfirmId(const QString& title, const QString& message);

// One OK button; back answers false.
QCoro::Task<bool> showOkDialog(QWidget* requester, QString id, QString title,
                               std::optional<QString> message = std::nullopt);

// Asks before leaving; on yes the navigator is asked to let the app exit.
QCoro::Task<bool> confirmExit(QWidget* requester);

} // namespace kvio
