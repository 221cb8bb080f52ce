#pragma once

#include "core/cancel_token.h"
#include "core/clock.h"
#include "core/printable.h"
#include "net/tls_context.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <utility>

namespace kvio {

class NetworkCoreApi;
class OriginGuard;

// How one probe ended; the names are also the texts of the translations and
// of the JSON form.
enum class NetOutcome { ok, skipped, dnsFailed, resolverUnavailable, refused, serverUnavailable, tlsFailed };

struct ProbeOutcome {
    NetOutcome outcome = NetOutcome::skipped;
    std::optional<QString> host;
    std::optional<QString> via;
    std::optional<qint64> resolveMs;
    std::optional<qint64> ms;
    bool fallback = false;
    std::optional<QString> detail;

    bool operator==(const ProbeOutcome&) const = default;
};

// The keys in the order "outcome", "host", "via", "resolve_ms", "ms",
// "fallback" (only when true), "detail"; absent fields are left out.
QString probeOutcomeJson(const ProbeOutcome& outcome);

struct ProbeReport {
    ProbeOutcome service;
    ProbeOutcome line;
};

// The inputs of one run of the two probes. It holds the line's credentials
// for that run only: nothing of a probe's address or request is logged, and
// the outcomes carry codes, never error texts.
struct ServerProbeInputs {
    NetworkCoreApi* networkCore = nullptr;
    std::optional<QString> apiDomain;
    std::optional<QString> lineServer;
    std::optional<QString> username;
    std::optional<QString> password;
    // The line's origin guard; without one the line's server is never reached.
    OriginGuard* lineGuard = nullptr;
    Millis timeout{10000};
    // The trust of the checks' TLS (the system's when none).
    std::optional<TlsContext> tls;
};

class ServerProbe {
public:
    static constexpr qint64 kBodyLimit = 65536;
    static constexpr Millis kConnectTimeout{8000};

    explicit ServerProbe(ServerProbeInputs inputs) : m_in(std::move(inputs)) {}

    // The service probe, then the line probe; never both at once.
    QCoro::Task<ProbeReport> runProbes();
    QCoro::Task<ProbeOutcome> probeServiceApi();
    QCoro::Task<ProbeOutcome> probeLineServer();

    using Check = std::function<QCoro::Task<std::pair<NetOutcome, std::optional<QString>>>()>;
    QCoro::Task<ProbeOutcome> probeHost(QString host, Check check);
    // The status and the body (at most a little over kBodyLimit bytes, as UTF-8).
    QCoro::Task<std::pair<int, QString>> probeGet(QUrl url);

private:
    ServerProbeInputs m_in;
    CancelToken m_checkCancel;
};

// The address the line probe asks: the trimmed server with its trailing "/"
// removed, "/player_api.php", and only the line's user name and password as
// its query. Invalid when the server gives no host.
QUrl lineProbeUrl(const QString& server, const QString& username, const QString& password);

} // namespace kvio

KVIO_ENUM_NAMES(kvio::NetOutcome, ok, skipped, dnsFailed, resolverUnavailable, refused, serverUnavailable, tlsFailed)
