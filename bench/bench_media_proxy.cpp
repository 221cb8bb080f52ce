// The media proxy beside a direct connection to the same loopback origin, in
// one run: a 200 MB body with 1, 8 and 32 curl clients at once (three turns
// of each side, taking turns, the ratio read turn by turn), the added
// time to the first byte, the origin connections that twelve segment requests
// of one HLS play cost, the process's memory while a tunnelled client stops
// reading for 10 s, and, as quick zapping across dead channels does it, the
// slots 70 clients hold while the proxy waits on a stalled dial (or a stalled
// DoH lookup) and the time until a client that stays is served once they
// have left; and 100 clients that ask for a live stream and reset their
// connections 0.5 s later without reading a byte, then the first byte of the
// next request, through the proxy beside the same burst sent to the origin
// directly (an event-driven origin of its own). Prints both sides and the
// ratios. Needs curl.
#include "net/http_connector.h"
#include "net/media_proxy.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <pthread.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

constexpr size_t kBigBytes = 200u * 1024 * 1024;
int g_originPort = 0;
QString g_proxyUrl;
QString g_password;
quint16 g_proxyPort = 0;
std::map<std::string, double> g_results;
// Client ports seen by the origin for segment requests: one per connection.
std::mutex g_segmentLock;
std::set<int> g_segmentPorts;
constexpr int kSegments = 12;
kvio::MediaProxy* g_proxy = nullptr;
// A dead channel's server: dials to this address never end.
const QHostAddress kStalledAddress(QStringLiteral("192.0.2.1"));
// Lookups of "stalled-lookup.bench", held unanswered on the proxy's thread.
std::vector<kvio::AsyncStatePtr<kvio::ResolveResult>> g_heldLookups;
constexpr int kLeaving = 70;

