// The HTTP client beside curl on the same loopback origin, in one run: a
// 200 MB body (throughput), 1000 small requests on one kept-alive connection
// (requests per second) and the time to the first byte on a new connection.
// Prints both sides and our/curl ratios at the end. Needs the curl command.
// Then the peak memory of bodies the client keeps, beside their cap: a gzip
// bomb and an endless chunked body stopped at the cap, and a bomb that
// decodes to 200 MB under the provider lists' 256 MiB cap.
#include "net/http_client.h"
#include "net/http_errors.h"

#include "bench_memory.h"
#include "bench_waits.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryFile>

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

namespace {

using kvio::bench::resetResidentPeak;
using kvio::bench::run;
using kvio::bench::statusKb;

// This is 200 MiB, or 209,715,200 bytes, while the rates divide by 1e6: a transfer of 0.1 s counts
// as 2097.2 MB/s on both sides.
constexpr size_t kBigBytes = 200u * 1024 * 1024;
constexpr int kSmallRequests = 1000;
constexpr int kFirstByteRounds = 50;

// Set in main once the server is bound. url() reads it, so no address may be built before that.
int g_port = 0;
// Per case and side: the sum of the iterations' values and their count.
std::map<std::string, std::pair<double, int>> g_results;

// The first value under a name creates its entry at zero. The names are the only link to
// printRatios, which looks them up by the same text.
void record(const std::string& name, double value) {
    auto& [sum, count] = g_results[name];
    sum += value;
    ++count;
}

// A name with no recorded value gives 0 and no division by zero, as when a benchmark filter leaves
// a case out.
double mean(const std::string& name) {
    const auto& [sum, count] = g_results[name];
    return count ? sum / count : 0.0;
}

QString url(const char* path) {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(g_port).arg(QLatin1String(path));
}

double seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// curl's own -w figures, one line per transfer.
QList<QByteArray> curl(const QStringList& args) {
    QProcess process;
    // -s hides the progress meter and -S still prints errors, which the failure message below
    // reads from standard error.
    process.start(QStringLiteral("curl"), QStringList{"-s", "-S"} + args);
    // The wait also returns false when the command cannot be started or runs past ten minutes.
    // Either way the bench aborts, since the ratios need both sides.
    if (!process.waitForFinished(600000) || process.exitCode() != 0) {
        qFatal("curl failed: %s", process.readAllStandardError().constData());
    }
    // Trimming drops the last newline, which would otherwise split off as an extra empty line.
    return process.readAllStandardOutput().trimmed().split('\n');
}

void bigBodyClient(benchmark::State& state) {
    kvio::HttpClient client;
    for (auto _ : state) {
        qint64 received = 0;
        kvio::HttpRequest request;
        request.url = QUrl(url("/big"));
        // The chunks are only counted, so the bench adds no copying or storing of its own to the
        // client's time.
        request.onBody = [&received](QByteArrayView chunk) { received += chunk.size(); };
        const auto start = std::chrono::steady_clock::now();
        run(client.send(request));
        const double took = seconds(std::chrono::steady_clock::now() - start);
        // The rate is worked out from kBigBytes and not from what arrived, so the two have to be
        // equal for the figure to mean anything.
        if (received != qint64(kBigBytes)) {
            state.SkipWithError("short body");
        }
        // The benchmarks use manual time, so only the value set here is reported, and the work
        // around the two clock readings is left out.
        state.SetIterationTime(took);
        record("200 MB body, MB/s (client)", kBigBytes / took / 1e6);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBigBytes));
}

void bigBodyCurl(benchmark::State& state) {
    for (auto _ : state) {
        const QList<QByteArray> out = curl({"-o", "/dev/null", "-w", "%{time_total}", url("/big")});
        // curl gives its total in seconds, counted from the start of the transfer, so launching
        // the process is not in it.
        const double took = out.value(0).toDouble();
        state.SetIterationTime(took);
        record("200 MB body, MB/s (curl)", kBigBytes / took / 1e6);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBigBytes));
}

void smallRequestsClient(benchmark::State& state) {
    for (auto _ : state) {
        // A new client for each iteration puts the opening of its connection inside the timed run,
        // as with curl, where each iteration is a new process.
        kvio::HttpClient client;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kSmallRequests; ++i) {
            // Each request finishes before the next begins, so this measures sequential round
            // trips and not parallel ones.
            benchmark::DoNotOptimize(run(client.get(QUrl(url("/small")))));
        }
        const double took = seconds(std::chrono::steady_clock::now() - start);
        state.SetIterationTime(took);
        record("1000 small requests, req/s (client)", kSmallRequests / took);
    }
}

