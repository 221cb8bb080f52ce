/*
 * Builds the addresses of live, movie, series and timeshift streams by joining the server, a
 * folder for the kind where there is one, the encoded credentials and the encoded id. The server
 * part must come without a trailing "/", since each builder adds its own.
 */
#include "catalog/stream_addresses.h"

#include <QDate>
#include <QTime>

namespace kvio {

namespace {
// The endpoint holds both values raw, so they are encoded here; the "/" between them stays a real
// separator.
QString credentials(const XtreamEndpoint& endpoint) {
    return encodeUriComponent(endpoint.username) + QLatin1Char('/') + encodeUriComponent(endpoint.password);
}
} // namespace

// Leaving "%" alone keeps encoded text from being encoded twice: "a/b%20c" becomes "a%2Fb%20c".
QString encodePathPart(const QString& text) {
    QString out = text;
    out.replace(QLatin1Char('/'), QStringLiteral("%2F"));
    out.replace(QLatin1Char('?'), QStringLiteral("%3F"));
    out.replace(QLatin1Char('#'), QStringLiteral("%23"));
    return out;
}

// "mp4" and ".mp4" both give ".mp4"; a missing, empty or dots-only extension gives no suffix, not
// a lone dot.
QString extensionSuffix(const std::optional<QString>& extension) {
    if (!extension) {
        return {};
    }
    QString bare = *extension;
    bare.remove(QLatin1Char('.'));
    if (bare.isEmpty()) {
        return {};
    }
    return QLatin1Char('.') + encodePathPart(bare);
}

// The path is added as given, so the caller encodes its parts first, as liveStreamUrl does.
QString streamUrlFor(const XtreamEndpoint& endpoint, const QString& path) {
    return endpoint.baseUrl + QLatin1Char('/') + credentials(endpoint) + QLatin1Char('/') + path;
}

QString liveStreamUrl(const XtreamEndpoint& endpoint, const QString& streamId) {
    return streamUrlFor(endpoint, encodePathPart(streamId));
}

QString movieStreamUrl(const XtreamEndpoint& endpoint, const QString& streamId,
                       const std::optional<QString>& extension) {
    return endpoint.baseUrl + QStringLiteral("/movie/") + credentials(endpoint) + QLatin1Char('/') +
           encodePathPart(streamId) + extensionSuffix(extension);
}

QString seriesStreamUrl(const XtreamEndpoint& endpoint, const QString& episodeId,
                        const std::optional<QString>& extension) {
    return endpoint.baseUrl + QStringLiteral("/series/") + credentials(endpoint) + QLatin1Char('/') +
           encodePathPart(episodeId) + extensionSuffix(extension);
}

QString buildTimeshiftUrl(const XtreamEndpoint& endpoint, const QString& streamId, const QDateTime& start,
                          int minutes) {
    const QDate d = start.date();
    const QTime t = start.time();
    // Each arg fills the lowest marker left, so the order of calls is the order of fields. Padding
    // keeps the widths fixed: 9:07 ends in ":09-07", and seconds are dropped.
    const QString when = QStringLiteral("%1-%2-%3:%4-%5")
                             .arg(d.year(), 4, 10, QLatin1Char('0'))
                             .arg(d.month(), 2, 10, QLatin1Char('0'))
                             .arg(d.day(), 2, 10, QLatin1Char('0'))
                             .arg(t.hour(), 2, 10, QLatin1Char('0'))
                             .arg(t.minute(), 2, 10, QLatin1Char('0'));
    return endpoint.baseUrl + QStringLiteral("/timeshift/") + credentials(endpoint) + QLatin1Char('/') +
           QString::number(minutes) + QLatin1Char('/') + when + QLatin1Char('/') + encodePathPart(streamId) +
           QStringLiteral(".ts");
}

} // namespace kvio
