#pragma once

#include "session/support_report_client.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <optional>

namespace kvio {

class CatalogRepository;
class PlaylistStore;
class SettingsPageColumn;
class ServiceSession;
class TvFormField;

struct ReportFormArgs {
    // The session whose report client, playlist store and last sync the form
    // uses; none: reports are unavailable.
    ServiceSession* session = nullptr;
    CatalogRepository* catalog = nullptr;
    // In place of the session's (a test).
    SupportReportClient* reports = nullptr;
    PlaylistStore* playlistStore = nullptr;
};

// The ten categories as (key, label key), "billing" last.
const QList<QPair<QString, QString>>& reportCategories();

// The form's state: what the user chose and typed, the status line, and the
// report's idempotency key (renewed only after the service refused it).
class ReportFormState : public QObject {
    Q_OBJECT

public:
    explicit ReportFormState(ReportFormArgs args, QObject* parent = nullptr);
    ~ReportFormState() override;

    QString description;
    QString category = QStringLiteral("playback");
    bool attachDiagnostics = false;
    std::optional<QString> status;
    bool statusIsError = false;
    std::optional<QString> reference;
    QString requestId;

    bool isSent() const { return reference.has_value(); }
    // Validates, sends and shows the outcome.
    QCoro::Task<> submitSupportReport();
    void showReportOutcome(const SupportReportResult& result);
    void close();

signals:
    void changed();

private:
    PlaylistStore* playlistStore() const;
    SupportReportClient* reportClient() const;
    QCoro::Task<std::optional<QString>> activePlaylistId() const;

    ReportFormArgs m_args;
    bool m_closed = false;
};

// "Report a problem": category, description, consent to diagnostics, send.
class ReportFormScreen : public QWidget {
    Q_OBJECT

public:
    explicit ReportFormScreen(ReportFormArgs args, QWidget* parent = nullptr);
    ~ReportFormScreen() override;
    ReportFormState* state() const { return m_state; }
    TvFormField* descriptionField() const { return m_field; }
    QCoro::Task<> chooseReportCategory();

private:
    void rebuild();

    ReportFormState* m_state = nullptr;
    SettingsPageColumn* m_column = nullptr;
    TvFormField* m_field = nullptr;
};

// The chooser's content: ten radio rows "rc_0".."rc_9"; close gets a key.
QWidget* buildReportCategoryDialog(const QString& currentCategory, std::function<void(const QVariant&)> close);

QCoro::Task<> openReportForm(QWidget* from, ReportFormArgs args);

} // namespace kvio