void smallRequestsCurl(benchmark::State& state) {
    // A single curl process reads all the requests from this file, which lets it keep one
    // connection for them. A process for each request would have to connect every time.
    QTemporaryFile config;
    config.open();
    for (int i = 0; i < kSmallRequests; ++i) {
        config.write("url = \"" + url("/small").toUtf8() + "\"\noutput = \"/dev/null\"\n");
    }
    // curl opens the file by name, so the lines still held in the write buffer must reach the disk
    // first.
    config.flush();
    for (auto _ : state) {
        // Summed per-transfer times: curl's start-up is not counted against it.
        double took = 0;
        // The doubled backslash passes \n on to curl, which turns it into a line break after each
        // transfer. Without it the times would run together in one line.
        for (const QByteArray& line : curl({"-K", config.fileName(), "-w", "%{time_total}\\n"})) {
            took += line.toDouble();
        }
        state.SetIterationTime(took);
        record("1000 small requests, req/s (curl)", kSmallRequests / took);
    }
}

void firstByteClient(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<double> times;
        for (int i = 0; i < kFirstByteRounds; ++i) {
            kvio::HttpClient client; // a new connection each time, as curl makes
            kvio::HttpRequest request;
            request.url = QUrl(url("/small"));
            // The clock starts before the send, so making the connection is part of the figure, as
            // it is in curl's time_starttransfer.
            const auto start = std::chrono::steady_clock::now();
            double firstByte = 0;
            // The time is taken when the response head is handed over. The rest of the exchange
            // still runs, but does not count.
            request.onHead = [&](const kvio::HttpResponse&) {
                firstByte = seconds(std::chrono::steady_clock::now() - start);
            };
            run(client.send(request));
            times.push_back(firstByte);
        }
        // The median keeps a few slow rounds from shifting the result. Of 50 sorted times it takes
        // index 25, the upper of the two middle ones.
        std::sort(times.begin(), times.end());
        state.SetIterationTime(times[times.size() / 2]);
        record("time to first byte, us, median (client)", times[times.size() / 2] * 1e6);
    }
}

void firstByteCurl(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<double> times;
        for (int i = 0; i < kFirstByteRounds; ++i) {
            times.push_back(
                curl({"-o", "/dev/null", "-w", "%{time_starttransfer}", url("/small")}).value(0).toDouble());
        }
        std::sort(times.begin(), times.end());
        state.SetIterationTime(times[times.size() / 2]);
        record("time to first byte, us, median (curl)", times[times.size() / 2] * 1e6);
    }
}

// The peak of a request is the process's resident high-water mark, reset
// just before the request, less what was resident then.

struct CappedCase {
    const char* name;
    const char* path;
    // In bytes, as maxBodyBytes takes it: 64 shifted left by 20 is 67,108,864.
    qint64 cap;
};
// The first two bodies are larger than their cap and should be stopped. The third decodes to
// 200,000,000 bytes, about 190.7 MiB, which fits under its 256 MiB.
const CappedCase kCappedCases[] = {
    {"gzip bomb (512 MiB), cap 64 MiB", "/bomb", qint64(64) << 20},
    {"endless chunked body, cap 64 MiB", "/endless", qint64(64) << 20},
    {"gzip bomb (200 MB), cap 256 MiB", "/list", qint64(256) << 20},
};
// Per case: the body and the largest peak over its iterations, in bytes.
std::map<int, std::pair<double, double>> g_peaks;

void cappedBody(benchmark::State& state) {
    const int index = int(state.range(0));
    const CappedCase& c = kCappedCases[index];
    state.SetLabel(c.name);
    kvio::HttpClient client;
    for (auto _ : state) {
        kvio::HttpRequest request;
        request.url = QUrl(url(c.path));
        request.maxBodyBytes = c.cap;
        // Both this reading and the reset come before the send. Without the reset the mark would
        // still hold the peak of an earlier, larger case.
        const qint64 residentBefore = statusKb("VmRSS:");
        resetResidentPeak();
        const auto start = std::chrono::steady_clock::now();
        qint64 body = 0;
        try {
            // Only the size is kept, and the response is freed at the end of this statement. The
            // high-water mark does not fall when memory is released, so it can still be read
            // afterwards.
            body = run(client.send(request)).body.size();
        } catch (const kvio::HttpBodyTooLargeError&) {
            body = c.cap; // read up to the cap, then stopped
        }
        state.SetIterationTime(seconds(std::chrono::steady_clock::now() - start));
        // These are references into the map: the body is replaced by each iteration, while the
        // peak keeps the largest. The status figures are in KB, hence the 1024.
        auto& [kept, peak] = g_peaks[index];
        kept = double(body);
        peak = std::max(peak, double(statusKb("VmHWM:") - residentBefore) * 1024);
    }
}

