// Loading large provider lists. First the app's own path, in a process of its
// own: the catalogue repository asking a loopback provider for its movies
// through the program's HTTP client, to the movie list the Movies tab reads,
// with the event loop's longest stall (1 ms probe). Then its steps one by
// one: a get_vod_streams answer decoded, normalised in slices of 4000 rows
// and sorted, and a get_live_streams answer decoded with a stream address for
// every channel; beside a plain baseline of QVariantMaps decoded with
// QJsonDocument. Prints wall and CPU time of each step, the longest stall of
// the event loop while that pipeline runs (decode and sort in workers, slices
// on the loop), and memory per item. Each answer comes in two shapes: plain
// ASCII, and shaped like a real panel's (accented and non-Latin titles,
// escapes, numbers sent as texts, nulls), each step beside a floor: simdjson's
// on-demand pass over the same bytes, touching every field's raw value.
#include "catalog/catalog_decoding.h"
#include "catalog/catalog_files.h"
#include "catalog/catalog_items.h"
#include "catalog/catalog_repository.h"
#include "catalog/catalog_sort.h"
#include "catalog/stream_addresses.h"
#include "core/clock.h"
#include "core/detached.h"

#include "bench_panel.h"
#include "bench_provider.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTimer>
#include <QVariantMap>

#include <simdjson.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <malloc.h>
#include <sys/resource.h>
#include <optional>
#include <thread>

