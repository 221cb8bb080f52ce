/*
 * Takes the session through its start-up steps one after another and keeps retrying the identity
 * and the configuration afterwards. runStartupSteps wraps most steps in runStartupStep, which
 * records a failure as an event and lets the next step run, so one broken step does not stop the
 * start. The async states and flags set between steps tell others how far the start has come, and
 * they also gate onIdentityChanged and scheduleConfigRetry. The runner can be destroyed at a
 * suspension point, hence the QPointer check after the awaits.
 */
#include "session/startup_step_runner.h"

#include "core/debug_log.h"
#include "core/detached.h"
#include "core/settings_store.h"
#include "core/storage_errors.h"
#include "core/with_timeout.h"
#include "identity/device_identity_manager.h"
#include "identity/session_error.h"
#include "net/dns_settings.h"
#include "service/diagnostics_queue.h"
#include "service/service_settings_api.h"
#include "service/signed_config.h"
#include "session/hub_refresher.h"
#include "session/inbox_loop.h"
#include "session/step_timeout.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

namespace kvio {

namespace {

QJsonValue toQJson(const std::optional<OrderedJson>& value) {
    if (!value) {
        return QJsonValue(QJsonValue::Null);
    }
    // QJsonDocument parses a document whose root is an array or object, so a bare value is wrapped
    // first: 5 becomes [5], and the first element gives 5 back. An empty array after parsing means
    // the text was not readable, and null is returned.
    const OrderedJson wrapped = OrderedJson::array({*value});
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(wrapped.dump()));
    return document.array().isEmpty() ? QJsonValue(QJsonValue::Null) : document.array().first();
}

// Turns a failure into the short code stored with the step_failed event. A StepTimeout is neither
// of the named types, so it is recorded as "error".
QString stepErrorCode(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const KeyValueStoreTimeout&) {
        return QStringLiteral("storage_timeout");
    } catch (const SessionError& e) {
        return e.code();
    } catch (...) {
        return QStringLiteral("error");
    }
}

} // namespace

StartupStepRunner::StartupStepRunner(Parts parts, Hooks hooks, QObject* parent)
    : QObject(parent), m_parts(parts), m_hooks(std::move(hooks)), m_clock(parts.clock) {}

StartupStepRunner::~StartupStepRunner() = default;

QCoro::Task<> StartupStepRunner::runStartupStep(QString name, std::function<QCoro::Task<>()> action,
                                                std::function<void(std::exception_ptr)> onError) {
    QPointer self(this);
    // settle turns a throw into outcome.error, so the failure does not leave this coroutine. The
    // action is a by-value parameter and lives in the coroutine frame until the step ends, which
    // keeps its captures valid across suspensions.
    const Settled<void> outcome = co_await settle<void>(action);
    if (!self || !outcome.error) {
        co_return;
    }
    // The step's own handler runs before the event is recorded.
    if (onError) {
        onError(outcome.error);
    }
    m_hooks.recordEvent(QStringLiteral("step_failed"),
                        {{QStringLiteral("step"), name}, {QStringLiteral("error"), stepErrorCode(outcome.error)}});
}

