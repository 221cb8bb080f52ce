/*
 * Reduces restore payloads to comparable digests and orders the ways to reach a recovery picture.
 * A digest is built from cleaned fields, with the server passed through normalizeRestoreServer, so
 * spelling differences do not make a new restore.
 */
#include "identity/restore_payload.h"

#include "core/crypto.h"

#include <QUrl>

#include <nlohmann/json.hpp>

namespace kvio {

QString restorePayloadDigest(const RestorePayload& payload) {
    // The ordered type fixes the member order, and "type" keeps codes and playlists apart. The
    // password is not trimmed, since spaces may belong to it.
    nlohmann::ordered_json json;
    if (const auto* code = std::get_if<CodeRestorePayload>(&payload)) {
        json["type"] = "activation_code";
        json["code"] = code->code.trimmed().toStdString();
    } else {
        const auto& line = std::get<PlaylistRestorePayload>(payload);
        json["type"] = "playlist";
        json["server"] = normalizeRestoreServer(line.server).toStdString();
        json["username"] = line.username.trimmed().toStdString();
        json["password"] = line.password.toStdString();
    }
    return sha256Hex(QByteArray::fromStdString(json.dump()));
}

QString normalizeRestoreServer(const QString& server) {
    const QString trimmed = server.trimmed();
    if (trimmed.isEmpty()) {
        return trimmed;
    }
    const QString address = trimmed.contains(QLatin1String("://")) ? trimmed : QStringLiteral("https://") + trimmed;
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        return trimmed;
    }
    const bool http = url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0;
    QString out =
        (http ? QStringLiteral("http") : QStringLiteral("https")) + QStringLiteral("://") + url.host().toLower();
    const int port = url.port();
    // QUrl gives -1 when no port is named; the scheme's default port is dropped, so both spellings
    // match.
    if (port >= 0 && port != (http ? 80 : 443)) {
        out += u':' + QString::number(port);
    }
    return out;
}

QList<PictureRoute> pictureRoutes(const PictureVaultStatus& status) {
    if (!status.supported) {
        return {};
    }
    // Readable pictures need no permission or picker, so direct is then the only route.
    if (status.canRead) {
        return {PictureRoute::direct};
    }
    QList<PictureRoute> routes;
    // The list is in order of preference: a TV puts the permission before the picker, other
    // devices the reverse.
    if (status.tv) {
        if (status.permission) {
            routes.append(PictureRoute::permission);
        }
        if (status.picker) {
            routes.append(PictureRoute::picker);
        }
    } else {
        if (status.picker) {
            routes.append(PictureRoute::picker);
        }
        if (status.permission) {
            routes.append(PictureRoute::permission);
        }
    }
    return routes;
}

} // namespace kvio
