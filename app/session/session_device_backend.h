#pragma once

#include "signin/device_screens_backend.h"

#include <QPointer>

#include <memory>

class QWidget;

#include <functional>

namespace kvio {

class AppNavigator;
class ServiceSession;

// The device screens' services, answered by the service session. A
// store-only session has none of them.
class SessionDeviceBackend : public DeviceScreensBackend {
    Q_OBJECT

public:
    explicit SessionDeviceBackend(ServiceSession& session, QObject* parent = nullptr);

    DeviceCredentials* credentials() const override;
    DeviceIdentityManager* identityManager() const override;
    PairingApi* pairingApi() const override;
    DeliveryInbox* deliveryInbox() const override;
    Clock& clock() const override;

    void publishIdentity(const std::optional<DeviceIdentity>& identity) override;
    QCoro::Task<bool> syncPlaylistsOnce() override;
    QCoro::Task<bool> activateDeliveredPlaylist(QString remoteId) override;
    QCoro::Task<QStringList> loginServers() override;
    bool hasPostRecoveryTask() const override;
    QCoro::Task<> awaitPostRecoveryTask() override;

private:
    QPointer<ServiceSession> m_session;
};

// The identity manager's phone recovery: the phone pairing screen in its
// recover mode over the navigator of context; completes when it closes.
QCoro::Task<> openRecoverPairing(ServiceSession& session, QWidget* context);

// The routes of the device screens: "/device" (this device), "/pairing/add_playlist"
// (a playlist from a phone) and "/restore", each over the session at that moment.
void installDeviceRoutes(AppNavigator& navigator, std::function<ServiceSession&()> session);

} // namespace kvio