QCoro::Task<> StartupStepRunner::runStartupSteps() {
    QPointer self(this);
    co_await runStartupStep(QStringLiteral("restore_config"), [this] { return restoreTrustedConfig(); });
    if (!self) {
        co_return;
    }
    // Completes after a failed restore too: it says that the step is over, not that a
    // configuration was found.
    m_restoreConfigDone->setValue();
    co_await runStartupStep(QStringLiteral("client_dns"),
                            [this] { return applyClientDns(m_parts.signedConfig->configClientDns()); });
    if (!self) {
        co_return;
    }
    // Done before the identity step, so that requests from there on can use the configured
    // domains. An empty list leaves the client's current ones in place.
    const QStringList domains = m_parts.signedConfig->configApiDomains();
    if (!domains.isEmpty()) {
        m_parts.apiClient->setApiDomains(domains);
    }
    co_await runStartupStep(QStringLiteral("identity"), [this]() -> QCoro::Task<> { co_await refreshIdentity(); });
    if (!self) {
        co_return;
    }
    if (m_parts.identityManager) {
        co_await runStartupStep(QStringLiteral("identity_reclaim"), [this] {
            // The reclaim may hold up the start for at most 10 seconds; past that the step fails
            // with StepTimeout and the start goes on.
            return withTimeout<void>(
                m_parts.identityManager->startIdentityReclaim(), kReclaimStepLimit,
                [] { return std::make_exception_ptr(StepTimeout()); }, *m_clock);
        });
        if (!self) {
            co_return;
        }
    }
    // Until this is set, onIdentityChanged does not start a reclaim, so a credentials change
    // during the steps above cannot launch one beside the step's own.
    m_identityStepsDone = true;
    m_identityDone->setValue();

    co_await runStartupStep(QStringLiteral("config"), [this]() -> QCoro::Task<> { co_await fetchConfigOnce(); });
    if (!self) {
        co_return;
    }
    // Set once the first fetch has ended, whether or not it worked. scheduleConfigRetry returns
    // early before that, which keeps retries out of the start-up sequence.
    m_configStepPassed = true;
    m_parts.settings->setApiClient(m_parts.settingsApi);
    // Started without waiting, so a slow settings pull does not delay the playlists.
    startQuietly(m_parts.settings->pullSettings());
    if (m_hooks.refreshAppContent) {
        try {
            m_hooks.refreshAppContent();
        } catch (...) {
            // The content shown stays the one stored; the next start refreshes it.
            logDroppedFailure(QStringLiteral("App content not refreshed"));
        }
    }

    // runPlaylistSync publishes only a result it gets back, so a throw needs the extra handler to
    // be published as a failed result.
    co_await runStartupStep(
        QStringLiteral("playlist_sync"), [this]() -> QCoro::Task<> { co_await m_hooks.runPlaylistSync(); },
        [this](std::exception_ptr error) { m_hooks.publishSyncFailure(error); });
    if (!self) {
        co_return;
    }
    co_await runStartupStep(QStringLiteral("diagnostics"),
                            [this]() -> QCoro::Task<> { co_await m_parts.diagnostics->uploadDiagnostics(); });
    if (!self) {
        co_return;
    }
    co_await m_parts.hub->refreshHub(true);
    if (!self) {
        co_return;
    }
    co_await m_parts.inbox->runInboxPollCycle();
    if (!self) {
        co_return;
    }
    if (m_parts.inbox->hasInboxMade()) {
        m_parts.inbox->ensureLifecycleListener();
    }
    m_startupFinished->setValue();
}

QCoro::Task<> StartupStepRunner::restoreTrustedConfig() {
    if (!m_parts.signedConfig) {
        co_return;
    }
    QPointer self(this);
    const std::optional<QString> stored = co_await m_parts.secureStore->secureRead(SignedConfig::kStorageKey);
    if (self && stored) {
        m_parts.signedConfig->restoreTrustedConfig(*stored);
    }
}

QCoro::Task<> StartupStepRunner::applyClientDns(std::optional<OrderedJson> section) {
    // A missing section is passed on as JSON null instead of skipping the call.
    co_await m_parts.dns->applyServerDnsPolicy(toQJson(section));
}

// ---- identity

QCoro::Task<std::optional<DeviceIdentity>> StartupStepRunner::refreshIdentity() {
    if (!m_parts.credentials) {
        co_return std::nullopt;
    }
    QPointer self(this);
    std::optional<QString> sessionCode;
    try {
        co_await m_parts.credentials->ensureDeviceRegistered();
    } catch (const SessionError& e) {
        // Only the code is kept here, because co_await is not allowed inside a catch block. Other
        // exception types pass through to the caller.
        sessionCode = e.code();
    }
    if (!self) {
        co_return std::nullopt;
    }
    if (sessionCode) {
        // Just this code arms a retry; with other session errors the identity published last is
        // returned and nothing new is published.
        if (*sessionCode == QStringLiteral("identity_unreadable")) {
            scheduleIdentityRetry();
        }
        co_return m_hooks.knownIdentity();
    }
    // Registration worked, so the next series of retries starts again from the shortest delay.
    m_identityRetryCount = 0;
    std::optional<DeviceIdentity> identity = co_await m_parts.credentials->readDeviceIdentity();
    // The profile is fetched only when the stored identity lacks its virtualMac, which saves a
    // request otherwise.
    if (self && identity && !identity->virtualMac) {
        identity = co_await m_parts.credentials->fetchDeviceProfile();
    }
    if (!self) {
        co_return identity;
    }
    m_hooks.publishIdentity(identity);
    co_return identity;
}

