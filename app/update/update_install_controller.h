/*
 * Exposes the install of one decision as state that a dialog or gate can draw: a listener redraws
 * on changed() and reads phase, progress and message. startInstall() begins a run, cancel() ends
 * its download, and dispose() cancels and silences the object for good.
 */
#pragma once

#include "core/cancel_token.h"
#include "update/update_decision.h"
#include "update/update_downloader.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

namespace kvio {

class UpdateManager;

// idle is the start and also where a failure or a cancel ends, so a retry begins there. working
// covers the hand-over itself, handedOver its success.
enum class UpdatePhase { idle, downloading, working, handedOver };

// Applies one decision (download, check, hand-over) for the dialog or the
// gate, as observable state.
class UpdateInstallController : public QObject {
    Q_OBJECT

public:
    UpdateInstallController(UpdateManager* manager, UpdateDecision decision, QObject* parent = nullptr);
    ~UpdateInstallController() override;

    const UpdateDecision& decision() const { return m_decision; }
    UpdatePhase phase() const { return m_phase; }
    qint64 received() const { return m_received; }
    std::optional<qint64> total() const { return m_total; }
    const std::optional<QString>& message() const { return m_message; }
    bool messageIsError() const { return m_messageIsError; }
    bool failed() const { return m_failed; }
    bool isDownloading() const { return m_cancel.has_value(); }
    // None outside the download; then received/total within 0..1 (0 without a total).
    std::optional<double> progressFraction() const;

    void startInstall();
    void cancel();
    void dispose();
    bool isDisposed() const { return m_disposed; }

signals:
    void changed();

private:
    QCoro::Task<> runInstall();
    void notify();
    void fail(const QString& message);

    QPointer<UpdateManager> m_manager;
    UpdateDecision m_decision;
    UpdatePhase m_phase = UpdatePhase::idle;
    qint64 m_received = 0;
    // The decision's size at the start of a run, then what the download reports; none when
    // unknown.
    std::optional<qint64> m_total;
    std::optional<QString> m_message;
    bool m_messageIsError = false;
    bool m_failed = false;
    // Present only while a download runs.
    std::optional<CancelToken> m_cancel;
    bool m_disposed = false;
};

} // namespace kvio

// Repeats the enumerators above, so a new phase has to be added here too.
KVIO_ENUM_NAMES(kvio::UpdatePhase, idle, downloading, working, handedOver)
