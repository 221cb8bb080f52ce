/*
 * Cuts a proxy request head out of arriving bytes and splits it into request line, headers and
 * destination. The buffer is fed until it leaves needMore; a complete head then goes to
 * parseProxyRequestHead, and the target it finds goes to one of the two target parsers. An
 * unusable request line or target yields an empty optional, not an exception.
 */
#include "net/proxy_request_head.h"

#include <QRegularExpression>
#include <QUrl>

namespace kvio {

ProxyHeadBuffer::State ProxyHeadBuffer::append(const QByteArray& chunk) {
    // Both end states are final: later chunks are dropped, not added to the rest, so the caller
    // has to take them itself.
    if (m_state != State::needMore) {
        return m_state;
    }
    // Only the tail of the old bytes can start a blank line that ends in the chunk.
    const qsizetype from = std::max<qsizetype>(0, m_buffer.size() - 3);
    m_buffer += chunk;
    // With 100 old bytes ending in CR LF CR, the search starts at 97 and a lone LF completes the
    // match.
    const qsizetype end = m_buffer.indexOf("\r\n\r\n", from);
    if (end >= 0) {
        m_head = m_buffer.left(end);
        m_rest = m_buffer.mid(end + 4);
        m_buffer.clear();
        m_state = State::complete;
    } else if (m_buffer.size() > kMaxHeadBytes) {
        m_buffer.clear();
        m_state = State::tooLarge;
    }
    return m_state;
}

std::optional<ProxyRequestHead> parseProxyRequestHead(const QByteArray& head) {
    const QStringList lines = QString::fromLatin1(head).split(QStringLiteral("\r\n"));
    const QStringList parts = lines.value(0).split(QLatin1Char(' '));
    if (parts.size() != 3 || !parts[2].startsWith(QLatin1String("HTTP/1."))) {
        return std::nullopt;
    }
    ProxyRequestHead out{parts[0].toUpper(), parts[1], parts[2], std::nullopt, {}};
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(QLatin1Char(':'));
        if (colon <= 0) {
            continue;
        }
        const QString name = lines[i].left(colon).trimmed();
        const QString value = lines[i].mid(colon + 1).trimmed();
        if (name.compare(QLatin1String("proxy-authorization"), Qt::CaseInsensitive) == 0) {
            // Kept out of the header list, so code that copies the headers onward does not carry
            // them; the last such line wins.
            out.credentials = value;
        } else {
            out.headers.append({name, value});
        }
    }
    return out;
}

// An IPv6 literal needs brackets and keeps them: "[::1]:8443" gives host "[::1]" and port 8443,
// while "example.org" gets port 443.
std::optional<ProxyTarget> parseConnectTarget(const QString& target) {
    static const QRegularExpression pattern(QStringLiteral("^(\\[[0-9a-fA-F:.]+\\]|[^:\\[\\]/]+)(?::(\\d{1,5}))?$"));
    const QRegularExpressionMatch match = pattern.match(target);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const int port = match.captured(2).isEmpty() ? 443 : match.captured(2).toInt();
    if (port < 1 || port > 65535) {
        return std::nullopt;
    }
    return ProxyTarget{match.captured(1), port, {}};
}

std::optional<ProxyTarget> parseHttpTarget(const QString& target) {
    const QUrl url(target);
    if (!url.isValid() || url.scheme() != QLatin1String("http") || url.host().isEmpty()) {
        return std::nullopt;
    }
    QString path = url.path(QUrl::FullyEncoded);
    if (path.isEmpty()) {
        path = QStringLiteral("/");
    }
    if (url.hasQuery()) {
        path += QLatin1Char('?') + url.query(QUrl::FullyEncoded);
    }
    // "host:0" parses as a URL but names no port anyone listens on.
    const int port = url.port(80);
    if (port < 1 || port > 65535) {
        return std::nullopt;
    }
    return ProxyTarget{url.host(), port, path};
}

} // namespace kvio
