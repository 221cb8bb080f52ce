#pragma once

#include "core/clock.h"
#include "net/http_headers.h"
#include "support/zlib_pack.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QTcpSocket>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kvio::test {

struct ReceivedRequest {
    QByteArray method;
    QByteArray target;
    HttpHeaders headers;
    QByteArray body;
    int connection = 0; // which accepted connection carried it, from 1
};

struct ScriptedReply {
    QByteArray bytes;   // written as they are (may be a partial response)
    bool close = false; // close the connection after writing
    // Written this long after the request arrived, by the app clock (a fake one in tests).
    std::chrono::milliseconds delay{0};
};

// An HTTP/1.1 server on loopback that answers each request with the bytes a
// script gives, for byte-level control of what the client reads. Optionally
// with TLS.
class ScriptedHttpServer : public QObject {
public:
    using Handler = std::function<ScriptedReply(const ReceivedRequest&)>;

    explicit ScriptedHttpServer(Handler handler);
    ~ScriptedHttpServer() override;

    void enableTls(const QSslCertificate& certificate, const QSslKey& key);
    // A port chosen by the system; false when the address cannot be used.
    bool listen(const QHostAddress& address = QHostAddress::LocalHost);
    quint16 port() const;
    // "http(s)://host:port" + path.
    QString url(const QString& path = QStringLiteral("/"), const QString& host = QStringLiteral("127.0.0.1")) const;

    const QList<ReceivedRequest>& requests() const { return m_requests; }
    int connectionCount() const { return m_connections; }
    // Delayed replies (and writeLater parts) not written yet.
    int pendingReplies() const { return m_pendingReplies; }
    // Accepted connections the client has not closed yet.
    int openConnectionCount() const;
    void closeAllConnections();
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    // From inside the handler: more bytes on the connection of the request
    // being answered, this long after it (the app clock), for a body that
    // trickles in.
    void writeLater(std::chrono::milliseconds after, QByteArray bytes);

private:
    class Listener;
    void accept(QTcpSocket* socket);
    void serve(QTcpSocket* socket, int id);

    Handler m_handler;
    Listener* m_listener;
    std::optional<std::pair<QSslCertificate, QSslKey>> m_tls;
    QList<ReceivedRequest> m_requests;
    QList<QPointer<QTcpSocket>> m_sockets;
    std::vector<std::unique_ptr<ClockTimer>> m_delayed;
    QPointer<QTcpSocket> m_answering;
    int m_connections = 0;
    int m_pendingReplies = 0;
};

// A full response with Content-Length.
QByteArray httpResponse(int status, const QByteArray& body, const HttpHeaders& headers = {});
// A body in chunked framing, one chunk per part.
QByteArray chunked(const QList<QByteArray>& parts);

// Answers every request with a head that announces a body of bodySize bytes,
// then sends that body one byte per interval (real time): each byte comes
// well within any body time-out, the whole takes long.
class TricklingHttpServer : public QObject {
public:
    TricklingHttpServer(std::chrono::milliseconds interval, int bodySize);
    bool listen();
    QString url(const QString& path = QStringLiteral("/")) const;
    int openConnectionCount() const;

private:
    QTcpServer m_server;
    QList<QPointer<QTcpSocket>> m_sockets;
};

// An HTTP proxy for CONNECT tunnels to loopback ports only; it records the
// targets asked for.
class TestConnectProxy : public QObject {
public:
    TestConnectProxy();
    bool listen();
    quint16 port() const;
    const QList<QByteArray>& targets() const { return m_targets; }

private:
    void accept(QTcpSocket* client);
    QTcpServer m_server;
    QList<QByteArray> m_targets;
};

} // namespace kvio::test
