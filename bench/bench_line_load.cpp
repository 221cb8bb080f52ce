// The running program while a large line loads: the real program (offscreen)
// starts on a stored line whose provider, on loopback, holds 300,000 movies,
// and reports every block of its event loop of 4 ms or more; the run ends a
// second and a half (KVIO_BENCH_SETTLE_MS) after the movie list is ready. Plain and gzip answers,
// beside a line of 2,000 movies in the same run. Each launch starts with an
// empty catalogue, so the lists come over the network.
// With KVIO_BENCH_OUTSIDE=1 (needs perf and the right to trace), each launch is
// also traced from outside: the longest stretch of the program's main thread
// between two waits of its event loop (leaving one poll or ppoll and entering
// the next), from its first frame to the end of the launch, beside what the
// program's own trace says. KVIO_BENCH_PROFILE=<prefix> instead samples each
// launch with call graphs into <prefix>-<movies>-<answer>-<launch>.perf, for
// perf report.

#include "bench_program.h"

#include "bench_provider.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

// KVIO_BENCH_RUNNER names another build of the program (an earlier one, for
// a before and after in one run).
const QString kRunner = qEnvironmentVariableIsEmpty("KVIO_BENCH_RUNNER") ? QStringLiteral(KVIO_RUNNER_PATH)
                                                                         : qEnvironmentVariable("KVIO_BENCH_RUNNER");
constexpr int kRuns = 3;
// How long a launch goes on after the movie list is ready (KVIO_BENCH_SETTLE_MS).
const int kSettleMs = qEnvironmentVariableIntValue("KVIO_BENCH_SETTLE_MS") > 0
                          ? qEnvironmentVariableIntValue("KVIO_BENCH_SETTLE_MS")
                          : 1500;

struct Launch {
    double listReadyMs = -1; // from the launch to the movie list installed
    double longestBlockMs = 0;
    double longestBeforeReadyMs = 0;
    int blocksOver16 = 0;
    QList<double> over16At;       // when each block over 16 ms ended, ms from the list ready (negative before)
    double outsideLongestMs = -1; // the outside trace's, when asked for
    QByteArrayList lastLines; // what the program said last, for a run that failed
};

// The line is stored the way the app keeps it, by a child process of this
// program (the store fixes its home for the process at first use); each
// launch gets a copy of that home.
bool storeLineIn(const QString& home, const QString& server) {
    QDir().mkpath(home);
    return QProcess::execute(QCoreApplication::applicationFilePath(), {QStringLiteral("--store-line"), home, server}) ==
           0;
}

int storeLineHere(const QString& home, const QString& server) {
    qputenv("KESTRIVIO_HOME", home.toUtf8());
    bool done = false;
    [](QString server, bool* done) -> QCoro::Task<> {
        co_await kvio::bench::storeLine(server);
        *done = true;
        QCoreApplication::quit();
    }(server, &done);
    if (!done) {
        QCoreApplication::exec();
    }
    return done ? 0 : 1;
}

void copyTree(const QString& from, const QString& to) {
    QDir().mkpath(to);
    const QDir source(from);
    for (const QFileInfo& entry : source.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QString target = to + QLatin1Char('/') + entry.fileName();
        if (entry.isDir()) {
            copyTree(entry.filePath(), target);
        } else {
            QFile::copy(entry.filePath(), target);
        }
    }
}

double monotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

bool tracedFromOutside() {
    return qEnvironmentVariable("KVIO_BENCH_OUTSIDE") == QLatin1String("1");
}

// The longest stretch in ms of thread tid between leaving a poll and entering
// the next, for stretches within from and to (monotonic seconds): one still
// going on at the end has not been reported by the program either.
double longestOutsideBlock(const QString& data, qint64 tid, double from, double to) {
    QProcess script;
    script.start(QStringLiteral("perf"), {"script", "-i", data, "-F", "tid,time,event"});
    script.waitForFinished(120000);
    double longest = 0;
    double leftAt = -1;
    for (const QByteArray& raw : script.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = raw.simplified().split(' ');
        if (fields.size() < 3 || fields[0].toLongLong() != tid) {
            continue;
        }
        QByteArray time = fields[1];
        time.chop(1);
        const double at = time.toDouble();
        if (fields[2].startsWith("syscalls:sys_exit_")) {
            leftAt = at;
        } else if (fields[2].startsWith("syscalls:sys_enter_") && leftAt >= from && at <= to) {
            longest = std::max(longest, (at - leftAt) * 1000);
            leftAt = -1;
        }
    }
    return longest;
}

