#pragma once

#include "core/clock.h"
#include "identity/device_credentials.h"
#include "identity/device_identity_manager.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace kvio {

class DeliveryInbox;
class PairingApi;

// What the device screens (this device, reseller links, phone pairing,
// restore, recovery preparation, first run) reach of the service session.
// A piece whose service is absent answers nullptr and the screens leave out
// what needs it.
class DeviceScreensBackend : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual DeviceCredentials* credentials() const = 0;
    virtual DeviceIdentityManager* identityManager() const = 0;
    virtual PairingApi* pairingApi() const = 0;
    // The inbox whose service client the reseller links go through.
    virtual DeliveryInbox* deliveryInbox() const = 0;
    virtual Clock& clock() const = 0;

    // Tells the rest of the program which identity the device has now.
    virtual void publishIdentity(const std::optional<DeviceIdentity>& identity) = 0;
    // One playlists synchronisation, its result published; false without a
    // synchronisation service (nothing is published then).
    virtual QCoro::Task<bool> syncPlaylistsOnce() = 0;
    // Makes the stored playlist with this service id the active line when it
    // is an xtream line (no line check); false when there is none such.
    virtual QCoro::Task<bool> activateDeliveredPlaylist(QString remoteId) = 0;
    // The login servers a line restore without a server goes to, first first.
    virtual QCoro::Task<QStringList> loginServers() = 0;
    // The running post-recovery work, joined; completes at once when none runs.
    virtual bool hasPostRecoveryTask() const = 0;
    virtual QCoro::Task<> awaitPostRecoveryTask() = 0;

    bool canRecoverByPhone() const { return pairingApi() && credentials(); }

signals:
    // The session published another identity.
    void identityChanged();
};

} // namespace kvio
