#pragma once

#include "core/origin_text.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace kvio {

// The provider's address scheme for one line: its server (no "/player_api.php",
// no trailing "/"), user name and password (not yet encoded).
struct XtreamEndpoint {
    QString baseUrl;
    QString username;
    QString password;
};

// An id or extension inside a stream path: "/", "?" and "#" would change the
// address's shape and are encoded; everything else (also "%") stays.
QString encodePathPart(const QString& text);

QString extensionSuffix(const std::optional<QString>& extension);
QString streamUrlFor(const XtreamEndpoint& endpoint, const QString& path);
QString liveStreamUrl(const XtreamEndpoint& endpoint, const QString& streamId);
QString movieStreamUrl(const XtreamEndpoint& endpoint, const QString& streamId,
                       const std::optional<QString>& extension);
QString seriesStreamUrl(const XtreamEndpoint& endpoint, const QString& episodeId,
                        const std::optional<QString>& extension);
// start is the provider's wall-clock reading, written field by field as given.
QString buildTimeshiftUrl(const XtreamEndpoint& endpoint, const QString& streamId, const QDateTime& start, int minutes);

} // namespace kvio