BENCHMARK(bigBodyClient)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(bigBodyCurl)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(smallRequestsClient)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(smallRequestsCurl)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(firstByteClient)->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(firstByteCurl)->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);
// Both ends of the range count, so the arguments 0, 1 and 2 are the indexes of kCappedCases. An
// entry added there needs a higher end here.
BENCHMARK(cappedBody)->DenseRange(0, 2)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void printRatios() {
    std::printf("\n%-45s %14s %14s %8s\n", "case", "client", "curl", "ratio");
    // Each name, with its side added in brackets, must match the text passed to record exactly, or
    // its mean comes out as 0.
    for (const char* name : {"200 MB body, MB/s", "1000 small requests, req/s", "time to first byte, us, median"}) {
        const double ours = mean(std::string(name) + " (client)");
        const double theirs = mean(std::string(name) + " (curl)");
        std::printf("%-45s %14.1f %14.1f %7.2fx\n", name, ours, theirs, theirs > 0 ? ours / theirs : 0.0);
    }
    std::printf("(ratio: client / curl; for the time to first byte lower is better)\n");

    constexpr double kMiB = 1024.0 * 1024.0;
    std::printf("\n%-34s %8s %8s %9s %9s\n", "capped body", "cap MiB", "body MiB", "peak MiB", "peak/cap");
    // Only the cases that ran have an entry, and the map gives them in index order.
    for (const auto& [index, peak] : g_peaks) {
        const CappedCase& c = kCappedCases[index];
        std::printf("%-34s %8.1f %8.1f %9.1f %8.2fx\n", c.name, c.cap / kMiB, peak.first / kMiB, peak.second / kMiB,
                    peak.second / double(c.cap));
    }
    std::printf("(peak: resident memory of the process during the request above what was resident before it;\n"
                " body: what the response kept, or what was read up to the cap)\n");
}

// A gzip member of that many zero bytes: a few hundred bytes per megabyte.
std::string gzippedZeros(size_t size) {
    z_stream z{};
    // 15 asks for the largest window, and the added 16 makes zlib write a gzip header and trailer,
    // which the gzip content encoding needs.
    deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    const std::string zeros(1024 * 1024, '\0');
    std::string out;
    char buffer[64 * 1024];
    for (size_t left = size;;) {
        // One block of 1 MiB is fed again and again, so the full size is never held in memory. For
        // 200,000,000 bytes that is 190 full blocks and a last one of 770,560.
        const size_t n = std::min(left, zeros.size());
        left -= n;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        z.avail_in = uInt(n);
        int rc = Z_OK;
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            // left has already been reduced, so it is 0 exactly when the last block goes in, and
            // only that call asks for the end of the stream.
            rc = deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
            out.append(buffer, sizeof buffer - z.avail_out);
        } while (z.avail_out == 0 || (left == 0 && rc != Z_STREAM_END));
        // Checked after the block is compressed, so a size of 0 still goes through one finishing
        // call and gives a complete, empty member.
        if (left == 0) {
            break;
        }
    }
    deflateEnd(&z);
    return out;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);

    // Static, so the handlers can use it without capturing it.
    static std::string block(1024 * 1024, 'k');
    httplib::Server server;
    // The server closes a connection after this many requests. 10,000 leaves room for the 1000
    // small ones to stay on one connection.
    server.set_keep_alive_max_count(kSmallRequests * 10);
    // Small replies go out at once and are not held back to be joined with later data, which would
    // distort the request rates.
    server.set_tcp_nodelay(true);
    server.Get("/small", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    server.Get("/big", [](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(kBigBytes, "application/octet-stream",
                                 [](size_t offset, size_t length, httplib::DataSink& sink) {
                                     // A write stops at the end of the block, and the server asks
                                     // again from the new offset. At offset 1,572,864 the place in
                                     // the block is 524,288, so at most 524,288 bytes are sent.
                                     const size_t n = std::min(length, block.size() - offset % block.size());
                                     return sink.write(block.data() + offset % block.size(), n);
                                 });
    });
    // Both are compressed before the server and the benchmarks start, so this work is in no
    // measured time, and their memory is already part of the resident size read before each
    // request.
    static const std::string bomb = gzippedZeros(size_t(512) << 20);
    static const std::string list = gzippedZeros(200u * 1000 * 1000);
    for (const auto& [path, packed] : {std::pair{"/bomb", &bomb}, std::pair{"/list", &list}}) {
        // Through a content provider of known length the server sends the
        // bytes as they are, without compressing them once more itself.
        server.Get(path, [packed](const httplib::Request&, httplib::Response& res) {
            // The header tells the client that the bytes are gzip, so it decodes them and its cap
            // applies to a body far larger than what was sent.
            res.set_header("Content-Encoding", "gzip");
            res.set_content_provider(packed->size(), "application/octet-stream",
                                     [packed](size_t offset, size_t length, httplib::DataSink& sink) {
                                         return sink.write(packed->data() + offset, length);
                                     });
        });
    }
    server.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
        // The provider never marks the body as done, so the chunks of 64 KiB keep coming until the
        // client drops the connection.
        res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
            return sink.write(block.data(), 64 * 1024);
        });
    });
    // Bound here and not in the thread, so the port is known before a benchmark builds its first
    // address.
    g_port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&server] { server.listen_after_bind(); });

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    printRatios();

    // stop makes the listening call return, which lets the join finish. The thread must be joined
    // before it is destroyed, or the program would be terminated.
    server.stop();
    serving.join();
    return 0;
}
