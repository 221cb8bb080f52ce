/*
 * Obtains, keeps and drops the identity this device has with the service. Registration loads the
 * stored id and secret or asks the service for new ones, then hands them to the API client. A
 * rejection and a sign-out both end in forgetDeviceIdentity, which clears memory at once and the
 * store in a detached run; m_forgetting lets a registration wait for that run. Sign-outs that got
 * no answer stay in the store and are sent after a later registration. The object can go away
 * during a wait, so coroutines hold a QPointer to it or work on local copies.
 */
#include "identity/device_credentials.h"

#include "core/crypto.h"
#include "core/detached.h"
#include "core/redactor.h"
#include "core/json_members.h"

#include <QUrl>

namespace kvio {

namespace json = json_members;

namespace {

// Anything but an array gives an empty list, and an entry lacking either text is skipped while the
// others are kept.
QList<DeviceSecretPair> pendingLogoutsOf(const OrderedJson& list) {
    QList<DeviceSecretPair> pairs;
    if (!list.is_array()) {
        return pairs;
    }
    for (const auto& entry : list) {
        const auto id = json::text(entry, "id");
        const auto secret = json::text(entry, "secret");
        if (id && secret) {
            pairs.append({*id, *secret});
        }
    }
    return pairs;
}

// Writes the form pendingLogoutsOf reads, such as [{"id":"a","secret":"b"}].
QString pendingLogoutsText(const QList<DeviceSecretPair>& pairs) {
    OrderedJson list = OrderedJson::array();
    for (const auto& pair : pairs) {
        list.push_back({{"id", pair.deviceId.toStdString()}, {"secret", pair.deviceSecret.toStdString()}});
    }
    return QString::fromStdString(list.dump());
}

// Waits for the previous run first, so two runs never mix their deletions and the later reason is
// written last. Store and states come by value, so the run does not depend on the
// DeviceCredentials object staying alive.
QCoro::Task<> deleteStoredIdentity(SecureStore store, QString reason, AsyncStatePtr<void> previous,
                                   AsyncStatePtr<void> done) {
    if (previous) {
        co_await awaitState(previous);
    }
    // kPendingLogout is not among these keys: a sign-out still owed to the service must outlive
    // the identity it belongs to.
    for (const QString& key :
         {identity_keys::kDeviceId, identity_keys::kDeviceSecret, identity_keys::kVirtualMac, identity_keys::kDeviceKey,
          identity_keys::kReclaimSecret, identity_keys::kReclaimVaulted}) {
        try {
            co_await store.secureDelete(key);
        } catch (...) {
            // The other keys still go; a key left behind is deleted again with the next identity.
            logDroppedFailure(QStringLiteral("Identity key not deleted"));
        }
    }
    try {
        co_await store.secureWrite(identity_keys::kDeviceRejected, reason);
    } catch (...) {
        // The identity is gone either way; only the reason shown later is lost.
        logDroppedFailure(QStringLiteral("Rejection reason not stored"));
    }
    // Reached after failed deletions or a failed write too, since both are caught above; otherwise
    // whoever awaits this state would hang.
    done->setValue();
}

} // namespace

DeviceCredentials::DeviceCredentials(ServiceApiClient* client, DeviceFacts facts, SecureStore store, QObject* parent)
    : QObject(parent), m_client(client), m_facts(std::move(facts)), m_store(store) {
    QPointer self(this);
    m_client->setRejectionCallback([self](const QString& reason) {
        if (self) {
            self->onDeviceRejected(reason);
        }
    });
}

DeviceCredentials::~DeviceCredentials() {
    if (m_client) {
        m_client->setRejectionCallback({});
    }
}

// Credentials in the client mean that registration is done, so later calls return without reading
// the store. The status 0 in the error says that no answer from the service was involved.
QCoro::Task<> DeviceCredentials::ensureDeviceRegistered() {
    if (!m_client) {
        throw SessionError(QStringLiteral("registration_failed"), 0);
    }
    if (m_client->credentials()) {
        co_return;
    }
    QPointer self(this);
    co_await m_registration.join([self]() -> QCoro::Task<> {
        if (self) {
            co_await self->registerDevice();
        }
    });
}

QCoro::Task<> DeviceCredentials::registerDevice() {
    QPointer self(this);
    if (m_forgetting) {
        // Its deletions and the reason must not interleave with this registration's writes.
        co_await awaitState(AsyncStatePtr<void>(m_forgetting));
        if (!self) {
            co_return;
        }
    }
    // The client may have gone, or got its credentials, during the wait above.
    if (!m_client || m_client->credentials()) {
        co_return;
    }
    // An error leaves from here, so the change notice and the delivery of sign-outs follow only a
    // run that ended without one.
    co_await runRegistration();
    if (self) {
        notifyChanged();
        // A start is where sign-outs that never reached the service go out.
        startDetached(deliverPendingLogouts());
    }
}

// Prefers the stored identity: with both id and secret present no request is sent, and MAC and key
// may stay empty. An id without a secret counts as no identity and is overwritten. A new
// registration needs status 201, an id and a secret, and the client gets its credentials only
// after the store has been written.
QCoro::Task<> DeviceCredentials::runRegistration() {
    QPointer self(this);
    // A copy, so the reads and writes below still have a store if the object goes during one of
    // them.
    const SecureStore store = m_store;
    std::optional<QString> id;
    std::optional<QString> secret;
    std::optional<QString> mac;
    std::optional<QString> key;
    try {
        id = co_await store.secureRead(identity_keys::kDeviceId);
        secret = co_await store.secureRead(identity_keys::kDeviceSecret);
        if (id && secret) {
            mac = co_await store.secureRead(identity_keys::kVirtualMac);
            key = co_await store.secureRead(identity_keys::kDeviceKey);
        }
    } catch (...) {
        // A new registration now would lose the identity the store still holds.
        throw SessionError(QStringLiteral("identity_unreadable"), 0);
    }
    if (!self || !m_client) {
        co_return;
    }
    if (id && secret) {
        registerKnownSecret(secret);
        m_client->setCredentials(DeviceSecretPair{*id, *secret});
        m_virtualMac = mac;
        m_deviceKey = key;
        co_return;
    }

    ApiRequestOptions options;
    options.body = deviceFactsJson(m_facts);
    // This request is what obtains the credentials, so it cannot carry any.
    options.authenticated = false;
    const ApiResponse answer =
        co_await m_client->apiRequest(QStringLiteral("POST"), QStringLiteral("/v1/devices/register"), options);
    if (!self || !m_client) {
        co_return;
    }
    if (answer.status != 201) {
        throw SessionError(QStringLiteral("registration_failed"), answer.status);
    }
    const OrderedJson device = json::member(answer.body, "device");
    const auto newId = json::text(device, "id");
    const auto newSecret = json::text(answer.body, "device_secret");
    if (!newId || !newSecret) {
        throw IdentityFormatError(QStringLiteral("registration answer without device id or secret"));
    }
    registerKnownSecret(newSecret);
    const auto token = json::text(answer.body, "access_token");
    registerKnownSecret(token);
    const auto newMac = json::text(device, "virtual_mac");
    const auto newKey = json::text(device, "device_key");

    // A write that throws ends the run before the client has credentials. If only the MAC's write
    // fails, id and secret are already stored, so the next attempt loads them instead of
    // registering a second device.
    co_await store.secureWrite(identity_keys::kDeviceId, *newId);
    co_await store.secureWrite(identity_keys::kDeviceSecret, *newSecret);
    co_await store.secureWrite(identity_keys::kFreshIdentity, QStringLiteral("1"));
    if (newMac) {
        co_await store.secureWrite(identity_keys::kVirtualMac, *newMac);
    }
    if (newKey) {
        co_await store.secureWrite(identity_keys::kDeviceKey, *newKey);
    }
    // The stored reason belongs to the former identity; readRejectionReason would otherwise still
    // report it for the new one.
    co_await store.secureDelete(identity_keys::kDeviceRejected);
    if (!self || !m_client) {
        co_return;
    }
    if (newMac) {
        m_virtualMac = newMac;
    }
    if (newKey) {
        m_deviceKey = newKey;
    }
    m_rejectionReason.reset();
    m_client->setCredentials(DeviceSecretPair{*newId, *newSecret});
    // Unlike id and secret, the token may be missing from the answer; an empty one is passed on
    // then.
    m_client->setAccessToken(token);
}

void DeviceCredentials::notifyChanged() {
    if (m_changed) {
        m_changed();
    }
}

// A missing field leaves memory and store as they were. Memory is set before the write, so the
// value is usable even if the write fails, and nothing of the object is touched after the wait.
QCoro::Task<> DeviceCredentials::storeProfileField(const OrderedJson& device, const char* field, const QString& key,
                                                   std::optional<QString>& memory) {
    const auto value = json::text(device, field);
    if (!value) {
        co_return;
    }
    memory = value;
    co_await m_store.secureWrite(key, *value);
}

// The quiet flag decides only what an unusable answer gives. On a 503, quiet returns nothing,
// while otherwise the identity already known is returned; a 200 without a device object then
// throws. Errors from the registration itself are thrown in both cases.
QCoro::Task<std::optional<DeviceIdentity>> DeviceCredentials::fetchDeviceProfile(bool quiet) {
    QPointer self(this);
    co_await ensureDeviceRegistered();
    if (!self || !m_client) {
        co_return std::nullopt;
    }
    const ApiResponse answer = co_await m_client->apiGet(QStringLiteral("/v1/me"));
    if (!self) {
        co_return std::nullopt;
    }
    const OrderedJson device = json::member(answer.body, "device");
    if (answer.status != 200 || !device.is_object() || !json::text(device, "virtual_mac")) {
        if (quiet) {
            co_return std::nullopt;
        }
        if (answer.status == 200 && !device.is_object()) {
            throw IdentityFormatError(QStringLiteral("profile answer without a device"));
        }
        // A profile without a usable MAC changes nothing.
        co_return co_await readDeviceIdentity();
    }
    co_await storeProfileField(device, "virtual_mac", identity_keys::kVirtualMac, m_virtualMac);
    co_await storeProfileField(device, "device_key", identity_keys::kDeviceKey, m_deviceKey);
    co_return co_await readDeviceIdentity();
}

QCoro::Task<std::optional<QString>> DeviceCredentials::readDeviceId() const {
    co_return co_await m_store.secureRead(identity_keys::kDeviceId);
}

// The stored id decides whether there is an identity at all. Values in memory win over stored
// ones, and either field may still be empty in the result.
QCoro::Task<std::optional<DeviceIdentity>> DeviceCredentials::readDeviceIdentity() {
    QPointer self(this);
    const SecureStore store = m_store;
    if (!(co_await store.secureRead(identity_keys::kDeviceId))) {
        co_return std::nullopt;
    }
    if (!self) {
        co_return std::nullopt;
    }
    // Copied out of the object here, so the reads that follow use only locals.
    DeviceIdentity identity{m_virtualMac, m_deviceKey};
    if (!identity.virtualMac) {
        identity.virtualMac = co_await store.secureRead(identity_keys::kVirtualMac);
    }
    if (!identity.deviceKey) {
        identity.deviceKey = co_await store.secureRead(identity_keys::kDeviceKey);
    }
    co_return identity;
}

// Takes over MAC and key only; id and secret are left alone, and without a stored id the result is
// empty. The device comes by value because it is read again after the first wait.
QCoro::Task<std::optional<DeviceIdentity>> DeviceCredentials::applyRecoveredDevice(OrderedJson device) {
    QPointer self(this);
    co_await storeProfileField(device, "virtual_mac", identity_keys::kVirtualMac, m_virtualMac);
    if (!self) {
        co_return std::nullopt;
    }
    co_await storeProfileField(device, "device_key", identity_keys::kDeviceKey, m_deviceKey);
    if (!self) {
        co_return std::nullopt;
    }
    notifyChanged();
    co_return co_await readDeviceIdentity();
}

// Client and memory are cleared before the first wait, so the old identity is out of use while the
// store is still being cleaned. Calls form a chain: if B follows A, B's deletions start after A's
// are done.
QCoro::Task<> DeviceCredentials::forgetDeviceIdentity(QString reason) {
    if (m_client) {
        m_client->setCredentials(std::nullopt);
        m_client->setAccessToken(std::nullopt);
    }
    m_virtualMac.reset();
    m_deviceKey.reset();
    const auto done = makeAsyncState<void>();
    const auto previous = m_forgetting;
    // Set before the detached run starts, so a registration beginning meanwhile finds it and
    // waits.
    m_forgetting = done;
    // Passed to the coroutine below as a parameter, like the rest: parameters live in the
    // coroutine's frame, whereas captures would die with the temporary lambda.
    QPointer self(this);
    // Runs to its end even when the caller stops waiting.
    startDetached([](SecureStore store, QString reason, AsyncStatePtr<void> previous, AsyncStatePtr<void> done,
                     QPointer<DeviceCredentials> self) -> QCoro::Task<> {
        co_await deleteStoredIdentity(store, reason, previous, done);
        // A later call may have put its own state here. When A ends after B has begun, B's state
        // must stay, or a registration would not wait for B.
        if (self && self->m_forgetting == done) {
            self->m_forgetting.reset();
        }
    }(m_store, reason, previous, done, self));
    // Awaits the local state, since the member may be reset or replaced by then.
    co_await awaitState(done);
}

// The copy in memory answers readRejectionReason at once, before the detached run has written the
// reason to the store.
void DeviceCredentials::onDeviceRejected(const QString& reason) {
    // Only the identity goes; the vault keeps its copy for a later reclaim.
    m_rejectionReason = reason;
    startDetached(forgetDeviceIdentity(reason));
}

QCoro::Task<std::optional<QString>> DeviceCredentials::readRejectionReason() {
    if (m_rejectionReason) {
        // A copy: co_return of a member lvalue moves it out of the object.
        std::optional<QString> reason = m_rejectionReason;
        co_return reason;
    }
    // Used when memory holds no rejection, for example after a restart; "signed_out" is written
    // only to the store.
    co_return co_await m_store.secureRead(identity_keys::kDeviceRejected);
}

// A read or parse that throws counts as an empty list, so callers need no error handling for it.
QCoro::Task<QList<DeviceSecretPair>> DeviceCredentials::readPendingLogouts() const {
    QList<DeviceSecretPair> pairs;
    try {
        pairs = pendingLogoutsOf(json::parse(co_await m_store.secureRead(identity_keys::kPendingLogout)));
    } catch (...) {
        co_return QList<DeviceSecretPair>{};
    }
    for (const auto& pair : pairs) {
        registerKnownSecret(pair.deviceSecret);
    }
    co_return pairs;
}

QCoro::Task<bool> DeviceCredentials::hasPendingLogout() const {
    co_return !(co_await readPendingLogouts()).isEmpty();
}

// Reads the whole list and writes it back. A pair already there is not added twice, and a failing
// write is thrown to the caller.
QCoro::Task<> DeviceCredentials::addPendingLogout(DeviceSecretPair pair) {
    const SecureStore store = m_store;
    QList<DeviceSecretPair> pairs = co_await readPendingLogouts();
    if (!pairs.contains(pair)) {
        pairs.append(pair);
    }
    co_await store.secureWrite(identity_keys::kPendingLogout, pendingLogoutsText(pairs));
}

// Reads the list again rather than using the delivery's copy, so pairs added since then survive.
// From A and B, dropping A stores B alone; dropping B then deletes the key instead of storing an
// empty array.
QCoro::Task<> DeviceCredentials::dropPendingLogout(DeviceSecretPair pair) {
    const SecureStore store = m_store;
    QList<DeviceSecretPair> pairs = co_await readPendingLogouts();
    pairs.removeAll(pair);
    if (pairs.isEmpty()) {
        co_await store.secureDelete(identity_keys::kPendingLogout);
    } else {
        co_await store.secureWrite(identity_keys::kPendingLogout, pendingLogoutsText(pairs));
    }
}

QCoro::Task<> DeviceCredentials::deliverPendingLogouts() {
    QPointer self(this);
    co_await m_logoutDelivery.join([self]() -> QCoro::Task<> {
        if (self) {
            co_await self->runLogoutDelivery();
        }
    });
}

// Works through the list as read at the start; a pair added during the run waits for the next
// delivery.
QCoro::Task<> DeviceCredentials::runLogoutDelivery() {
    QPointer self(this);
    const QList<DeviceSecretPair> pairs = co_await readPendingLogouts();
    for (const auto& pair : pairs) {
        if (!self || !m_client) {
            co_return;
        }
        // A client of its own: the current identity's credentials and token stay untouched.
        ServiceApiClient sender(m_client->domains(), m_client->httpClient());
        sender.setCredentials(pair);
        const ApiResponse answer =
            co_await sender.apiRequest(QStringLiteral("POST"), QStringLiteral("/v1/auth/logout"));
        if (!self) {
            co_return;
        }
        // A 401 counts as settled: the service does not accept this pair, so sending it again
        // would gain nothing. After status 0 or a 503 the pair stays for a later delivery.
        if (answer.ok() || answer.status == 401) {
            co_await dropPendingLogout(pair);
        }
    }
}

// The order matters: the service is told while the client still has credentials for the request,
// then the hook runs, and the identity goes last. Neither a failed request nor a failing hook
// keeps the device signed in.
QCoro::Task<> DeviceCredentials::signOutDevice() {
    QPointer self(this);
    if (m_client && m_client->credentials()) {
        // Copied before the request, because a rejection during it clears the client's credentials
        // while the pair may still be needed below.
        const DeviceSecretPair pair = *m_client->credentials();
        const ApiResponse answer =
            co_await m_client->apiRequest(QStringLiteral("POST"), QStringLiteral("/v1/auth/logout"));
        if (!self) {
            co_return;
        }
        // Only a request without any HTTP status is kept for later; an answer such as 401 or 500
        // adds nothing to the list.
        if (answer.status == 0) {
            // Kept before the identity goes, so a later start can still tell the service.
            try {
                co_await addPendingLogout(pair);
            } catch (...) {
                // The device signs out here anyway; only the later notice to the service is lost.
                logDroppedFailure(QStringLiteral("Pending sign-out not kept"));
            }
            if (!self) {
                co_return;
            }
        }
    }
    if (m_signOutHook) {
        try {
            co_await m_signOutHook();
        } catch (...) {
            // What the hook clears is cleared again at the next start; the sign-out goes on.
            logDroppedFailure(QStringLiteral("Sign-out step failed"));
        }
        if (!self) {
            co_return;
        }
    }
    co_await forgetDeviceIdentity(QStringLiteral("signed_out"));
}

} // namespace kvio

#include "moc_device_credentials.cpp"