// Runs curl clients at once; the seconds until all are done.
double runCurls(int clients, bool viaProxy, const QString& path, const QStringList& extra = {}) {
    std::vector<std::unique_ptr<QProcess>> processes;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < clients; ++i) {
        auto process = std::make_unique<QProcess>();
        QStringList args{"--noproxy", "", "-s", "-o", "/dev/null"};
        if (viaProxy) {
            args << "-x" << g_proxyUrl;
        }
        args << extra << QStringLiteral("http://origin.bench:%1%2").arg(g_originPort).arg(path);
        if (!viaProxy) {
            args.last() = QStringLiteral("http://127.0.0.1:%1%2").arg(g_originPort).arg(path);
        }
        process->start("curl", args);
        processes.push_back(std::move(process));
    }
    for (auto& process : processes) {
        process->waitForFinished(-1);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Throughput in MB/s per client count, one entry per turn: on a shared
// machine a figure moves with the load from one minute to the next, so each
// side runs several times, in turns, and the ratio is taken turn by turn.
constexpr int kTurns = 3;
std::map<int, std::vector<double>> g_directMBps, g_proxyMBps;

// The processor time of the proxy's thread, and its share of one core over
// each turn through the proxy: whether that one thread is what bounds it.
clockid_t g_proxyClock = CLOCK_THREAD_CPUTIME_ID;
std::map<int, std::vector<double>> g_proxyCpuShare;

double proxyCpuSeconds() {
    timespec now{};
    clock_gettime(g_proxyClock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

void throughput(benchmark::State& state, int clients, bool viaProxy) {
    for (auto _ : state) {
        const double cpuBefore = proxyCpuSeconds();
        const double seconds = runCurls(clients, viaProxy, "/big");
        state.SetIterationTime(seconds);
        (viaProxy ? g_proxyMBps : g_directMBps)[clients].push_back(clients * double(kBigBytes) / seconds / 1e6);
        if (viaProxy) {
            g_proxyCpuShare[clients].push_back((proxyCpuSeconds() - cpuBefore) / seconds);
        }
    }
}

double medianOf(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double firstByteMs(bool viaProxy) {
    QProcess curl;
    QStringList args{"--noproxy", "", "-s", "-o", "/dev/null", "-w", "%{time_starttransfer}"};
    if (viaProxy) {
        args << "-x" << g_proxyUrl << QStringLiteral("http://origin.bench:%1/small").arg(g_originPort);
    } else {
        args << QStringLiteral("http://127.0.0.1:%1/small").arg(g_originPort);
    }
    curl.start("curl", args);
    curl.waitForFinished(-1);
    return curl.readAllStandardOutput().toDouble() * 1000.0;
}

void firstByte(benchmark::State& state) {
    for (auto _ : state) {
        double direct = 0;
        double proxied = 0;
        for (int i = 0; i < 20; ++i) {
            direct += firstByteMs(false);
            proxied += firstByteMs(true);
        }
        g_results["ttfb direct ms"] = direct / 20;
        g_results["ttfb proxy ms"] = proxied / 20;
    }
}

// One curl process fetching twelve segments in a row, as a player does for a
// stretch of an HLS play; curl keeps its own connection alive between them.
void hlsConnections(benchmark::State& state) {
    for (auto _ : state) {
        for (bool viaProxy : {false, true}) {
            {
                std::lock_guard lock(g_segmentLock);
                g_segmentPorts.clear();
            }
            QStringList args{"--noproxy", "", "-s"};
            if (viaProxy) {
                args << "-x" << g_proxyUrl;
            }
            for (int i = 0; i < kSegments; ++i) {
                args << "-o" << "/dev/null"
                     << QStringLiteral("http://%1:%2/seg%3.ts")
                            .arg(viaProxy ? "origin.bench" : "127.0.0.1")
                            .arg(g_originPort)
                            .arg(i);
            }
            QProcess curl;
            curl.start("curl", args);
            curl.waitForFinished(-1);
            std::lock_guard lock(g_segmentLock);
            g_results[viaProxy ? "hls origin conns proxy" : "hls origin conns direct"] = double(g_segmentPorts.size());
        }
    }
}

long rssKb() {
    QFile status("/proc/self/status");
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').first().toLong();
        }
    }
    return 0;
}

void stalledClient(benchmark::State& state) {
    for (auto _ : state) {
        QTcpSocket client;
        client.setReadBufferSize(16 * 1024);
        client.connectToHost(QHostAddress::LocalHost, g_proxyPort);
        client.waitForConnected(2000);
        client.write(QStringLiteral("GET http://origin.bench:%1/big HTTP/1.1\r\nProxy-Authorization: Basic %2\r\n\r\n")
                         .arg(g_originPort)
                         .arg(QString::fromLatin1(("kvio:" + g_password).toUtf8().toBase64()))
                         .toLatin1());
        client.waitForBytesWritten(1000);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const long before = rssKb();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        const long after = rssKb();
        g_results["stall rss before MB"] = before / 1024.0;
        g_results["stall rss after MB"] = after / 1024.0;
        client.abort();
    }
}

// The proxy's slots in use, read on its own thread.
int slotsInUse() {
    int inUse = 0;
    QMetaObject::invokeMethod(
        g_proxy, [&inUse] { inUse = g_proxy->activeConnections(); }, Qt::BlockingQueuedConnection);
    return inUse;
}

QByteArray proxyRequest(const QString& url) {
    return QStringLiteral("GET %1 HTTP/1.1\r\nProxy-Authorization: Basic %2\r\nConnection: close\r\n\r\n")
        .arg(url, QString::fromLatin1(("kvio:" + g_password).toUtf8().toBase64()))
        .toLatin1();
}

// One request through the proxy; true once the whole small answer came.
bool servedOnce() {
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, g_proxyPort);
    if (!client.waitForConnected(2000)) {
        return false;
    }
    client.write(proxyRequest(QStringLiteral("http://origin.bench:%1/small").arg(g_originPort)));
    QByteArray answer;
    while (!answer.endsWith("\r\n\r\nok") && client.waitForReadyRead(5000)) {
        answer += client.readAll();
    }
    return answer.startsWith("HTTP/1.1 200") && answer.endsWith("\r\n\r\nok");
}

// 70 clients ask for a dead channel and give up after 0.3 s, while the proxy
// dials (or looks the name up) without an answer; then a client that stays
// asks for a live one, again 10 ms after each time it is turned away.
void leavingClients(benchmark::State& state, bool stalledLookup) {
    const std::string side = stalledLookup ? "leave lookup " : "leave dial ";
    const QString host = stalledLookup ? QStringLiteral("stalled-lookup.bench") : QStringLiteral("stalled-dial.bench");
    for (auto _ : state) {
        std::vector<std::unique_ptr<QTcpSocket>> leaving;
        for (int i = 0; i < kLeaving; ++i) {
            auto client = std::make_unique<QTcpSocket>();
            client->connectToHost(QHostAddress::LocalHost, g_proxyPort);
            client->waitForConnected(2000);
            client->write(proxyRequest(QStringLiteral("http://%1/live/%2.ts").arg(host).arg(i)));
            client->waitForBytesWritten(1000);
            leaving.push_back(std::move(client));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        g_results[side + "slots stalled"] = slotsInUse();
        const auto left = std::chrono::steady_clock::now();
        for (const auto& client : leaving) {
            client->abort();
        }
        int turnedAway = 0;
        double servedMs = -1;
        while (std::chrono::steady_clock::now() - left < std::chrono::seconds(20)) {
            if (servedOnce()) {
                servedMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - left).count();
                break;
            }
            ++turnedAway;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        g_results[side + "staying ms"] = servedMs;
        g_results[side + "turned away"] = turnedAway;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        g_results[side + "slots after"] = slotsInUse();
    }
}

// One client that asks and leaves: connects, sends its request, reads
// nothing; resetConnection later closes it with linger 0 (a reset).
int openAsking(quint16 port, const QByteArray& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    (void)!::write(fd, request.constData(), size_t(request.size()));
    return fd;
}

void resetConnection(int fd) {
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
}

constexpr int kAskingLeavers = 100;
quint16 g_loopOriginPort = 0;

// An origin as an event-driven server answers (the library server above has a
// pool of threads, which a burst of clients that never read would hold):
// "/small" at once, anything else as a live stream, sent without end while
// the connection takes it.
class LoopOrigin : public QObject {
public:
    QTcpServer server;

    void start() {
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                serve(socket);
            }
        });
    }

