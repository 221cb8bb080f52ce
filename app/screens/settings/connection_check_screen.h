#pragma once

#include "session/connection_checker.h"
#include "ui_kit/kit_painting.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

namespace kvio {

class CatalogRepository;
class FocusButton;
class LineSession;
class SettingsPageColumn;
class ServiceSession;

struct ConnectionCheckScreenArgs {
    // The session whose API client, domains and resolver the checks use,
    // read at each run; none: no client.
    ServiceSession* session = nullptr;
    // In place of the session's (an opener without a session, a test).
    std::optional<ConnectionCheckServices> services;
    LineSession* lineSession = nullptr;
    CatalogRepository* catalog = nullptr; // none: the pictures check is skipped
};

// The five check names in display and run order.
const QStringList& connectionCheckNames();

// What one row shows.
struct CheckRowView {
    KitIcon icon = KitIcon::none;
    QString title;
    std::optional<QString> code; // shown only for a result that is not ok
    QString status;
    QColor color;
};
CheckRowView describeCheckRow(const QString& name, const std::optional<ConnectionCheckResult>& result, bool running);
// The translation of "check.code." + code when the table has one, else the code.
QString checkCodeText(const QString& code);

// "Connection check": runs the checks as it opens and shows each result as
// it arrives; "check_run" runs them again.
class ConnectionCheckScreen : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* kRunKey = "check_run";

    explicit ConnectionCheckScreen(ConnectionCheckScreenArgs args, QWidget* parent = nullptr);
    ~ConnectionCheckScreen() override;

    ConnectionCheckPanelState* state() const { return m_state; }
    FocusButton* runButton() const { return m_button; }
    CheckRowView rowView(const QString& name) const;
    // Starts a run unless one is in progress; completes when it ends.
    QCoro::Task<> runConnectionChecks();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void placeColumn();

    ConnectionCheckScreenArgs m_args;
    QWidget* m_gap = nullptr;
    ConnectionCheckPanelState* m_state = nullptr;
    SettingsPageColumn* m_column = nullptr;
    QList<QWidget*> m_rows;
    FocusButton* m_button = nullptr;
};

QCoro::Task<> openConnectionCheck(QWidget* from, ConnectionCheckScreenArgs args);

} // namespace kvio
