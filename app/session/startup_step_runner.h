#pragma once

#include "core/async_state.h"
#include "core/clock.h"
#include "core/event_logger.h"
#include "core/shared_task.h"
#include "identity/device_credentials.h"
#include "lines/playlist_sync.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace kvio {

class DeviceIdentityManager;
class DiagnosticsQueue;
class DnsSettings;
class HubRefresher;
class InboxLoop;
class SecureStore;
class ServiceSettingsApi;
class SettingsStore;
class SignedConfig;

// The session's start-up steps in their order (stored configuration, the
// service's DNS, identity, reclaim, configuration, settings and content,
// playlists, diagnostics, then the first hub and inbox rounds), each failure
// recorded and passed over, and the retries of the identity and the
// configuration after them.
class StartupStepRunner : public QObject {
    Q_OBJECT

public:
    // The session's objects the steps run over; those of the service are none in a store-only session.
    struct Parts {
        Clock* clock = nullptr;
        SecureStore* secureStore = nullptr;
        DnsSettings* dns = nullptr;
        SettingsStore* settings = nullptr;
        SignedConfig* signedConfig = nullptr;
        ServiceApiClient* apiClient = nullptr;
        DeviceCredentials* credentials = nullptr;
        DeviceIdentityManager* identityManager = nullptr;
        ServiceSettingsApi* settingsApi = nullptr;
        DiagnosticsQueue* diagnostics = nullptr;
        HubRefresher* hub = nullptr;
        InboxLoop* inbox = nullptr;
    };
    // What the steps hand back to the session.
    struct Hooks {
        std::function<void(const QString& code, const EventData& data)> recordEvent;
        std::function<void()> refreshAppContent;
        // The identity published last.
        std::function<std::optional<DeviceIdentity>()> knownIdentity;
        std::function<void(const std::optional<DeviceIdentity>&)> publishIdentity;
        std::function<QCoro::Task<PlaylistSyncResult>()> runPlaylistSync;
        std::function<void(std::exception_ptr)> publishSyncFailure;
    };

    StartupStepRunner(Parts parts, Hooks hooks, QObject* parent = nullptr);
    ~StartupStepRunner() override;

    QCoro::Task<> runStartupSteps();
    QCoro::Task<> runStartupStep(QString name, std::function<QCoro::Task<>()> action,
                                 std::function<void(std::exception_ptr)> onError = {});
    QCoro::Task<std::optional<DeviceIdentity>> refreshIdentity();
    QCoro::Task<> publishIdentityState();
    QCoro::Task<bool> fetchConfigOnce();
    void scheduleConfigRetry();
    void scheduleIdentityRetry();
    // The credentials changed: the identity is published again, the configuration and the reclaim retried.
    void onIdentityChanged();
    QCoro::Task<> applyClientDns(std::optional<OrderedJson> section);

    AsyncStatePtr<void> restoreConfigDone() const { return m_restoreConfigDone; }
    AsyncStatePtr<void> identityDone() const { return m_identityDone; }
    AsyncStatePtr<void> configFetched() const { return m_configFetched; }
    // Completes when the steps, the first hub refresh and the first inbox cycle ended.
    AsyncStatePtr<void> startupFinished() const { return m_startupFinished; }

    bool identityStepsDone() const { return m_identityStepsDone; }
    bool configStepPassed() const { return m_configStepPassed; }
    bool configFetchedOk() const { return m_configFetchedOk; }
    int configRetryCount() const { return m_configRetryCount; }
    int identityRetryCount() const { return m_identityRetryCount; }

    static inline constexpr Millis kReclaimStepLimit{10000};
    static inline constexpr int kConfigRetries = 6;

private:
    QCoro::Task<> restoreTrustedConfig();

    Parts m_parts;
    Hooks m_hooks;
    Clock* m_clock;

    AsyncStatePtr<void> m_restoreConfigDone = makeAsyncState<void>();
    AsyncStatePtr<void> m_identityDone = makeAsyncState<void>();
    AsyncStatePtr<void> m_configFetched = makeAsyncState<void>();
    AsyncStatePtr<void> m_startupFinished = makeAsyncState<void>();

    bool m_identityStepsDone = false;
    bool m_configStepPassed = false;
    bool m_configFetchedOk = false;
    SharedTask<bool> m_configFetch;
    int m_configRetryCount = 0;
    std::optional<qint64> m_lastConfigAttempt;
    std::unique_ptr<ClockTimer> m_configRetryTimer;
    int m_identityRetryCount = 0;
    std::unique_ptr<ClockTimer> m_identityRetryTimer;
};

} // namespace kvio
