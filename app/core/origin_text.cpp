/*
 * Turns server addresses typed or stored as text into comparable or request-ready forms. The
 * normalize functions are strict and return nothing for input they refuse, while
 * canonicalOriginKey and hostOfUrl give a lower-cased text even for input that does not parse as a
 * URL with a host. Parsing is left to QUrl, and the results are put together again from scheme,
 * bracketed host and port. Component encoding and nonces for requests are made here too.
 */
#include "core/origin_text.h"

#include "core/crypto.h"

#include <QRegularExpression>
#include <QUrl>

namespace kvio {

namespace {
// QUrl::host() gives an IPv6 address without brackets; they are put back so that its colons cannot
// be confused with the one before a port: "::1" becomes "[::1]".
QString bracketed(const QString& host) {
    return host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
}

bool isWebScheme(const QString& scheme) {
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

QString trimmedWithoutTrailingSlashes(const QString& text) {
    QString t = text.trimmed();
    while (t.endsWith(QLatin1Char('/'))) {
        t.chop(1);
    }
    return t;
}
} // namespace

// Every scheme other than https, an empty one included, gets 80.
int defaultPortOf(const QString& scheme) {
    return scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
}

QString stripPlayerApiPath(const QString& address) {
    QString t = address.trimmed();
    t.remove(QStringLiteral("/player_api.php"));
    while (t.endsWith(QLatin1Char('/'))) {
        t.chop(1);
    }
    return t;
}

std::optional<QString> normalizeOrigin(const QString& value) {
    const QString t = trimmedWithoutTrailingSlashes(value);
    if (t.isEmpty() || t.size() > 300) {
        return std::nullopt;
    }
    const QUrl url(t, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || !isWebScheme(scheme) || url.host().isEmpty() || !url.userInfo().isEmpty() ||
        !url.path().isEmpty() || url.hasQuery() || url.hasFragment()) {
        return std::nullopt;
    }
    // -1 means that no port was written, which is fine; a written 0 is refused.
    const int port = url.port(-1);
    if (port == 0 || port > 65535) {
        return std::nullopt;
    }
    QString origin = scheme + QStringLiteral("://") + bracketed(url.host().toLower());
    if (port > 0 && port != defaultPortOf(scheme)) {
        origin += QLatin1Char(':') + QString::number(port);
    }
    return origin;
}

QString canonicalOriginKey(const QString& address) {
    const QString stripped = stripPlayerApiPath(address);
    const QUrl url(stripped, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        return stripped.toLower();
    }
    const QString scheme = url.scheme().toLower();
    QString host = url.host().toLower();
    if (host.endsWith(QLatin1Char('.'))) {
        host.chop(1);
    }
    QString key = scheme + QStringLiteral("://") + bracketed(host);
    const int port = url.port(-1);
    if (port > 0 && port != defaultPortOf(scheme)) {
        key += QLatin1Char(':') + QString::number(port);
    }
    // The path keeps its case, since servers may tell paths apart by it. Query and fragment do not
    // enter the key.
    return key + url.path(QUrl::FullyEncoded);
}

std::optional<QString> normalizeLoginServer(const QString& value) {
    const QString t = value.trimmed();
    if (t.isEmpty() || t.size() >= 256) {
        return std::nullopt;
    }
    const QUrl url(t, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || !isWebScheme(scheme) || url.host().isEmpty() || !url.userInfo().isEmpty() ||
        !(url.path().isEmpty() || url.path() == QLatin1String("/")) || url.hasQuery() || url.hasFragment()) {
        return std::nullopt;
    }
    QString origin = scheme + QStringLiteral("://") + bracketed(url.host());
    if (url.port(-1) > 0) {
        origin += QLatin1Char(':') + QString::number(url.port());
    }
    return origin;
}

std::optional<qsizetype> pathStartOfUrl(const QString& address) {
    const qsizetype scheme = address.indexOf(QStringLiteral("://"));
    if (scheme < 1) {
        return std::nullopt;
    }
    const qsizetype authority = scheme + 3;
    for (qsizetype i = authority; i < address.size(); ++i) {
        const QChar c = address[i];
        if (c == u'/' || c == u'?') {
            return i;
        }
    }
    return address.size();
}

QString hostOfUrl(const QString& text) {
    const QString t = text.trimmed();
    const QUrl url(t);
    if (url.isValid() && !url.host().isEmpty()) {
        return url.host().toLower();
    }
    // A bare "Example.com" parses as a path with an empty host, so the whole text is taken as the
    // host.
    return t.toLower();
}

std::optional<QString> pathSafeId(const QString& id) {
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9_-]{1,128}$"));
    if (!safe.match(id).hasMatch()) {
        return std::nullopt;
    }
    return encodeUriComponent(id);
}

QString encodeUriComponent(const QString& text) {
    static const QByteArray kept = "-_.!~*'()";
    QString out;
    const QByteArray utf8 = text.toUtf8();
    out.reserve(utf8.size());
    for (char ch : utf8) {
        // Where char is signed, bytes from 0x80 up would be negative and give wrong hex digits.
        const auto c = static_cast<unsigned char>(ch);
        const bool plain =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || kept.contains(char(c));
        if (plain) {
            out += QLatin1Char(char(c));
        } else {
            // The first "%" is literal and "%1" is the placeholder. Two digits with zero fill turn
            // byte 10 into "%0A"; "é" has two UTF-8 bytes and becomes "%C3%A9".
            out += QStringLiteral("%%1").arg(c, 2, 16, QLatin1Char('0')).toUpper();
        }
    }
    return out;
}

QString newNonce() {
    return base64UrlEncode(secureRandomBytes(18), false);
}

} // namespace kvio