Launch launch(const QString& home, const QString& runtime, int movies, const QString& name) {
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    kvio::bench::startProgram(process, kRunner, home, runtime);
    QProcess perf;
    const QString perfData = home + QStringLiteral("/loop.perf");
    double firstFrameAt = -1;
    const QString profile = qEnvironmentVariable("KVIO_BENCH_PROFILE");
    if (!profile.isEmpty() && process.waitForStarted(5000)) {
        perf.start(QStringLiteral("perf"), {"record", "-q", "-F", "1000", "--call-graph", "dwarf,16384", "-t",
                                            QString::number(process.processId()), "-o", profile + name + ".perf"});
        perf.waitForStarted(5000);
    } else if (tracedFromOutside() && process.waitForStarted(5000)) {
        perf.start(QStringLiteral("perf"),
                   {"record", "-q", "-k", "mono", "-e", "syscalls:sys_enter_poll", "-e", "syscalls:sys_exit_poll", "-e",
                    "syscalls:sys_enter_ppoll", "-e", "syscalls:sys_exit_ppoll", "-p",
                    QString::number(process.processId()), "-o", perfData});
        perf.waitForStarted(5000);
    }
    const QByteArray readyMark = "kvio-mark list_ready get_vod_streams " + QByteArray::number(movies);
    Launch out;
    QByteArray pending;
    qint64 stopAt = 60000;
    while (clock.elapsed() < stopAt && process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(20);
        pending += process.readAllStandardError();
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            if (!line.startsWith("kvio-block ")) {
                out.lastLines.append(line);
                if (out.lastLines.size() > 12) {
                    out.lastLines.removeFirst();
                }
            }
            if (line.startsWith("kvio-block ")) {
                const double ms = line.mid(11).toDouble();
                out.longestBlockMs = std::max(out.longestBlockMs, ms);
                if (out.listReadyMs < 0) {
                    out.longestBeforeReadyMs = std::max(out.longestBeforeReadyMs, ms);
                }
                if (ms > 16) {
                    ++out.blocksOver16;
                    out.over16At.append(clock.nsecsElapsed() / 1e6);
                }
            } else if (line == "kvio-mark first_frame" && firstFrameAt < 0) {
                firstFrameAt = monotonicSeconds();
            } else if (line == readyMark && out.listReadyMs < 0) {
                out.listReadyMs = clock.nsecsElapsed() / 1e6;
                // What the list's installing sets off (Home's rows, the disk copy) counts too.
                stopAt = clock.elapsed() + kSettleMs;
            }
        }
    }
    const double endAt = monotonicSeconds();
    const qint64 pid = process.processId();
    if (perf.state() != QProcess::NotRunning) {
        perf.terminate();
        perf.waitForFinished(30000);
        if (firstFrameAt >= 0 && profile.isEmpty()) {
            out.outsideLongestMs = longestOutsideBlock(perfData, pid, firstFrameAt, endAt);
        }
    }
    kvio::bench::stopProgram(process);
    return out;
}

