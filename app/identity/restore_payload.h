#pragma once

#include "core/printable.h"

#include <QList>
#include <QString>

#include <optional>
#include <variant>

namespace kvio {

// What a restore of an earlier identity is tried with.
struct CodeRestorePayload {
    QString code;
};
struct PlaylistRestorePayload {
    QString server;
    QString username;
    QString password;
};
using RestorePayload = std::variant<CodeRestorePayload, PlaylistRestorePayload>;

// Two payloads are the same restore when their digests are equal.
QString restorePayloadDigest(const RestorePayload& payload);
// scheme://host[:port] of a line's server text; a text that is no address comes back trimmed.
QString normalizeRestoreServer(const QString& server);

// What the platform's recovery picture can do.
struct PictureVaultStatus {
    bool supported = false;
    bool canRead = false;
    bool canWrite = false;
    bool picker = false;
    bool permission = true;
    bool tv = false;
    std::optional<int> sdk;
    std::optional<qint64> savedAt;
    bool operator==(const PictureVaultStatus&) const = default;
};

enum class PictureRoute { direct, permission, picker };
QList<PictureRoute> pictureRoutes(const PictureVaultStatus& status);

enum class PictureFind {
    recovered,
    waiting,
    nothingFound,
    accessDenied,
    removed,
    unavailable,
    failed,
    pickingCancelled,
    wrongPicture
};

enum class FirstLaunchDecision { ask, none, restored };
enum class FirstLaunchMode { fresh, protect };

} // namespace kvio

KVIO_ENUM_NAMES(kvio::PictureRoute, direct, permission, picker)
KVIO_ENUM_NAMES(kvio::PictureFind, recovered, waiting, nothingFound, accessDenied, removed, unavailable, failed,
                pickingCancelled, wrongPicture)
KVIO_ENUM_NAMES(kvio::FirstLaunchDecision, ask, none, restored)
KVIO_ENUM_NAMES(kvio::FirstLaunchMode, fresh, protect)
