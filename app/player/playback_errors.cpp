#include "player/playback_errors.h"

#include "core/debug_log.h"
#include "core/redactor.h"
#include "core/ui_texts.h"
#include "core/with_timeout.h"
#include "net/doh_resolver.h"
#include "net/http_client.h"
#include "net/http_connector.h"
#include "net/http_errors.h"
#include "net/http_overrides.h"
#include "net/origin_guard.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>

namespace kvio {

namespace {

constexpr Millis kProbeLimit{5000};
constexpr int kProbeRedirects = 8;

class ProbeTimeout : public std::runtime_error {
public:
    ProbeTimeout() : std::runtime_error("probe timed out") {}
};

// Ends the request once the head is in; the body is never read.
class BodyNotWanted : public std::runtime_error {
public:
    BodyNotWanted() : std::runtime_error("body not wanted") {}
};

bool isWebScheme(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// The guard's address rule for a redirect target known without a lookup.
bool isRefusedRedirectHost(const QString& host) {
    const QString lower = host.toLower();
    if (lower.isEmpty() || lower == QLatin1String("localhost") || lower.endsWith(QLatin1String(".localhost"))) {
        return true;
    }
    QHostAddress address;
    if (address.setAddress(lower)) {
        return classifyAddress(address).has_value();
    }
    return false;
}

// Every redirect target counts as a guarded origin: the connector resolves
// its name and dials it only at the addresses it checked, and only when all
// of them are public. Stateless, so it outlives every connection.
class RedirectTargetGuard final : public OriginGuardApi {
public:
    bool isGuardedUrl(const QUrl&) const override { return true; }
    bool isOriginRefused(const QString&) const override { return false; }
    // Through a proxy the addresses dialled cannot be seen (the probe uses none).
    QCoro::Task<OriginVerdict> checkOrigin(QString, QString, int) override { co_return OriginVerdict::refused; }
    OriginVerdict verdictForConnect(const QString&, const QList<QHostAddress>& addresses) override {
        return verdictForAddresses(addresses);
    }
};

// Where no network core is installed (a process without the app's override),
// names are resolved as a standard client would: by the system.
class SystemResolution final : public NetworkCoreApi {
public:
    QCoro::Task<ResolveResult> resolveHost(QString host, bool) override {
        const QList<QHostAddress> addresses = co_await defaultSystemLookup()(host);
        if (addresses.isEmpty()) {
            throw HostLookupError(hostKey(host), QStringLiteral("no_address"), QStringLiteral("system"));
        }
        co_return ResolveResult{hostKey(host), addresses, QStringLiteral("system")};
    }
    DnsMode currentMode() const override { return DnsMode::system; }
};

// The client of a probe's redirect hops: names resolved by the process's
// network core, as the HTTP client's own connections are, and every target
// judged by the guard's address rule before it is dialled, so that a name
// that leads to a private or local address is refused like such an address.
class RedirectHopOverrides final : public HttpOverrides {
public:
    ConnectionFactory connectionFactory(const std::optional<TlsContext>& context) const override {
        static auto* const guard = new RedirectTargetGuard;
        static auto* const system = new SystemResolution;
        const auto process = std::dynamic_pointer_cast<NetworkHttpOverrides>(currentHttpOverrides());
        NetworkCoreApi* core = process && process->networkCore() ? process->networkCore() : system;
        return [process, core, context](const QUrl& url, std::optional<QString> proxyHost,
                                        std::optional<int> proxyPort) {
            return connectViaNetworkCore(core, guard, context, url, std::move(proxyHost), proxyPort);
        };
    }
};

QString kindOfStatus(int status) {
    const bool error = (status >= 400 && status <= 406) || (status >= 409 && status <= 415) ||
                       (status >= 417 && status <= 428) || (status >= 430 && status <= 599);
    return error ? QStringLiteral("http_%1").arg(status) : QStringLiteral("network");
}

QCoro::Task<int> probeStatus(HttpClient first, HttpClient redirects, QUrl url, HttpHeaders headers,
                             CancelToken cancel) {
    for (int hop = 0;; ++hop) {
        HttpClient client = hop == 0 ? first : redirects;
        HttpRequest request;
        request.url = url;
        request.headers = headers;
        request.followRedirects = false;
        request.cancel = cancel;
        // The request ends by itself soon after the probe's own limit.
        request.connectTimeout = kProbeLimit;
        request.headTimeout = kProbeLimit;
        request.bodyTimeout = kProbeLimit;
        int status = 0;
        QByteArray location;
        request.onHead = [&](const HttpResponse& head) {
            status = head.status;
            location = head.headers.valueOr("Location");
        };
        request.onBody = [](QByteArrayView) { throw BodyNotWanted(); };
        try {
            const HttpResponse response = co_await client.send(std::move(request));
            status = response.status;
            location = response.headers.valueOr("Location");
        } catch (const BodyNotWanted&) {
        }
        const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        if (!redirect || location.isEmpty() || hop >= kProbeRedirects) {
            co_return status;
        }
        const QUrl next = url.resolved(QUrl(QString::fromUtf8(location)));
        // Literal addresses and local names are refused here; a name is
        // judged by the addresses it resolves to, when its hop connects.
        if (!next.isValid() || !isWebScheme(next) || isRefusedRedirectHost(next.host())) {
            co_return status;
        }
        url = next;
    }
}

} // namespace

QString describePlaybackError(const QString& error) {
    debugLog(QStringLiteral("playback error: ") + redactSecrets(error));
    if (isCertificateRefusal(error)) {
        return translate(u"player.video_certificate_refused");
    }
    return translate(u"player.cannot_play");
}

QString classifyPlaybackError(const QString& text) {
    static const QRegularExpression address(QStringLiteral("[a-z][a-z0-9+.-]*://\\S*"));
    static const QRegularExpression status(QStringLiteral("\\b(4\\d\\d|5\\d\\d)\\b"));
    QString t = text.toLower();
    t.replace(address, QStringLiteral(" "));
    const auto match = status.match(t);
    if (match.hasMatch() && (t.contains(QLatin1String("http")) || t.contains(QLatin1String("server returned")))) {
        return QStringLiteral("http_") + match.captured(1);
    }
    auto any = [&t](std::initializer_list<const char*> words) {
        for (const char* word : words) {
            if (t.contains(QLatin1String(word))) {
                return true;
            }
        }
        return false;
    };
    if (any({"timed out", "timeout"})) {
        return QStringLiteral("timeout");
    }
    if (any({"connection", "network", "resolve", "refused"})) {
        return QStringLiteral("network");
    }
    if (any({"decod", "codec"})) {
        return QStringLiteral("decoder");
    }
    if (any({"open", "failed to recognize", "unrecognized"})) {
        return QStringLiteral("open_failed");
    }
    return QStringLiteral("playback");
}

bool isRetryablePlaybackFailure(const QString& kind, bool allowStalls) {
    static const QRegularExpression serverError(QStringLiteral("^http_5\\d\\d$"));
    if (kind == QLatin1String("network") || kind == QLatin1String("timeout") || serverError.match(kind).hasMatch()) {
        return true;
    }
    if (kind == QLatin1String("stall") || kind == QLatin1String("no_first_frame")) {
        return allowStalls;
    }
    return false;
}

bool isCertificateRefusal(const QString& kind) {
    return kind == QLatin1String(kTlsCertificateFailure);
}

bool isFinalPlaybackFailure(const QString& kind) {
    static const QRegularExpression clientError(QStringLiteral("^http_4\\d\\d$"));
    // A refused certificate stays refused however often it is asked again.
    if (kind == QLatin1String(kTlsCertificateFailure)) {
        return true;
    }
    // A time-out, a request too early and too many requests can pass.
    return clientError.match(kind).hasMatch() && kind != QLatin1String("http_408") &&
           kind != QLatin1String("http_425") && kind != QLatin1String("http_429");
}

QCoro::Task<QString> probeStream(QString address, HttpHeaders headers, CancelToken cancel) {
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !isWebScheme(url)) {
        co_return QStringLiteral("network");
    }
    HttpHeaders sent;
    for (const auto& [name, value] : headers.fields()) {
        if (name.compare("range", Qt::CaseInsensitive) != 0) {
            sent.add(name, value);
        }
    }
    if (!sent.contains("user-agent")) {
        sent.add("User-Agent", "libmpv");
    }
    sent.set("Range", "bytes=0-0");