private:
    static void serve(QTcpSocket* socket) {
        static const QByteArray block(256 * 1024, 's');
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QIODevice::readyRead, socket, [socket, buffer] {
            *buffer += socket->readAll();
            if (!buffer->contains("\r\n\r\n")) {
                return;
            }
            const bool small = buffer->startsWith("GET /small");
            buffer->clear();
            if (small) {
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
                socket->disconnectFromHost();
                return;
            }
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\n\r\n");
            const auto more = [socket] {
                if (socket->bytesToWrite() < (1 << 20)) {
                    socket->write(block);
                }
            };
            QObject::connect(socket, &QIODevice::bytesWritten, socket, more);
            more();
        });
        QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    }
};

// The first byte of "/small" from the event-driven origin, directly or through the proxy.
double loopFirstByteMs(bool viaProxy) {
    QProcess curl;
    QStringList args{"--noproxy", "", "-s", "-o", "/dev/null", "-w", "%{time_starttransfer}"};
    if (viaProxy) {
        args << "-x" << g_proxyUrl << QStringLiteral("http://origin.bench:%1/small").arg(g_loopOriginPort);
    } else {
        args << QStringLiteral("http://127.0.0.1:%1/small").arg(g_loopOriginPort);
    }
    curl.start("curl", args);
    curl.waitForFinished(-1);
    return curl.readAllStandardOutput().toDouble() * 1000.0;
}

