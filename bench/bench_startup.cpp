// Launch to the first frame of the start screen, and launch to Home with a
// stored line, over several runs of the real program (offscreen), with the
// program's resident memory at each mark and whether the trailer page's web
// engine is loaded by then (it must not be). The line's provider is a
// loopback server that answers the background check. KVIO_BENCH_RUNNER
// measures another build of the program (a baseline) the same way.

#include "core/app_paths.h"
#include "bench_program.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <thread>

namespace {

const QString kRunner =
    qEnvironmentVariableIsSet("KVIO_BENCH_RUNNER") ? qEnvironmentVariable("KVIO_BENCH_RUNNER") : QStringLiteral(KVIO_RUNNER_PATH);
constexpr int kRuns = 9;

struct Launch {
    double ms = 0;
    qint64 residentKb = 0;
    bool engineMapped = false;
};

// What /proc says of a running process: its resident memory and whether the
// web engine's library is mapped.
void inspect(qint64 pid, Launch& launch) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:")) {
                launch.residentKb = line.mid(6).trimmed().split(' ').first().toLongLong();
            }
        }
    }
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    launch.engineMapped = maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6WebEngineCore");
}

// Milliseconds from the start of the process to its mark, or none.
std::optional<Launch> launchUntil(const QString& home, const QString& runtime, const QByteArray& mark) {
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    kvio::bench::startProgram(process, kRunner, home, runtime);
    QByteArray output;
    std::optional<Launch> at;
    while (clock.elapsed() < 30000 && process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(20);
        output += process.readAllStandardError();
        if (output.contains("kvio-mark " + mark + "\n")) {
            at = Launch{clock.nsecsElapsed() / 1e6};
            inspect(process.processId(), *at);
            break;
        }
    }
    kvio::bench::stopProgram(process);
    return at;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void report(const char* name, const QString& home, const QString& runtime, const QByteArray& mark) {
    std::vector<double> times;
    std::vector<double> resident;
    bool engine = false;
    for (int i = 0; i < kRuns; ++i) {
        if (auto t = launchUntil(home, runtime, mark)) {
            times.push_back(t->ms);
            resident.push_back(double(t->residentKb) / 1024.0);
            engine = engine || t->engineMapped;
        }
    }
    std::printf("%-40s median %7.1f ms  (min %.1f, max %.1f, %zu of %d runs)  resident median %.1f MiB  web engine %s\n",
                name, median(times), times.empty() ? 0 : *std::min_element(times.begin(), times.end()),
                times.empty() ? 0 : *std::max_element(times.begin(), times.end()), times.size(), kRuns,
                median(resident), engine ? "loaded" : "not loaded");
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir root;
    const QString emptyHome = root.filePath(QStringLiteral("empty"));
    const QString lineHome = root.filePath(QStringLiteral("line"));
    const QString runtime = root.filePath(QStringLiteral("runtime"));
    QDir().mkpath(emptyHome);
    QDir().mkpath(lineHome);
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    httplib::Server provider;
    provider.Get("/player_api.php", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"user_info":{"auth":1,"status":"Active","username":"bench"},"server_info":{}})",
                             "application/json");
    });
    const int port = provider.bind_to_any_port("127.0.0.1");
    std::thread serving([&provider] { provider.listen_after_bind(); });

    // The stored line is written the way the app keeps it, in the line's home.
    qputenv("KESTRIVIO_HOME", lineHome.toUtf8());
    {
        QCoreApplication app(argc, argv);
        bool done = false;
        [](QString server, bool* done) -> QCoro::Task<> {
            co_await kvio::bench::storeLine(server);
            *done = true;
            QCoreApplication::quit();
        }(QStringLiteral("http://127.0.0.1:%1").arg(port), &done);
        if (!done) {
            app.exec();
        }
        report("launch -> first frame (no stored line)", emptyHome, runtime, "first_frame");
        report("launch -> \"/login\" (no stored line)", emptyHome, runtime, "route /login");
        report("launch -> \"/home\" (stored line)", lineHome, runtime, "route /home");
    }
    provider.stop();
    serving.join();
    return 0;
}
