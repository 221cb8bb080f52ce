#pragma once

#include "core/printable.h"
#include "service/service_api_client.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>
#include <stdexcept>

namespace kvio {

class DeviceCredentials;
class SecureStore;

// The service's playlist for one line (server, user name), as the service
// last described it.
struct ServicePlaylistLink {
    QString id;
    bool linked = false;
    std::optional<QString> providerKind;
    std::optional<QString> syncState;
    std::optional<QString> name;
    std::optional<OrderedJson> credentials;
    bool operator==(const ServicePlaylistLink&) const = default;
};

// A service record that lacks the fields a link needs, or has them of the wrong kind.
class PlaylistFormatError : public std::runtime_error {
public:
    explicit PlaylistFormatError(const QString& what)
        : std::runtime_error(QStringLiteral("PlaylistFormatError(%1)").arg(what).toStdString()) {}
};

// Throws PlaylistFormatError when "id" is not text, "subscription" or
// "provider" is not an object, or a text field holds another kind.
ServicePlaylistLink parseServicePlaylistLink(const OrderedJson& record);

inline const QString kLineLinkKeyPrefix = QStringLiteral("kvio_api_playlist:");

// The prefix and SHA-256 hex of the lower-case host of the server address
// (empty when it has none, as an address without a scheme), "|" and the
// user name as written. The address is not trimmed.
QString lineLinkStorageKey(const QString& server, const QString& username);

// Line passwords travel in request bodies: only when every domain the
// client may rotate to is an https one.
bool mayCarryLinePasswords(const ServiceApiClient* client);

// Writes the line's link record {"id", "linked"}.
QCoro::Task<> writeLineLink(SecureStore store, QString server, QString username, QString id, bool linked);

// The link of the line: the stored one while the service still lists it,
// else a new registration. Throws SessionError "playlists_failed" /
// "playlist_failed" with the status (0: no network) or the registration's error.
QCoro::Task<ServicePlaylistLink> ensureServicePlaylist(DeviceCredentials& credentials, QString password, QString server,
                                                       QString username);
// The stored link as it is, or a new registration of the line.
QCoro::Task<ServicePlaylistLink> linkOrRegisterLine(DeviceCredentials& credentials, QString password, QString server,
                                                    QString username);
// Asks the service to take the line again; a refusal (422) answers a link in
// the sync state "error" and stores nothing.
QCoro::Task<ServicePlaylistLink> registerLineWithService(DeviceCredentials& credentials, ServicePlaylistLink base,
                                                         QString password, QString server, QString username);
QCoro::Task<> forgetServicePlaylistId(DeviceCredentials& credentials, QString server, QString username);

} // namespace kvio
