// Launch to the first frame of the start screen, and launch to Home with a
// stored line, over several runs of the real program (offscreen). The line's
// provider is a loopback server that answers the background check.

#include "core/app_paths.h"
#include "bench_program.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <thread>

namespace {

const QString kRunner = QStringLiteral(KVIO_RUNNER_PATH);
constexpr int kRuns = 9;

// Milliseconds from the start of the process to its mark, or none.
std::optional<double> launchUntil(const QString& home, const QString& runtime, const QByteArray& mark) {
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    kvio::bench::startProgram(process, kRunner, home, runtime);
    QByteArray output;
    std::optional<double> at;
    while (clock.elapsed() < 30000 && process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(20);
        output += process.readAllStandardError();
        if (output.contains("kvio-mark " + mark + "\n")) {
            at = clock.nsecsElapsed() / 1e6;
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
    for (int i = 0; i < kRuns; ++i) {
        if (auto t = launchUntil(home, runtime, mark)) {
            times.push_back(*t);
        }
    }
    std::printf("%-40s median %7.1f ms  (min %.1f, max %.1f, %zu of %d runs)\n", name, median(times),
                times.empty() ? 0 : *std::min_element(times.begin(), times.end()),
                times.empty() ? 0 : *std::max_element(times.begin(), times.end()), times.size(), kRuns);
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
