/*
 * Runs the restores of an earlier identity and keeps the one sign-in restore that may be waiting
 * for consent. A sign-in payload goes to the platform, and its status either settles the wait or
 * starts a retry timer that asks again until the wait limit. The pending payload, its digest, the
 * start time, both timers and the waiter belong together and are cleared together by
 * settleRestoreWait. A phone restore settles the same wait, then tidies the reclaim's records.
 * Picture searches run inside the reclaim's own slot. Coroutines here can outlive the object,
 * hence the guards after waits.
 */
#include "identity/restore_flows.h"

#include "core/detached.h"
#include "core/json_members.h"
#include "core/with_timeout.h"
#include "identity/identity_reclaim.h"
#include "identity/identity_status_publisher.h"

#include <stdexcept>

namespace kvio {

namespace keys = reclaim_keys;
namespace idkeys = identity_keys;

// The publisher, reclaim and clock are kept as plain pointers and must outlive this object. The
// credentials sit in a QPointer and may vanish earlier, so they are tested before use.
RestoreFlows::RestoreFlows(DeviceCredentials* credentials, IdentityRecords records, IdentityStatusPublisher& publisher,
                           IdentityReclaim& reclaim, std::shared_ptr<RecoveryPlatform> platform,
                           PhonePairingOpener openPhonePairing, Clock& clock, QObject* parent)
    : QObject(parent), m_credentials(credentials), m_records(records), m_publisher(&publisher), m_reclaim(&reclaim),
      m_platform(std::move(platform)), m_openPhonePairing(std::move(openPhonePairing)), m_clock(&clock) {}

// Callers may still be joined to the waiter; giving it an idle result ends their wait, which
// nothing else could do once this object is gone.
RestoreFlows::~RestoreFlows() {
    if (m_consentWaiter) {
        m_consentWaiter->setValue(recoveryStatusOf(RecoveryState::idle));
    }
}

qint64 RestoreFlows::nowMs() const {
    return m_clock->now().toMSecsSinceEpoch();
}

// ---- sign-in restore

void RestoreFlows::settleRestoreWait(RecoveryStatus status) {
    // Both timers go first, so neither a retry nor the end of the wait can fire for a wait that is
    // settled.
    m_signInRetryTimer.reset();
    m_waitEndTimer.reset();
    m_pendingPayload.reset();
    m_pendingDigest.clear();
    m_signInWaitStart.reset();
    m_publisher->setWaitDeadline(std::nullopt);
    // The member is emptied before the value is set, so code resumed by the result finds no
    // pending wait and cannot settle it twice. Without a waiter this is only a reset.
    if (const RecoveryWait waiter = std::exchange(m_consentWaiter, nullptr)) {
        // The result must not carry a wait of its own: it would point back at the very state that
        // holds it.
        status.wait.reset();
        waiter->setValue(std::move(status));
    }
}

QCoro::Task<RecoveryStatus> RestoreFlows::attemptRestore(RestorePayload payload) {
    co_return co_await m_platform->attemptRestore(std::move(payload));
}

// Gives none when the platform has no such restore or the payload was already tried. A payload
// equal to the pending one joins its wait instead of asking again, and this test comes first
// because a pending digest is usually among the tried ones too.
QCoro::Task<std::optional<RecoveryStatus>> RestoreFlows::attemptSignInRestore(RestorePayload payload) {
    QPointer self(this);
    const QString digest = restorePayloadDigest(payload);
    if (m_pendingPayload && m_pendingDigest == digest) {
        RecoveryStatus joined = recoveryStatusOf(RecoveryState::waitingConsent);
        joined.wait = m_consentWaiter;
        co_return joined;
    }
    if (!m_platform->signInRestoreAvailable()) {
        co_return std::nullopt;
    }
    if (m_triedDigests.contains(digest)) {
        co_return std::nullopt;
    }
    // Recorded before the platform is asked, so a second sign-in with the same payload during that
    // wait gets none instead of a parallel attempt.
    m_triedDigests.insert(digest);
    const RecoveryStatus status = co_await attemptRestore(payload);
    if (!self) {
        co_return std::nullopt;
    }
    m_publisher->logIdentityAttempt(QStringLiteral("signin_restore"), recoveryStateCode(status.state));
    // With a wait pending, the status handler makes this payload the waiting one even when it is
    // unavailable, so its digest stays recorded.
    if (status.state == RecoveryState::unavailable && !m_pendingPayload) {
        // Nothing answered: a later sign-in may try the same payload again.
        m_triedDigests.remove(digest);
    }
    co_return co_await handleSignInRestoreStatus(std::move(payload), status);
}

// Final states settle the wait and return at once; the others fall through to the code below the
// switch, which starts or prolongs the wait.
QCoro::Task<RecoveryStatus> RestoreFlows::handleSignInRestoreStatus(RestorePayload payload, RecoveryStatus status) {
    QPointer self(this);
    switch (status.state) {
    case RecoveryState::recovered:
        co_await m_records.writeQuietly(keys::kSignInRestoreDone, QStringLiteral("1"));
        if (self) {
            settleRestoreWait(status);
        }
        co_return status;
    case RecoveryState::notFound:
        // One counted miss leaves sign-in restore open; from two recent misses on it is marked
        // done.
        if (co_await restoreMisses() > 1) {
            co_await m_records.writeQuietly(keys::kSignInRestoreDone, QStringLiteral("1"));
        }
        if (self) {
            settleRestoreWait(status);
        }
        co_return status;
    case RecoveryState::tooManyAttempts:
    case RecoveryState::unavailable:
        // A limit or an outage is final only when nothing is waiting. During a wait it counts as a
        // delay, and the retries go on.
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
    // Another payload takes over the wait. Callers of the earlier one get waitingConsent, and
    // settling also clears the start time, so the new payload has the full limit.
    if (m_pendingPayload && m_pendingDigest != digest) {
        settleRestoreWait(recoveryStatusOf(RecoveryState::waitingConsent));
    }
    m_pendingPayload = payload;
    m_pendingDigest = digest;
    // Set once per wait; a retry comes through here again and must not push the end further away.
    if (!m_signInWaitStart) {
        m_signInWaitStart = nowMs();
    }
    if (!m_consentWaiter) {
        m_consentWaiter = makeAsyncState<RecoveryStatus>();
    }
    const RecoveryWait waiter = m_consentWaiter;
    const qint64 end = *m_signInWaitStart + kSignInWaitLimit.count();
    // Ends the wait on time even when a retry is still due. If the wait began at minute 0 and an
    // answer at minute 29 asks for 5 more, the retry would be due at minute 34, but this timer
    // settles at minute 30 and drops it.
    if (!m_waitEndTimer || !m_waitEndTimer->isActive()) {
        m_waitEndTimer = m_clock->after(kSignInWaitLimit, [self] {
            if (self && self->m_consentWaiter) {
                self->m_publisher->logIdentityAttempt(QStringLiteral("signin_restore"), QStringLiteral("wait_ended"));
                self->settleRestoreWait(recoveryStatusOf(RecoveryState::waitingConsent));
            }
        });
    }
    RecoveryStatus answer = recoveryStatusOf(status.state, status.retryAfter);
    answer.wait = waiter;
    if (nowMs() < end) {
        m_publisher->setWaitDeadline(QDateTime::fromMSecsSinceEpoch(end));
        m_signInRetryTimer = m_clock->after(clampedRetryDelay(status.retryAfter), [self] {
            if (self) {
                startDetached(self->retrySignInRestore());
            }
        });
        co_return answer;
    }
    m_publisher->logIdentityAttempt(QStringLiteral("signin_restore"), QStringLiteral("wait_ended"));
    // Settling gives the waiter its value before the answer goes out, so the wait in the answer is
    // already finished. The state becomes waitingConsent even if the last status was an outage.
    settleRestoreWait(recoveryStatusOf(RecoveryState::waitingConsent, status.retryAfter));
    answer.state = RecoveryState::waitingConsent;
    co_return answer;
}

QCoro::Task<> RestoreFlows::retrySignInRestore() {
    QPointer self(this);
    try {
        if (!m_pendingPayload || !m_credentials) {
            co_return;
        }
        // Copies, because settling or replacing the wait during the awaits below clears or changes
        // the members.
        const RestorePayload payload = *m_pendingPayload;
        const QString digest = m_pendingDigest;
        const auto deviceId = co_await m_records.readQuietly(idkeys::kDeviceId);
        if (!self || !m_credentials) {
            co_return;
        }
        // The reclaim or the phone may have recovered this device meanwhile; then the wait ends
        // with the stored MAC and the platform is not asked. The first test keeps two missing ids
        // from counting as equal.
        if (deviceId && deviceId == m_reclaim->recoveredDeviceId()) {
            const auto identity = co_await m_credentials->readDeviceIdentity();
            if (!self) {
                co_return;
            }
            RecoveryStatus recovered = recoveryStatusOf(RecoveryState::recovered);
            recovered.mac = identity ? identity->virtualMac : std::nullopt;
            settleRestoreWait(recovered);
            co_return;
        }
        const RecoveryStatus status = co_await attemptRestore(payload);
        if (!self) {
            co_return;
        }
        // An answer for a wait that was settled or replaced meanwhile is dropped, except a
        // recovery, which holds whatever is pending now.
        if (status.state == RecoveryState::recovered || (m_pendingPayload && m_pendingDigest == digest)) {
            m_publisher->logIdentityAttempt(QStringLiteral("signin_restore"),
                                            QStringLiteral("retry_") + recoveryStateCode(status.state));
            co_await handleSignInRestoreStatus(payload, status);
        }
    } catch (...) {
        // The pending payload stays for the next retry.
        logDroppedFailure(QStringLiteral("Sign-in restore retry failed"));
    }
}

// Reads the count without changing it. It holds for 24 hours from "since", the last millisecond
// included; an older record, an incomplete one or one dated in the future gives 0.
QCoro::Task<int> RestoreFlows::restoreMisses() {
    const OrderedJson misses = parseRecordObject(co_await m_records.readQuietly(keys::kRestoreMisses));
    const auto since = json_members::integer(misses, "since");
    const auto count = json_members::integer(misses, "n");
    if (!since || !count) {
        co_return 0;
    }
    const qint64 age = nowMs() - *since;
    co_return age >= 0 && age <= 86400LL * 1000 ? static_cast<int>(*count) : 0;
}

// ---- restore by phone

QCoro::Task<std::optional<QString>> RestoreFlows::offerRestoreByPhone(QWidget* context) {
    QPointer self(this);
    if (!m_credentials || !m_openPhonePairing) {
        co_return std::nullopt;
    }
    // The pairing screen returns no result, so a restore is recognised by comparing the virtual
    // MAC before and after it.
    const auto before = co_await m_credentials->readDeviceIdentity();
    if (!self || !m_credentials) {
        co_return std::nullopt;
    }
    co_await m_openPhonePairing(context);
    if (!self || !m_credentials) {
        co_return std::nullopt;
    }
    const auto after = co_await m_credentials->readDeviceIdentity();
    if (!self) {
        co_return std::nullopt;
    }
    const auto beforeMac = before ? before->virtualMac : std::nullopt;
    const auto afterMac = after ? after->virtualMac : std::nullopt;
    // A MAC that appears where there was none is not a restore; both must exist and differ.
    if (!beforeMac || !afterMac || beforeMac == afterMac) {
        co_return std::nullopt;
    }
    m_publisher->publishIdentity(after);
    co_await completeRestoreByPhone(*afterMac);
    co_return afterMac;
}

QCoro::Task<> RestoreFlows::completeRestoreByPhone(QString mac) {
    QPointer self(this);
    RecoveryStatus recovered = recoveryStatusOf(RecoveryState::recovered);
    recovered.mac = mac;
    // Settled before the first await, so a pending sign-in wait ends as recovered and its retry
    // timer cannot start another attempt.
    settleRestoreWait(recovered);
    const auto deviceId = co_await m_records.readQuietly(idkeys::kDeviceId);
    if (!self) {
        co_return;
    }
    // retrySignInRestore compares the stored device id with this one to see that the recovery has
    // already happened.
    m_reclaim->setRecoveredDeviceId(deviceId);
    co_await m_records.writeQuietly(keys::kSignInRestoreDone, QStringLiteral("1"));
    if (deviceId) {
        co_await m_records.writeQuietly(keys::kPictureSettled, *deviceId);
    }
    if (!self) {
        co_return;
    }
    // The reclaim's retry is stopped before the records of the unfinished attempts are deleted.
    m_reclaim->stopReclaimRetry();
    for (const QString& key :
         {keys::kRestoreOffer, keys::kRestoreAttempt, keys::kRestoreNext, keys::kAttempt, keys::kProbePending}) {
        co_await m_records.deleteQuietly(key);
    }
    if (!self) {
        co_return;
    }
    m_publisher->setRestoreOfferPending(false);
    m_publisher->logIdentityAttempt(QStringLiteral("restore"), QStringLiteral("recovered_by_phone"));
    co_await m_reclaim->rotateReclaimSecret();
    if (!self) {
        co_return;
    }
    m_publisher->startPostRecovery();
    m_publisher->publish(recovered);
}

// ---- recovery picture and first launch

QCoro::Task<PictureVaultStatus> RestoreFlows::pictureVaultStatus() {
    // The local copy keeps the platform alive for the call even if this object is deleted while it
    // waits.
    const auto platform = m_platform;
    co_return co_await platform->pictureStatus();
}

QCoro::Task<bool> RestoreFlows::askPictureAccess(bool write) {
    const auto platform = m_platform;
    // Written before the request, so even a refused or interrupted one counts as asked, and
    // shouldOfferProtection then answers false.
    if (write) {
        co_await m_records.writeQuietly(keys::kPictureWriteAsked, QStringLiteral("1"));
    }
    co_return co_await platform->askPictureAccess(write);
}

// Picking a picture by hand is answered with unavailable at once; otherwise the search waits for
// its turn behind the reclaim.
QCoro::Task<PictureFindResult> RestoreFlows::findRecoveryPicture(bool picker) {
    if (picker) {
        co_return PictureFindResult{PictureFind::unavailable, std::nullopt};
    }
    QPointer self(this);
    // A loop, because another reclaim may have started by the time this coroutine resumes.
    while (m_reclaim->reclaimRun().isRunning()) {
        try {
            co_await m_reclaim->reclaimRun().join({});
        } catch (...) {
            // Only waiting for the running reclaim to end; its failure is its own.
        }
        if (!self) {
            co_return PictureFindResult{PictureFind::unavailable, std::nullopt};
        }
    }
    // Shared with the task below, so the result has a place to go even if this coroutine's frame
    // is gone. It reads as unavailable until the search fills it.
    auto found = std::make_shared<PictureFindResult>();
    const auto platform = m_platform;
    // Holds the reclaim slot, so no reclaim run overlaps the search.
    co_await m_reclaim->reclaimRun().join(
        [platform, found]() -> QCoro::Task<> { *found = co_await platform->searchPicture(); });
    co_return *found;
}

// Gives "unsupported", "denied" or the platform's own answer from saving; access is requested only
// when writing is not yet possible.
QCoro::Task<QString> RestoreFlows::preparePictureBackup() {
    QPointer self(this);
    co_await m_records.writeQuietly(keys::kPictureWriteAsked, QStringLiteral("1"));
    const PictureVaultStatus status = co_await pictureVaultStatus();
    if (!status.supported || !self) {
        co_return QStringLiteral("unsupported");
    }
    if (!status.canWrite) {
        const bool granted = co_await askPictureAccess(true);
        if (!self) {
            co_return QStringLiteral("unsupported");
        }
        if (!granted) {
            co_return QStringLiteral("denied");
        }
    }
    co_return co_await m_platform->savePicture();
}

QCoro::Task<FirstLaunchDecision> RestoreFlows::firstLaunchDecision() {
    co_return co_await m_platform->firstLaunchDecision();
}

QCoro::Task<> RestoreFlows::saveFirstLaunchChoice(QString choice) {
    co_await m_records.writeQuietly(keys::kFirstLaunchChoice, choice);
}

// A decision to ask gives the fresh mode without the protection test. Otherwise the result is
// protect or none, and a test slower than 6 seconds ends as none through the catch.
QCoro::Task<std::optional<FirstLaunchMode>> RestoreFlows::decideFirstRunMode(FirstLaunchDecision decision) {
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

// True only for a device with an id that is not signed out, was never asked for picture writing,
// has no vaulted copy of its current secret, and supports the picture but cannot write it yet.
QCoro::Task<bool> RestoreFlows::shouldOfferProtection() {
    if (!m_platform->offersProtection()) {
        co_return false;
    }
    QPointer self(this);
    try {
        if ((co_await m_records.readQuietly(keys::kPictureWriteAsked)) ||
            (co_await m_records.readQuietly(keys::kSignedOut)) ||
            !(co_await m_records.readQuietly(idkeys::kDeviceId))) {
            co_return false;
        }
        const auto secret = co_await m_records.readQuietly(idkeys::kReclaimSecret);
        // The stored fingerprint must be that of the current secret; one left from an earlier
        // secret does not count as vaulted. A missing secret does not stop the offer.
        if (secret && co_await m_records.readQuietly(idkeys::kReclaimVaulted) == reclaimFingerprint(*secret)) {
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

} // namespace kvio

#include "moc_restore_flows.cpp"
