#pragma once

#include "core/async_state.h"
#include "net/tls_context.h"

#include <QCoro/QCoroTask>
#include <QHostAddress>
#include <QString>
#include <QTcpSocket>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace kvio {

// A connected socket. Dropping the last reference deletes it on its loop.
using SocketPtr = std::shared_ptr<QTcpSocket>;
SocketPtr adoptSocket(QTcpSocket* socket);

// A connection attempt in progress: its result (the connected socket, or a
// SocketError) and a cancel operation that abandons it. Cancelling after the
// result is known does nothing; cancelling before fails the result.
struct ConnectionTask {
    AsyncStatePtr<SocketPtr> result;
    std::function<void()> cancel;

    auto operator co_await() const { return awaitState(result); }
    static ConnectionTask failed(std::exception_ptr error);
};

// Makes every new connection of an HTTP client: the URL of the request and,
// when the client uses an HTTP proxy for it, the proxy's host and port. For an
// https URL without a proxy the socket must come back with TLS done; through a
// proxy the client sets up the tunnel and TLS itself.
using ConnectionFactory =
    std::function<ConnectionTask(const QUrl& url, std::optional<QString> proxyHost, std::optional<int> proxyPort)>;

// A TCP connection to one address. The socket is a QSslSocket not yet
// encrypted, so TLS can be started over it later.
ConnectionTask connectTcp(const QHostAddress& address, quint16 port);
// The platform's own way: the system resolver picks the address.
ConnectionTask connectByName(const QString& host, quint16 port, bool secure, const TlsContext& tls);
// A TLS client handshake over a connected socket, with serverName for the
// name indication and for the certificate check.
ConnectionTask startTls(SocketPtr socket, const QString& serverName, const TlsContext& tls);

// Runs a connection made of several steps (a lookup, then a dial, then TLS):
// cancel reaches whichever step is running.
class ConnectionSteps {
public:
    // Awaits one step's task, cancelled with the whole connection.
    QCoro::Task<SocketPtr> step(ConnectionTask task);
    bool isCancelled() const { return m_cancelled; }
    void throwIfCancelled() const;

private:
    friend ConnectionTask runConnectionSteps(std::function<QCoro::Task<SocketPtr>(std::shared_ptr<ConnectionSteps>)>);
    bool m_cancelled = false;
    std::optional<ConnectionTask> m_current;
};

// body must not be a coroutine lambda: it should call a coroutine function
// that takes what it needs by value.
ConnectionTask runConnectionSteps(std::function<QCoro::Task<SocketPtr>(std::shared_ptr<ConnectionSteps>)> body);

// The error a cancelled connection attempt fails with.
std::exception_ptr cancelledConnectionError();

} // namespace kvio
