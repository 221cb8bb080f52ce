/*
 * Builds the publisher, the reclaim and the restore flows, connects them and forwards most calls
 * to the one responsible. What it does itself spans several of them: asking the service for
 * recovery consent, wiping recovery data at a sign-out, and collecting a snapshot from stored
 * records and the parts' memory. The wipe is reached through a hook that the credentials hold
 * while the manager lives. Work continues across waits, so QPointers tell whether the manager and
 * the credentials are still there. The free functions turn the snapshot into text and load the
 * state of the device screen.
 */
#include "identity/device_identity_manager.h"

#include "core/detached.h"
#include "core/json_members.h"
#include "core/redactor.h"
#include "core/ui_texts.h"
#include "identity/session_error.h"

namespace kvio {

namespace keys = reclaim_keys;
namespace idkeys = identity_keys;

DeviceIdentityManager::DeviceIdentityManager(DeviceCredentials* credentials, SecureStore store, IdentityVault vault,
                                             Hooks hooks, std::shared_ptr<RecoveryPlatform> platform, Clock& clock,
                                             RandomSource random, QObject* parent)
    : QObject(parent), m_credentials(credentials), m_clock(&clock), m_records(store) {
    // The publisher comes first because both other parts take a reference to it. It gets copies of
    // three hooks; the phone pairing opener goes to the restore flows.
    m_publisher = std::make_unique<IdentityStatusPublisher>(
        store, IdentityStatusPublisher::Hooks{hooks.attemptLog, hooks.postRecovery, hooks.publishIdentity}, clock);
    // The restore flows exist by the time a reclaim ends a wait: both are made here, before any run.
    m_reclaim = std::make_unique<IdentityReclaim>(
        credentials, store, std::move(vault), *m_publisher,
        [this](RecoveryStatus status) { m_restore->settleRestoreWait(std::move(status)); }, clock, std::move(random));
    // A null platform is replaced by a default RecoveryPlatform, so the restore flows do not
    // receive an empty pointer.
    m_restore = std::make_unique<RestoreFlows>(credentials, m_records, *m_publisher, *m_reclaim,
                                               platform ? std::move(platform) : std::make_shared<RecoveryPlatform>(),
                                               std::move(hooks.openPhonePairing), clock);
    connect(m_publisher.get(), &IdentityStatusPublisher::recoveryStatusChanged, this,
            &DeviceIdentityManager::recoveryStatusChanged);
    connect(m_publisher.get(), &IdentityStatusPublisher::restoreOfferPendingChanged, this,
            &DeviceIdentityManager::restoreOfferPendingChanged);
    connect(m_publisher.get(), &IdentityStatusPublisher::waitDeadlineChanged, this,
            &DeviceIdentityManager::waitDeadlineChanged);
    QPointer self(this);
    // The hook is stored in the credentials, which this class does not own. The QPointer turns a
    // call after the manager's end into a no-op instead of a use of a dead object.
    m_credentials->setSignOutHook([self]() -> QCoro::Task<> {
        if (self) {
            co_await self->wipeRecoveryData();
        }
    });
}

DeviceIdentityManager::~DeviceIdentityManager() {
    // The credentials may have been destroyed first; the QPointer is then null and there is no
    // hook left to clear.
    if (m_credentials) {
        m_credentials->setSignOutHook({});
    }
}

const RecoveryStatus& DeviceIdentityManager::recoveryStatus() const {
    return m_publisher->recoveryStatus();
}

bool DeviceIdentityManager::restoreOfferPending() const {
    return m_publisher->restoreOfferPending();
}

std::optional<QDateTime> DeviceIdentityManager::waitDeadline() const {
    return m_publisher->waitDeadline();
}

bool DeviceIdentityManager::signInRestoreAvailable() const {
    return m_restore->signInRestoreAvailable();
}

bool DeviceIdentityManager::offersDeviceRestore() const {
    return m_restore->offersDeviceRestore();
}

// Registers the device if needed, then posts the consent. Failures end as an empty result; the log
// entry tells a missing identity from an unreachable service or an HTTP refusal. The log lambda
// checks self, so it can be called after any wait.
QCoro::Task<std::optional<QDateTime>> DeviceIdentityManager::allowRecovery() {
    QPointer self(this);
    QPointer<DeviceCredentials> credentials = m_credentials;
    const auto log = [self](const QString& result) {
        if (self) {
            self->m_publisher->logIdentityAttempt(QStringLiteral("prepare"), result);
        }
    };
    ApiResponse response;
    try {
        if (!credentials) {
            log(QStringLiteral("no_identity"));
            co_return std::nullopt;
        }
        co_await credentials->ensureDeviceRegistered();
        if (!self || !credentials || !credentials->client()) {
            co_return std::nullopt;
        }
        ApiRequestOptions options;
        options.body = OrderedJson::object();
        response = co_await credentials->client()->apiRequest(QStringLiteral("POST"),
                                                              QStringLiteral("/v1/devices/me/recovery-consent"),
                                                              std::move(options));
    } catch (const SessionError&) {
        log(QStringLiteral("no_identity"));
        co_return std::nullopt;
    } catch (...) {
        // Any other failure is a consent not given, so the screen can say so.
        logDroppedFailure(QStringLiteral("Recovery consent failed"));
        co_return std::nullopt;
    }
    if (!self) {
        co_return std::nullopt;
    }
    if (!response.ok()) {
        // Status 0 is logged as no answer from the service; a refusal keeps its code, so 403
        // becomes "http_403".
        log(response.status == 0 ? QStringLiteral("unreachable") : QStringLiteral("http_%1").arg(response.status));
        co_return std::nullopt;
    }
    log(QStringLiteral("allowed"));
    QDateTime until;
    if (const auto text = json_members::text(response.body, "allowed_until")) {
        until = QDateTime::fromString(*text, Qt::ISODateWithMs);
    }
    // An accepted consent with a missing or unparsable allowed_until still needs an end time. The
    // default is ten minutes from now: at 12:00 it gives 12:10.
    if (!until.isValid()) {
        until = m_clock->now().addMSecs(kDefaultAllowance.count());
    }
    co_return until.toLocalTime();
}

QCoro::Task<> DeviceIdentityManager::markPictureWriteAsked() {
    co_await m_records.writeQuietly(keys::kPictureWriteAsked, QStringLiteral("1"));
}

// A secret saved in the vault decides the text alone; the picture fields are looked at only
// without one. A missing failure reason is shown as "-".
QString describeRecoveryReadiness(const IdentitySnapshot& snapshot) {
    if (snapshot.savedInVault) {
        return translate(u"idiag.state_automatic_windows");
    }
    const QString marker = QStringLiteral("@no-date@");
    QString date = marker;
    if (snapshot.pictureSavedAt) {
        bool ok = false;
        // The stored date is a millisecond count in text form: "86400000" becomes 1970-01-02 where
        // local time is UTC. Text that is not a number leaves the marker in place.
        const qint64 ms = snapshot.pictureSavedAt->trimmed().toLongLong(&ok);
        if (ok) {
            date = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString(QStringLiteral("yyyy-MM-dd"));
        }
    }
    QString text = translate(u"idiag.state_not_saved_yet",
                             {{QStringLiteral("date"), date},
                              {QStringLiteral("reason"), snapshot.pictureFailure.value_or(QStringLiteral("-"))}});
    // The marker stands in for an absent date so that it can be cut out after translation. "Not
    // saved (@no-date@)" loses the space and brackets too; the second removal handles a
    // translation that places the date without brackets.
    text.remove(QStringLiteral(" (") + marker + u')');
    text.remove(marker);
    return text;
}

// This and the forwarding methods below are plain functions, not coroutines. They hand back the
// part's own task, so joining, waiting and failures behave as that part defines.
QCoro::Task<> DeviceIdentityManager::startIdentityReclaim() {
    return m_reclaim->startIdentityReclaim();
}

bool DeviceIdentityManager::isReclaimCheckRunning() const {
    return m_reclaim->isReclaimCheckRunning();
}

QCoro::Task<std::optional<RecoveryStatus>> DeviceIdentityManager::attemptSignInRestore(RestorePayload payload) {
    return m_restore->attemptSignInRestore(std::move(payload));
}

QCoro::Task<RecoveryStatus> DeviceIdentityManager::attemptRestore(RestorePayload payload) {
    return m_restore->attemptRestore(std::move(payload));
}

QCoro::Task<int> DeviceIdentityManager::restoreMisses() {
    return m_restore->restoreMisses();
}

QCoro::Task<std::optional<QString>> DeviceIdentityManager::offerRestoreByPhone(QWidget* context) {
    return m_restore->offerRestoreByPhone(context);
}

QCoro::Task<> DeviceIdentityManager::completeRestoreByPhone(QString mac) {
    return m_restore->completeRestoreByPhone(std::move(mac));
}

QCoro::Task<PictureVaultStatus> DeviceIdentityManager::pictureVaultStatus() {
    return m_restore->pictureVaultStatus();
}

QCoro::Task<bool> DeviceIdentityManager::askPictureAccess(bool write) {
    return m_restore->askPictureAccess(write);
}

QCoro::Task<PictureFindResult> DeviceIdentityManager::findRecoveryPicture(bool picker) {
    return m_restore->findRecoveryPicture(picker);
}

QCoro::Task<QString> DeviceIdentityManager::preparePictureBackup() {
    return m_restore->preparePictureBackup();
}

QCoro::Task<FirstLaunchDecision> DeviceIdentityManager::firstLaunchDecision() {
    return m_restore->firstLaunchDecision();
}

QCoro::Task<> DeviceIdentityManager::saveFirstLaunchChoice(QString choice) {
    return m_restore->saveFirstLaunchChoice(std::move(choice));
}

QCoro::Task<std::optional<FirstLaunchMode>> DeviceIdentityManager::decideFirstRunMode(FirstLaunchDecision decision) {
    return m_restore->decideFirstRunMode(decision);
}

QCoro::Task<bool> DeviceIdentityManager::shouldOfferProtection() {
    return m_restore->shouldOfferProtection();
}

// ---- sign-out wipe and snapshot

QCoro::Task<> DeviceIdentityManager::wipeRecoveryData() {
    QPointer self(this);
    // What lives in memory goes first: an open restore wait is settled as idle and the reclaim's
    // retry timer is dropped, so that timer does not send an attempt while its record is being
    // deleted.
    m_restore->settleRestoreWait(recoveryStatusOf(RecoveryState::idle));
    m_reclaim->forgetReclaim();
    // Unfinished attempts, offers and probes are removed. The last attempt and the last probe
    // result are not in this list, so the wipe leaves them for a later snapshot.
    for (const QString& key : {keys::kAttempt, keys::kRestoreAttempt, keys::kRestoreNext, keys::kRestoreOffer,
                               keys::kProbePending, keys::kSignInRestoreDone}) {
        co_await m_records.deleteQuietly(key);
    }
    // The next reclaim run that finds a fresh identity uses up this record and skips the vault. It
    // is written before the check on self, so it does not depend on the manager still existing.
    co_await m_records.writeQuietly(keys::kSignedOut, QStringLiteral("1"));
    if (!self) {
        co_return;
    }
    m_publisher->setRestoreOfferPending(false);
    m_publisher->publish(recoveryStatusOf(RecoveryState::idle));
    // No longer 43 base64url characters: no later installation reclaims from it.
    co_await m_reclaim->vaultWriteSecret(QStringLiteral("signed-out-v1"));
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
    // Only the first eight characters go into the snapshot: a colon-separated address such as
    // 02:00:00:12:34:56 is cut to 02:00:00.
    if (identity && identity->virtualMac) {
        snapshot.macPrefix = identity->virtualMac->left(8);
    }
    const auto secret = co_await m_records.readQuietly(idkeys::kReclaimSecret);
    registerKnownSecret(secret);
    // The snapshot says whether a secret exists but does not carry its text.
    snapshot.secretOnDevice = secret.has_value();
    snapshot.savedInVault = (co_await m_records.readQuietly(idkeys::kReclaimVaulted)).has_value();
    const OrderedJson probe = parseRecordObject(co_await m_records.readQuietly(keys::kProbeLast));
    snapshot.probeState = json_members::text(probe, "state");
    snapshot.probeReason = json_members::text(probe, "reason");
    snapshot.probeAt = json_members::integer(probe, "at");
    snapshot.probePending = (co_await m_records.readQuietly(keys::kProbePending)).has_value();
    snapshot.reclaimPending = (co_await m_records.readQuietly(keys::kAttempt)).has_value();
    const OrderedJson last = parseRecordObject(co_await m_records.readQuietly(keys::kLastAttempt));
    snapshot.lastAttemptKind = json_members::text(last, "kind");
    snapshot.lastAttemptResult = json_members::text(last, "result");
    snapshot.lastAttemptAt = json_members::integer(last, "at");
    snapshot.pictureSavedAt = co_await m_records.readQuietly(keys::kPicturedAt);
    snapshot.pictureFailure = co_await m_records.readQuietly(keys::kPictureFail);
    const auto pictured = co_await m_records.readQuietly(keys::kPictured);
    if (pictured && secret) {
        // A picture matches with the bare fingerprint or with ":i" after it: for "abc", both "abc"
        // and "abc:i" match, "abc:x" does not. Without a secret or a picture record the field
        // stays false.
        const QString fingerprint = reclaimFingerprint(*secret);
        snapshot.pictureMatches = *pictured == fingerprint || *pictured == fingerprint + QStringLiteral(":i");
    }
    // These two values live in the parts' memory rather than in records. If the manager is gone,
    // they keep their defaults and the rest of the snapshot is still returned.
    if (self) {
        snapshot.secretEnrolled = m_reclaim->isEnrolled();
        snapshot.waitingUntil = m_publisher->waitDeadline();
    }
    co_return snapshot;
}

QCoro::Task<DeviceScreenStatus> loadDeviceScreenStatus(DeviceCredentials& credentials, DeviceIdentityManager* manager,
                                                       DeviceIdentityManager::IdentityPublisher publish) {
    // The credentials come by reference and must exist for the first read; after that, this
    // pointer decides whether to go on. If they vanish, the part loaded so far is returned. A
    // failing identity read reaches the caller, unlike a failing snapshot.
    QPointer<DeviceCredentials> alive(&credentials);
    QPointer<DeviceIdentityManager> managerAlive(manager);
    DeviceScreenStatus status;
    status.identity = co_await credentials.readDeviceIdentity();
    if (!alive) {
        co_return status;
    }
    status.rejectionReason = co_await credentials.readRejectionReason();
    // Called with an empty identity as well, and before the slower snapshot, so the receiver also
    // learns that no identity is left.
    if (publish) {
        publish(status.identity);
    }
    if (!alive) {
        co_return status;
    }
    // A waiting sign-out is looked up only when the identity is gone because of a sign-out; other
    // rejection reasons leave signOutPending false.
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

#include "moc_device_identity_manager.cpp"
