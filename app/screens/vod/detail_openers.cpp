/*
 * Builds the two external addresses of a trailer from its id and hands addresses to the platform's
 * opener. The id is percent-encoded in both, so its characters cannot change the structure of the
 * address.
 */
#include "screens/vod/detail_openers.h"

#include "ui_kit/platform_services.h"

#include <QUrl>
#include <QUrlQuery>

namespace kvio {

QString trailerPageFailedResult() {
    return QStringLiteral("trailer_failed");
}

bool launchExternalUrl(const QString& address) {
    const QUrl url(address, QUrl::StrictMode);
    // Strict parsing rejects malformed text instead of repairing it, and an address without a
    // scheme, such as a bare host name, is refused before the platform is asked.
    if (!url.isValid() || url.scheme().isEmpty()) {
        return false;
    }
    AddressOpener* opener = platformServices().opener;
    return opener && opener->openAddress(url);
}

QString trailerAppAddress(const QString& trailerId) {
    // Percent-encoding leaves plain ASCII, so the Latin-1 conversion loses nothing: "a&b" becomes
    // "a%26b".
    return QStringLiteral("vnd.youtube:") + QString::fromLatin1(QUrl::toPercentEncoding(trailerId));
}

QString trailerWatchAddress(const QString& trailerId) {
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(QStringLiteral("www.youtube.com"));
    url.setPath(QStringLiteral("/watch"));
    QUrlQuery query;
    // Encoded in full, so "&", "=" and "#" stay inside the one parameter.
    query.addQueryItem(QStringLiteral("v"), QString::fromLatin1(QUrl::toPercentEncoding(trailerId)));
    url.setQuery(query);
    // The fully encoded form keeps the escapes made above, so an id "a&b" stays the single
    // parameter v=a%26b.
    return url.toString(QUrl::FullyEncoded);
}

} // namespace kvio
