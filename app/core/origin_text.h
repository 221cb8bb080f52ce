#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace kvio {

// Texts of server origins. Four forms exist on purpose and are not unified:
// canonicalOriginKey (default port left out, path kept), the connector's origin
// text (port always written), the guard's "host:port" entries and urlOrigin.

int defaultPortOf(const QString& scheme);
QString stripPlayerApiPath(const QString& address);
std::optional<QString> normalizeOrigin(const QString& value);
QString canonicalOriginKey(const QString& address);
std::optional<QString> normalizeLoginServer(const QString& value);
// Where the path or query starts after scheme, "://" and authority.
std::optional<qsizetype> pathStartOfUrl(const QString& address);
QString hostOfUrl(const QString& text);

// URI-component encoding: letters, digits and - _ . ! ~ * ' ( ) stay, every
// other character becomes %XX of its UTF-8 bytes.
QString encodeUriComponent(const QString& text);

// An id from an answer or from storage, ready for a request path: percent-
// encoded, and only when it is 1 to 128 letters, digits, "_" or "-".
std::optional<QString> pathSafeId(const QString& id);

// 18 random bytes, base64url without padding (24 characters).
QString newNonce();

} // namespace kvio