// 100 clients ask for a live stream and reset after 0.5 s; the next request's
// first byte right after, directly and through the proxy, in turns; beside it,
// how long the proxy takes to free the leavers' slots.
void askingLeavers(benchmark::State& state) {
    for (auto _ : state) {
        for (bool viaProxy : {false, true}) {
            const QByteArray request =
                viaProxy ? proxyRequest(QStringLiteral("http://origin.bench:%1/live/1.ts").arg(g_loopOriginPort))
                         : QByteArray("GET /live/1.ts HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            double total = 0;
            double worst = 0;
            double freed = 0;
            constexpr int kRounds = 3;
            for (int round = 0; round < kRounds; ++round) {
                std::vector<int> leaving;
                for (int i = 0; i < kAskingLeavers; ++i) {
                    leaving.push_back(openAsking(viaProxy ? g_proxyPort : g_loopOriginPort, request));
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                for (const int fd : leaving) {
                    if (fd >= 0) {
                        resetConnection(fd);
                    }
                }
                const auto reset = std::chrono::steady_clock::now();
                std::thread watch([&freed, reset, viaProxy] {
                    while (viaProxy && slotsInUse() > 0 &&
                           std::chrono::steady_clock::now() - reset < std::chrono::seconds(10)) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                    freed = std::max(freed, std::chrono::duration<double, std::milli>(
                                                std::chrono::steady_clock::now() - reset).count());
                });
                const double ms = loopFirstByteMs(viaProxy);
                watch.join();
                total += ms;
                worst = std::max(worst, ms);
                // The next round starts from a quiet proxy and origin.
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            }
            const std::string side = viaProxy ? "proxy" : "direct";
            g_results["leavers ttfb " + side + " ms"] = total / kRounds;
            g_results["leavers ttfb " + side + " worst ms"] = worst;
            if (viaProxy) {
                g_results["leavers slots freed worst ms"] = freed;
            }
        }
        g_results["leavers slots after"] = slotsInUse();
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    httplib::Server origin;
    // An HLS origin keeps a player's connection for a whole stretch of segments.
    origin.set_keep_alive_max_count(100);
    const std::string big(kBigBytes, 'x');
    origin.Get("/big", [&big](const httplib::Request&, httplib::Response& response) {
        response.set_content(big, "application/octet-stream");
    });
    const std::string segment(188 * 1024, 's');
    origin.Get(R"(/seg\d+\.ts)", [&segment](const httplib::Request& request, httplib::Response& response) {
        {
            std::lock_guard lock(g_segmentLock);
            g_segmentPorts.insert(request.remote_port);
        }
        response.set_content(segment, "video/mp2t");
    });
    origin.Get("/small",
               [](const httplib::Request&, httplib::Response& response) { response.set_content("ok", "text/plain"); });
    g_originPort = origin.bind_to_any_port("127.0.0.1");
    std::thread originThread([&origin] { origin.listen_after_bind(); });

    QThread loopOriginThread;
    loopOriginThread.start();
    LoopOrigin loopOrigin;
    loopOrigin.moveToThread(&loopOriginThread);
    loopOrigin.server.moveToThread(&loopOriginThread);
    QMetaObject::invokeMethod(
        &loopOrigin, [&loopOrigin] { loopOrigin.start(); }, Qt::BlockingQueuedConnection);
    g_loopOriginPort = loopOrigin.server.serverPort();

    // The proxy on its own loop, as in the network worker.
    QThread proxyThread;
    proxyThread.start();
    kvio::MediaProxy* proxy = nullptr;
    QMetaObject::invokeMethod(
        qApp,
        [&] {
            proxy = new kvio::MediaProxy(
                [](QString host) -> QCoro::Task<kvio::ResolveResult> {
                    const QString key = kvio::hostKey(host);
                    if (key == QLatin1String("stalled-lookup.bench")) {
                        auto answer = kvio::makeAsyncState<kvio::ResolveResult>();
                        g_heldLookups.push_back(answer);
                        co_return co_await kvio::awaitState(answer);
                    }
                    if (key == QLatin1String("stalled-dial.bench")) {
                        co_return kvio::ResolveResult{key, {kStalledAddress}, "cloudflare"};
                    }
                    co_return kvio::ResolveResult{key, {QHostAddress::LocalHost}, "literal"};
                },
                [](const QHostAddress& address, quint16 port) {
                    if (address != kStalledAddress) {
                        return kvio::connectPlainTcp(address, port);
                    }
                    auto result = kvio::makeAsyncState<kvio::SocketPtr>();
                    return kvio::ConnectionTask{result,
                                                [result] { result->setError(kvio::cancelledConnectionError()); }};
                });
            proxy->moveToThread(&proxyThread);
        },
        Qt::DirectConnection);
    QMetaObject::invokeMethod(
        proxy, [proxy] { proxy->startListening(); }, Qt::BlockingQueuedConnection);
    g_proxy = proxy;
    QMetaObject::invokeMethod(
        proxy, [] { pthread_getcpuclockid(pthread_self(), &g_proxyClock); }, Qt::BlockingQueuedConnection);
    g_proxyUrl = *proxy->proxyUrl();
    g_password = proxy->password();
    g_proxyPort = quint16(QUrl(g_proxyUrl).port());

    for (int turn = 0; turn < kTurns; ++turn) {
        for (int clients : {1, 8, 32}) {
            // Which side goes first changes from turn to turn.
            for (bool viaProxy : {turn % 2 == 1, turn % 2 == 0}) {
                benchmark::RegisterBenchmark((std::string("throughput/") + std::to_string(clients) +
                                              (viaProxy ? "/proxy/" : "/direct/") + std::to_string(turn + 1))
                                                 .c_str(),
                                             [clients, viaProxy](benchmark::State& state) {
                                                 throughput(state, clients, viaProxy);
                                             })
                    ->Iterations(1)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
    benchmark::RegisterBenchmark("first_byte", firstByte)->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("hls_connections", hlsConnections)->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("stalled_client", stalledClient)->Iterations(1)->Unit(benchmark::kMillisecond);
    for (bool lookup : {false, true}) {
        benchmark::RegisterBenchmark(lookup ? "leaving_clients/stalled_lookup" : "leaving_clients/stalled_dial",
                                     [lookup](benchmark::State& state) { leavingClients(state, lookup); })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("asking_leavers", askingLeavers)->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();

    for (const auto& [name, value] : g_results) {
        std::printf("%-24s %10.2f\n", name.c_str(), value);
    }
    for (const int n : {1, 8, 32}) {
        const std::vector<double>& direct = g_directMBps[n];
        const std::vector<double>& proxied = g_proxyMBps[n];
        if (direct.empty() || direct.size() != proxied.size()) {
            continue;
        }
        std::vector<double> ratios;
        QStringList turns;
        for (size_t i = 0; i < direct.size(); ++i) {
            ratios.push_back(proxied[i] / direct[i]);
            turns << QStringLiteral("%1/%2").arg(proxied[i], 0, 'f', 0).arg(direct[i], 0, 'f', 0);
        }
        std::printf("throughput %2d clients: direct %.0f MB/s, proxy %.0f MB/s (medians of %zu turns); ratio %.2fx, "
                    "turn by turn %.2fx-%.2fx (proxy/direct MB/s: %s); the proxy's thread busy %.0f%% of one core\n",
                    n, medianOf(direct), medianOf(proxied), direct.size(), medianOf(ratios),
                    *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
                    qPrintable(turns.join(QStringLiteral(", "))), medianOf(g_proxyCpuShare[n]) * 100);
    }
    std::printf("added first byte ms      %10.2f\n", g_results["ttfb proxy ms"] - g_results["ttfb direct ms"]);
    std::printf("after 100 asking leavers: first byte %.2f ms through the proxy, %.2f ms direct (%.2fx)\n",
                g_results["leavers ttfb proxy ms"], g_results["leavers ttfb direct ms"],
                g_results["leavers ttfb proxy ms"] / std::max(0.001, g_results["leavers ttfb direct ms"]));

    QMetaObject::invokeMethod(
        proxy,
        [proxy] {
            delete proxy;
            // The lookups held for dead channels end, so no coroutine is left waiting.
            for (const auto& lookup : std::exchange(g_heldLookups, {})) {
                lookup->setError(std::make_exception_ptr(std::runtime_error("benchmark over")));
            }
        },
        Qt::BlockingQueuedConnection);
    proxyThread.quit();
    proxyThread.wait();
    QMetaObject::invokeMethod(
        &loopOrigin, [&loopOrigin] { loopOrigin.server.close(); }, Qt::BlockingQueuedConnection);
    loopOriginThread.quit();
    loopOriginThread.wait();
    origin.stop();
    originThread.join();
    return 0;
}
