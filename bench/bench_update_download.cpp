// The update downloader beside a bare HTTP client GET of the same package
// (each writing the body to a file), from a loopback https server, for a
// 64 MiB and a 256 MiB package; verifyPackageFile beside one EVP SHA-256
// pass over the same bytes; and the peak memory of the process after each
// size. Prints medians of three rounds and the ratios (bare / ours: 1.0x is
// as fast as the bare client). Needs the openssl command.
#include "core/cancel_token.h"
#include "net/http_client.h"
#include "net/http_overrides.h"
#include "net/network_core_api.h"
#include "update/update_downloader.h"

#include "bench_waits.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QTemporaryDir>

#include <httplib.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

using namespace kvio;

namespace {

using kvio::bench::run;

// The one name shared by the certificate, the package URLs and LoopbackCore's lookups. It is a
// subdomain of the domain handed to downloadUpdate, so changing it means changing that argument
// too.
const char* const kHost = "dl.kestrivio.app";

// Answers each lookup with the loopback address whatever the name, so the URLs can carry the host
// name written in the certificate while the traffic stays on this machine.
class LoopbackCore : public NetworkCoreApi {
public:
    QCoro::Task<ResolveResult> resolveHost(QString host, bool) override {
        ResolveResult result;
        result.host = host;
        result.addresses = {QHostAddress::LocalHost};
        co_return result;
    }
    DnsMode currentMode() const override { return DnsMode::automatic; }
};

// Seconds since start, on the steady clock so that a change of the wall clock can't bend a timing.
double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Sorts its own copy, so the caller's samples keep their order. Three rounds give index 3 / 2 = 1,
// the middle one; an even count would give the upper of the two middle values. The list must not
// be empty.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// VmHWM is the high-water mark of the whole process, the loopback server and both clients
// included, and it doesn't fall when memory is freed. Returns -1 when the line can't be found.
long peakRssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            // Skips the six characters of "VmHWM:"; stol passes over the blanks and stops before
            // the unit.
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// Writes the package and hashes the same blocks on the way, returning the SHA-256 as lower-case
// hex. Only whole 1 MiB blocks are written, so size must be a multiple of 1 MiB for the file to
// have exactly that length: 64 MiB is 64 blocks.
QString writePackage(const QString& path, qint64 size) {
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QByteArray block(1 << 20, Qt::Uninitialized);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    // The fixed seed gives the same bytes on each run, and it carries on from block to block, so
    // the blocks are not copies of each other.
    quint32 seed = 12345;
    for (qint64 written = 0; written < size; written += block.size()) {
        for (auto& byte : block) {
            seed = seed * 1664525u + 1013904223u;
            byte = char(seed >> 24);
        }
        file.write(block);
        EVP_DigestUpdate(ctx.get(), block.constData(), size_t(block.size()));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
}

// One plain EVP SHA-256 pass over the file, read in 1 MiB blocks.
QString evpPass(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    QByteArray block(1 << 20, Qt::Uninitialized);
    // read returns 0 at the end of the file and -1 on an error; both end the loop.
    for (qint64 got; (got = file.read(block.data(), block.size())) > 0;) {
        EVP_DigestUpdate(ctx.get(), block.constData(), size_t(got));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
}

// The arguments are taken by value because a coroutine can outlive the caller's temporaries.
// Returns the bytes received, which main compares with the package size.
QCoro::Task<qint64> bareGet(HttpClient client, QUrl url, QString path) {
    QFile out(path);
    out.open(QIODevice::WriteOnly | QIODevice::Truncate);
    qint64 bytes = 0;
    HttpRequest request;
    request.url = url;
    // Asks for the body unencoded, so the bytes counted are those of the file.
    request.headers.set("Accept-Encoding", "identity");
    request.maxBodyBytes = -1;
    request.overallTimeout = Millis(0);
    // Captures out and bytes by reference; both live in the coroutine's frame until send has
    // finished.
    request.onBody = [&](QByteArrayView chunk) {
        out.write(chunk.data(), chunk.size());
        bytes += chunk.size();
    };
    co_await client.send(std::move(request));
    // Closing flushes what QFile still buffers, so that write falls inside the timed stretch.
    out.close();
    co_return bytes;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString cert = dir.filePath("cert.pem");
    const QString key = dir.filePath("key.pem");
    QProcess openssl;
    // A self-signed certificate for kHost, its key left without a passphrase so the server can
    // load it unattended.
    openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                              "-keyout", key, "-out", cert, "-days", "1", "-subj", QStringLiteral("/CN=%1").arg(kHost),
                              "-addext", QStringLiteral("subjectAltName=DNS:%1").arg(kHost)});
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
        std::fprintf(stderr, "openssl failed\n");
        return 1;
    }
    const QString served = dir.filePath("served");
    QDir().mkpath(served);