Launch medianOf(std::vector<Launch> runs) {
    auto middle = [&](auto field) {
        std::vector<double> values;
        for (const Launch& run : runs) {
            values.push_back(run.*field);
        }
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    Launch out;
    out.listReadyMs = middle(&Launch::listReadyMs);
    out.longestBlockMs = middle(&Launch::longestBlockMs);
    out.longestBeforeReadyMs = middle(&Launch::longestBeforeReadyMs);
    out.outsideLongestMs = middle(&Launch::outsideLongestMs);
    std::vector<int> counts;
    for (const Launch& run : runs) {
        counts.push_back(run.blocksOver16);
    }
    std::sort(counts.begin(), counts.end());
    out.blocksOver16 = counts[counts.size() / 2];
    return out;
}

Launch measure(int movies, bool gzip, const QString& lineHome, const QString& root, const QString& runtime) {
    std::vector<Launch> runs;
    for (int i = 0; i < kRuns; ++i) {
        const QString home = root + QStringLiteral("/home-%1-%2-%3").arg(movies).arg(gzip).arg(i);
        QDir(home).removeRecursively();
        copyTree(lineHome, home);
        const Launch run =
            launch(home, runtime, movies, QStringLiteral("-%1-%2-%3").arg(movies).arg(gzip ? "gzip" : "plain").arg(i + 1));
        if (run.listReadyMs < 0) {
            std::fprintf(stderr, "%d movies%s: the movie list was never ready; the program's last lines:\n%s\n", movies,
                         gzip ? " (gzip)" : "", run.lastLines.join('\n').constData());
            continue;
        }
        runs.push_back(run);
        QByteArray at;
        for (const double ms : run.over16At) {
            at += ' ' + QByteArray::number(ms - run.listReadyMs, 'f', 0);
        }
        std::printf("  %6d movies %-5s run %d: list ready %7.0f ms, longest block %6.1f ms (%.1f before the list), "
                    "%d blocks over 16 ms (at%s ms from the list ready); outside trace %.1f ms\n",
                    movies, gzip ? "gzip" : "plain", i + 1, run.listReadyMs, run.longestBlockMs,
                    run.longestBeforeReadyMs, run.blocksOver16, at.constData(), run.outsideLongestMs);
        std::fflush(stdout);
    }
    return runs.empty() ? Launch{} : medianOf(runs);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (const QStringList arguments = app.arguments(); arguments.value(1) == QLatin1String("--store-line")) {
        return storeLineHere(arguments.value(2), arguments.value(3));
    }
    QTemporaryDir root;
    const QString runtime = root.filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const int asked = qEnvironmentVariableIntValue("KVIO_BENCH_MOVIES");
    const int movies = asked > 1 ? asked : 300000;
    std::printf("the running program on a stored line, launch to the movie list ready and %.1f s after it; median of "
                "%d launches\n",
                kSettleMs / 1000.0, kRuns);
    struct Result {
        bool gzip;
        Launch base, big;
    };
    std::vector<Result> results;
    // One provider per size on a fixed port, so one stored line serves every launch.
    kvio::bench::LoopbackProvider small({.channels = 200, .liveCategories = 60, .movies = 2000, .vodCategories = 40});
    kvio::bench::LoopbackProvider large(
        {.channels = std::max(200, movies / 15), .liveCategories = 60, .movies = movies, .vodCategories = 40});
    const QString smallHome = root.filePath(QStringLiteral("line-small"));
    const QString largeHome = root.filePath(QStringLiteral("line-large"));
    if (!storeLineIn(smallHome, small.origin()) || !storeLineIn(largeHome, large.origin())) {
        std::fprintf(stderr, "storing the line failed\n");
        return 1;
    }
    for (const bool gzip : {false, true}) {
        if (gzip) {
            small.serveGzip();
            large.serveGzip();
        }
        const Launch base = measure(2000, gzip, smallHome, root.path(), runtime);
        const Launch big = measure(movies, gzip, largeHome, root.path(), runtime);
        results.push_back({gzip, base, big});
    }
    std::printf("%-8s %8s %14s %18s %16s %12s %14s\n", "answer", "movies", "list ready ms", "longest block ms",
                "before the list", "blocks >16", "outside ms");
    int failures = 0;
    for (const Result& result : results) {
        const char* answer = result.gzip ? "gzip" : "plain";
        for (const auto& [count, run] : {std::pair{2000, result.base}, std::pair{movies, result.big}}) {
            std::printf("%-8s %8d %14.0f %18.1f %16.1f %12d %14.1f\n", answer, count, run.listReadyMs,
                        run.longestBlockMs, run.longestBeforeReadyMs, run.blocksOver16, run.outsideLongestMs);
            failures += run.listReadyMs < 0 ? 1 : 0;
        }
        std::printf("%-8s longest block %.2fx the 2,000-movie line's; list ready %.1fx\n", answer,
                    result.big.longestBlockMs / std::max(0.1, result.base.longestBlockMs),
                    result.big.listReadyMs / result.base.listReadyMs);
    }
    return failures ? 1 : 0;
}
