#pragma once

#include "core/printable.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QString>

#include <chrono>
#include <optional>

namespace kvio {

class DeviceCredentials;

enum class PairingPurpose { addPlaylist, recover };
enum class PairingState { pending, completed, expired, locked, cancelled, unknown };

// A pairing session the service created.
struct PairingTicket {
    QString pairingId;
    QString qrUrl;
    QString shortCode;
    QDateTime expiresAt;
    std::chrono::seconds pollInterval{3};
    std::optional<QString> virtualMac;
    std::optional<QString> deviceKey;
    bool operator==(const PairingTicket&) const = default;
};

struct PairingPoll {
    PairingState state = PairingState::unknown;
    std::optional<QString> playlistId;
};

// The service's pairing sessions. Every call goes through the credentials'
// service client.
class PairingApi {
public:
    explicit PairingApi(DeviceCredentials* credentials, QString pairingPageOrigin = defaultPairingPageOrigin());

    // Fails with SessionError: the registration's, "qr_link_refused" (201) for an
    // address the phone must not be sent to, else the answer's code or "pairing_failed".
    // A malformed 201 answer fails with IdentityFormatError.
    QCoro::Task<PairingTicket> createPairingSession(PairingPurpose purpose);
    // Never fails on service answers: anything but a 200 is unknown.
    QCoro::Task<PairingPoll> pollPairingSession(QString pairingId);
    QCoro::Task<> cancelPairingSession(QString pairingId);

    const QString& pairingPageOrigin() const { return m_origin; }
    static QString defaultPairingPageOrigin();

private:
    QPointer<DeviceCredentials> m_credentials;
    QString m_origin;
};

// Whether the service's QR address may be shown: https on the pairing page's
// origin exactly (no port, user info, query or fragment) and "/pair/" + 20..64
// id characters, checked on the encoded path.
bool isAcceptedQrUrl(const QString& text, const QString& pairingPageOrigin = PairingApi::defaultPairingPageOrigin());

// The name the pairing page shows for this device, from the build's model and maker; none without a model.
std::optional<QString> pairingDeviceName(const QString& model, const QString& maker);

} // namespace kvio

KVIO_ENUM_NAMES(kvio::PairingPurpose, addPlaylist, recover)
KVIO_ENUM_NAMES(kvio::PairingState, pending, completed, expired, locked, cancelled, unknown)
