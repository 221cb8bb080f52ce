// Programs that end the ways an exit hang needed, run by the HTTP client's
// test, which expects each to exit at once:
// - "<url>": one kept-alive GET, its connection closed by
//   closeIdleConnections, then straight out of main;
// - "<url> idle-timer-last": one kept-alive GET, then the loop ends in the
//   very turn in which the idle timer drops the connection, and main returns
//   without shutDownHttpClients.

#include "net/http_client.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QHostAddress>
#include <QUrl>

namespace {

QCoro::Task<> getOnce(kvio::HttpClient client, QUrl url, int* status, QEventLoop* loop, bool quit) {
    try {
        *status = (co_await client.get(url)).status;
    } catch (...) {
        *status = -1;
    }
    if (quit || *status != 200) {
        loop->quit();
    }
}

// A plain connection whose closing ends the loop.
QCoro::Task<kvio::SocketPtr> dialWatched(std::shared_ptr<kvio::ConnectionSteps> steps, quint16 port,
                                         QEventLoop* loop) {
    kvio::SocketPtr socket = co_await steps->step(kvio::connectTcp(QHostAddress(QHostAddress::LocalHost), port));
    QObject::connect(socket.get(), &QAbstractSocket::disconnected, loop, &QEventLoop::quit);
    co_return socket;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        return 2;
    }
    const QUrl url(QString::fromUtf8(argv[1]));
    const bool idleTimerLast = argc > 2 && qstrcmp(argv[2], "idle-timer-last") == 0;
    QEventLoop loop;
    kvio::HttpClientOptions options;
    if (idleTimerLast) {
        options.idleTimeout = kvio::Millis(50);
        options.connectionFactory = [&loop](const QUrl& target, std::optional<QString>, std::optional<int>) {
            const auto port = quint16(target.port());
            return kvio::runConnectionSteps([port, &loop](std::shared_ptr<kvio::ConnectionSteps> steps) {
                return dialWatched(std::move(steps), port, &loop);
            });
        };
    }
    kvio::HttpClient client(options);
    int status = 0;
    getOnce(client, url, &status, &loop, !idleTimerLast);
    if (status == 0 || idleTimerLast) {
        loop.exec();
    }
    if (!idleTimerLast) {
        client.closeIdleConnections();
    }
    return status == 200 ? 0 : 1;
}
