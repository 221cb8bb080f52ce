#pragma once

#include "core/printable.h"

#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <stdexcept>

namespace kvio {

// How host names are resolved: by the DNS-over-HTTPS providers (in the
// policy's order, or one of them only) or by the system resolver.
enum class DnsMode { automatic, cloudflare, google, system };

struct ResolverPolicy {
    DnsMode mode = DnsMode::automatic;
    QStringList priority = {QStringLiteral("cloudflare"), QStringLiteral("google")};
    bool systemFallback = true;

    static ResolverPolicy builtInDefault() { return {}; }
    bool operator==(const ResolverPolicy& other) const {
        return mode == other.mode && systemFallback == other.systemFallback &&
               priority.join(QLatin1Char(',')) == other.priority.join(QLatin1Char(','));
    }
};

struct ResolveResult {
    QString host;                  // trimmed, lower case, no brackets, no trailing dot
    QList<QHostAddress> addresses; // IPv4 and IPv6, in the resolver's order
    QString via;                   // "cloudflare", "google", "system" or "literal"
    std::chrono::microseconds elapsed{0};
    bool cached = false;
    bool fallback = false;
};

// The error family of failed connections: the HTTP client and the connector
// raise it, and callers that handle connection failures handle all of it.
class SocketError : public std::runtime_error {
public:
    explicit SocketError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// The TLS handshake of a connection failed (certificate, protocol or the peer
// leaving during it); its message starts "TLS handshake failed".
class TlsHandshakeError : public SocketError {
public:
    using SocketError::SocketError;
};

// A failed name lookup. Callers classify failures by the words "host lookup"
// in the lower-cased message, so its wording is fixed.
class HostLookupError : public SocketError {
public:
    HostLookupError(QString host, QString kind, std::optional<QString> resolver = std::nullopt,
                    QMap<QString, QString> reasons = {})
        : SocketError(QStringLiteral("Failed host lookup: '%1' (%2)").arg(host, kind)), m_host(std::move(host)),
          m_kind(std::move(kind)), m_resolver(std::move(resolver)), m_reasons(std::move(reasons)) {}

    const QString& host() const { return m_host; }
    // no_such_name, no_address, bad_name or resolver_unavailable
    const QString& kind() const { return m_kind; }
    const std::optional<QString>& resolver() const { return m_resolver; }
    const QMap<QString, QString>& reasons() const { return m_reasons; }

private:
    QString m_host;
    QString m_kind;
    std::optional<QString> m_resolver;
    QMap<QString, QString> m_reasons;
};

struct ResolveLogEntry {
    QDateTime at;
    QString host;
    QString via;     // "-" when no resolver is known
    QString outcome; // "ok" or a HostLookupError kind
    qint64 ms = 0;
    bool cached = false;
    bool fallback = false;
    QMap<QString, QString> reasons;
};

enum class OriginVerdict { allowed, refused, unresolved };

// Trimmed and lower-cased, brackets of an IPv6 literal removed, then one
// trailing dot removed. The resolver, the guard and the media proxy share it.
QString hostKey(const QString& host);

} // namespace kvio

KVIO_ENUM_NAMES(kvio::DnsMode, automatic, cloudflare, google, system)
KVIO_ENUM_NAMES(kvio::OriginVerdict, allowed, refused, unresolved)