void StartupStepRunner::scheduleIdentityRetry() {
    if (m_identityRetryTimer) {
        return;
    }
    // The delay doubles from 5 seconds: count 0 gives 5 s, count 3 gives 40 s, and count 6 gives
    // 320 s, cut to 300 s. The clamp keeps the shift bounded while the counter itself goes on
    // growing.
    const int n = std::clamp(m_identityRetryCount, 0, 6);
    const Millis delay = std::min(Millis(5000LL << n), Millis(300000));
    ++m_identityRetryCount;
    m_identityRetryTimer = m_clock->after(delay, [this] {
        // Cleared before the refresh, since a timer still held would make scheduleIdentityRetry
        // return without arming the next one.
        m_identityRetryTimer.reset();
        startQuietly(refreshIdentity());
    });
}

QCoro::Task<> StartupStepRunner::publishIdentityState() {
    if (!m_parts.credentials) {
        co_return;
    }
    QPointer self(this);
    std::optional<DeviceIdentity> identity = co_await m_parts.credentials->readDeviceIdentity();
    if (self && identity && !identity->virtualMac) {
        identity = co_await m_parts.credentials->fetchDeviceProfile();
    }
    // Unlike refreshIdentity, this neither registers the device nor publishes an empty identity,
    // so a missing record leaves the published one standing.
    if (self && identity) {
        m_hooks.publishIdentity(identity);
    }
}

void StartupStepRunner::onIdentityChanged() {
    startQuietly(publishIdentityState());
    scheduleConfigRetry();
    if (m_identityStepsDone && m_parts.identityManager) {
        startQuietly(m_parts.identityManager->startIdentityReclaim());
    }
}

// ---- configuration

QCoro::Task<bool> StartupStepRunner::fetchConfigOnce() {
    if (!m_parts.signedConfig) {
        co_return false;
    }
    ConfigFetchHooks hooks;
    // The hooks may be called after the runner is gone, so they hold a QPointer instead of this.
    QPointer self(this);
    hooks.applyClientDns = [self](std::optional<OrderedJson> section) -> QCoro::Task<> {
        if (self) {
            co_await self->applyClientDns(std::move(section));
        }
    };
    hooks.fetched = [self] {
        if (self) {
            // A successful fetch ends the retries for good, as scheduleConfigRetry checks this
            // flag.
            self->m_configFetchedOk = true;
            self->m_configFetched->setValue();
        }
    };
    hooks.secureStore = m_parts.secureStore;
    // Copied to locals so that the fetch lambda does not reach through this.
    ServiceApiClient* client = m_parts.apiClient;
    SignedConfig* holder = m_parts.signedConfig;
    co_return co_await m_configFetch.join([client, holder, hooks] { return fetchSignedConfig(client, holder, hooks); });
}

void StartupStepRunner::scheduleConfigRetry() {
    if (!m_configStepPassed || m_configFetchedOk || m_configRetryCount >= kConfigRetries || m_configFetch.isRunning()) {
        return;
    }
    const qint64 now = m_clock->elapsedMs();
    // The start-up fetch does not set m_lastConfigAttempt, so the first retry runs at once. After
    // it the count is 1 and the interval 10 s: a call 4 s later gets 10000 - 4000 = 6000 ms to
    // wait.
    const qint64 wait = m_lastConfigAttempt ? (5000LL << m_configRetryCount) - (now - *m_lastConfigAttempt) : 0;
    if (wait <= 0) {
        ++m_configRetryCount;
        m_lastConfigAttempt = now;
        startQuietly(fetchConfigOnce());
        return;
    }
    // A timer already armed is kept, so repeated calls do not push the retry back.
    if (!m_configRetryTimer) {
        m_configRetryTimer = m_clock->after(Millis(wait), [this] {
            // Cleared first so that the call below can arm a new timer. It checks every condition
            // again, since a fetch may have succeeded or started meanwhile.
            m_configRetryTimer.reset();
            scheduleConfigRetry();
        });
    }
}

} // namespace kvio

#include "moc_startup_step_runner.cpp"