namespace {

// The sizes measured, each in a fresh process of its own (first loads pay
// their page faults as at the app's start); channels are a fifth of the movies.
constexpr int kSizes[] = {10000, 100000, 300000};
int kMovies = 100000;
int kChannels = 20000;
constexpr int kSlice = 4000;

using kvio::bench::liveAnswer;
using kvio::bench::panelVodAnswer;

QByteArray vodAnswer(int count) {
    QByteArray out = "[";
    out.reserve(count * 520);
    for (int i = 0; i < count; ++i) {
        out += "{\"num\":" + QByteArray::number(i + 1) + ",\"name\":\"FR: Movie title number " +
               QByteArray::number(count - i) + " (20" + QByteArray::number(10 + i % 15) +
               ")\",\"stream_type\":\"movie\",\"stream_id\":" + QByteArray::number(100000 + i) +
               ",\"stream_icon\":\"http://img.example.test/posters/" + QByteArray::number(i) + ".jpg\",\"rating\":\"" +
               QByteArray::number(i % 10) + ".5\",\"rating_5based\":" + QByteArray::number((i % 10) / 2.0) +
               ",\"added\":\"" + QByteArray::number(1600000000 + i * 37) + "\",\"is_adult\":0,\"category_id\":\"" +
               QByteArray::number(i % 40) + "\",\"category_ids\":[" + QByteArray::number(i % 40) +
               "],\"container_extension\":\"mkv\",\"custom_sid\":null,\"direct_source\":\"\"}";
        if (i + 1 < count) {
            out += ',';
        }
    }
    out += "]";
    return out;
}

// The floor of a decode: simdjson's on-demand pass over the same bytes,
// visiting every object and touching every field's key and raw value. The
// padded copy is made before the clock starts; -1 when the bytes do not parse.
double simdjsonFloorMs(const QByteArray& bytes, size_t* touched) {
    namespace od = simdjson::ondemand;
    const simdjson::padded_string padded(bytes.constData(), size_t(bytes.size()));
    od::parser parser;
    QElapsedTimer wall;
    wall.start();
    od::document doc;
    od::array array;
    if (parser.iterate(padded).get(doc) || doc.get_array().get(array)) {
        return -1;
    }
    size_t sum = 0;
    for (auto element : array) {
        od::object object;
        if (element.get_object().get(object)) {
            return -1;
        }
        for (auto result : object) {
            od::field field;
            if (std::move(result).get(field)) {
                return -1;
            }
            sum += field.key().raw() != nullptr;
            sum += field.value().raw_json_token().size();
        }
    }
    *touched = sum;
    return wall.nsecsElapsed() / 1e6;
}

size_t heapInUse() {
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

double cpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Wall and CPU time of one step on this thread.
struct Step {
    QElapsedTimer wall;
    double cpuStart = 0;
    Step() {
        wall.start();
        cpuStart = cpuMs();
    }
    std::pair<double, double> done() const { return {wall.nsecsElapsed() / 1e6, cpuMs() - cpuStart}; }
};

struct Load {
    std::pair<double, double> decode, normalise, sort, liveDecode, liveUrls;
    double longestSlice = 0;
    long faults = 0; // minor page faults of the movie load
    size_t peak = 0;
    size_t retained = 0;
};

// Samples the heap from a second thread, so the peak inside a step (the
// decoder's tables, temporaries) is seen too.
class PeakSampler {
public:
    explicit PeakSampler(size_t base)
        : m_base(base), m_thread([this] {
              while (!m_stop.load()) {
                  const size_t now = heapInUse();
                  if (now > m_base && now - m_base > m_peak.load()) {
                      m_peak.store(now - m_base);
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}
    size_t stop() {
        m_stop.store(true);
        m_thread.join();
        return m_peak.load();
    }

private:
    size_t m_base;
    std::atomic<bool> m_stop{false};
    std::atomic<size_t> m_peak{0};
    std::thread m_thread;
};

void notePeak(Load& load, size_t before) {
    load.peak = std::max(load.peak, heapInUse() - before);
}

// The sampler walks malloc's bins under its lock every millisecond: on one
// core it takes a tenth of the time and holds up the allocations it measures,
// so first loads (the timed figures) run without it.
Load loadRows(const QByteArray& vod, const QByteArray& live, bool samplePeak) {
    Load load;
    const size_t before = heapInUse();
    std::optional<PeakSampler> sampler;
    if (samplePeak) {
        sampler.emplace(before);
    }
    const long faultsBefore = minorFaults();
    Step step;
    const kvio::DecodedCatalog decoded = kvio::decodeCatalogBytes(vod, {});
    load.decode = step.done();
    notePeak(load, before);
    step = Step();
    kvio::RowVector items;
    items.reserve(decoded.list->size());
    for (int start = 0; start < decoded.list->size(); start += kSlice) {
        QElapsedTimer slice;
        slice.start();
        for (int i = start; i < std::min<int>(decoded.list->size(), start + kSlice); ++i) {
            items.push_back(kvio::normaliseMovieItem(decoded.list->at(i).get()));
        }
        load.longestSlice = std::max(load.longestSlice, slice.nsecsElapsed() / 1e6);
    }
    load.normalise = step.done();
    notePeak(load, before);
    const auto itemList = std::make_shared<const kvio::RowVector>(std::move(items));
    step = Step();
    const kvio::RowList sorted = kvio::sortList(itemList, kvio::CatalogSort::az);
    load.sort = step.done();
    load.faults = minorFaults() - faultsBefore;
    notePeak(load, before);

    step = Step();
    const kvio::DecodedCatalog channels = kvio::decodeCatalogBytes(live, {});
    load.liveDecode = step.done();
    step = Step();
    const kvio::XtreamEndpoint endpoint{QStringLiteral("http://line.example.test:8080"), QStringLiteral("viewer"),
                                        QStringLiteral("pass word")};
    for (const kvio::RowPtr& row : *channels.list) {
        row->set(u"streamUrl", kvio::CatalogValue(kvio::liveStreamUrl(endpoint, row->value(u"stream_id").toText())));
    }
    load.liveUrls = step.done();
    notePeak(load, before);
    load.retained = heapInUse() - before;
    if (sampler) {
        load.peak = std::max(load.peak, sampler->stop());
    }
    return load;
}

QVariantMap baselineItem(const QVariantMap& row) {
    const QString title = row.value(QStringLiteral("name")).toString();
    return QVariantMap{{QStringLiteral("id"), row.value(QStringLiteral("stream_id")).toString()},
                       {QStringLiteral("title"), title},
                       {QStringLiteral("icon"), row.value(QStringLiteral("stream_icon"))},
                       {QStringLiteral("type"), QStringLiteral("movie")},
                       {QStringLiteral("year"), kvio::yearFromTitle(title).value_or(QString())},
                       {QStringLiteral("rating"), row.value(QStringLiteral("rating")).toDouble()},
                       {QStringLiteral("added"), row.value(QStringLiteral("added")).toLongLong()},
                       {QStringLiteral("container"), row.value(QStringLiteral("container_extension"))},
                       {QStringLiteral("streamUrl"), QVariant()}};
}

Load loadBaseline(const QByteArray& vod, const QByteArray& live, bool samplePeak) {
    Load load;
    const size_t before = heapInUse();
    std::optional<PeakSampler> sampler;
    if (samplePeak) {
        sampler.emplace(before);
    }
    Step step;
    const long faultsBefore = minorFaults();
    const QVariantList rows = QJsonDocument::fromJson(vod).array().toVariantList();
    load.decode = step.done();
    notePeak(load, before);
    step = Step();
    QVariantList items;
    items.reserve(rows.size());
    for (int start = 0; start < rows.size(); start += kSlice) {
        QElapsedTimer slice;
        slice.start();
        for (int i = start; i < std::min<int>(rows.size(), start + kSlice); ++i) {
            items.push_back(baselineItem(rows.at(i).toMap()));
        }
        load.longestSlice = std::max(load.longestSlice, slice.nsecsElapsed() / 1e6);
    }
    load.normalise = step.done();
    notePeak(load, before);
    step = Step();
    QVariantList sorted = items;
    std::stable_sort(sorted.begin(), sorted.end(), [](const QVariant& a, const QVariant& b) {
        return a.toMap()
                   .value(QStringLiteral("title"))
                   .toString()
                   .compare(b.toMap().value(QStringLiteral("title")).toString(), Qt::CaseInsensitive) < 0;
    });
    load.sort = step.done();
    load.faults = minorFaults() - faultsBefore;
    notePeak(load, before);
    step = Step();
    QVariantList channels = QJsonDocument::fromJson(live).array().toVariantList();
    load.liveDecode = step.done();
    step = Step();
    const kvio::XtreamEndpoint endpoint{QStringLiteral("http://line.example.test:8080"), QStringLiteral("viewer"),
                                        QStringLiteral("pass word")};
    for (QVariant& channel : channels) {
        QVariantMap map = channel.toMap();
        map.insert(QStringLiteral("streamUrl"),
                   kvio::liveStreamUrl(endpoint, map.value(QStringLiteral("stream_id")).toString()));
        channel = map;
    }
    load.liveUrls = step.done();
    notePeak(load, before);
    load.retained = heapInUse() - before;
    if (sampler) {
        load.peak = std::max(load.peak, sampler->stop());
    }
    return load;
}

// The pipeline as the app runs it, while a timer on the loop notes its longest
// stall and the step it fell in.
struct Stall {
    double ms = -1;
    const char* step = "";
    double decodeMs = 0, normaliseMs = 0, sortMs = 0;
    // The loop's own share of the sort: the call up to the worker's start.
    double sortHandOffMs = 0;
};

// A background sort as the loop sees it: the call runs on the loop until the
// worker takes over (its length is the loop's share), then the order comes back.
QCoro::Task<QList<int>> sortInWorker(kvio::RowList list, double* handOffMs) {
    QElapsedTimer handOff;
    handOff.start();
    QCoro::Task<QList<int>> sorting = kvio::sortOrderInBackground(std::move(list), kvio::CatalogSort::az);
    *handOffMs = handOff.nsecsElapsed() / 1e6;
    co_return co_await std::move(sorting);
}

QCoro::Task<Stall> pipelineStall(QByteArray vod) {
    QElapsedTimer since;
    since.start();
    Stall longest{0, ""};
    const char* step = "decode (worker)";
    QTimer probe;
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const double gap = since.nsecsElapsed() / 1e6 - 5;
        if (gap > longest.ms) {
            longest = {gap, step};
        }
        since.restart();
    });
    probe.start();
    QElapsedTimer wall;
    wall.start();
    const kvio::DecodedCatalog decoded = co_await kvio::decodeCatalogJson(std::move(vod));
    const double decodeMs = wall.nsecsElapsed() / 1e6;
    wall.restart();
    step = "normalise (slices on the loop)";
    kvio::RowVector items;
    items.reserve(decoded.list->size());
    for (int start = 0; start < decoded.list->size(); start += kSlice) {
        for (int i = start; i < std::min<int>(decoded.list->size(), start + kSlice); ++i) {
            items.push_back(kvio::normaliseMovieItem(decoded.list->at(i).get()));
        }
        co_await kvio::appClock().sleep(kvio::Millis(0));
    }
    const double normaliseMs = wall.nsecsElapsed() / 1e6;
    wall.restart();
    step = "sort (worker)";
    const auto list = std::make_shared<const kvio::RowVector>(std::move(items));
    double handOffMs = 0;
    const QList<int> order = co_await sortInWorker(list, &handOffMs);
    const double sortMs = wall.nsecsElapsed() / 1e6;
    step = "after the sort";
    co_await kvio::appClock().sleep(kvio::Millis(10));
    if (order.size() != list->size()) {
        co_return Stall{};
    }
    longest.decodeMs = decodeMs;
    longest.normaliseMs = normaliseMs;
    longest.sortMs = sortMs;
    longest.sortHandOffMs = handOffMs;
    co_return longest;
}

void print(const char* name, const Load& load, double perItem) {
    std::printf("%s\n", name);
    std::printf(
        "  movies   decode %6.0f ms (cpu %6.0f)  normalise %5.0f ms (cpu %5.0f, longest slice %.1f ms)  sort a-z "
        "%5.0f ms (cpu %5.0f)\n",
        load.decode.first, load.decode.second, load.normalise.first, load.normalise.second, load.longestSlice,
        load.sort.first, load.sort.second);
    const double total = load.decode.first + load.normalise.first + load.sort.first;
    const double totalCpu = load.decode.second + load.normalise.second + load.sort.second;
    std::printf("  movies   decode + normalise + sort %.0f ms (cpu %.0f ms)\n", total, totalCpu);
    std::printf("  channels decode %6.0f ms (cpu %6.0f)  stream addresses %.0f ms (cpu %.0f)\n", load.liveDecode.first,
                load.liveDecode.second, load.liveUrls.first, load.liveUrls.second);
    std::printf("  memory   peak %.0f, retained %.0f bytes per item; %ld page faults in the movie load\n",
                load.peak / perItem, load.retained / perItem, load.faults);
}

double totalOf(const Load& load) {
    return load.decode.first + load.normalise.first + load.sort.first;
}

struct AppPath {
    double ms = -1;
    double sortedMs = -1;
    double stallMs = -1;
    double sortStallMs = -1;
    double sortHandOffMs = -1;
    qint64 movies = 0;
};

// The repository as the app runs it: the provider on loopback, the program's
// HTTP client, the answer received, decoded, indexed and installed, to the
// movie list the Movies tab reads; then as the tab goes on: items made in
// slices on the loop, and the A-Z order from a worker, to the sorted list.
QCoro::Task<AppPath> appPath(QByteArray vod, QByteArray live, bool gzip) {
    kvio::bench::LoopbackProvider provider({.channels = kChannels, .liveCategories = 60, .movies = kMovies,
                                            .vodCategories = 40},
                                           vod.toStdString(), live.toStdString());
    if (gzip) {
        provider.serveGzip();
    }
    const auto line = std::make_shared<kvio::bench::BenchLine>(provider.origin());
    kvio::bench::BenchSource source(provider.origin());
    QDir(kvio::catalogDirectory(line->lineScopeKey())).removeRecursively();
    AppPath out;
    {
        kvio::CatalogRepository repo(line, {.actionSource = &source});
        co_await repo.startCatalogRepository();
        kvio::bench::LoopWatch watch(1);
        QElapsedTimer wall;
        wall.start();
        watch.start();
        const kvio::RowList movies = co_await repo.loadMovieList();
        out.ms = wall.nsecsElapsed() / 1e6;
        out.stallMs = watch.stop();
        out.movies = movies ? qint64(movies->size()) : 0;
        kvio::bench::LoopWatch sortWatch(1);
        sortWatch.start();
        kvio::RowVector items;
        items.reserve(movies->size());
        for (qsizetype start = 0; start < movies->size(); start += kSlice) {
            for (qsizetype i = start; i < std::min<qsizetype>(movies->size(), start + kSlice); ++i) {
                items.push_back(kvio::normaliseMovieItem(movies->at(i).get()));
            }
            co_await kvio::appClock().sleep(kvio::Millis(0));
        }
        const auto list = std::make_shared<const kvio::RowVector>(std::move(items));
        const QList<int> order = co_await sortInWorker(list, &out.sortHandOffMs);
        out.sortedMs = wall.nsecsElapsed() / 1e6;
        out.sortStallMs = sortWatch.stop();
        if (order.size() != list->size()) {
            out.movies = 0;
        }
        repo.dispose();
    }
    QDir(kvio::catalogDirectory(line->lineScopeKey())).removeRecursively();
    co_return out;
}

// Runs this program once per size and shape ("--movies N", "panel"), first
// for the app's own path ("app"), then for its steps, then for the app's path
// on a gzip answer ("app gzip"), and prints each step's figures side by side
// from the children's summary lines.
int compareSizes(const QString& program) {
    struct Column {
        int movies;
        bool panel;
        QStringList fields;
    };
    QList<Column> columns;
    for (const int movies : kSizes) {
        for (const bool panel : {false, true}) {
            QStringList fields;
            for (const QStringList& mode : {QStringList{QStringLiteral("app")}, QStringList{},
                                            QStringList{QStringLiteral("app"), QStringLiteral("gzip")}}) {
                const bool app = !mode.isEmpty();
                QProcess child;
                child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
                QStringList arguments = QStringList{QStringLiteral("--movies"), QString::number(movies)} + mode;
                if (panel) {
                    arguments << QStringLiteral("panel");
                }
                child.start(program, arguments);
                if (!child.waitForFinished(-1) || child.exitCode() != 0) {
                    std::fprintf(stderr, "the run for %d movies failed\n", movies);
                    return 1;
                }
                const QString out = QString::fromUtf8(child.readAllStandardOutput());
                std::printf("==== %d movies, %s%s ====\n%s\n", movies, panel ? "panel-shaped" : "ascii",
                            !app ? "" : mode.size() > 1 ? ", the app's path, gzip answer" : ", the app's path",
                            qPrintable(out));
                for (const QString& line : out.split(QLatin1Char('\n'))) {
                    if (line.startsWith(QLatin1String("summary "))) {
                        fields += line.mid(8).split(QLatin1Char(' '));
                    }
                }
            }
            // The app's time to the sorted list over the floor its steps' run measured.
            constexpr int kAppSorted = 2, kFloor = 20, kAppToFloor = 25;
            if (fields.size() > kAppToFloor && fields[kFloor].toDouble() > 0) {
                fields[kAppToFloor] = QString::number(fields[kAppSorted].toDouble() / fields[kFloor].toDouble(), 'f', 2);
            }
            columns.append({movies, panel, fields});
        }
    }
    static const char* const names[] = {"app: provider to the movie list, loopback HTTP (ms)",
                                        "app: longest event-loop stall (ms)",
                                        "app: provider to the sorted list (ms)",
                                        "app: longest stall, items and sort (ms)",
                                        "app: the sort's call on the loop (ms)",
                                        "decode, first load (ms)",
                                        "normalise, first load (ms)",
                                        "sort a-z, first load (ms)",
                                        "decode + normalise + sort, first load (ms)",
                                        "  the same, cpu (ms)",
                                        "decode + normalise + sort, warm heap (ms)",
                                        "baseline: decode + normalise + sort, first load (ms)",
                                        "baseline: the same, warm heap (ms)",
                                        "longest normalise slice (ms)",
                                        "memory kept (bytes per item)",
                                        "peak memory (bytes per item)",
                                        "baseline: memory kept (bytes per item)",
                                        "pipeline: longest event-loop stall (ms)",
                                        "page faults, first movie load",
                                        "baseline: page faults, first movie load",
                                        "floor: simdjson on-demand pass (ms)",
                                        "  decode / floor",
                                        "  normalise / floor",
                                        "  sort / floor",
                                        "  decode + normalise + sort / floor",
                                        "  app to the sorted list / floor",
                                        "answer size (MB)",
                                        "pipeline: the sort's call on the loop (ms)",
                                        "app, gzip answer: provider to the movie list (ms)",
                                        "app, gzip answer: longest event-loop stall (ms)",
                                        "app, gzip answer: provider to the sorted list (ms)",
                                        "app, gzip answer: longest stall, items and sort (ms)",
                                        "app, gzip answer: the sort's call on the loop (ms)"};
    std::printf("%-54s", "step");
    for (const Column& column : columns) {
        std::printf(" %10s", qPrintable(QStringLiteral("%1 %2").arg(column.movies / 1000).arg(
                                 column.panel ? QStringLiteral("k pnl") : QStringLiteral("k asc"))));
    }
    std::printf("\n");
    for (int i = 0; i < int(std::size(names)); ++i) {
        std::printf("%-54s", names[i]);
        for (const Column& column : columns) {
            std::printf(" %10s", qPrintable(column.fields.value(i)));
        }
        std::printf("\n");
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("KESTRIVIO_HOME", QByteArray("/tmp/kestrivio-bench"));
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const qsizetype sizeAt = arguments.indexOf(QStringLiteral("--movies"));
    if (sizeAt < 0) {
        return compareSizes(app.applicationFilePath());
    }
    kMovies = std::max(1, arguments.value(sizeAt + 1).toInt());
    kChannels = std::max(1, kMovies / 5);
    const bool rowsOnly = arguments.contains(QStringLiteral("rows"));
    const bool panel = arguments.contains(QStringLiteral("panel"));
    const QByteArray vod = panel ? panelVodAnswer(kMovies) : vodAnswer(kMovies);
    const QByteArray live = liveAnswer(kChannels);
    std::printf("get_vod_streams (%s): %d items, %.1f MB; get_live_streams: %d items, %.1f MB\n",
                panel ? "panel-shaped" : "ascii", kMovies, vod.size() / 1e6, kChannels, live.size() / 1e6);
    if (arguments.contains(QStringLiteral("app"))) {
        AppPath path;
        const bool gzip = arguments.contains(QStringLiteral("gzip"));
        QTimer::singleShot(0, [&] {
            kvio::startDetached([](QByteArray v, QByteArray l, bool gzip, AppPath* out) -> QCoro::Task<> {
                *out = co_await appPath(std::move(v), std::move(l), gzip);
                QCoreApplication::quit();
            }(vod, live, gzip, &path));
        });
        app.exec();
        std::printf("app path: the repository asks the loopback provider through the HTTP client, to the movie list "
                    "(%lld movies, %s answer): %.0f ms, longest event-loop stall %.1f ms\n",
                    path.movies, gzip ? "gzip" : "plain", path.ms, path.stallMs);
        std::printf("app path: items in slices on the loop and the A-Z order from a worker, to the sorted list: %.0f ms, "
                    "longest event-loop stall meanwhile %.1f ms\n",
                    path.sortedMs, path.sortStallMs);
        std::printf("app path: the sort's call ran %.2f ms on the loop before its worker took over\n",
                    path.sortHandOffMs);
        std::printf("summary %.0f %.1f %.0f %.1f %.2f\n", path.ms, path.stallMs, path.sortedMs, path.sortStallMs,
                    path.sortHandOffMs);
        return path.movies == kMovies ? 0 : 1;
    }
    // Memory per item counts raw rows, items and channels over all rows.
    const double perItem = kMovies + kChannels;

    // Both loads run once to warm the heap (freed memory stays with the
    // process), then once measured: neither pays the other's page faults.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    // The floor runs first and again; the second (warm) pass is the floor reported.
    size_t touched = 0;
    simdjsonFloorMs(vod, &touched);
    const double floorMs = simdjsonFloorMs(vod, &touched);
    std::printf("floor: simdjson on-demand pass over the movies %.0f ms (%zu raw bytes touched)\n", floorMs, touched);
    Load coldOurs;
    Load coldBase;
    if (!rowsOnly) {
        coldOurs = loadRows(vod, live, false);
        coldBase = loadBaseline(vod, live, false);
        std::printf("first load of the process (the heap grows: page faults included)\n");
        print("rows (shared catalogue rows):", coldOurs, perItem);
        print("baseline (QVariantMap, QJsonDocument):", coldBase, perItem);
        std::printf("\nsecond load (warm heap)\n");
    }
    Load ours = loadRows(vod, live, !rowsOnly);
    Load base;
    // "rows" measures our rows alone (for a profiler).
    if (rowsOnly) {
        print("rows (shared catalogue rows):", ours, perItem);
        std::printf("  to the floor: decode %.2fx, normalise %.2fx, sort %.2fx, in all %.2fx\n",
                    ours.decode.first / floorMs, ours.normalise.first / floorMs, ours.sort.first / floorMs,
                    totalOf(ours) / floorMs);
        return 0;
    }
    base = loadBaseline(vod, live, true);
    print("rows (shared catalogue rows):", ours, perItem);
    print("baseline (QVariantMap, QJsonDocument):", base, perItem);
    const double ourTotal = ours.decode.second + ours.normalise.second + ours.sort.second;
    const double baseTotal = base.decode.second + base.normalise.second + base.sort.second;
    std::printf("ratios: movie load cpu %.2fx, channel load cpu %.2fx, peak memory %.2fx, retained memory %.2fx of the "
                "baseline\n",
                ourTotal / baseTotal,
                (ours.liveDecode.second + ours.liveUrls.second) / (base.liveDecode.second + base.liveUrls.second),
                double(ours.peak) / double(base.peak), double(ours.retained) / double(base.retained));

    Stall stall;
    auto run = [&]() -> QCoro::Task<> {
        stall = co_await pipelineStall(vod);
        app.quit();
    };
    QTimer::singleShot(0, [&] { kvio::startDetached(run()); });
    app.exec();
    std::printf(
        "pipeline: decode (worker) %.0f ms, normalise (slices on the loop) %.0f ms, sort (worker) %.0f ms, in all "
        "%.0f ms\n",
        stall.decodeMs, stall.normaliseMs, stall.sortMs, stall.decodeMs + stall.normaliseMs + stall.sortMs);
    std::printf("event loop: longest stall %.1f ms (in: %s); the sort's call ran %.2f ms on the loop\n", stall.ms,
                stall.step, stall.sortHandOffMs);
    std::printf("to the floor (first load): decode %.2fx, normalise %.2fx, sort %.2fx, in all %.2fx\n",
                coldOurs.decode.first / floorMs, coldOurs.normalise.first / floorMs, coldOurs.sort.first / floorMs,
                totalOf(coldOurs) / floorMs);
    std::printf("summary %.0f %.0f %.0f %.0f %.0f %.0f %.0f %.0f %.1f %.0f %.0f %.0f %.1f %ld %ld %.1f %.2f %.2f %.2f "
                "%.2f %s %.1f %.2f\n",
                coldOurs.decode.first, coldOurs.normalise.first, coldOurs.sort.first, totalOf(coldOurs),
                coldOurs.decode.second + coldOurs.normalise.second + coldOurs.sort.second, totalOf(ours),
                totalOf(coldBase), totalOf(base), coldOurs.longestSlice, coldOurs.retained / perItem,
                std::max(coldOurs.peak, ours.peak) / perItem, coldBase.retained / perItem, stall.ms, coldOurs.faults,
                coldBase.faults, floorMs, coldOurs.decode.first / floorMs, coldOurs.normalise.first / floorMs,
                coldOurs.sort.first / floorMs, totalOf(coldOurs) / floorMs, "-", vod.size() / 1e6,
                stall.sortHandOffMs);
    return stall.ms >= 0 ? 0 : 1;
}
