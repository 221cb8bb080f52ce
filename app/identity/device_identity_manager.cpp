#include "identity/device_identity_manager.h"

#include "core/crypto.h"
#include "core/detached.h"
#include "core/redactor.h"
#include "core/with_timeout.h"
#include "core/json_members.h"

#include <QRegularExpression>

#include <algorithm>
#include <stdexcept>

namespace kvio {

namespace keys = reclaim_keys;
namespace idkeys = identity_keys;

namespace {

// Agreed once for every fingerprint this program makes; any constant would do.
constexpr char kFingerprintPrefix[] = "kvio-reclaim-fingerprint|";

OrderedJson parseObject(const std::optional<QString>& text) {
    OrderedJson parsed = json_members::parse(text);
    return parsed.is_object() ? parsed : OrderedJson();
}

Millis clampedRetryDelay(std::optional<Millis> retryAfter) {
    const qint64 seconds = retryAfter ? retryAfter->count() / 1000 : 30;
    return Millis(std::clamp<qint64>(seconds, 5, 900) * 1000);
}

std::optional<Millis> retryAfterOf(const ApiResponse& answer) {
    const auto seconds = retryAfterBodyFirst(answer);
    if (!seconds) {
        return std::nullopt;
    }
    return Millis(*seconds * 1000);
}

RecoveryStatus statusOf(RecoveryState state, std::optional<Millis> retryAfter = {}) {
    RecoveryStatus status;
    status.state = state;
    status.retryAfter = retryAfter;
    return status;
}

bool endsTheWait(RecoveryState state) {
    return state == RecoveryState::recovered || state == RecoveryState::waitingConsent;
}

} // namespace

QString recoveryStateCode(RecoveryState state) {
    return snakeCaseName(enumValueNames<RecoveryState>().value(static_cast<int>(state)));
}

std::optional<ReclaimAttempt> parseReclaimAttempt(const std::optional<QString>& text) {
    const OrderedJson json = parseObject(text);
    const auto requestId = json_members::text(json, "request_id");
    const auto earlier = json_members::text(json, "earlier");
    const auto next = json_members::text(json, "next");
    if (!requestId || !earlier || !next) {
        return std::nullopt;
    }
    ReclaimAttempt attempt;
    attempt.requestId = *requestId;
    attempt.earlier = *earlier;
    attempt.next = *next;
    attempt.tries = static_cast<int>(json_members::integer(json, "tries").value_or(0));
    attempt.notBefore = json_members::integer(json, "not_before");
    attempt.waitingSince = json_members::integer(json, "waiting_since");
    const auto via = json.find("via_register");
    attempt.viaRegister = via != json.end() && via->is_boolean() && via->get<bool>();
    return attempt;
}

QString reclaimAttemptText(const ReclaimAttempt& attempt) {
    OrderedJson json;
    json["request_id"] = attempt.requestId.toStdString();
    json["earlier"] = attempt.earlier.toStdString();
    json["next"] = attempt.next.toStdString();
    json["tries"] = attempt.tries;
    if (attempt.notBefore) {
        json["not_before"] = *attempt.notBefore;
    }
    if (attempt.waitingSince) {
        json["waiting_since"] = *attempt.waitingSince;
    }
    if (attempt.viaRegister) {
        json["via_register"] = true;
    }
    return QString::fromStdString(json.dump());
}

QString newReclaimSecret(const std::function<QByteArray(int)>& random) {
    const QString secret = base64UrlEncode(random ? random(32) : secureRandomBytes(32), false);
    registerKnownSecret(secret);
    return secret;
}

QString reclaimFingerprint(const QString& secret) {
    return sha256Hex((QString::fromLatin1(kFingerprintPrefix) + secret).toUtf8()).left(16);
}

bool isReclaimSecretText(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
    return pattern.match(text).hasMatch();
}

QCoro::Task<FirstLaunchDecision> RecoveryPlatform::firstLaunchDecision() {
    co_return FirstLaunchDecision::none;
}

QCoro::Task<RecoveryStatus> RecoveryPlatform::attemptRestore(RestorePayload) {
    co_return statusOf(RecoveryState::unsupported);
}

QCoro::Task<PictureFindResult> RecoveryPlatform::searchPicture() {
    co_return PictureFindResult{PictureFind::unavailable, std::nullopt};
}

QCoro::Task<QString> RecoveryPlatform::savePicture() {
    co_return QStringLiteral("unsupported");
}

DeviceIdentityManager::DeviceIdentityManager(DeviceCredentials* credentials, SecureStore store, IdentityVault vault,
                                             Hooks hooks, std::shared_ptr<RecoveryPlatform> platform, Clock& clock,
                                             RandomSource random, QObject* parent)
    : QObject(parent), m_credentials(credentials), m_store(store), m_vault(std::move(vault)), m_hooks(std::move(hooks)),
      m_platform(platform ? std::move(platform) : std::make_shared<RecoveryPlatform>()), m_clock(&clock),
      m_random(std::move(random)) {
    QPointer self(this);
    m_credentials->setSignOutHook([self]() -> QCoro::Task<> {
        if (self) {
            co_await self->wipeRecoveryData();
        }
    });
}

DeviceIdentityManager::~DeviceIdentityManager() {
    if (m_credentials) {
        m_credentials->setSignOutHook({});
    }
    if (m_consentWaiter) {
        m_consentWaiter->setValue(statusOf(RecoveryState::idle));
    }
}

qint64 DeviceIdentityManager::nowMs() const {
    return m_clock->now().toMSecsSinceEpoch();
}

void DeviceIdentityManager::publish(RecoveryStatus status) {
    m_status = std::move(status);
    emit recoveryStatusChanged();
}

void DeviceIdentityManager::setRestoreOfferPending(bool pending) {
    if (m_restoreOfferPending != pending) {
        m_restoreOfferPending = pending;
        emit restoreOfferPendingChanged();
    }
}

void DeviceIdentityManager::setWaitDeadline(std::optional<QDateTime> deadline) {
    if (m_waitDeadline != deadline) {
        m_waitDeadline = std::move(deadline);
        emit waitDeadlineChanged();
    }
}

QCoro::Task<std::optional<QString>> DeviceIdentityManager::readQuietly(QString key) const {
    try {
        co_return co_await m_store.secureRead(key);
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<> DeviceIdentityManager::writeQuietly(QString key, QString value) const {
    try {
        co_await m_store.secureWrite(key, value);
    } catch (...) {
        // A failed write leaves the earlier value; the caller's next step does not depend on it.
        logDroppedFailure(QStringLiteral("Identity record not written"));
    }
}

QCoro::Task<> DeviceIdentityManager::deleteQuietly(QString key) const {
    try {
        co_await m_store.secureDelete(key);
    } catch (...) {
        // The record stays until the next clean-up removes it.
        logDroppedFailure(QStringLiteral("Identity record not deleted"));
    }
}

void DeviceIdentityManager::logIdentityAttempt(const QString& kind, const QString& result,
                                               const std::optional<QString>& reason) {
    EventData data{{QStringLiteral("result"), result}};
    if (reason) {
        data.append({QStringLiteral("reason"), *reason});
    }
    if (m_hooks.attemptLog) {
        try {
            m_hooks.attemptLog(QStringLiteral("identity_") + kind, data);
        } catch (...) {
            // The attempt log is a diagnostic only.
        }
    }
    static const QStringList remembered{QStringLiteral("reclaim"), QStringLiteral("restore"),
                                        QStringLiteral("register_reclaim"), QStringLiteral("signin_restore")};
    if (remembered.contains(kind)) {
        const OrderedJson last = {{"kind", kind.toStdString()}, {"result", result.toStdString()}, {"at", nowMs()}};
        // Not awaited: runs on a copy of the store, so it may outlive this manager.
        // The last attempt is a diagnostic only.
        startQuietly(
            [](SecureStore store, QString text) -> QCoro::Task<> {
                co_await store.secureWrite(keys::kLastAttempt, text);
            }(m_store, QString::fromStdString(last.dump())),
            QStringLiteral("Last identity attempt not written"));
    }
}

void DeviceIdentityManager::startPostRecovery() {
    if (!m_hooks.postRecovery) {
        return;
    }
    // The identity is already recovered; what follows it is repeated at the next start.
    startQuietly([](PostRecovery callback) -> QCoro::Task<> { co_await callback(); }(m_hooks.postRecovery),
                 QStringLiteral("After-recovery step failed"));
}

QCoro::Task<std::optional<ReclaimAttempt>> DeviceIdentityManager::readAttempt() const {
    const auto attempt = parseReclaimAttempt(co_await readQuietly(keys::kAttempt));
    if (attempt) {
        registerKnownSecret(attempt->earlier);
        registerKnownSecret(attempt->next);
    }
    co_return attempt;
}

// ---- reclaim run ----

QCoro::Task<> DeviceIdentityManager::startIdentityReclaim() {
    QPointer self(this);
    co_await m_reclaimRun.join([self]() -> QCoro::Task<> {
        if (self) {
            co_await self->runIdentityReclaim();
        }
    });
}

QCoro::Task<> DeviceIdentityManager::runIdentityReclaim() {
    QPointer self(this);
    if (m_enrolled) {
        if (!(co_await readQuietly(idkeys::kFreshIdentity))) {
            co_return;
        }
        if (!self) {
            co_return;
        }
        m_enrolled = false;
    }
    if (!m_credentials) {
        co_return;
    }
    co_await m_credentials->ensureDeviceRegistered();
    if (!self || !m_credentials || !m_credentials->client() || !m_credentials->client()->credentials()) {
        co_return;
    }
    co_await lateRestoreResult();
    if (!self) {
        co_return;
    }

    std::optional<ReclaimAttempt> attempt = co_await readAttempt();
    if (!attempt && (co_await readQuietly(idkeys::kFreshIdentity))) {
        if (co_await readQuietly(keys::kSignedOut)) {
            // The user signed the previous identity out: it must not come back.
            co_await deleteQuietly(keys::kSignedOut);
        } else {
            const auto vaulted = co_await readVaultedSecret();
            const auto local = co_await readQuietly(idkeys::kReclaimSecret);
            registerKnownSecret(local);
            if (!self) {
                co_return;
            }
            if (vaulted && vaulted != local) {
                ReclaimAttempt fresh;
                fresh.requestId = generateUuid();
                fresh.earlier = *vaulted;
                fresh.next = newReclaimSecret(m_random);
                co_await m_store.secureWrite(keys::kAttempt, reclaimAttemptText(fresh));
                attempt = fresh;
            }
        }
        co_await deleteQuietly(idkeys::kFreshIdentity);
    }
    if (!self) {
        co_return;
    }
    if (attempt) {
        const RecoveryStatus status = co_await sendReclaimAttempt(*attempt);
        if (!self || endsTheWait(status.state)) {
            co_return;
        }
    }
    // While an attempt is pending the vault keeps the previous identity's secret.
    const bool attemptStored = (co_await readAttempt()).has_value();
    if (!self) {
        co_return;
    }
    co_await enrolAndBackUp(!attemptStored);
    if (self) {
        setRestoreOfferPending(false);
    }
}

QCoro::Task<> DeviceIdentityManager::lateRestoreResult() {
    QPointer self(this);
    if (!(co_await readQuietly(keys::kRestoreAttempt)) || !self || !m_credentials) {
        co_return;
    }
    const auto before = co_await m_credentials->readDeviceIdentity();
    const auto next = co_await readQuietly(keys::kRestoreNext);
    if (!self || !m_credentials) {
        co_return;
    }
    const auto identity = co_await m_credentials->fetchDeviceProfile(true);
    if (!self || !identity) {
        co_return;
    }
    const bool changed = next && identity->virtualMac != (before ? before->virtualMac : std::nullopt);
    if (changed) {
        co_await m_store.secureWrite(idkeys::kReclaimSecret, *next);
    }
    co_await deleteQuietly(keys::kRestoreAttempt);
    co_await deleteQuietly(keys::kRestoreNext);
    if (self && changed) {
        logIdentityAttempt(QStringLiteral("restore"), QStringLiteral("recovered_late"));
        startPostRecovery();
    }
}

QCoro::Task<RecoveryStatus> DeviceIdentityManager::sendReclaimAttempt(ReclaimAttempt attempt) {
    QPointer self(this);
    const qint64 now = nowMs();
    if (attempt.notBefore && *attempt.notBefore > now) {
        const RecoveryStatus status = statusOf(RecoveryState::tooManyAttempts, Millis(*attempt.notBefore - now));
        publish(status);
        co_return status;
    }
    publish(statusOf(RecoveryState::working));
    ApiRequestOptions options;
    options.body = OrderedJson{{"request_id", attempt.requestId.toStdString()},
                               {"reclaim_secret", attempt.earlier.toStdString()},
                               {"next_reclaim_secret", attempt.next.toStdString()}};
    const ApiResponse answer = co_await m_credentials->client()->apiRequest(
        QStringLiteral("POST"), QStringLiteral("/v1/devices/me/reclaim"), options);
    if (!self) {
        co_return statusOf(RecoveryState::unavailable);
    }
    RecoveryStatus result = co_await interpretReclaimReply(answer, attempt.next);
    if (!self) {
        co_return result;
    }
    const qint64 answeredAt = nowMs();
    switch (result.state) {
    case RecoveryState::recovered:
    case RecoveryState::notFound:
        co_await deleteQuietly(keys::kAttempt);
        break;
    case RecoveryState::waitingConsent: {
        const qint64 since = attempt.waitingSince.value_or(answeredAt);
        if (answeredAt - since <= kConsentTotalLimitMs) {
            if (!attempt.waitingSince) {
                attempt.waitingSince = since;
                co_await m_store.secureWrite(keys::kAttempt, reclaimAttemptText(attempt));
            }
            if (self) {
                scheduleReclaimRetry(result.retryAfter);
            }
        } else {
            co_await deleteQuietly(keys::kAttempt);
            if (self) {
                m_reclaimRetryTimer.reset();
                logIdentityAttempt(QStringLiteral("reclaim"), QStringLiteral("consent_gave_up"));
                result = statusOf(RecoveryState::idle);
            }
        }
        break;
    }
    default:
        attempt.tries += 1;
        attempt.notBefore.reset();
        if (result.state == RecoveryState::tooManyAttempts && result.retryAfter) {
            attempt.notBefore = answeredAt + result.retryAfter->count();
        }
        co_await m_store.secureWrite(keys::kAttempt, reclaimAttemptText(attempt));
        break;
    }
    if (self) {
        publish(result);
    }
    co_return result;
}

QCoro::Task<RecoveryStatus> DeviceIdentityManager::interpretReclaimReply(ApiResponse answer, QString next) {
    QPointer self(this);
    const auto state = json_members::text(answer.body, "state");
    const auto deviceIt = answer.body.find("device");
    if (answer.status == 200 && state == QLatin1String("recovered") && deviceIt != answer.body.end() &&
        deviceIt->is_object()) {
        const OrderedJson device = *deviceIt;
        co_await m_store.secureWrite(idkeys::kReclaimSecret, next);
        co_await deleteQuietly(keys::kRestoreOffer);
        if (!self || !m_credentials) {
            co_return statusOf(RecoveryState::unavailable);
        }
        setRestoreOfferPending(false);
        const auto identity = co_await m_credentials->applyRecoveredDevice(device);
        co_await deleteQuietly(keys::kProbePending);
        if (!self || !m_credentials) {
            co_return statusOf(RecoveryState::unavailable);
        }
        logIdentityAttempt(QStringLiteral("reclaim"), QStringLiteral("recovered"));
        m_enrolled = false;
        const auto deviceId = co_await readQuietly(idkeys::kDeviceId);
        if (deviceId) {
            co_await writeQuietly(keys::kPictureSettled, *deviceId);
        }
        try {
            co_await enrolAndBackUp(true);
        } catch (...) {
            // The identity is back; a later run enrols again.
        }
        if (!self) {
            co_return statusOf(RecoveryState::unavailable);
        }
        m_recoveredDeviceId = deviceId;
        co_await writeQuietly(keys::kSignInRestoreDone, QStringLiteral("1"));
        if (!self) {
            co_return statusOf(RecoveryState::unavailable);
        }
        RecoveryStatus recovered = statusOf(RecoveryState::recovered);
        recovered.mac = identity ? identity->virtualMac : std::nullopt;
        settleRestoreWait(recovered);
        startPostRecovery();
        co_return recovered;
    }
    RecoveryStatus status;
    if (answer.status == 202 || state == QLatin1String("waiting_consent")) {
        status = statusOf(RecoveryState::waitingConsent, retryAfterOf(answer));
    } else if (answer.status == 429) {
        status = statusOf(RecoveryState::tooManyAttempts, retryAfterOf(answer));
    } else if (state == QLatin1String("not_found")) {
        status = statusOf(RecoveryState::notFound);
    } else if (answer.status == 400 || answer.status == 404 || answer.status == 405 || answer.status == 422) {
        status = statusOf(RecoveryState::unsupported);
    } else {
        status = statusOf(RecoveryState::unavailable);
    }
    logIdentityAttempt(QStringLiteral("reclaim"), recoveryStateCode(status.state));
    co_return status;
}

void DeviceIdentityManager::scheduleReclaimRetry(std::optional<Millis> retryAfter) {
    const qint64 elapsed = m_clock->elapsedMs();
    if (!m_consentWaitStart) {
        m_consentWaitStart = elapsed;
    }
    if (elapsed - *m_consentWaitStart > kConsentRunLimit.count()) {
        // The stored attempt stays; the next start of the program sends it again.
        return;
    }
    QPointer self(this);
    m_reclaimRetryTimer = m_clock->after(clampedRetryDelay(retryAfter), [self] {
        if (self) {
            startDetached(self->retryReclaim());
        }
    });
}

QCoro::Task<> DeviceIdentityManager::retryReclaim() {
    QPointer self(this);
    try {
        const auto attempt = co_await readAttempt();
        if (!self || !attempt || !m_credentials) {
            co_return;
        }
        const RecoveryStatus status = co_await sendReclaimAttempt(*attempt);
        if (!self || endsTheWait(status.state)) {
            co_return;
        }
        if (!(co_await readAttempt()) && !(co_await readQuietly(keys::kProbePending)) && self) {
            co_await enrolAndBackUp(true);
        }
    } catch (...) {
        // The reclaim is tried again at the next start.
        logDroppedFailure(QStringLiteral("Identity reclaim failed"));
    }
}

// ---- enrolment ----

QCoro::Task<> DeviceIdentityManager::enrolAndBackUp(bool vault) {
    // The picture back-up step after it exists only where a recovery picture does.
    co_await enrolIfNeeded(vault);
}

QCoro::Task<> DeviceIdentityManager::enrolIfNeeded(bool vault) {
    QPointer self(this);
    if (m_enrolled || !m_credentials) {
        co_return;
    }
    const auto deviceId = co_await readQuietly(idkeys::kDeviceId);
    if (!self) {
        co_return;
    }
    if (m_enrolment && m_enrolment->deviceId == deviceId) {
        const bool vaultedThen = m_enrolment->vault;
        bool succeeded = false;
        try {
            succeeded = co_await awaitState(AsyncStatePtr<bool>(m_enrolment->enrolled));
        } catch (...) {
            co_return;
        }
        if (!self || !succeeded) {
            co_return;
        }
        const auto secret = co_await readQuietly(idkeys::kReclaimSecret);
        if (!self) {
            co_return;
        }
        if (!secret || reclaimFingerprint(*secret) != m_enrolledFingerprint) {
            // The secret changed while that enrolment ran.
            m_enrolled = false;
            co_await runEnrolment(deviceId, vault);
            co_return;
        }
        if (vault && !vaultedThen && deviceId == co_await readQuietly(idkeys::kDeviceId)) {
            co_await vaultSecretIfNeeded(*secret, true);
        }
        co_return;
    }
    co_await runEnrolment(deviceId, vault);
}

QCoro::Task<> DeviceIdentityManager::runEnrolment(std::optional<QString> deviceId, bool vault) {
    QPointer self(this);
    const auto enrolled = makeAsyncState<bool>();
    m_enrolment = Enrolment{deviceId, vault, enrolled};
    std::exception_ptr failure;
    try {
        co_await enrolReclaimSecret(vault);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        enrolled->setError(failure);
    } else {
        enrolled->setValue(self && m_enrolled);
    }
    if (self && m_enrolment && m_enrolment->enrolled == enrolled) {
        m_enrolment.reset();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<> DeviceIdentityManager::enrolReclaimSecret(bool vault) {
    QPointer self(this);
    const SecureStore store = m_store;
    const auto deviceId = co_await store.secureRead(idkeys::kDeviceId);
    std::optional<QString> stored = co_await store.secureRead(idkeys::kReclaimSecret);
    QString secret;
    if (stored) {
        secret = *stored;
        registerKnownSecret(secret);
    } else {
        secret = newReclaimSecret(m_random);
        co_await store.secureWrite(idkeys::kReclaimSecret, secret);
    }
    if (!self || !m_credentials) {
        co_return;
    }
    bool enrolled = false;
    for (int send = 0; send < 2; ++send) {
        ApiRequestOptions options;
        options.body = OrderedJson{{"reclaim_secret", secret.toStdString()}};
        const ApiResponse answer = co_await m_credentials->client()->apiRequest(
            QStringLiteral("POST"), QStringLiteral("/v1/devices/me/reclaim-secret"), options);
        if (!self || !m_credentials) {
            co_return;
        }
        if (answer.ok()) {
            if (deviceId != co_await store.secureRead(idkeys::kDeviceId) || !self) {
                co_return;
            }
            m_enrolled = true;
            m_enrolledFingerprint = reclaimFingerprint(secret);
            enrolled = true;
            break;
        }
        if (answer.status == 409 && answer.error() == QLatin1String("reclaim_conflict")) {
            logIdentityAttempt(QStringLiteral("enroll"), QStringLiteral("conflict"));
            secret = newReclaimSecret(m_random);
            co_await store.secureWrite(idkeys::kReclaimSecret, secret);
            if (!self) {
                co_return;
            }
            continue;
        }
        logIdentityAttempt(QStringLiteral("enroll"), answer.status == 0 ? QStringLiteral("unreachable")
                                                                        : QStringLiteral("http_%1").arg(answer.status));
        co_return;
    }
    if (enrolled) {
        co_await vaultSecretIfNeeded(secret, vault);
    }
}

QCoro::Task<> DeviceIdentityManager::vaultSecretIfNeeded(QString secret, bool vault) {
    if (!vault) {
        co_return;
    }
    QPointer self(this);
    const SecureStore store = m_store;
    const QString fingerprint = reclaimFingerprint(secret);
    if (co_await readQuietly(idkeys::kReclaimVaulted) == fingerprint || !self) {
        co_return;
    }
    if (co_await vaultWriteSecret(secret)) {
        co_await store.secureWrite(idkeys::kReclaimVaulted, fingerprint);
    }
}

void DeviceIdentityManager::scheduleEnrolRetry() {
    if (m_enrolled) {
        m_enrolRetryCount = 0;
        return;
    }
    if ((m_enrolRetryTimer && m_enrolRetryTimer->isActive()) || m_enrolRetryCount >= kEnrolRetries) {
        return;
    }
    const Millis delay(30000LL << m_enrolRetryCount);
    ++m_enrolRetryCount;
    QPointer self(this);
    m_enrolRetryTimer = m_clock->after(delay, [self] {
        if (!self) {
            return;
        }
        // The reclaim is tried again at the next start.
        startQuietly(
            [](QPointer<DeviceIdentityManager> self) -> QCoro::Task<> {
                if (self) {
                    co_await self->startIdentityReclaim();
                }
            }(self),
            QStringLiteral("Identity reclaim not started"));
    });
}

// ---- vault ----

QCoro::Task<bool> DeviceIdentityManager::vaultWriteSecret(QString text) {
    try {
        co_return co_await withTimeout<bool>(
            m_vault.write(text), kVaultLimit,
            [] { return std::make_exception_ptr(std::runtime_error("vault write timed out")); }, *m_clock);
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<std::optional<QString>> DeviceIdentityManager::readVaultedSecret() {
    std::optional<QString> text;
    try {
        text = co_await withTimeout<std::optional<QString>>(
            m_vault.read(), kVaultLimit,
            [] { return std::make_exception_ptr(std::runtime_error("vault read timed out")); }, *m_clock);
    } catch (...) {
        co_return std::nullopt;
    }
    if (!text || !isReclaimSecretText(*text)) {
        co_return std::nullopt;
    }
    registerKnownSecret(text);
    co_return text;
}

// ---- sign-out wipe and snapshot ----

QCoro::Task<> DeviceIdentityManager::wipeRecoveryData() {
    QPointer self(this);
    settleRestoreWait(statusOf(RecoveryState::idle));
    m_reclaimRetryTimer.reset();
    m_consentWaitStart.reset();
    m_recoveredDeviceId.reset();
    for (const QString& key : {keys::kAttempt, keys::kRestoreAttempt, keys::kRestoreNext, keys::kRestoreOffer,
                               keys::kProbePending, keys::kSignInRestoreDone}) {
        co_await deleteQuietly(key);
    }
    co_await writeQuietly(keys::kSignedOut, QStringLiteral("1"));
    if (!self) {
        co_return;
    }
    setRestoreOfferPending(false);
    publish(statusOf(RecoveryState::idle));
    // No longer 43 base64url characters: no later installation reclaims from it.
    co_await vaultWriteSecret(QStringLiteral("signed-out-v1"));
}

QCoro::Task<IdentitySnapshot> DeviceIdentityManager::snapshotIdentityStatus() {
    QPointer self(this);
    IdentitySnapshot snapshot;
    std::optional<DeviceIdentity> identity;
    try {
        if (m_credentials) {
            identity = co_await m_credentials->readDeviceIdentity();
        }
    } catch (...) {
        // Unread, the identity counts as absent in the snapshot.
        logDroppedFailure(QStringLiteral("Device identity not read"));
    }
    if (identity && identity->virtualMac) {
        snapshot.macPrefix = identity->virtualMac->left(8);
    }
    const auto secret = co_await readQuietly(idkeys::kReclaimSecret);
    registerKnownSecret(secret);
    snapshot.secretOnDevice = secret.has_value();
    snapshot.savedInVault = (co_await readQuietly(idkeys::kReclaimVaulted)).has_value();
    const OrderedJson probe = parseObject(co_await readQuietly(keys::kProbeLast));
    snapshot.probeState = json_members::text(probe, "state");
    snapshot.probeReason = json_members::text(probe, "reason");
    snapshot.probeAt = json_members::integer(probe, "at");
    snapshot.probePending = (co_await readQuietly(keys::kProbePending)).has_value();
    snapshot.reclaimPending = (co_await readQuietly(keys::kAttempt)).has_value();
    const OrderedJson last = parseObject(co_await readQuietly(keys::kLastAttempt));
    snapshot.lastAttemptKind = json_members::text(last, "kind");
    snapshot.lastAttemptResult = json_members::text(last, "result");
    snapshot.lastAttemptAt = json_members::integer(last, "at");
    snapshot.pictureSavedAt = co_await readQuietly(keys::kPicturedAt);
    snapshot.pictureFailure = co_await readQuietly(keys::kPictureFail);
    const auto pictured = co_await readQuietly(keys::kPictured);
    if (pictured && secret) {
        const QString fingerprint = reclaimFingerprint(*secret);
        snapshot.pictureMatches = *pictured == fingerprint || *pictured == fingerprint + QStringLiteral(":i");
    }
    if (self) {
        snapshot.secretEnrolled = m_enrolled;
        snapshot.waitingUntil = m_waitDeadline;
    }
    co_return snapshot;
}

// ---- sign-in restore ----

void DeviceIdentityManager::settleRestoreWait(RecoveryStatus status) {
    m_signInRetryTimer.reset();
    m_waitEndTimer.reset();
    m_pendingPayload.reset();
    m_pendingDigest.clear();
    m_signInWaitStart.reset();
    setWaitDeadline(std::nullopt);
    if (const RecoveryWait waiter = std::exchange(m_consentWaiter, nullptr)) {
        status.wait.reset();
        waiter->setValue(std::move(status));
    }
}

QCoro::Task<RecoveryStatus> DeviceIdentityManager::attemptRestore(RestorePayload payload) {
    co_return co_await m_platform->attemptRestore(std::move(payload));
}

QCoro::Task<std::optional<RecoveryStatus>> DeviceIdentityManager::attemptSignInRestore(RestorePayload payload) {
    QPointer self(this);
    const QString digest = restorePayloadDigest(payload);
    if (m_pendingPayload && m_pendingDigest == digest) {
        RecoveryStatus joined = statusOf(RecoveryState::waitingConsent);
        joined.wait = m_consentWaiter;
        co_return joined;
    }
    if (!m_platform->signInRestoreAvailable()) {
        co_return std::nullopt;
    }
    if (m_triedDigests.contains(digest)) {
        co_return std::nullopt;
    }
    m_triedDigests.insert(digest);
    const RecoveryStatus status = co_await attemptRestore(payload);
    if (!self) {
        co_return std::nullopt;
    }
    logIdentityAttempt(QStringLiteral("signin_restore"), recoveryStateCode(status.state));
    if (status.state == RecoveryState::unavailable && !m_pendingPayload) {
        // Nothing answered: a later sign-in may try the same payload again.
        m_triedDigests.remove(digest);
    }
    co_return co_await handleSignInRestoreStatus(std::move(payload), status);
}

QCoro::Task<RecoveryStatus> DeviceIdentityManager::handleSignInRestoreStatus(RestorePayload payload,
                                                                             RecoveryStatus status) {
    QPointer self(this);
    switch (status.state) {
    case RecoveryState::recovered:
        co_await writeQuietly(keys::kSignInRestoreDone, QStringLiteral("1"));
        if (self) {
            settleRestoreWait(status);
        }
        co_return status;
    case RecoveryState::notFound:
        if (co_await restoreMisses() > 1) {
            co_await writeQuietly(keys::kSignInRestoreDone, QStringLiteral("1"));
        }
        if (self) {
            settleRestoreWait(status);
        }
        co_return status;
    case RecoveryState::tooManyAttempts:
    case RecoveryState::unavailable:
        if (!m_pendingPayload) {
            co_return status;
        }
        break;
    case RecoveryState::waitingConsent:
        break;
    default:
        settleRestoreWait(status);
        co_return status;
    }

    const QString digest = restorePayloadDigest(payload);
    if (m_pendingPayload && m_pendingDigest != digest) {
        settleRestoreWait(statusOf(RecoveryState::waitingConsent));
    }
    m_pendingPayload = payload;
    m_pendingDigest = digest;
    if (!m_signInWaitStart) {
        m_signInWaitStart = nowMs();
    }
    if (!m_consentWaiter) {
        m_consentWaiter = makeAsyncState<RecoveryStatus>();
    }
    const RecoveryWait waiter = m_consentWaiter;
    const qint64 end = *m_signInWaitStart + kSignInWaitLimit.count();
    if (!m_waitEndTimer || !m_waitEndTimer->isActive()) {
        m_waitEndTimer = m_clock->after(kSignInWaitLimit, [self] {
            if (self && self->m_consentWaiter) {
                self->logIdentityAttempt(QStringLiteral("signin_restore"), QStringLiteral("wait_ended"));
                self->settleRestoreWait(statusOf(RecoveryState::waitingConsent));
            }
        });
    }
    RecoveryStatus answer = statusOf(status.state, status.retryAfter);
    answer.wait = waiter;
    if (nowMs() < end) {
        setWaitDeadline(QDateTime::fromMSecsSinceEpoch(end));
        m_signInRetryTimer = m_clock->after(clampedRetryDelay(status.retryAfter), [self] {
            if (self) {
                startDetached(self->retrySignInRestore());
            }
        });
        co_return answer;
    }
    logIdentityAttempt(QStringLiteral("signin_restore"), QStringLiteral("wait_ended"));
    settleRestoreWait(statusOf(RecoveryState::waitingConsent, status.retryAfter));
    answer.state = RecoveryState::waitingConsent;
    co_return answer;
}

QCoro::Task<> DeviceIdentityManager::retrySignInRestore() {
    QPointer self(this);
    try {
        if (!m_pendingPayload || !m_credentials) {
            co_return;
        }
        const RestorePayload payload = *m_pendingPayload;
        const QString digest = m_pendingDigest;
        const auto deviceId = co_await readQuietly(idkeys::kDeviceId);
        if (!self || !m_credentials) {
            co_return;
        }
        if (deviceId && deviceId == m_recoveredDeviceId) {
            const auto identity = co_await m_credentials->readDeviceIdentity();
            if (!self) {
                co_return;
            }
            RecoveryStatus recovered = statusOf(RecoveryState::recovered);
            recovered.mac = identity ? identity->virtualMac : std::nullopt;
            settleRestoreWait(recovered);
            co_return;
        }
        const RecoveryStatus status = co_await attemptRestore(payload);
        if (!self) {
            co_return;
        }
        if (status.state == RecoveryState::recovered || (m_pendingPayload && m_pendingDigest == digest)) {
            logIdentityAttempt(QStringLiteral("signin_restore"),
                               QStringLiteral("retry_") + recoveryStateCode(status.state));
            co_await handleSignInRestoreStatus(payload, status);
        }
    } catch (...) {
        // The pending payload stays for the next retry.
        logDroppedFailure(QStringLiteral("Sign-in restore retry failed"));
    }
}

QCoro::Task<int> DeviceIdentityManager::restoreMisses() {
    const OrderedJson misses = parseObject(co_await readQuietly(keys::kRestoreMisses));
    const auto since = json_members::integer(misses, "since");
    const auto count = json_members::integer(misses, "n");
    if (!since || !count) {
        co_return 0;
    }
    const qint64 age = nowMs() - *since;
    co_return age >= 0 && age <= 86400LL * 1000 ? static_cast<int>(*count) : 0;
}

// ---- restore by phone ----

QCoro::Task<std::optional<QString>> DeviceIdentityManager::offerRestoreByPhone(QWidget* context) {
    QPointer self(this);
    if (!m_credentials || !m_hooks.openPhonePairing) {
        co_return std::nullopt;
    }
    const auto before = co_await m_credentials->readDeviceIdentity();
    if (!self || !m_credentials) {
        co_return std::nullopt;
    }
    co_await m_hooks.openPhonePairing(context);
    if (!self || !m_credentials) {
        co_return std::nullopt;
    }
    const auto after = co_await m_credentials->readDeviceIdentity();
    if (!self) {
        co_return std::nullopt;
    }
    const auto beforeMac = before ? before->virtualMac : std::nullopt;
    const auto afterMac = after ? after->virtualMac : std::nullopt;
    if (!beforeMac || !afterMac || beforeMac == afterMac) {
        co_return std::nullopt;
    }
    if (m_hooks.publishIdentity) {
        m_hooks.publishIdentity(after);
    }
    co_await completeRestoreByPhone(*afterMac);
    co_return afterMac;
}

QCoro::Task<> DeviceIdentityManager::completeRestoreByPhone(QString mac) {
    QPointer self(this);
    RecoveryStatus recovered = statusOf(RecoveryState::recovered);
    recovered.mac = mac;
    settleRestoreWait(recovered);
    const auto deviceId = co_await readQuietly(idkeys::kDeviceId);
    if (!self) {
        co_return;
    }
    m_recoveredDeviceId = deviceId;
    co_await writeQuietly(keys::kSignInRestoreDone, QStringLiteral("1"));
    if (deviceId) {
        co_await writeQuietly(keys::kPictureSettled, *deviceId);
    }
    if (!self) {
        co_return;
    }
    m_reclaimRetryTimer.reset();
    for (const QString& key :
         {keys::kRestoreOffer, keys::kRestoreAttempt, keys::kRestoreNext, keys::kAttempt, keys::kProbePending}) {
        co_await deleteQuietly(key);
    }
    if (!self) {
        co_return;
    }
    setRestoreOfferPending(false);
    logIdentityAttempt(QStringLiteral("restore"), QStringLiteral("recovered_by_phone"));
    co_await rotateReclaimSecret();
    if (!self) {
        co_return;
    }
    startPostRecovery();
    publish(recovered);
}

QCoro::Task<> DeviceIdentityManager::rotateReclaimSecret() {
    QPointer self(this);
    try {
        co_await m_store.secureWrite(idkeys::kReclaimSecret, newReclaimSecret(m_random));
    } catch (...) {
        co_return;
    }
    if (!self) {
        co_return;
    }
    m_enrolled = false;
    try {
        co_await enrolAndBackUp(true);
    } catch (...) {
        // The retry scheduled below enrols again.
        logDroppedFailure(QStringLiteral("Enrolment after rotation failed"));
    }
    if (self) {
        scheduleEnrolRetry();
    }
}

// ---- recovery picture and first launch ----

QCoro::Task<PictureVaultStatus> DeviceIdentityManager::pictureVaultStatus() {
    // This platform has no recovery-picture channel.
    co_return PictureVaultStatus{};
}

QCoro::Task<bool> DeviceIdentityManager::askPictureAccess(bool write) {
    if (write) {
        co_await writeQuietly(keys::kPictureWriteAsked, QStringLiteral("1"));
    }
    co_return false;
}

QCoro::Task<PictureFindResult> DeviceIdentityManager::findRecoveryPicture(bool picker) {
    if (picker) {
        co_return PictureFindResult{PictureFind::unavailable, std::nullopt};
    }
    QPointer self(this);
    while (m_reclaimRun.isRunning()) {
        try {
            co_await m_reclaimRun.join({});
        } catch (...) {
            // Only waiting for the running reclaim to end; its failure is its own.
        }
        if (!self) {
            co_return PictureFindResult{PictureFind::unavailable, std::nullopt};
        }
    }
    auto found = std::make_shared<PictureFindResult>();
    const auto platform = m_platform;
    // Holds the reclaim slot, so no reclaim run overlaps the search.
    co_await m_reclaimRun.join([platform, found]() -> QCoro::Task<> { *found = co_await platform->searchPicture(); });
    co_return *found;
}

QCoro::Task<QString> DeviceIdentityManager::preparePictureBackup() {
    QPointer self(this);
    co_await writeQuietly(keys::kPictureWriteAsked, QStringLiteral("1"));
    const PictureVaultStatus status = co_await pictureVaultStatus();
    if (!status.supported || !self) {
        co_return QStringLiteral("unsupported");
    }
    if (!status.canWrite && !(co_await askPictureAccess(true))) {
        co_return QStringLiteral("denied");
    }
    co_return co_await m_platform->savePicture();
}

QCoro::Task<FirstLaunchDecision> DeviceIdentityManager::firstLaunchDecision() {
    co_return co_await m_platform->firstLaunchDecision();
}

QCoro::Task<> DeviceIdentityManager::saveFirstLaunchChoice(QString choice) {
    co_await writeQuietly(keys::kFirstLaunchChoice, choice);
}

QCoro::Task<std::optional<FirstLaunchMode>> DeviceIdentityManager::decideFirstRunMode(FirstLaunchDecision decision) {
    if (decision == FirstLaunchDecision::ask) {
        co_return FirstLaunchMode::fresh;
    }
    try {
        const bool protect = co_await withTimeout<bool>(
            shouldOfferProtection(), kProtectionLimit,
            [] { return std::make_exception_ptr(std::runtime_error("protection test timed out")); }, *m_clock);
        if (protect) {
            co_return FirstLaunchMode::protect;
        }
    } catch (...) {
        // Unknown counts as no protection to offer.
        logDroppedFailure(QStringLiteral("Protection test failed"));
    }
    co_return std::nullopt;
}

QCoro::Task<bool> DeviceIdentityManager::shouldOfferProtection() {
    if (!m_platform->offersProtection()) {
        co_return false;
    }
    QPointer self(this);
    try {
        if ((co_await readQuietly(keys::kPictureWriteAsked)) || (co_await readQuietly(keys::kSignedOut)) ||
            !(co_await readQuietly(idkeys::kDeviceId))) {
            co_return false;
        }
        const auto secret = co_await readQuietly(idkeys::kReclaimSecret);
        if (secret && co_await readQuietly(idkeys::kReclaimVaulted) == reclaimFingerprint(*secret)) {
            co_return false;
        }
        if (!self) {
            co_return false;
        }
        const PictureVaultStatus status = co_await pictureVaultStatus();
        co_return status.supported && !status.canWrite;
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<DeviceScreenStatus> loadDeviceScreenStatus(DeviceCredentials& credentials, DeviceIdentityManager* manager,
                                                       DeviceIdentityManager::IdentityPublisher publish) {
    QPointer<DeviceCredentials> alive(&credentials);
    QPointer<DeviceIdentityManager> managerAlive(manager);
    DeviceScreenStatus status;
    status.identity = co_await credentials.readDeviceIdentity();
    if (!alive) {
        co_return status;
    }
    status.rejectionReason = co_await credentials.readRejectionReason();
    if (publish) {
        publish(status.identity);
    }
    if (!alive) {
        co_return status;
    }
    if (!status.identity && status.rejectionReason == QLatin1String("signed_out")) {
        status.signOutPending = co_await credentials.hasPendingLogout();
    }
    if (managerAlive) {
        try {
            status.snapshot = co_await managerAlive->snapshotIdentityStatus();
        } catch (...) {
            // Without a snapshot the status shows the identity alone.
            logDroppedFailure(QStringLiteral("Identity snapshot failed"));
        }
    }
    co_return status;
}

} // namespace kvio
