#pragma once

#include "ui_kit/modal_queue.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>

namespace kvio {

class DialogFrame;
class LineSession;

// One label and value row of the account sheet.
struct AccountSheetRow {
    QString label;
    QString value;
    QColor color;
};

// The texts the account sheet shows for a line: none when it holds no
// account record.
std::optional<QList<AccountSheetRow>> accountSheetRows(const LineSession& session);

// The provider's account record of the active line, with a button that
// fetches it again. Lives as one dialog of the modal queue.
class AccountSheet : public QWidget {
    Q_OBJECT

public:
    AccountSheet(LineSession* session, ModalClose close, QWidget* parent = nullptr);

    QCoro::Task<> refreshAccountSheet();
    const std::optional<QString>& refreshError() const { return m_refreshError; }
    DialogFrame* frame() const { return m_frame; }

private:
    void rebuild();

    QPointer<LineSession> m_session;
    ModalClose m_close;
    std::optional<QString> m_refreshError;
    DialogFrame* m_frame = nullptr;
    QWidget* m_body = nullptr;
};

// Opens the sheet as the dialog "account_info"; the focus returns to the
// profile menu button when it closes.
QCoro::Task<> showAccountSheet(QWidget* requester, LineSession* session);

} // namespace kvio