    httplib::SSLServer server(cert.toLocal8Bit().constData(), key.toLocal8Bit().constData());
    const std::string root = served.toStdString();
    server.Get(R"(/(\w+\.deb))", [root](const httplib::Request& request, httplib::Response& response) {
        const std::string path = root + "/" + request.matches[1].str();
        // Shared ownership, because the content provider reads the file after this handler has
        // returned.
        auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
        file->seekg(0, std::ios::end);
        const size_t size = size_t(file->tellg());
        file->seekg(0);
        response.set_content_provider(size, "application/octet-stream",
                                      [file](size_t offset, size_t length, httplib::DataSink& sink) {
                                          static thread_local std::vector<char> buffer(1 << 20);
                                          file->seekg(std::streamoff(offset));
                                          // Sends at most 1 MiB a call; httplib calls again with a
                                          // later offset until the whole length is sent.
                                          const size_t want = std::min(length, buffer.size());
                                          file->read(buffer.data(), std::streamsize(want));
                                          sink.write(buffer.data(), size_t(file->gcount()));
                                          return true;
                                      });
    });
    // Binding comes first so the port is known here; listen_after_bind blocks and so needs its own
    // thread.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&server] { server.listen_after_bind(); });
    while (!server.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    LoopbackCore core;
    auto overrides = std::make_shared<NetworkHttpOverrides>(&core, nullptr);
    const TlsContext trust{QSslCertificate::fromPath(cert)};
    const auto makeClient = [&] { return createHttpClient(trust, overrides); };

    std::printf("%-12s %12s %12s %8s %12s %12s %8s %12s\n", "package", "bare MB/s", "ours MB/s", "ratio",
                "evp s", "verify s", "ratio", "peak RSS MB");
    // The smaller size goes first: the peak memory can't fall, so the other order would hide the
    // smaller package's figure.
    for (const qint64 mib : {64, 256}) {
        const qint64 size = mib << 20;
        const QString name = QStringLiteral("pkg%1.deb").arg(mib);
        const QString sha = writePackage(served + "/" + name, size);
        const QUrl url(QStringLiteral("https://%1:%2/%3").arg(kHost).arg(port).arg(name));
        std::vector<double> bare, ours, evp, verify;
        for (int round = 0; round < 3; ++round) {
            auto start = std::chrono::steady_clock::now();
            // The client is created after the clock starts, so its setup counts towards the bare
            // time.
            const qint64 got = run(bareGet(makeClient(), url, dir.filePath("bare.bin")));
            bare.push_back(since(start));
            if (got != size) {
                std::fprintf(stderr, "bare GET got %lld bytes\n", static_cast<long long>(got));
                return 1;
            }

            UpdateDownloaderOptions options;
            options.folder = dir.filePath("updates");
            options.makeClient = makeClient;
            UpdateDownloader downloader(options);
            // Runs before the clock is restarted, so the clean-up isn't charged to the download.
            downloader.cleanUpdateFiles(std::nullopt);
            UpdateDecision decision;
            decision.decision = QStringLiteral("optional");
            decision.method = UpdateMethod::appInstaller;
            decision.versionCode = 21;
            decision.destination = url;
            decision.sha256 = sha;
            decision.size = size;
            start = std::chrono::steady_clock::now();
            const QString file = run(downloader.downloadUpdate(decision, CancelToken(), {}, {"kestrivio.app"}));
            ours.push_back(since(start));

            start = std::chrono::steady_clock::now();
            // Both hash passes read the file downloadUpdate returned, so they also check what was
            // downloaded against the digest from writePackage.
            const QString again = evpPass(file);
            evp.push_back(since(start));
            start = std::chrono::steady_clock::now();
            const bool ok = verifyPackageFile(file, sha, size);
            verify.push_back(since(start));
            if (!ok || again != sha) {
                std::fprintf(stderr, "checksum differs\n");
                return 1;
            }
        }
        // Decimal megabytes: 64 MiB is 67.1 MB, so a median of 0.2 s prints 335.5 MB/s. If ours
        // took 0.25 s, the ratio would be 0.2 / 0.25 = 0.80x.
        const double mb = double(size) / 1e6;
        std::printf("%-12s %12.1f %12.1f %7.2fx %12.3f %12.3f %7.2fx %12.1f\n", qPrintable(QStringLiteral("%1 MiB").arg(mib)),
                    mb / median(bare), mb / median(ours), median(bare) / median(ours), median(evp), median(verify),
                    median(evp) / median(verify), double(peakRssKb()) / 1024.0);
        QFile::remove(served + "/" + name);
    }
    // stop makes listen_after_bind return; without it the join would wait forever.
    server.stop();
    serving.join();
    shutDownHttpClients();
    return 0;
}