    HttpClient client = createHttpClient();
    client.setIdleTimeout(Millis(1000));
    HttpClient redirects = createHttpClient(std::nullopt, std::make_shared<RedirectHopOverrides>());
    redirects.setIdleTimeout(Millis(1000));
    QString kind;
    try {
        // Past its limit, or once its caller moved on, the probe's request stops.
        CancelToken stop;
        CancelRegistration link(cancel, [stop]() mutable { stop.cancel(); });
        const int status = co_await withTimeout<int>(
            probeStatus(client, redirects, url, sent, stop), kProbeLimit,
            [] { return std::make_exception_ptr(ProbeTimeout()); }, stop);
        kind = kindOfStatus(status);
    } catch (const ProbeTimeout&) {
        kind = QStringLiteral("timeout");
    } catch (const HttpTimeoutError&) {
        kind = QStringLiteral("timeout");
    } catch (const std::exception& error) {
        kind = QString::fromUtf8(error.what()).toLower().contains(QLatin1String("timed out"))
                   ? QStringLiteral("timeout")
                   : QStringLiteral("network");
    } catch (...) {
        kind = QStringLiteral("network");
    }
    client.closeIdleConnections();
    redirects.closeIdleConnections();
    co_return kind;
}

void PlaybackLogHint::feed(const QString& prefix, const QString& text) {
    if (prefix != QLatin1String("ffmpeg")) {
        return;
    }
    static const QRegularExpression httpError(QStringLiteral("http error (\\d{3})"));
    const QString t = text.trimmed().toLower();
    if (t.startsWith(QLatin1String("http:"))) {
        const auto match = httpError.match(t);
        if (match.hasMatch()) {
            m_hint = QStringLiteral("http_") + match.captured(1);
        }
    } else if (t.startsWith(QLatin1String("tls:"))) {
        // The TLS library's own words for a refused certificate (GnuTLS:
        // "peer certificate failed verification", "the certificate's owner
        // does not match hostname"; OpenSSL: "certificate verify failed").
        if (t.contains(QLatin1String("certificate")) || t.contains(QLatin1String("verif"))) {
            m_hint = QString::fromLatin1(kTlsCertificateFailure);
        } else if (!m_hint) {
            m_hint = QStringLiteral("network");
        }
    } else if (t.startsWith(QLatin1String("tcp:")) && !m_hint) {
        m_hint = classifyPlaybackError(t) == QLatin1String("timeout") ? QStringLiteral("timeout")
                                                                      : QStringLiteral("network");
    }
}

void EarlySeek::reset(bool live) {
    m_done = live;
    m_sawZero = false;
    m_pending.reset();
}

void EarlySeek::seek(Micros target) {
    if (!m_done) {
        m_pending = target;
    }
}

std::optional<EarlySeek::Micros> EarlySeek::report(Micros value) {
    if (m_done) {
        return std::nullopt;
    }
    if (value < Micros(1)) {
        m_sawZero = true;
        return std::nullopt;
    }
    if (!m_sawZero) {
        return std::nullopt;
    }
    m_done = true;
    auto target = m_pending;
    m_pending.reset();
    return target;
}

} // namespace kvio
