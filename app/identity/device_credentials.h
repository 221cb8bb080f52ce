#pragma once

#include "core/async_state.h"
#include "core/secure_store.h"
#include "core/shared_task.h"
#include "identity/device_facts.h"
#include "identity/session_error.h"
#include "service/service_api_client.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

namespace kvio {

// Why identity banners show; held at unknown on this platform, never stored.
enum class IdentityPhase { unknown, recovering, lostLocal, rejected, unreadable };

// The public identity of the device; exists only while a device id is stored.
struct DeviceIdentity {
    std::optional<QString> virtualMac;
    std::optional<QString> deviceKey;
    bool operator==(const DeviceIdentity&) const = default;
};

namespace identity_keys {
inline const QString kDeviceId = QStringLiteral("kvio_api_device_id");
inline const QString kDeviceSecret = QStringLiteral("kvio_api_device_secret");
inline const QString kVirtualMac = QStringLiteral("kvio_api_virtual_mac");
inline const QString kDeviceKey = QStringLiteral("kvio_api_device_key");
inline const QString kFreshIdentity = QStringLiteral("kvio_api_fresh_identity");
inline const QString kDeviceRejected = QStringLiteral("kvio_api_device_rejected");
inline const QString kPendingLogout = QStringLiteral("kvio_api_pending_logout_v1");
inline const QString kReclaimSecret = QStringLiteral("kvio_reclaim_secret_v1");
inline const QString kReclaimVaulted = QStringLiteral("kvio_reclaim_vaulted_v1");
} // namespace identity_keys

// The device's identity with the service: registers once, keeps the device id,
// secret, virtual MAC and device key in the secure store, feeds the service
// client the pair its token requests are signed with, and forgets the identity
// when the service rejects the device or the user removes it.
class DeviceCredentials : public QObject {
    Q_OBJECT

public:
    using SignOutHook = std::function<QCoro::Task<>()>;
    using ChangedCallback = std::function<void()>;

    DeviceCredentials(ServiceApiClient* client, DeviceFacts facts, SecureStore store, QObject* parent = nullptr);
    ~DeviceCredentials() override;

    ServiceApiClient* client() const { return m_client; }
    const SecureStore& secureStore() const { return m_store; }
    IdentityPhase identityPhase() const { return m_phase; }

    // Completes when the client holds device credentials; one registration at a time.
    QCoro::Task<> ensureDeviceRegistered();
    // Fails with SessionError "registration_failed" (the answer's status) or
    // "identity_unreadable" (the stored identity could not be read).
    QCoro::Task<> registerDevice();
    QCoro::Task<std::optional<DeviceIdentity>> fetchDeviceProfile(bool quiet = false);
    QCoro::Task<std::optional<DeviceIdentity>> readDeviceIdentity();
    QCoro::Task<std::optional<QString>> readDeviceId() const;
    QCoro::Task<std::optional<DeviceIdentity>> applyRecoveredDevice(OrderedJson device);
    // Takes the credentials from the client at once; the stored keys are deleted after.
    QCoro::Task<> forgetDeviceIdentity(QString reason);
    void onDeviceRejected(const QString& reason);
    QCoro::Task<std::optional<QString>> readRejectionReason();

    QCoro::Task<QList<DeviceSecretPair>> readPendingLogouts() const;
    QCoro::Task<bool> hasPendingLogout() const;
    // Sends each sign-out that could not reach the service, signed with its own
    // pair; an entry goes once the service answered 2xx or 401. Started after
    // every registration; callers that come while it runs join it.
    QCoro::Task<> deliverPendingLogouts();
    QCoro::Task<> signOutDevice();

    void setSignOutHook(SignOutHook hook) { m_signOutHook = std::move(hook); }
    void setCredentialsChangedCallback(ChangedCallback callback) { m_changed = std::move(callback); }

private:
    QCoro::Task<> runRegistration();
    QCoro::Task<> runLogoutDelivery();
    QCoro::Task<> addPendingLogout(DeviceSecretPair pair);
    QCoro::Task<> dropPendingLogout(DeviceSecretPair pair);
    QCoro::Task<> storeProfileField(const OrderedJson& device, const char* field, const QString& key,
                                    std::optional<QString>& memory);
    void notifyChanged();

    QPointer<ServiceApiClient> m_client;
    DeviceFacts m_facts;
    SecureStore m_store;
    IdentityPhase m_phase = IdentityPhase::unknown;
    std::optional<QString> m_virtualMac;
    std::optional<QString> m_deviceKey;
    std::optional<QString> m_rejectionReason;
    SignOutHook m_signOutHook;
    ChangedCallback m_changed;
    SharedTask<void> m_registration;
    SharedTask<void> m_logoutDelivery;
    AsyncStatePtr<void> m_forgetting;
};

} // namespace kvio

KVIO_ENUM_NAMES(kvio::IdentityPhase, unknown, recovering, lostLocal, rejected, unreadable)
