/*
 * Turns the signals of Qt sockets into ConnectionTask results that can be awaited or cancelled.
 * The dialling functions and startTls hand their socket to watchSocket first and start the network
 * operation after, so an early signal finds its handlers connected. runConnectionSteps joins
 * several such tasks into one: ConnectionSteps remembers the step now running, and cancelling the
 * whole passes through it to that step's socket.
 */
#include "net/connection_task.h"
#include "net/http_connector.h"

#include "core/detached.h"
#include "net/resolve_types.h"

#include <QSslSocket>

namespace kvio {

namespace {

// An IPv6 address is bracketed to keep its colons apart from the port: ::1 and 80 give [::1]:80.
QString describe(const QString& host, quint16 port) {
    const QString shown = host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
    return QStringLiteral("%1:%2").arg(shown).arg(port);
}

// Settles state when the socket is connected (or, with encrypted, when its
// handshake is done) or fails. The socket stays owned by holder until then,
// so dropping an unfinished task deletes it.
ConnectionTask watchSocket(SocketPtr socket, bool waitEncrypted, QString where) {
    auto state = makeAsyncState<SocketPtr>();
    // The returned cancel closure is what keeps holder alive. The signal handlers take it weakly,
    // since a strong reference stored in the socket's own connections would form a cycle and the
    // socket would never be deleted.
    auto holder = std::make_shared<SocketPtr>(socket);
    std::weak_ptr<SocketPtr> weak = holder;
    QTcpSocket* raw = socket.get();
    // The guard is the context of the connections made here, so deleting it removes them together
    // and leaves a delivered socket without these handlers. As a child of the socket it also goes
    // when the socket does.
    auto* guard = new QObject(raw);
    auto tlsErrors = std::make_shared<QStringList>();
    // A refused or broken TCP connection is not a TLS failure, even on a TLS socket.
    auto reachedPeer = std::make_shared<bool>(raw->state() == QAbstractSocket::ConnectedState);
    auto succeed = [state, weak, guard] {
        if (auto h = weak.lock(); h && *h) {
            // The value is set before holder lets go, so the socket has an owner throughout the
            // handover.
            state->setValue(*h);
            h->reset();
        }
        guard->deleteLater();
    };
    auto failWith = [state, weak, guard, raw, tlsErrors, reachedPeer, waitEncrypted, where] {
        // Collected certificate errors say more than the socket's general error text, so they win
        // when there are some.
        const QString text = tlsErrors->isEmpty() ? raw->errorString() : tlsErrors->join(QStringLiteral("; "));
        // Told apart by type, so callers need not read the message.
        if (waitEncrypted && (*reachedPeer || !tlsErrors->isEmpty())) {
            state->setError(std::make_exception_ptr(
                TlsHandshakeError(QStringLiteral("TLS handshake failed: %1 (%2)").arg(text, where))));
        } else {
            state->setError(std::make_exception_ptr(SocketError(QStringLiteral("%1 (%2)").arg(text, where))));
        }
        if (auto h = weak.lock()) {
            h->reset();
        }
        guard->deleteLater();
    };
    if (waitEncrypted) {
        // The cast holds because waitEncrypted is true only for a QSslSocket: connectByName
        // creates one and startTls checks the type.
        auto* ssl = static_cast<QSslSocket*>(raw);
        QObject::connect(ssl, &QSslSocket::encrypted, guard, succeed);
        QObject::connect(ssl, &QAbstractSocket::connected, guard, [reachedPeer] { *reachedPeer = true; });
        // The errors are noted but not ignored, so Qt still ends the handshake and failWith
        // reports them.
        QObject::connect(ssl, &QSslSocket::sslErrors, guard, [tlsErrors](const QList<QSslError>& errors) {
            for (const auto& error : errors) {
                tlsErrors->append(error.errorString());
            }
        });
    } else {
        QObject::connect(raw, &QAbstractSocket::connected, guard, succeed);
    }
    QObject::connect(raw, &QAbstractSocket::errorOccurred, guard, failWith);
    QObject::connect(raw, &QAbstractSocket::disconnected, guard, failWith);
    return ConnectionTask{state, [state, holder] {
                              // After a success the socket belongs to whoever has the result, so a
                              // late cancel must not abort it.
                              if (state->isDone()) {
                                  return;
                              }
                              if (*holder) {
                                  (*holder)->abort();
                                  holder->reset();
                              }
                              state->setError(cancelledConnectionError());
                          }};
}

} // namespace

SocketPtr adoptSocket(QTcpSocket* socket) {
    // The last reference can go inside a handler of the socket's own signal, as in failWith, where
    // deleting it at once would destroy an object still in use.
    return SocketPtr(socket, [](QTcpSocket* s) { s->deleteLater(); });
}

ConnectionTask ConnectionTask::failed(std::exception_ptr error) {
    auto state = makeAsyncState<SocketPtr>();
    state->setError(std::move(error));
    return ConnectionTask{state, [] {}};
}

std::exception_ptr cancelledConnectionError() {
    return std::make_exception_ptr(SocketError(QStringLiteral("connection attempt cancelled")));
}

namespace {
// Watching comes before connecting, and the watcher then holds the socket; raw stays valid here
// because task keeps it owned.
ConnectionTask dial(QTcpSocket* raw, const QHostAddress& address, quint16 port) {
    auto task = watchSocket(adoptSocket(raw), false, describe(address.toString(), port));
    raw->connectToHost(address, port);
    return task;
}
} // namespace

ConnectionTask connectTcp(const QHostAddress& address, quint16 port) {
    // A QSslSocket behaves as a plain TCP socket until encryption is started. startTls accepts
    // this one and refuses the QTcpSocket from connectPlainTcp.
    return dial(new QSslSocket, address, port);
}

ConnectionTask connectPlainTcp(const QHostAddress& address, quint16 port) {
    return dial(new QTcpSocket, address, port);
}

// With secure set the task finishes at the end of the handshake, not at the TCP connect, and the
// certificate is checked against host.
ConnectionTask connectByName(const QString& host, quint16 port, bool secure, const TlsContext& tls) {
    auto* raw = new QSslSocket;
    auto task = watchSocket(adoptSocket(raw), secure, describe(host, port));
    if (secure) {
        raw->setSslConfiguration(tls.configuration());
        raw->connectToHostEncrypted(host, port);
    } else {
        raw->connectToHost(host, port);
    }
    return task;
}

ConnectionTask startTls(SocketPtr socket, const QString& serverName, const TlsContext& tls) {
    auto* ssl = qobject_cast<QSslSocket*>(socket.get());
    // A wrong type, an unconnected socket or one already encrypted comes back as a failed task, so
    // the caller handles it like any other failed attempt.
    if (!ssl || ssl->state() != QAbstractSocket::ConnectedState || ssl->isEncrypted()) {
        return ConnectionTask::failed(
            std::make_exception_ptr(SocketError(QStringLiteral("TLS needs a connected plain socket from connectTcp"))));
    }
    // The socket is already connected here, so watchSocket starts with reachedPeer true and a
    // failure from now on is reported as a TlsHandshakeError.
    auto task = watchSocket(socket, true, describe(serverName, ssl->peerPort()));
    ssl->setSslConfiguration(tls.configuration());
    // The name indication and the certificate check use this name, not the
    // address that was dialled.
    ssl->setPeerVerifyName(serverName);
    ssl->startClientEncryption();
    return task;
}

void ConnectionSteps::throwIfCancelled() const {
    if (m_cancelled) {
        std::rethrow_exception(cancelledConnectionError());
    }
}

QCoro::Task<SocketPtr> ConnectionSteps::step(ConnectionTask task) {
    // The task was started when it was made, so refusing to wait for it is not enough: it has to
    // be cancelled too.
    if (m_cancelled) {
        task.cancel();
        std::rethrow_exception(cancelledConnectionError());
    }
    m_current = task;
    auto result = task.result;
    try {
        SocketPtr socket = co_await awaitState(result);
        // Cleared on success and on failure alike, so a later cancel does not reach back to a
        // finished step.
        m_current.reset();
        co_return socket;
    } catch (...) {
        m_current.reset();
        throw;
    }
}

namespace {
// The parameters are taken by value so that the coroutine frame keeps body, steps and result alive
// while it runs detached.
QCoro::Task<> driveSteps(std::function<QCoro::Task<SocketPtr>(std::shared_ptr<ConnectionSteps>)> body,
                         std::shared_ptr<ConnectionSteps> steps, AsyncStatePtr<SocketPtr> result) {
    try {
        SocketPtr socket = co_await body(steps);
        result->setValue(std::move(socket));
    } catch (...) {
        result->setError(std::current_exception());
    }
}
} // namespace

ConnectionTask runConnectionSteps(std::function<QCoro::Task<SocketPtr>(std::shared_ptr<ConnectionSteps>)> body) {
    auto steps = std::make_shared<ConnectionSteps>();
    auto result = makeAsyncState<SocketPtr>();
    startDetached(driveSteps(std::move(body), steps, result));
    return ConnectionTask{result, [steps, result] {
                              if (result->isDone()) {
                                  return;
                              }
                              // The flag is set before the running step is cancelled: a body that
                              // catches that failure and tries another address is then stopped at
                              // its next call to step.
                              steps->m_cancelled = true;
                              if (steps->m_current) {
                                  steps->m_current->cancel();
                              }
                              result->setError(cancelledConnectionError());
                          }};
}

} // namespace kvio
