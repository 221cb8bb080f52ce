/*
 * Decides when to ask for an update and keeps what the answers lead to: a required decision, a
 * blocked reason, a pending offer and a snooze. Startup, scheduled and manual checks share
 * m_running so that their requests do not overlap, and they pass the outcome to
 * recordCheckOutcome, which raises or clears the required update and stores its signed answer.
 * restoreRequiredGate verifies that stored answer again later. An optional update found at startup
 * waits in m_pendingOffer until a scheduled check takes it. The coroutines test a guarded pointer
 * after waits, since the manager may be destroyed meanwhile.
 */
#include "update/update_manager.h"

#include "core/detached.h"
#include "core/with_timeout.h"
#include "identity/device_credentials.h"
#include "identity/device_facts.h"
#include "service/diagnostics_queue.h"
#include "service/service_api_client.h"
#include "service/signed_config.h"
#include "session/service_session.h"
#include "update/installer_bridge.h"
#include "update/update_downloader.h"

#include <QPointer>

namespace kvio {

namespace {

constexpr Millis kDeviceIdentityWait{30000};

// Written in local time without an offset, which parseDate reads back as local time. A change of
// the system's time zone therefore shifts what a stored text means.
QString dateText(const QDateTime& when) {
    return when.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

// Tries the form with milliseconds first, then plain ISO. Missing or unreadable text gives none,
// which the callers treat as no date at all.
std::optional<QDateTime> parseDate(const std::optional<QString>& text) {
    if (!text) {
        return std::nullopt;
    }
    QDateTime parsed = QDateTime::fromString(text->trimmed(), Qt::ISODateWithMs);
    if (!parsed.isValid()) {
        parsed = QDateTime::fromString(text->trimmed(), Qt::ISODate);
    }
    return parsed.isValid() ? std::optional(parsed) : std::nullopt;
}

EventData resultData(const UpdateCheckOutcome& outcome) {
    EventData data{{QStringLiteral("result"), enumName(outcome.result)}};
    if (outcome.reason) {
        data.append({QStringLiteral("reason"), *outcome.reason});
    }
    return data;
}

// Reads the raw payload instead of the decision, because the answer is also needed for a blocked
// outcome. A missing payload, or a "decision" that is not text, counts as not required.
bool payloadIsRequired(const UpdateCheckOutcome& outcome) {
    if (!outcome.payload || !outcome.payload->is_object()) {
        return false;
    }
    const auto it = outcome.payload->find("decision");
    return it != outcome.payload->end() && it->is_string() && it->get<std::string>() == "required";
}

class StartupTimeout : public std::runtime_error {
public:
    StartupTimeout() : std::runtime_error("StartupTimeout") {}
};

} // namespace

// Results not listed, such as available, busy or tooSoon, count as no problem; a new result falls
// there too until it is added.
bool isProblemCheck(ManualCheckResult result) {
    switch (result) {
    case ManualCheckResult::unreachable:
    case ManualCheckResult::rejected:
    case ManualCheckResult::blocked:
    case ManualCheckResult::unverified:
    case ManualCheckResult::noRelease:
    case ManualCheckResult::cannotCheck:
    case ManualCheckResult::notInBuild:
        return true;
    default:
        return false;
    }
}

// Narrower than isProblemCheck: blocked or noRelease is a problem, but asking again is not offered
// for it.
bool isRetryableCheck(ManualCheckResult result) {
    return result == ManualCheckResult::unreachable || result == ManualCheckResult::rejected ||
           result == ManualCheckResult::unverified;
}

UpdateManager::UpdateManager(std::unique_ptr<UpdateChecker> checker, Hooks hooks, QObject* parent)
    : QObject(parent), m_checker(std::move(checker)), m_hooks(std::move(hooks)) {}

UpdateManager::~UpdateManager() {
    // Releases callers that wait for the running check, which would otherwise never resume.
    if (m_runningDone) {
        m_runningDone->setValue();
    }
}

void UpdateManager::logUpdateEvent(const QString& code, const EventData& data) {
    if (!m_hooks.logEvent) {
        return;
    }
    try {
        m_hooks.logEvent(code, data);
    } catch (...) {
        // Diagnostics never fail a step.
    }
}

void UpdateManager::markCheckRunning() {
    m_running = true;
    // Each run gets a fresh state, so a waiter is released by the end of the run it saw and not by
    // an earlier one.
    m_runningDone = makeAsyncState<void>();
}

// The flag and the member are cleared before the state is completed, so a waiter resumed from
// within setValue finds the manager free and can start its own check.
void UpdateManager::markCheckDone() {
    m_running = false;
    if (auto done = std::exchange(m_runningDone, nullptr)) {
        done->setValue();
    }
}

void UpdateManager::setRequired(std::optional<UpdateDecision> decision) {
    if (decision == m_required) {
        return;
    }
    // Stored before the signal, because listeners read the new value back from the manager. The
    // equality test above keeps a repeated answer from signalling again.
    m_required = std::move(decision);
    emit requiredDecisionChanged();
}

void UpdateManager::setBlockedReason(std::optional<QString> reason) {
    if (reason == m_blockedReason) {
        return;
    }
    m_blockedReason = std::move(reason);
    emit blockedReasonChanged();
}

// Raises a decision in memory only, without storing it, and never replaces one that is already
// required.
void UpdateManager::raiseRequiredDecision(const UpdateDecision& decision) {
    if (!m_required && decision.isRequired()) {
        setRequired(decision);
    }
}

// A storage error is treated like a missing date, so the scheduled check counts as due.
QCoro::Task<std::optional<QDateTime>> UpdateManager::readDate(QString key) const {
    try {
        co_return parseDate(co_await m_store.readStoredString(key));
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<> UpdateManager::clearRequiredDecision() {
    QPointer self(this);
    // Memory first, so the gate falls at once even when the removal from storage fails.
    setRequired(std::nullopt);
    try {
        co_await m_store.removeStoredValue(kRequiredKey);
    } catch (...) {
        // The record stays on disk and the next start restores the gate from it,
        // which errs on the side of keeping a required update.
        logDroppedFailure(QStringLiteral("Clearing the stored required update failed"));
    }
}

// An unreachable outcome changes nothing, not even the time of the last check, so it does not hold
// back the next scheduled one. Rejected and unverified outcomes set that time but leave the
// required update and the blocked reason as they were: no usable answer is no ground for lowering
// a gate. Storage errors pass to the caller.
QCoro::Task<> UpdateManager::recordCheckOutcome(UpdateCheckOutcome outcome) {
    QPointer self(this);
    if (outcome.result == CheckResult::unreachable) {
        co_return;
    }
    co_await m_store.writeStoredString(kLastCheckKey, dateText(clock().now()));
    if (!self) {
        co_return;
    }
    const bool available = outcome.result == CheckResult::available;
    if (available && outcome.decision.isRequired()) {
        setBlockedReason(std::nullopt);
        // Raised before the record is written, so a failing write cannot hold the gate back. The
        // record keeps the payload together with its signature, because a restore verifies them
        // again instead of relying on a stored verdict.
        setRequired(outcome.decision);
        OrderedJson record = OrderedJson::object();
        record["payload"] = outcome.payload.value_or(OrderedJson::object());
        record["signature"] = outcome.signature.value_or(QString()).toStdString();
        // The signed destination's host; a restore trusts only that one in addition.
        if (outcome.decision.destination && !outcome.decision.destination->host().isEmpty()) {
            record["host"] = outcome.decision.destination->host().toLower().toStdString();
        } else {
            record["host"] = nullptr;
        }
        co_await m_store.writeStoredString(kRequiredKey, QString::fromStdString(record.dump()));
        co_return;
    }
    if (available || outcome.result == CheckResult::upToDate || outcome.result == CheckResult::blocked) {
        const bool requiredBefore = payloadIsRequired(outcome);
        const bool blocked = outcome.result == CheckResult::blocked;
        if (blocked) {
            logUpdateEvent(QStringLiteral("release_refused"),
                           {{QStringLiteral("reason"), outcome.reason.value_or(QStringLiteral("unknown"))},
                            {QStringLiteral("required"), requiredBefore}});
        }
        // A blocked release that was required keeps its reason, for example "untrusted_host"; a
        // blocked optional one, or a good answer, clears it.
        setBlockedReason(blocked && requiredBefore ? outcome.reason : std::nullopt);
        // Logged while m_required is still set. The clearing below runs even when nothing is
        // raised, so that a record left in storage goes as well.
        if (m_required) {
            logUpdateEvent(QStringLiteral("gate_cleared"), {{QStringLiteral("result"), enumName(outcome.result)}});
        }
        co_await clearRequiredDecision();
    }
}

// Raises the stored required update if it still verifies as available and required; any other
// verdict, or an unreadable record, removes it from storage. A failed read removes nothing.
QCoro::Task<> UpdateManager::restoreRequiredGate() {
    QPointer self(this);
    std::optional<QString> stored;
    try {
        stored = co_await m_store.readStoredString(kRequiredKey);
    } catch (...) {
        // The record, if any, stays for the next start; a required update is
        // not dropped over a storage error, only said.
        logDroppedFailure(QStringLiteral("Reading the stored required update failed"));
    }
    if (!self || !stored) {
        co_return;
    }
    try {
        const OrderedJson record = OrderedJson::parse(stored->toStdString());
        QStringList extra;
        if (const auto host = record.find("host"); host != record.end() && host->is_string()) {
            // Trusted only when it is the host of the signed destination, so an
            // edited record cannot widen what a restore trusts.
            extra.append(QString::fromStdString(host->get<std::string>()));
        }
        // A missing field makes at() throw, which leads to the catch below and so drops the
        // record.
        const OrderedJson payload = record.at("payload");
        const QString signature = QString::fromStdString(record.at("signature").get<std::string>());
        if (!payload.is_object()) {
            throw std::runtime_error("payload");
        }
        // The first pass trusts no additional host. Only if it fails for exactly that reason is
        // the stored host tried, and the second verdict counts only when the verified destination
        // has that very host; otherwise the first one stands.
        UpdateCheckOutcome outcome = m_checker->verifyStoredDecision(payload, signature, {});
        if (!extra.isEmpty() && !extra.first().isEmpty() && outcome.result == CheckResult::blocked &&
            outcome.reason == u"untrusted_host") {
            const UpdateCheckOutcome withHost = m_checker->verifyStoredDecision(payload, signature, extra);
            if (withHost.decision.destination && withHost.decision.destination->host().toLower() == extra.first()) {
                outcome = withHost;
            }
        }
        if (outcome.result == CheckResult::available && outcome.decision.isRequired()) {
            setRequired(outcome.decision);
            co_return;
        }
        logUpdateEvent(QStringLiteral("gate_dropped"),
                       {{QStringLiteral("reason"), outcome.reason.value_or(enumName(outcome.result))}});
    } catch (...) {
        logDroppedFailure(QStringLiteral("Stored required update unreadable, dropped"));
    }
    // Reached by both failing paths. The removal stands here because C++ forbids co_await inside a
    // catch block.
    if (self) {
        co_await clearRequiredDecision();
    }
}

// The first call starts the run; later calls, even after it has ended, await the same state, so
// the startup check runs once per manager.
QCoro::Task<> UpdateManager::startStartupCheck() {
    if (!m_startup) {
        m_startup = makeAsyncState<void>();
        auto state = m_startup;
        QPointer self(this);
        // The pointer and the state are passed as parameters, which are copied into the
        // coroutine's frame. Captures would die with the temporary lambda while the coroutine is
        // still suspended.
        startDetached([](QPointer<UpdateManager> self, AsyncStatePtr<void> state) -> QCoro::Task<> {
            if (self) {
                co_await settle<void>([&self] { return self->runStartupCheck(); });
            }
            state->setValue();
        }(self, state));
    }
    co_await awaitState(m_startup);
}

// Cleans the folder, waits for the device, then checks. An optional update is only put aside here,
// and the outcome is logged.
QCoro::Task<> UpdateManager::runStartupCheck() {
    QPointer self(this);
    if (m_hooks.cleanup) {
        try {
            m_hooks.cleanup();
        } catch (...) {
            logDroppedFailure(QStringLiteral("Update folder cleanup failed"));
        }
    }
    if (m_hooks.waitForDevice) {
        // The wait is limited by kDeviceWaitLimit and its result is not used.
        co_await settle<void>([this] {
            return withTimeout<void>(m_hooks.waitForDevice(), kDeviceWaitLimit,
                                     [] { return std::make_exception_ptr(StartupTimeout()); }, clock());
        });
        if (!self) {
            co_return;
        }
    }
    // Another check may have begun during the wait. It records its own outcome, so this one gives
    // way.
    if (m_running) {
        co_return;
    }
    markCheckRunning();
    try {
        UpdateCheckOutcome outcome;
        try {
            outcome = co_await withTimeout<UpdateCheckOutcome>(
                m_checker->requestUpdateDecision(), kStartupCheckLimit,
                [] { return std::make_exception_ptr(StartupTimeout()); }, clock());
        } catch (const StartupTimeout&) {
            // Reaching the limit becomes an unreachable outcome, which recordCheckOutcome leaves
            // without effect. Other errors go to the outer catch and are logged as unreachable.
            outcome = UpdateCheckOutcome::of(CheckResult::unreachable, QStringLiteral("timeout"));
        }
        if (!self) {
            co_return;
        }
        co_await recordCheckOutcome(outcome);
        if (!self) {
            co_return;
        }
        // The snooze is looked up last, so storage is read only for an optional update. That read
        // suspends, hence the new test of self before the member is set.
        if (outcome.result == CheckResult::available && !outcome.decision.isRequired() &&
            !co_await isDecisionSnoozed(outcome.decision)) {
            if (self) {
                m_pendingOffer = outcome.decision;
            }
        }
        if (self) {
            logUpdateEvent(QStringLiteral("startup_check"), resultData(outcome));
        }
    } catch (...) {
        if (self) {
            logUpdateEvent(QStringLiteral("startup_check"), {{QStringLiteral("result"), QStringLiteral("unreachable")}});
        }
    }
    if (self) {
        markCheckDone();
    }
}

// Returns an optional update to show now, or none. A suppressed call leaves the pending offer and
// the forced check untouched for a later one. Otherwise it lets the startup check finish first,
// takes its offer if there is one, and only then looks at the interval.
QCoro::Task<std::optional<UpdateDecision>> UpdateManager::runScheduledCheck(bool suppressed) {
    QPointer self(this);
    if (suppressed) {
        co_return std::nullopt;
    }
    if (isStartupCheckRunning()) {
        co_await settle<void>([state = m_startup]() -> QCoro::Task<> { co_await awaitState(state); });
        if (!self) {
            co_return std::nullopt;
        }
    }
    if (m_running) {
        co_return std::nullopt;
    }
    if (m_pendingOffer) {
        // Taken out before the wait, so it is handed out at most once. It is dropped if it is
        // snoozed or if a required update has been raised meanwhile.
        const UpdateDecision offer = *std::exchange(m_pendingOffer, std::nullopt);
        const bool snoozed = co_await isDecisionSnoozed(offer);
        if (!self || snoozed || m_required) {
            co_return std::nullopt;
        }
        co_return offer;
    }
    const std::optional<QDateTime> last = co_await readDate(kLastCheckKey);
    // m_running is tested again because another check may have started while the date was being
    // read.
    if (!self || m_running) {
        co_return std::nullopt;
    }
    // A forced check skips the interval once. Without it, a check 2 h ago ends here, while one 7 h
    // ago, or no readable date, goes on to ask.
    if (m_forceNextCheck) {
        m_forceNextCheck = false;
    } else if (last && last->secsTo(clock().now()) < kCheckIntervalSecs) {
        // A stored time in the future also waits until 6 h after it.
        co_return std::nullopt;
    }
    markCheckRunning();
    std::optional<UpdateDecision> offer;
    try {
        const UpdateCheckOutcome outcome = co_await m_checker->requestUpdateDecision();
        if (self) {
            co_await recordCheckOutcome(outcome);
        }
        if (self && outcome.result == CheckResult::available && !outcome.decision.isRequired() &&
            !co_await isDecisionSnoozed(outcome.decision)) {
            offer = outcome.decision;
        }
    } catch (...) {
        // A failed request or a failed write counts as no offer; the caller is not told the
        // difference.
        offer.reset();
    }
    if (!self) {
        co_return std::nullopt;
    }
    markCheckDone();
    co_return offer;
}

QCoro::Task<ManualCheckReport> UpdateManager::checkForUpdatesManually(ManualCheckOptions options) {
    QPointer self(this);
    // A loop, because several callers can wait for the same run. The first to resume may start a
    // check at once, and the others then wait for that one too.
    while (options.waitIfBusy && m_running && m_runningDone) {
        co_await awaitState(m_runningDone);
        if (!self) {
            co_return ManualCheckReport{};
        }
    }
    // Read after the waiting, so the throttle is measured from when this check could really begin.
    const QDateTime now = clock().now();
    if (m_running) {
        co_return ManualCheckReport{.result = ManualCheckResult::busy};
    }
    if (m_lastManualCheck && m_lastManualCheck->secsTo(now) < kManualThrottleSecs) {
        // Carries the decision of the last manual check that found an update, so the caller can
        // still show it without a new request.
        co_return ManualCheckReport{.result = ManualCheckResult::tooSoon,
                                    .decision = m_lastManualReport ? m_lastManualReport->decision : std::nullopt};
    }
    // By default the throttle starts here, even if the check then fails. With throttleOnlyAnswered
    // it starts below, and only for available, upToDate or blocked, so an unreachable service can
    // be asked again at once.
    if (!options.throttleOnlyAnswered) {
        m_lastManualCheck = now;
    }
    markCheckRunning();
    ManualCheckReport report;
    try {
        const UpdateCheckOutcome outcome = co_await m_checker->requestUpdateDecision();
        if (!self) {
            co_return report;
        }
        co_await recordCheckOutcome(outcome);
        if (!self) {
            co_return report;
        }
        const CheckResult result = outcome.result;
        if (options.throttleOnlyAnswered &&
            (result == CheckResult::available || result == CheckResult::upToDate || result == CheckResult::blocked)) {
            m_lastManualCheck = now;
        }
        switch (result) {
        case CheckResult::available:
            report.result = ManualCheckResult::available;
            report.decision = outcome.decision;
            break;
        case CheckResult::upToDate:
            // The lack of a release is told apart only on request; otherwise it counts as up to
            // date.
            report.result = options.reportNoRelease && outcome.status == u"unsupported_no_release"
                                ? ManualCheckResult::noRelease
                                : ManualCheckResult::upToDate;
            break;
        case CheckResult::unreachable:
            report.result = ManualCheckResult::unreachable;
            break;
        case CheckResult::rejected:
            report.result = ManualCheckResult::rejected;
            break;
        case CheckResult::blocked:
            report.result = ManualCheckResult::blocked;
            break;
        case CheckResult::unverified:
            report.result = ManualCheckResult::unverified;
            break;
        }
        report.reason = outcome.reason;
        logUpdateEvent(QStringLiteral("manual_check"), resultData(outcome));
        if (report.result == ManualCheckResult::available) {
            m_lastManualReport = report;
        }
    } catch (...) {
        // Replaces the whole report, so nothing filled in before the error remains in it.
        report = ManualCheckReport{.result = ManualCheckResult::unreachable};
    }
    if (self) {
        markCheckDone();
    }
    co_return report;
}

// True while the stored snooze names the same version code and its time has not passed: a snooze
// of 120 does not hide 121. A stored null matches a decision without a code. Anything missing or
// unreadable counts as not snoozed, so the update is offered rather than lost.
QCoro::Task<bool> UpdateManager::isDecisionSnoozed(UpdateDecision decision) {
    try {
        const std::optional<QString> stored = co_await m_store.readStoredString(kSnoozeKey);
        if (!stored) {
            co_return false;
        }
        const OrderedJson record = OrderedJson::parse(stored->toStdString());
        const OrderedJson& code = record.at("version_code");
        std::optional<qint64> snoozed;
        if (code.is_number()) {
            // A code stored as 120.0 is read as 120.
            snoozed = code.is_number_integer() ? code.get<qint64>() : qint64(code.get<double>());
        } else if (!code.is_null()) {
            co_return false;
        }
        const auto until = parseDate(QString::fromStdString(record.at("until").get<std::string>()));
        co_return snoozed == decision.versionCode && until && clock().now() < *until;
    } catch (...) {
        co_return false;
    }
}

// A required decision cannot be snoozed. There is one record, so a new snooze replaces the last.
// 24 hours become 24 * 3600 = 86400 seconds, widened to 64 bits before the multiplication.
QCoro::Task<> UpdateManager::snoozeDecision(UpdateDecision decision) {
    if (decision.isRequired()) {
        co_return;
    }
    const int hours = decision.snoozeHours.value_or(kDefaultSnoozeHours);
    OrderedJson record = OrderedJson::object();
    record["version_code"] = decision.versionCode ? OrderedJson(*decision.versionCode) : OrderedJson(nullptr);
    record["until"] = dateText(clock().now().addSecs(qint64(hours) * 3600)).toStdString();
    co_await m_store.writeStoredString(kSnoozeKey, QString::fromStdString(record.dump()));
}

namespace {

// Waits for the session's first identity (at most 30 s), then for its device registration.
QCoro::Task<> waitForDeviceRegistration(QPointer<ServiceSession> session) {
    if (session && !session->identity()) {
        // The state is completed by the identity or by the timer, whichever comes first. It is
        // shared with both callbacks, so it outlives this function if one of them fires late.
        auto known = makeAsyncState<void>();
        QMetaObject::Connection connection =
            QObject::connect(session, &ServiceSession::identityChanged, session, [session, known] {
                if (session && session->identity()) {
                    known->setValue();
                }
            });
        auto timer = appClock().after(kDeviceIdentityWait, [known] { known->setValue(); });
        co_await awaitState(known);
        QObject::disconnect(connection);
    }
    // Tested afresh, since the wait may have ended by the timer or the session may have gone.
    // Without credentials nothing is registered and the wait simply ends.
    if (session && session->credentials()) {
        co_await session->credentials()->ensureDeviceRegistered();
    }
}

} // namespace

namespace {
// The session pointer turns null when the session is destroyed and then matches no other, so a
// manager is not handed to a session it was not made for.
struct ProcessManager {
    UpdateManager* manager = nullptr;
    QPointer<ServiceSession> session;
};
ProcessManager& processManager() {
    static ProcessManager instance;
    return instance;
}
} // namespace

// Looks up without creating: null when no manager exists or when it belongs to another session.
UpdateManager* existingUpdateManager(const ServiceSession& session) {
    const ProcessManager& made = processManager();
    return made.manager && made.session == &session ? made.manager : nullptr;
}

UpdateManager* updateManagerFor(ServiceSession& session) {
    ProcessManager& made = processManager();
    if (made.manager) {
        // One manager per process: it belongs to the session it was made for.
        return made.session == &session ? made.manager : nullptr;
    }
    // Nothing is stored in this case, so a later call can still make the manager once the client
    // exists.
    if (!session.apiClient()) {
        return nullptr;
    }
    const BuildValues& build = session.buildValues();
    UpdateChecker::Parts parts;
    parts.apiClient = session.apiClient();
    parts.identity.channel = installChannelFrom(build.installChannel);
    parts.identity.packageId = build.packageId;
    parts.identity.versionCode = build.appBuild;
    parts.identity.processor = osFactsInstance().processor;
    parts.installer = std::make_shared<InstallerBridge>();
    parts.builtInHosts = builtInUpdateHosts();
    SignedConfig* config = session.signedConfig();
    // The key is read once, when the manager is made, while the configured hosts are asked for
    // through a function at each use. Without a config there is no key and the host list is empty.
    parts.key = config ? config->publicKey() : std::nullopt;
    parts.configuredHosts = [config] { return config ? config->updateHosts() : QStringList(); };
    // The manager can outlive the session, so the hooks hold a guarded pointer.
    QPointer<ServiceSession> guarded(&session);
    UpdateManager::Hooks hooks;
    hooks.waitForDevice = [guarded] { return waitForDeviceRegistration(guarded); };
    // The running build is the limit: packages of higher versions stay in the folder, where a
    // later download can resume them.
    hooks.cleanup = [] { UpdateDownloader().cleanUpdateFiles(build::kAppBuild); };
    hooks.logEvent = [guarded](const QString& code, const EventData& data) {
        // Without a session or a queue the event is dropped.
        if (DiagnosticsQueue* queue = guarded ? guarded->diagnostics() : nullptr) {
            startQuietly(queue->enqueueDiagnostic(QStringLiteral("update"), code, data));
        }
    };
    // Has no parent and is not deleted here, so it lives as long as the process.
    made.manager = new UpdateManager(std::make_unique<UpdateChecker>(std::move(parts)), std::move(hooks));
    made.session = &session;
    return made.manager;
}

// Makes the manager on first use; null while the session has no client.
UpdateManager* updateManager() {
    return updateManagerFor(serviceSession());
}

} // namespace kvio

#include "moc_update_manager.cpp"
