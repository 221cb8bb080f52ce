#pragma once

#include "net/doh_resolver.h"
#include "net/http_connector.h"
#include "net/network_messages.h"
#include "net/proxy_request_head.h"

#include <QObject>
#include <QSet>
#include <QTcpServer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kvio {

// How the proxy looks up a target host (the resolver's resolve, cache allowed).
using ProxyResolve = std::function<QCoro::Task<ResolveResult>(QString host)>;

// The local HTTP proxy through which the player fetches streams: plain http
// requests with absolute targets and CONNECT tunnels, Basic proxy
// authentication with a per-run password, hosts resolved by the app's
// resolver and guarded hosts on non-public addresses refused.
class MediaProxy final : public QObject {
    Q_OBJECT

public:
    static constexpr int kMaxConnections = 64;
    static constexpr qsizetype kMaxHeadBytes = ProxyHeadBuffer::kMaxHeadBytes;
    static constexpr Millis kHeadLimit{15000};
    static constexpr Millis kConnectLimit{12000};
    static constexpr Millis kCloseLimit{5000};
    // Above this much unsent output, the relay stops reading the other side.
    static constexpr qint64 kRelayBound = 1 << 20;
    // Origin connections kept open between plain requests (HLS segments).
    static constexpr Millis kIdleUpstreamLimit{20000};
    static constexpr int kMaxIdlePerOrigin = 4;
    static constexpr int kMaxIdleUpstreams = 16;

    explicit MediaProxy(DohResolver* resolver, QObject* parent = nullptr);
    MediaProxy(ProxyResolve resolve, Dialer dialer, QObject* parent = nullptr);
    ~MediaProxy() override;

    // Throws SocketError when the socket cannot be bound.
    void startListening();
    std::optional<QString> proxyUrl() const;
    const QString& password() const { return m_password; }
    void setGuardHosts(const QSet<QString>& hosts) { m_guardHosts = hosts; }
    const QList<ConnectionLogEntry>& log() const { return m_log; }
    int activeConnections() const { return m_active; }
    int idleUpstreams() const { return int(m_idle.size()); }

signals:
    void connectionLogged(const kvio::ConnectionLogEntry& entry);

private:
    struct Connection;
    struct IdleUpstream {
        QString origin;
        SocketPtr socket;
        QObject* watch = nullptr; // context of the socket's watchers while idle
        std::unique_ptr<ClockTimer> expiry;
    };
    enum class Handled { keepOpen, done };
    void acceptProxyConnection();
    QCoro::Task<> handleProxyConnection(std::shared_ptr<Connection> connection);
    QCoro::Task<Handled> handleRequest(std::shared_ptr<Connection> connection, ProxyHeadBuffer& reader);
    // The steps of one request, in the order handleRequest takes them. A
    // step that answers false has ended the request (answered or closed).
    struct Exchange;
    bool readRequest(Exchange& ex, const ProxyHeadBuffer& reader);
    bool checkTarget(Exchange& ex);
    bool checkCredentials(Exchange& ex);
    QCoro::Task<bool> resolveTarget(Exchange& ex);
    bool passesGuard(Exchange& ex);
    // A kept-alive connection to the same origin when the request allows one, else a new one.
    QCoro::Task<bool> connectUpstream(Exchange& ex);
    QCoro::Task<SocketPtr> dialUpstream(Exchange& ex);
    // A tunnel is told it is open; a plain request is rewritten for the origin.
    void startForwarding(Exchange& ex);
    // A request whose connections may carry the next: one answer relayed.
    QCoro::Task<Handled> relayOneAnswer(Exchange& ex);
    // A tunnel or a one-off request: both ways until either side ends.
    QCoro::Task<Handled> relayBothWays(Exchange& ex, const ProxyHeadBuffer& reader);
    SocketPtr takeIdleUpstream(const QString& origin);
    void parkUpstream(const QString& origin, SocketPtr socket);
    void dropIdleUpstream(QTcpSocket* socket);
    void logProxyConnection(const Connection& connection, const QString& kind, const QString& host, int port,
                            const QString& via, const QString& outcome, std::optional<QString> family = {});

    ProxyResolve m_resolve;
    Dialer m_dialer;
    QString m_password;
    QByteArray m_expectedCredentials;
    std::unique_ptr<QTcpServer> m_server;
    int m_active = 0;
    // Connections being handled, ended when the proxy goes.
    std::vector<std::weak_ptr<Connection>> m_connections;
    // Oldest first.
    std::vector<IdleUpstream> m_idle;
    QSet<QString> m_guardHosts;
    QList<ConnectionLogEntry> m_log;
};

} // namespace kvio
