/*
 * Uses a lock file to decide which process is the first instance and a local socket to pass it a
 * request to come forward. claim must come first: the winner of the lock listens, while a loser
 * calls sendActivate and leaves. Each accepted connection carries one short message, which ends in
 * one of two signals.
 */
#include "single_instance.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

namespace kvio {

namespace {

// In bytes, with the newline; "activate" and its newline take 9.
constexpr int kMessageLimit = 64;
constexpr int kReadLimitMs = 2000;

// Only a process of this same user may ask us anything.
bool peerIsOwner(const QLocalSocket* socket) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    // The kernel supplies the peer's user id, so the peer cannot choose it. A failed query counts
    // as a stranger.
    if (getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        return false;
    }
    return credentials.uid == getuid();
}

} // namespace

QString runtimeFolder() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return folder;
}

SingleInstance::SingleInstance(QString runtimeFolder, QObject* parent)
    : QObject(parent), m_folder(std::move(runtimeFolder)) {}

SingleInstance::~SingleInstance() {
    if (m_server) {
        // Closed while m_lock is still held, so the socket file is gone before another process can
        // become first and make its own.
        m_server->close();
    }
}

QString SingleInstance::socketPath() const {
    return QDir(m_folder).filePath(QString::fromLatin1(kName) + QStringLiteral(".sock"));
}

SingleInstance::Role SingleInstance::claim() {
    // With no usable folder there is nothing to lock, and the program runs without the
    // single-instance rule.
    if (m_folder.isEmpty() || !QFileInfo(m_folder).isDir()) {
        return Role::alone;
    }
    // A stale time of 0 stops the lock from ageing out, so a program that runs for days keeps it.
    m_lock = std::make_unique<QLockFile>(QDir(m_folder).filePath(QString::fromLatin1(kName) + QStringLiteral(".lock")));
    // A lock left by a process that is gone is taken over (its process id is checked).
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0)) {
        const auto error = m_lock->error();
        m_lock.reset();
        // Only a lock held by another process means second. Other errors, such as a folder that
        // cannot be written, give alone, so the program still starts.
        return error == QLockFile::LockFailedError ? Role::second : Role::alone;
    }
    // The lock is ours: any socket file left there is a dead instance's.
    QLocalServer::removeServer(socketPath());
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(socketPath())) {
        // The lock is kept, so later starts still see themselves as second, but their sendActivate
        // finds nobody listening.
        m_server.reset();
        return Role::first;
    }
    connect(m_server.get(), &QLocalServer::newConnection, this, &SingleInstance::onConnection);
    return Role::first;
}

// Blocks instead of using signals, since runnerMain calls it before any event loop runs. The waits
// add up to at most 2.5 seconds. True means the bytes were written, not that the first instance
// acted on them.
bool SingleInstance::sendActivate() {
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(1000)) {
        return false;
    }
    socket.write(QByteArray(kActivate) + '\n');
    const bool sent = socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) {
        socket.waitForDisconnected(500);
    }
    return sent;
}

void SingleInstance::onConnection() {
    while (QLocalSocket* raw = m_server->nextPendingConnection()) {
        QPointer<QLocalSocket> socket(raw);
        connect(raw, &QLocalSocket::disconnected, raw, &QObject::deleteLater);
        if (!peerIsOwner(raw)) {
            emit messageIgnored();
            raw->abort();
            raw->deleteLater();
            continue;
        }
        // Shared by the three handlers below, which outlive this loop pass.
        auto buffer = std::make_shared<QByteArray>();
        auto finish = [this, socket, buffer] {
            if (!socket) {
                return;
            }
            const QByteArray message = buffer->trimmed();
            // Emptied before the abort below, which can emit disconnected; that handler skips an
            // empty buffer, so one message is not reported twice.
            buffer->clear();
            if (message == kActivate) {
                emit activateRequested();
            } else {
                emit messageIgnored();
            }
            socket->abort();
            socket->deleteLater();
        };
        connect(raw, &QLocalSocket::readyRead, this, [socket, buffer, finish] {
            if (!socket) {
                return;
            }
            // Reads at most one byte past the limit: with 60 bytes held it takes up to 5 more, and
            // a total of 65 ends the connection as ignored.
            buffer->append(socket->read(kMessageLimit + 1 - buffer->size()));
            if (buffer->contains('\n') || buffer->size() > kMessageLimit) {
                finish();
            }
        });
        // A message without its newline counts once the peer has gone or the time is up.
        connect(raw, &QLocalSocket::disconnected, this, [socket, buffer, finish] {
            if (socket && !buffer->isEmpty()) {
                finish();
            }
        });
        // The socket is the timer's context, so the timer dies with it. A peer that stays silent
        // for the whole time counts as an ignored message, unlike one that leaves without sending.
        QTimer::singleShot(kReadLimitMs, raw, [socket, buffer, finish] {
            if (socket) {
                finish();
            }
        });
    }
}

} // namespace kvio
