#pragma once

#include "core/async_state.h"
#include "core/clock.h"
#include "core/event_logger.h"
#include "core/key_value_store.h"
#include "update/update_checker.h"
#include "update/update_downloader.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace kvio {

class ServiceSession;

enum class ManualCheckResult {
    available,
    upToDate,
    unreachable,
    rejected,
    blocked,
    unverified,
    tooSoon,
    busy,
    noRelease,
    cannotCheck,
    notInBuild
};

struct ManualCheckReport {
    ManualCheckResult result = ManualCheckResult::unreachable;
    std::optional<UpdateDecision> decision;
    std::optional<QString> reason;
};

bool isProblemCheck(ManualCheckResult result);
bool isRetryableCheck(ManualCheckResult result);

struct ManualCheckOptions {
    // Count toward the one-minute throttle only a check that was answered.
    bool throttleOnlyAnswered = false;
    // A service without a release for this build answers noRelease.
    bool reportNoRelease = false;
    // Wait for a running check instead of answering busy.
    bool waitIfBusy = false;
};

// The process's one owner of self-update state: when checks run, what they
// found, the required decision across restarts and the snooze of an offer.
class UpdateManager : public QObject {
    Q_OBJECT

public:
    struct Hooks {
        // Waits until the device is registered (errors and time-outs are ignored).
        std::function<QCoro::Task<>()> waitForDevice;
        // Removes old update packages.
        std::function<void()> cleanup;
        // Diagnostics event of category "update".
        std::function<void(const QString& code, const EventData& data)> logEvent;
    };

    static constexpr qint64 kCheckIntervalSecs = 6 * 3600;
    static constexpr int kDefaultSnoozeHours = 24;
    static constexpr Millis kStartupCheckLimit{8000};
    static constexpr Millis kDeviceWaitLimit{45000};
    static constexpr qint64 kManualThrottleSecs = 60;

    static inline const QString kLastCheckKey = QStringLiteral("kvio_update_last_check_v1");
    static inline const QString kRequiredKey = QStringLiteral("kvio_update_required_v1");
    static inline const QString kSnoozeKey = QStringLiteral("kvio_update_snooze_v1");

    UpdateManager(std::unique_ptr<UpdateChecker> checker, Hooks hooks, QObject* parent = nullptr);
    ~UpdateManager() override;

    UpdateChecker& checker() const { return *m_checker; }
    Clock& clock() const { return m_checker->clock(); }

    QCoro::Task<> restoreRequiredGate();
    // Starts the start-up check once; later calls share it. Completes when it ended.
    QCoro::Task<> startStartupCheck();
    bool isStartupCheckRunning() const { return m_startup && !m_startup->isDone(); }
    // An offer to show, or none.
    QCoro::Task<std::optional<UpdateDecision>> runScheduledCheck(bool suppressed);
    QCoro::Task<ManualCheckReport> checkForUpdatesManually(ManualCheckOptions options = {});

    QCoro::Task<> recordCheckOutcome(UpdateCheckOutcome outcome);
    QCoro::Task<> clearRequiredDecision();
    QCoro::Task<bool> isDecisionSnoozed(UpdateDecision decision);
    QCoro::Task<> snoozeDecision(UpdateDecision decision);
    void logUpdateEvent(const QString& code, const EventData& data);

    // What the install controllers' downloaders are made with (the update
    // folder and the platform's client unless a test gives its own).
    const UpdateDownloaderOptions& downloaderOptions() const { return m_downloaderOptions; }
    void setDownloaderOptions(UpdateDownloaderOptions options) { m_downloaderOptions = std::move(options); }

    bool forceNextCheck() const { return m_forceNextCheck; }
    void setForceNextCheck(bool force) { m_forceNextCheck = force; }
    bool isCheckRunning() const { return m_running; }
    const std::optional<UpdateDecision>& requiredDecision() const { return m_required; }
    // Sets the required decision unless one is already there (the gate takes over).
    void raiseRequiredDecision(const UpdateDecision& decision);
    const std::optional<QString>& blockedReason() const { return m_blockedReason; }
    const std::optional<UpdateDecision>& pendingOffer() const { return m_pendingOffer; }

signals:
    void requiredDecisionChanged();
    void blockedReasonChanged();

private:
    QCoro::Task<> runStartupCheck();
    QCoro::Task<std::optional<QDateTime>> readDate(QString key) const;
    void markCheckRunning();
    void markCheckDone();
    void setRequired(std::optional<UpdateDecision> decision);
    void setBlockedReason(std::optional<QString> reason);

    std::unique_ptr<UpdateChecker> m_checker;
    Hooks m_hooks;
    KeyValueStore m_store;
    bool m_running = false;
    AsyncStatePtr<void> m_runningDone;
    bool m_forceNextCheck = false;
    std::optional<UpdateDecision> m_required;
    std::optional<QString> m_blockedReason;
    std::optional<UpdateDecision> m_pendingOffer;
    AsyncStatePtr<void> m_startup;
    std::optional<QDateTime> m_lastManualCheck;
    std::optional<ManualCheckReport> m_lastManualReport;
    UpdateDownloaderOptions m_downloaderOptions;
};

// The manager over a session: none without an API client. The first call
// makes the process's one manager; it belongs to that session, and asking
// for another session's gives none.
UpdateManager* updateManagerFor(ServiceSession& session);
// The session's manager when one was made, else none (never makes one).
UpdateManager* existingUpdateManager(const ServiceSession& session);
// The process's manager over the process's session.
UpdateManager* updateManager();

} // namespace kvio

KVIO_ENUM_NAMES(kvio::ManualCheckResult, available, upToDate, unreachable, rejected, blocked, unverified, tooSoon,
                busy, noRelease, cannotCheck, notInBuild)
