/*
 * Brings back a device's earlier identity by presenting its secret to the service, and enrols the
 * current secret so that it can be reclaimed later. A run registers the device, settles a restore
 * left open and sends a stored or newly made attempt. It then enrols and vaults the current
 * secret, unless the attempt recovered an identity, which enrols by itself, or waits for consent.
 * The attempt is stored before it is sent, so it survives a restart. Overlapping enrolments for
 * one device id share a single request. A QPointer taken at the start of a coroutine tells whether
 * this object outlived a wait.
 */
#include "identity/identity_reclaim.h"

#include "core/crypto.h"
#include "core/detached.h"
#include "core/json_members.h"
#include "core/redactor.h"
#include "core/with_timeout.h"
#include "identity/identity_status_publisher.h"

#include <stdexcept>

namespace kvio {

namespace keys = reclaim_keys;
namespace idkeys = identity_keys;

namespace {

std::optional<Millis> retryAfterOf(const ApiResponse& answer) {
    const auto seconds = retryAfterBodyFirst(answer);
    if (!seconds) {
        return std::nullopt;
    }
    return Millis(*seconds * 1000);
}

// After these two states the caller must not enrol: a recovery has already tried to, and during a
// consent wait the vault still has to hold the earlier secret.
bool endsTheWait(RecoveryState state) {
    return state == RecoveryState::recovered || state == RecoveryState::waitingConsent;
}

} // namespace

IdentityReclaim::IdentityReclaim(DeviceCredentials* credentials, SecureStore store, IdentityVault vault,
                                 IdentityStatusPublisher& publisher, RestoreWaitSettler settleRestoreWait, Clock& clock,
                                 RandomSource random, QObject* parent)
    : QObject(parent), m_credentials(credentials), m_store(store), m_records(store), m_vault(std::move(vault)),
      m_publisher(&publisher), m_settleRestoreWait(std::move(settleRestoreWait)), m_clock(&clock),
      m_random(std::move(random)) {}

IdentityReclaim::~IdentityReclaim() = default;

qint64 IdentityReclaim::nowMs() const {
    return m_clock->now().toMSecsSinceEpoch();
}

void IdentityReclaim::forgetReclaim() {
    m_reclaimRetryTimer.reset();
    m_consentWaitStart.reset();
    m_recoveredDeviceId.reset();
}

QCoro::Task<std::optional<ReclaimAttempt>> IdentityReclaim::readAttempt() const {
    const auto attempt = parseReclaimAttempt(co_await m_records.readQuietly(keys::kAttempt));
    if (attempt) {
        registerKnownSecret(attempt->earlier);
        registerKnownSecret(attempt->next);
    }
    co_return attempt;
}

// ---- reclaim run

QCoro::Task<> IdentityReclaim::startIdentityReclaim() {
    QPointer self(this);
    co_await m_reclaimRun.join([self]() -> QCoro::Task<> {
        if (self) {
            co_await self->runIdentityReclaim();
        }
    });
}

QCoro::Task<> IdentityReclaim::runIdentityReclaim() {
    QPointer self(this);
    // Once enrolled, a run has nothing to do unless the fresh-identity record is present. The flag
    // then no longer applies, and the full run follows.
    if (m_enrolled) {
        if (!(co_await m_records.readQuietly(idkeys::kFreshIdentity))) {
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

    // A stored attempt takes precedence over the fresh mark, so an unfinished reclaim is sent
    // again with its own request id and secrets instead of being replaced.
    std::optional<ReclaimAttempt> attempt = co_await readAttempt();
    if (!self) {
        co_return;
    }
    const bool fresh = !attempt && (co_await m_records.readQuietly(idkeys::kFreshIdentity)).has_value();
    if (!self) {
        co_return;
    }
    if (fresh) {
        const bool signedOut = (co_await m_records.readQuietly(keys::kSignedOut)).has_value();
        if (!self) {
            co_return;
        }
        if (signedOut) {
            // The user signed the previous identity out: it must not come back.
            co_await m_records.deleteQuietly(keys::kSignedOut);
        } else {
            const auto vaulted = co_await readVaultedSecret();
            if (!self) {
                co_return;
            }
            const auto local = co_await m_records.readQuietly(idkeys::kReclaimSecret);
            if (!self) {
                co_return;
            }
            registerKnownSecret(local);
            // Only a vaulted secret that differs from the local one is worth an attempt. With no
            // local secret, any vaulted one differs; with equal secrets there is nothing to
            // reclaim.
            if (vaulted && vaulted != local) {
                ReclaimAttempt next;
                next.requestId = generateUuid();
                next.earlier = *vaulted;
                next.next = newReclaimSecret(m_random);
                // Stored before it is sent and before the fresh mark is deleted, so a stop in
                // between leaves the attempt for the next run.
                co_await m_store.secureWrite(keys::kAttempt, reclaimAttemptText(next));
                attempt = next;
            }
        }
        if (!self) {
            co_return;
        }
        co_await m_records.deleteQuietly(idkeys::kFreshIdentity);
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
        m_publisher->setRestoreOfferPending(false);
    }
}

// Finds out whether a restore with no recorded outcome did succeed after all, by comparing the
// virtual MAC known before with the one the service reports now. Without a profile the restore
// records stay, and a later run can ask again.
QCoro::Task<> IdentityReclaim::lateRestoreResult() {
    QPointer self(this);
    if (!(co_await m_records.readQuietly(keys::kRestoreAttempt)) || !self || !m_credentials) {
        co_return;
    }
    const auto before = co_await m_credentials->readDeviceIdentity();
    const auto next = co_await m_records.readQuietly(keys::kRestoreNext);
    if (!self || !m_credentials) {
        co_return;
    }
    const auto identity = co_await m_credentials->fetchDeviceProfile(true);
    if (!self || !identity) {
        co_return;
    }
    // A change needs a stored next secret and a different MAC. Going from no MAC to one counts;
    // with the same MAC the records are just cleared.
    const bool changed = next && identity->virtualMac != (before ? before->virtualMac : std::nullopt);
    if (changed) {
        // The next secret is saved in its new place before its old record is deleted, so a stop in
        // between cannot lose it.
        co_await m_store.secureWrite(idkeys::kReclaimSecret, *next);
    }
    co_await m_records.deleteQuietly(keys::kRestoreAttempt);
    co_await m_records.deleteQuietly(keys::kRestoreNext);
    if (self && changed) {
        m_publisher->logIdentityAttempt(QStringLiteral("restore"), QStringLiteral("recovered_late"));
        m_publisher->startPostRecovery();
    }
}

// Sends one attempt and updates its record by the outcome: a finished attempt is deleted, a
// consent wait schedules a retry, and other failures keep the attempt with a raised try count but
// start no timer.
QCoro::Task<RecoveryStatus> IdentityReclaim::sendReclaimAttempt(ReclaimAttempt attempt) {
    QPointer self(this);
    const qint64 now = nowMs();
    // A limit from an earlier answer still holds, even after a restart, so nothing is sent. With
    // notBefore at 100000 and now at 70000, the published wait is 30000 ms.
    if (attempt.notBefore && *attempt.notBefore > now) {
        const RecoveryStatus status =
            recoveryStatusOf(RecoveryState::tooManyAttempts, Millis(*attempt.notBefore - now));
        m_publisher->publish(status);
        co_return status;
    }
    m_publisher->publish(recoveryStatusOf(RecoveryState::working));
    ApiRequestOptions options;
    // Resending uses the same request id and the same pair of secrets, so a repeat is the same
    // attempt rather than a new one.
    options.body = OrderedJson{{"request_id", attempt.requestId.toStdString()},
                               {"reclaim_secret", attempt.earlier.toStdString()},
                               {"next_reclaim_secret", attempt.next.toStdString()}};
    const ApiResponse answer = co_await m_credentials->client()->apiRequest(
        QStringLiteral("POST"), QStringLiteral("/v1/devices/me/reclaim"), options);
    if (!self) {
        co_return recoveryStatusOf(RecoveryState::unavailable);
    }
    RecoveryStatus result = co_await interpretReclaimReply(answer, attempt.next);
    if (!self) {
        co_return result;
    }
    const qint64 answeredAt = nowMs();
    switch (result.state) {
    case RecoveryState::recovered:
    case RecoveryState::notFound:
        co_await m_records.deleteQuietly(keys::kAttempt);
        break;
    case RecoveryState::waitingConsent: {
        // The wait counts from the first consent answer, where the difference is 0. That moment is
        // stored once, in wall-clock time, so the total limit keeps running across restarts.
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
            // Giving up turns the result into idle, which does not count as a wait for the caller:
            // with the attempt gone, enrolment may go on and replace the vaulted secret.
            co_await m_records.deleteQuietly(keys::kAttempt);
            if (self) {
                m_reclaimRetryTimer.reset();
                m_publisher->logIdentityAttempt(QStringLiteral("reclaim"), QStringLiteral("consent_gave_up"));
                result = recoveryStatusOf(RecoveryState::idle);
            }
        }
        break;
    }
    default:
        attempt.tries += 1;
        // The old limit is cleared first, so only a rate-limit answer that names a wait blocks the
        // next send: answered at 100000 with a wait of 30000 ms, it becomes 130000.
        attempt.notBefore.reset();
        if (result.state == RecoveryState::tooManyAttempts && result.retryAfter) {
            attempt.notBefore = answeredAt + result.retryAfter->count();
        }
        co_await m_store.secureWrite(keys::kAttempt, reclaimAttemptText(attempt));
        break;
    }
    if (self) {
        m_publisher->publish(result);
    }
    co_return result;
}

// Maps an answer to a status and, for a recovery, carries out the switch of identity. The order of
// the tests matters: 202 means waiting even if the body says not_found, and a 404 whose state is
// not_found becomes notFound, not unsupported.
QCoro::Task<RecoveryStatus> IdentityReclaim::interpretReclaimReply(ApiResponse answer, QString next) {
    QPointer self(this);
    const auto state = json_members::text(answer.body, "state");
    const auto deviceIt = answer.body.find("device");
    // A 200 with state recovered but no device object falls through to unavailable. For a body
    // that is not an object, find gives end(), so this test covers that too.
    if (answer.status == 200 && state == QLatin1String("recovered") && deviceIt != answer.body.end() &&
        deviceIt->is_object()) {
        const OrderedJson device = *deviceIt;
        co_await m_store.secureWrite(idkeys::kReclaimSecret, next);
        co_await m_records.deleteQuietly(keys::kRestoreOffer);
        if (!self || !m_credentials) {
            co_return recoveryStatusOf(RecoveryState::unavailable);
        }
        m_publisher->setRestoreOfferPending(false);
        const auto identity = co_await m_credentials->applyRecoveredDevice(device);
        co_await m_records.deleteQuietly(keys::kProbePending);
        if (!self || !m_credentials) {
            co_return recoveryStatusOf(RecoveryState::unavailable);
        }
        m_publisher->logIdentityAttempt(QStringLiteral("reclaim"), QStringLiteral("recovered"));
        // The flag spoke for the identity just replaced; left set, it would make enrolAndBackUp
        // return without enrolling the recovered one.
        m_enrolled = false;
        const auto deviceId = co_await m_records.readQuietly(idkeys::kDeviceId);
        if (deviceId) {
            co_await m_records.writeQuietly(keys::kPictureSettled, *deviceId);
        }
        try {
            co_await enrolAndBackUp(true);
        } catch (...) {
            // The identity is back; a later run enrols again.
        }
        if (!self) {
            co_return recoveryStatusOf(RecoveryState::unavailable);
        }
        m_recoveredDeviceId = deviceId;
        co_await m_records.writeQuietly(keys::kSignInRestoreDone, QStringLiteral("1"));
        if (!self) {
            co_return recoveryStatusOf(RecoveryState::unavailable);
        }
        RecoveryStatus recovered = recoveryStatusOf(RecoveryState::recovered);
        recovered.mac = identity ? identity->virtualMac : std::nullopt;
        m_settleRestoreWait(recovered);
        m_publisher->startPostRecovery();
        co_return recovered;
    }
    RecoveryStatus status;
    if (answer.status == 202 || state == QLatin1String("waiting_consent")) {
        status = recoveryStatusOf(RecoveryState::waitingConsent, retryAfterOf(answer));
    } else if (answer.status == 429) {
        status = recoveryStatusOf(RecoveryState::tooManyAttempts, retryAfterOf(answer));
    } else if (state == QLatin1String("not_found")) {
        status = recoveryStatusOf(RecoveryState::notFound);
    } else if (answer.status == 400 || answer.status == 404 || answer.status == 405 || answer.status == 422) {
        status = recoveryStatusOf(RecoveryState::unsupported);
    } else {
        status = recoveryStatusOf(RecoveryState::unavailable);
    }
    m_publisher->logIdentityAttempt(QStringLiteral("reclaim"), recoveryStateCode(status.state));
    co_return status;
}

void IdentityReclaim::scheduleReclaimRetry(std::optional<Millis> retryAfter) {
    // This limit uses the elapsed clock and covers the consent wait within the current run of the
    // program; sendReclaimAttempt checks the total over restarts.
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

QCoro::Task<> IdentityReclaim::retryReclaim() {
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
        // Enrols only when the attempt is gone, such as after notFound or a consent given up, and
        // no probe is pending. A kept attempt means the vaulted secret must not be replaced yet.
        if (!(co_await readAttempt()) && !(co_await m_records.readQuietly(keys::kProbePending)) && self) {
            co_await enrolAndBackUp(true);
        }
    } catch (...) {
        // The reclaim is tried again at the next start.
        logDroppedFailure(QStringLiteral("Identity reclaim failed"));
    }
}

QCoro::Task<> IdentityReclaim::rotateReclaimSecret() {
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

// ---- enrolment

QCoro::Task<> IdentityReclaim::enrolAndBackUp(bool vault) {
    // The picture back-up step after it exists only where a recovery picture does.
    co_await enrolIfNeeded(vault);
}

// Keeps callers for the same device id on one enrolment: a later caller waits for the running one,
// then checks whether its result also covers this call.
QCoro::Task<> IdentityReclaim::enrolIfNeeded(bool vault) {
    QPointer self(this);
    if (m_enrolled || !m_credentials) {
        co_return;
    }
    const auto deviceId = co_await m_records.readQuietly(idkeys::kDeviceId);
    if (!self) {
        co_return;
    }
    if (m_enrolment && m_enrolment->deviceId == deviceId) {
        const bool vaultedThen = m_enrolment->vault;
        bool succeeded = false;
        try {
            // The await works on a copy of the handle, because the running enrolment clears
            // m_enrolment when it finishes. A failure is rethrown to the caller that started it,
            // so a joiner just leaves.
            succeeded = co_await awaitState(AsyncStatePtr<bool>(m_enrolment->enrolled));
        } catch (...) {
            co_return;
        }
        if (!self || !succeeded) {
            co_return;
        }
        const auto secret = co_await m_records.readQuietly(idkeys::kReclaimSecret);
        if (!self) {
            co_return;
        }
        if (!secret || reclaimFingerprint(*secret) != m_enrolledFingerprint) {
            // The secret changed while that enrolment ran.
            m_enrolled = false;
            co_await runEnrolment(deviceId, vault);
            co_return;
        }
        // The finished enrolment may have skipped the vault. If it ran with false and this call
        // asks for true, the vault step is made up here, provided the device id is still the same.
        if (vault && !vaultedThen && deviceId == co_await m_records.readQuietly(idkeys::kDeviceId)) {
            co_await vaultSecretIfNeeded(*secret, true);
        }
        co_return;
    }
    co_await runEnrolment(deviceId, vault);
}

QCoro::Task<> IdentityReclaim::runEnrolment(std::optional<QString> deviceId, bool vault) {
    QPointer self(this);
    const auto enrolled = makeAsyncState<bool>();
    // Set before the first await, so a caller arriving during the request finds this run and joins
    // it.
    m_enrolment = Enrolment{deviceId, vault, enrolled};
    // The failure is held until joined callers are released and m_enrolment is cleared; letting it
    // escape at once would leave them waiting.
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
    // A run for another device id may have replaced the entry meanwhile; comparing the handles
    // keeps this run from clearing that one.
    if (self && m_enrolment && m_enrolment->enrolled == enrolled) {
        m_enrolment.reset();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<> IdentityReclaim::enrolReclaimSecret(bool vault) {
    QPointer self(this);
    // A copy of the store, since reads and writes here go on after waits during which this object
    // may be destroyed.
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
    // Two sends at most, the second for a new secret after a conflict. If that one conflicts too,
    // a third secret is left in the store and enrolment stays undone until a later run.
    for (int send = 0; send < 2; ++send) {
        ApiRequestOptions options;
        options.body = OrderedJson{{"reclaim_secret", secret.toStdString()}};
        const ApiResponse answer = co_await m_credentials->client()->apiRequest(
            QStringLiteral("POST"), QStringLiteral("/v1/devices/me/reclaim-secret"), options);
        if (!self || !m_credentials) {
            co_return;
        }
        if (answer.ok()) {
            // The answer counts only for the id it was sent under. If the identity changed during
            // the request, neither the flag nor the vault is touched.
            if (deviceId != co_await store.secureRead(idkeys::kDeviceId) || !self) {
                co_return;
            }
            m_enrolled = true;
            m_enrolledFingerprint = reclaimFingerprint(secret);
            enrolled = true;
            break;
        }
        if (answer.status == 409 && answer.error() == QLatin1String("reclaim_conflict")) {
            m_publisher->logIdentityAttempt(QStringLiteral("enroll"), QStringLiteral("conflict"));
            secret = newReclaimSecret(m_random);
            co_await store.secureWrite(idkeys::kReclaimSecret, secret);
            if (!self) {
                co_return;
            }
            continue;
        }
        m_publisher->logIdentityAttempt(QStringLiteral("enroll"), answer.status == 0
                                                                      ? QStringLiteral("unreachable")
                                                                      : QStringLiteral("http_%1").arg(answer.status));
        co_return;
    }
    if (enrolled) {
        co_await vaultSecretIfNeeded(secret, vault);
    }
}

QCoro::Task<> IdentityReclaim::vaultSecretIfNeeded(QString secret, bool vault) {
    if (!vault) {
        co_return;
    }
    QPointer self(this);
    const SecureStore store = m_store;
    const QString fingerprint = reclaimFingerprint(secret);
    if (co_await m_records.readQuietly(idkeys::kReclaimVaulted) == fingerprint || !self) {
        co_return;
    }
    if (co_await vaultWriteSecret(secret)) {
        // Recorded only after a successful write. After a failed or timed-out one the fingerprints
        // still differ, so a later enrolment tries the vault again.
        co_await store.secureWrite(idkeys::kReclaimVaulted, fingerprint);
    }
}

void IdentityReclaim::scheduleEnrolRetry() {
    if (m_enrolled) {
        m_enrolRetryCount = 0;
        return;
    }
    // An active timer is left to run and uses up no further try. kEnrolRetries caps the count
    // until a call that finds the secret enrolled sets it back to 0.
    if ((m_enrolRetryTimer && m_enrolRetryTimer->isActive()) || m_enrolRetryCount >= kEnrolRetries) {
        return;
    }
    // The delay doubles with the count: 30000 << 0 is 30 s, << 1 is 60 s, << 2 is 120 s.
    const Millis delay(30000LL << m_enrolRetryCount);
    ++m_enrolRetryCount;
    QPointer self(this);
    m_enrolRetryTimer = m_clock->after(delay, [self] {
        if (!self) {
            return;
        }
        // The reclaim is tried again at the next start.
        startQuietly(
            [](QPointer<IdentityReclaim> self) -> QCoro::Task<> {
                // The pointer comes in as a parameter, which the coroutine frame keeps; a capture
                // would die with the temporary lambda.
                if (self) {
                    co_await self->startIdentityReclaim();
                }
            }(self),
            QStringLiteral("Identity reclaim not started"));
    });
}

// ---- vault

QCoro::Task<bool> IdentityReclaim::vaultWriteSecret(QString text) {
    // Errors and timeouts both become false, so a failing or hanging vault does not make enrolment
    // itself fail.
    try {
        co_return co_await withTimeout<bool>(
            m_vault.write(text), kVaultLimit,
            [] { return std::make_exception_ptr(std::runtime_error("vault write timed out")); }, *m_clock);
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<std::optional<QString>> IdentityReclaim::readVaultedSecret() {
    std::optional<QString> text;
    try {
        text = co_await withTimeout<std::optional<QString>>(
            m_vault.read(), kVaultLimit,
            [] { return std::make_exception_ptr(std::runtime_error("vault read timed out")); }, *m_clock);
    } catch (...) {
        co_return std::nullopt;
    }
    // Text that does not have the form of a secret counts as none; this turns away the
    // 13-character marker that the sign-out wipe writes.
    if (!text || !isReclaimSecretText(*text)) {
        co_return std::nullopt;
    }
    registerKnownSecret(text);
    co_return text;
}

} // namespace kvio

#include "moc_identity_reclaim.cpp"
