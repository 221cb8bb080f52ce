// Provider answers built to exhaust memory, taken as the catalogue takes a
// bulk list: `requestProviderAction("get_live_streams")` over the program's
// HTTP client from a loopback provider, then `decodeCatalogJson`. Shapes: a
// 200 KB gzip answer that inflates to "[0,0,0,...]" (200 MiB), one 100 MB
// text field, 1.17 million small objects in 50 MB, an endless chunked body;
// and, as the baseline, a real-shaped list of 100,000 channels. Each shape
// runs in a child process of its own, so each peak is its own: the resident
// high-water mark during the request and the decode, less what was resident
// before. Prints time, peak, the peak beside the lists' body cap, and what
// came of it (rows kept, or the failure).
//   bench_catalog_limits            all shapes, one child each
//   bench_catalog_limits SHAPE      one shape in this process
#include "catalog/catalog_decoding.h"
#include "catalog/catalog_failure_of.h"
#include "lines/line_services.h"
#include "lines/line_session.h"
#include "lines/provider_actions.h"
#include "net/http_errors.h"
#include "net/http_overrides.h"
#include "net/origin_guard.h"
#include "support/zlib_pack.h"

#include "bench_memory.h"
#include "bench_waits.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

using namespace kvio;

namespace {

using bench::resetResidentPeak;
using bench::statusKb;

constexpr qint64 kMiB = qint64(1) << 20;
const char* const kShapes[] = {"gzip bomb", "100 MB text field", "1.17 M small objects", "endless chunked",
                               "100,000 channels"};
constexpr int kShapeCount = int(std::size(kShapes));

// Names resolve to nothing: the bench's provider is a loopback address.
class LiteralOnlyCore final : public NetworkCoreApi {
public:
    QCoro::Task<ResolveResult> resolveHost(QString host, bool) override {
        throw HostLookupError(host, QStringLiteral("no_such_name"));
        co_return ResolveResult{};
    }
    DnsMode currentMode() const override { return DnsMode::automatic; }
};


std::string answerOf(int shape) {
    switch (shape) {
    case 0: {
        QByteArray zeros = "[" + QByteArray("0,").repeated(100 * 1024 * 1024) + "0]";
        return test::gzipped(zeros).toStdString();
    }
    case 1:
        return "[{\"stream_id\":1,\"name\":\"" + std::string(100'000'000, 'x') + "\",\"category_id\":\"1\"}]";
    case 2: {
        // 43 bytes each: a number, a short text and a flag.
        std::string out = "[";
        out.reserve(51'000'000);
        for (int i = 0; i < 1'170'000; ++i) {
            out += (i ? "," : "") + std::string("{\"stream_id\":") + std::to_string(1000000 + i) +
                   ",\"name\":\"C" + std::to_string(i % 100000) + "\",\"x\":1}";
        }
        return out + "]";
    }
    case 4: {
        std::string out = "[";
        for (int i = 0; i < 100'000; ++i) {
            out += (i ? "," : "") + std::string("{\"num\":") + std::to_string(i + 1) + ",\"name\":\"Channel " +
                   std::to_string(i) + "\",\"stream_type\":\"live\",\"stream_id\":" + std::to_string(1000 + i) +
                   ",\"stream_icon\":\"http://img.example.test/" + std::to_string(i) +
                   ".png\",\"epg_channel_id\":\"ch" + std::to_string(i) + ".fr\",\"added\":\"" +
                   std::to_string(1600000000 + i) + "\",\"category_id\":\"" + std::to_string(i % 40 + 1) +
                   "\",\"tv_archive\":0,\"direct_source\":\"\",\"tv_archive_duration\":0}";
        }
        return out + "]";
    }
    default:
        return {};
    }
}

QCoro::Task<QString> fetchAndDecode(LineProviderActions& actions) {
    try {
        HttpResponse response =
            co_await actions.requestProviderAction(QStringLiteral("get_live_streams"), {}, std::chrono::seconds(50));
        const DecodedCatalog decoded = co_await decodeCatalogJson(std::move(response.body));
        co_return decoded.isList() ? QStringLiteral("%1 rows").arg(decoded.list->size()) : QStringLiteral("not a list");
    } catch (...) {
        co_return catalogFailureOf(std::current_exception()).toString();
    }
}

int runShape(int shape) {
    static const std::string block(1024 * 1024, '0');
    const std::string answer = answerOf(shape);
    httplib::Server server;
    server.Get("/player_api.php", [shape, &answer](const httplib::Request&, httplib::Response& res) {
        if (shape == 3) {
            res.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
                return sink.write(block.data(), block.size());
            });
            return;
        }
        if (shape == 0) {
            res.set_header("Content-Encoding", "gzip");
        }
        // Of known length, so the server sends the bytes as they are.
        res.set_content_provider(answer.size(), "application/json",
                                 [&answer](size_t offset, size_t length, httplib::DataSink& sink) {
                                     return sink.write(answer.data() + offset, length);
                                 });
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&server] { server.listen_after_bind(); });

    LiteralOnlyCore core;
    OriginGuard guard(&core);
    LineSession session(LineServices{&guard, nullptr, {}});
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    session.fillLineSession(base, {base}, QStringLiteral("bench"), QStringLiteral("pw"), QDateTime::currentDateTime(),
                            std::nullopt);
    session.signedIn = true;
    LineProviderActions actions(session, createHttpClient());

    const qint64 cap = providerAnswerCapOf(QStringLiteral("get_live_streams"));
    const qint64 residentBefore = statusKb("VmRSS:");
    resetResidentPeak();
    const auto start = std::chrono::steady_clock::now();
    const QString outcome = bench::run(fetchAndDecode(actions));
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const double peak = double(statusKb("VmHWM:") - residentBefore) * 1024;
    std::printf("%-22s %10.0f %10.1f %8.2fx  %s\n", kShapes[shape], ms, peak / kMiB,
                peak / double(cap), qPrintable(outcome));
    std::fflush(stdout);
    server.stop();
    serving.join();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc > 1) {
        return runShape(QString::fromLatin1(argv[1]).toInt());
    }
    std::printf("%-22s %10s %10s %9s  %s\n", "shape", "ms", "peak MiB", "peak/cap", "outcome");
    std::fflush(stdout);
    for (int shape = 0; shape < kShapeCount; ++shape) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QString::number(shape)});
        child.waitForFinished(-1);
    }
    std::printf("(cap: the lists' body cap, %lld MiB; peak: resident memory during the request and the decode\n"
                " above what was resident before it)\n",
                providerAnswerCapOf(QStringLiteral("get_live_streams")) / kMiB);
    return 0;
}
