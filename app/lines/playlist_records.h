#pragma once

#include "core/printable.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stdexcept>

namespace kvio {

enum class PlaylistSource { userApp, webPairing, reseller, migration, activationCode, support };

QString playlistSourceWireName(PlaylistSource source);
// Unknown or absent names read as userApp.
PlaylistSource playlistSourceFromWire(const QString& name);

// The public part of a stored line: what the playlist list holds and shows.
struct Playlist {
    QString localId;
    std::optional<QString> remoteId;
    QString name = QStringLiteral("Playlist");
    QString type = QStringLiteral("xtream");
    QString host;
    QString username;
    PlaylistSource source = PlaylistSource::userApp;
    bool managedByReseller = false;
    bool kestrivio = false;
    std::optional<QString> providerName;
    QDateTime addedAt;
    bool pendingDelete = false;
    std::optional<QString> syncError;
    // Not stored: the record's credentials are gone (a delete cut short), so
    // it opens only after a new login is given.
    bool needsLogin = false;

    QJsonObject toJson() const;
    // nullopt when the record cannot be read (a field of the wrong JSON type).
    static std::optional<Playlist> fromJson(const QJsonObject& object);
};

// The secret part, kept in the secure store under a key of its own.
struct PlaylistCredentials {
    QStringList serverUrls;
    QString username;
    QString password;
    std::optional<QString> m3uUrl;
    std::optional<QString> preferredOrigin;

    QJsonObject toJson() const;
    static std::optional<PlaylistCredentials> fromJson(const QJsonValue& value);
};

class PlaylistException : public std::runtime_error {
public:
    explicit PlaylistException(const QString& code)
        : std::runtime_error(QStringLiteral("PlaylistException(%1)").arg(code).toStdString()), m_code(code) {}
    const QString& code() const { return m_code; }

private:
    QString m_code;
};

QString firstServerUrl(const PlaylistCredentials& credentials);
QString m3uIdentityUser(const QString& address);
QString playlistIdentityKey(const Playlist& playlist);
QString playlistIdentityKey(const PlaylistCredentials& credentials);
bool credentialsEqual(const std::optional<PlaylistCredentials>& stored, const PlaylistCredentials& fresh);

bool looksLikeServerAddress(const QString& name, const QString& host);
std::optional<QString> cleanPlaylistName(const std::optional<QString>& name, const QString& host);
QString defaultPlaylistName(bool kestrivioLine, const QString& host, int n, const std::optional<QString>& providerName,
                            const std::optional<QString>& fallbackName);
bool isGeneratedPlaylistName(const QString& name);

// The maker's login servers of this build (a comma-separated list of origins).
void setBuiltInLoginServersText(const QString& text);
QStringList builtInLoginServers();
bool isBuiltInLoginServerUrl(const QString& host);
// Decides whether a line's host belongs to the maker; the composition root installs it.
void setMakerLoginServerPredicate(std::function<bool(const QString& host)> predicate);
bool isMakerLoginServerHost(const QString& host);

} // namespace kvio

KVIO_ENUM_NAMES(kvio::PlaylistSource, userApp, webPairing, reseller, migration, activationCode, support)
