// Search over 100,000 movie names, one run, ratios printed: prepareSearchIndex
// (how long it holds the calling thread, and until the index is ready) beside
// building the same index on the caller; then queries of one to three words
// against the index beside a case-insensitive QString::contains scan of the
// raw names.
#include "bench_main.h"
#include "catalog/catalog_row.h"
#include "screens/search/search_index.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace kvio;

namespace {

// An unset variable reads as 0 and is raised to 1, the full 100,000 movies; a value of 10 gives
// 10,000.
const int kScale = std::max(1, qEnvironmentVariableIntValue("KVIO_BENCH_SCALE"));
const int kMovies = 100000 / kScale;
constexpr int kRounds = 15;

double msSince(const QElapsedTimer& timer) {
    return double(timer.nsecsElapsed()) / 1e6;
}

// raw and the returned rows get the same names in the same order, so the scan and the index search
// the same text.
RowList makeMovies(QStringList& raw) {
    static const char* const words[] = {"Star",   "Wars",   "Été",    "Café",   "Noir",     "Return", "Night",
                                        "Crème",  "The",    "Lost",   "City",   "Straße",   "Moon",   "Ærø",
                                        "Dragon", "Océan",  "Secret", "Garden", "Long",     "Road",   "Empire",
                                        "Hôtel",  "Winter", "Fire",   "Ice",    "Königin", "Blue",   "Shadow"};
    constexpr int n = int(sizeof(words) / sizeof(words[0]));
    auto movies = std::make_shared<RowVector>();
    movies->reserve(kMovies);
    for (int i = 0; i < kMovies; ++i) {
        // The product wraps at 32 bits and depends on i alone, so names repeat from run to run.
        // Movie 0 has h = 0, so its three words are "Star" and both branches below apply: "FR:
        // Star Star Star (1950)".
        const unsigned h = unsigned(i) * 2654435761u;
        QString name = QStringLiteral("%1 %2 %3").arg(QString::fromUtf8(words[h % n]),
                                                      QString::fromUtf8(words[(h >> 8) % n]),
                                                      QString::fromUtf8(words[(h >> 16) % n]));
        if (i % 3 == 0) {
            name = QStringLiteral("FR: ") + name;
        }
        if (i % 5 == 0) {
            name += QStringLiteral(" (%1)").arg(1950 + i % 70);
        }
        raw << name;
        movies->push_back(makeRow({{"stream_id", 100000 + i}, {"name", CatalogValue(name)}}));
    }
    return movies;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A name is a hit when all the words occur somewhere in it, in any order. Case is ignored but
// accents are not: "cafe" does not find "Café", so "cafe noir" gets no hits here and its count may
// differ from the index's.
QList<int> containsScan(const QStringList& raw, const QStringList& words) {
    QList<int> hits;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QString& name = raw[i];
        if (std::all_of(words.begin(), words.end(),
                        [&name](const QString& w) { return name.contains(w, Qt::CaseInsensitive); })) {
            hits.append(int(i));
        }
    }
    return hits;
}

QCoro::Task<> run() {
    QStringList raw;
    const RowList movies = makeMovies(raw);

    QElapsedTimer total;
    total.start();
    // Work done before this call returns holds the calling thread, which is what blockMs takes.
    // The timer is not restarted, so totalMs includes that part as well.
    auto pending = prepareSearchIndex(movies, true);
    const double blockMs = msSince(total);
    const SearchIndex index = co_await std::move(pending);
    const double totalMs = msSince(total);

    QElapsedTimer onCaller;
    onCaller.start();
    // Built from the same rows and flag in one go on this thread, which gives both the time to
    // compare with and a second set of names to check the first against.
    const SearchIndex same = buildSearchIndex(movies, true);
    const double callerMs = msSince(onCaller);

    std::printf("search over %d movie names (one run)\n", kMovies);
    std::printf("  prepareSearchIndex: UI thread held %.1f ms, index ready after %.1f ms\n", blockMs, totalMs);
    // The ratio is caller time over held time, so 200 ms against 4 ms prints 50.00x; the floor
    // keeps a hold too short to measure from dividing by zero.
    std::printf("  buildSearchIndex on the caller: %.1f ms (UI-thread block %.2fx smaller)\n", callerMs,
                callerMs / std::max(blockMs, 0.001));
    std::printf("  same index: %s\n", index.names == same.names ? "yes" : "NO");

    for (const char* query : {"star", "cafe noir", "the lost city"}) {
        // Split outside the timed part, since the scan takes ready words. The index query gets the
        // whole text, so whatever it does to prepare it is timed.
        const QStringList words = QString::fromUtf8(query).split(u' ');
        std::vector<double> indexed;
        std::vector<double> scanned;
        qsizetype indexHits = 0;
        qsizetype scanHits = 0;
        for (int round = 0; round < kRounds; ++round) {
            QElapsedTimer t;
            t.start();
            indexHits = searchIndexQuery(index, QString::fromUtf8(query)).size();
            indexed.push_back(msSince(t));
            t.restart();
            scanHits = containsScan(raw, words).size();
            scanned.push_back(msSince(t));
        }
        const double a = median(indexed);
        const double b = median(scanned);
        std::printf("  query \"%s\": index %.2f ms (%lld hits), contains scan %.2f ms (%lld hits), %.2fx\n", query, a,
                    qlonglong(indexHits), b, qlonglong(scanHits), a / std::max(b, 0.001));
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    return kvio::bench::runInFreshHome(argc, argv, run);
}
