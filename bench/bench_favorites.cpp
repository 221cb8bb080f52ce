// Favourites at scale: a burst of 2,000 adds (the 2,000th add against the
// 10th, beside one plain write of the same items text), and the movie
// favourites listed with their details filled from a catalogue of 100,000
// movies (beside one bare pass over that list). A 5 ms timer on the event
// loop records the longest block while each step runs.
#include "bench_main.h"
#include "bench_movies.h"
#include "catalog/catalog_row.h"
#include "core/detached.h"
#include "core/key_value_store.h"
#include "library/favorites_store.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace kvio;

namespace {

const int kScale = std::max(1, qEnvironmentVariableIntValue("KVIO_BENCH_SCALE"));
const int kFavorites = 2000 / kScale;
const int kMovies = 100000 / kScale;

// The longest gap between 5 ms ticks while it is alive.
class StallMeter {
public:
    StallMeter() {
        m_clock.start();
        m_last = 0;
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_timer.start(5);
    }
    qint64 longestMs() {
        const qint64 now = m_clock.elapsed();
        return std::max(m_longest, now - m_last);
    }

private:
    QElapsedTimer m_clock;
    QTimer m_timer;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

double msSince(const QElapsedTimer& timer) {
    return double(timer.nsecsElapsed()) / 1e6;
}

QCoro::Task<> run() {
    // The adds: each one writes items and outbox back whole.
    auto store = FavoritesStore::initFavoritesStore(std::nullopt, QStringLiteral("bench000000000001"));
    QList<double> addMs;
    double burstMs = 0;
    qint64 burstStall = 0;
    {
        StallMeter meter;
        QElapsedTimer total;
        total.start();
        for (int i = 1; i <= kFavorites; ++i) {
            FavoriteTarget t;
            t.type = QStringLiteral("vod");
            t.contentId = QString::number(100000 + i * (kMovies / kFavorites));
            QElapsedTimer one;
            one.start();
            co_await store->storeFavoritePut(t);
            addMs.push_back(msSince(one));
        }
        burstMs = msSince(total);
        burstStall = meter.longestMs();
    }
    const auto items = co_await KeyValueStore().readStoredString(store->itemsKey());
    QElapsedTimer plain;
    plain.start();
    co_await KeyValueStore().writeStoredString(QStringLiteral("bench_plain_write"), items.value_or(QString()));
    const double plainMs = msSince(plain);

    // The catalogue: rows in memory, looked up the way the catalogue answers
    // (a pass over the list until every id is found).
    auto movies = bench::makeMovieRows(kMovies);
    store->setCatalogueRowLookup(bench::movieRowLookup(movies));
    QSet<QString> allIds;
    for (const auto& record : (co_await store->loadStoredFavorites()).records()) {
        allIds.insert(record.contentId);
    }
    QElapsedTimer lookupTimer;
    lookupTimer.start();
    store->lookupCatalogueRows(QStringLiteral("vod"), allIds);
    const double lookupMs = msSince(lookupTimer);
    lookupTimer.restart();
    bench::rowsWithIdsByText(*movies, allIds);
    const double byTextMs = msSince(lookupTimer);
    QElapsedTimer bare;
    bare.start();
    qint64 seen = 0;
    for (const RowPtr& row : *movies) {
        seen += row->value(u"stream_id").toInteger() & 1;
    }
    const double bareMs = msSince(bare);

    double enrichMs = 0;
    double listMs = 0;
    qint64 listStall = 0;
    int listed = 0;
    {
        StallMeter meter;
        QElapsedTimer first;
        first.start();
        const auto groups = co_await store->groupStoredFavorites(QStringLiteral("vod"));
        enrichMs = msSince(first);
        for (const auto& g : groups) {
            listed += int(g.items.size());
        }
        QElapsedTimer again;
        again.start();
        co_await store->groupStoredFavorites(QStringLiteral("vod"));
        listMs = msSince(again);
        listStall = meter.longestMs();
    }

    std::printf("favourites %d, movies %d\n", kFavorites, kMovies);
    std::printf("adds: 10th %.3f ms, %dth %.3f ms (%.1fx), burst %.1f ms, longest loop block %lld ms\n",
                addMs.value(9), kFavorites, addMs.last(), addMs.last() / std::max(addMs.value(9), 1e-6), burstMs,
                static_cast<long long>(burstStall));
    std::printf("one plain write of the same items text (%lld characters): %.3f ms; the last add is %.1fx that\n",
                static_cast<long long>(items.value_or(QString()).size()), plainMs,
                addMs.last() / std::max(plainMs, 1e-6));
    std::printf("list vod with details filled: %.1f ms for %d favourites; listed again: %.1f ms; "
                "bare pass over the movies: %.1f ms (%.1fx, %.1fx); longest loop block %lld ms (%lld)\n",
                enrichMs, listed, listMs, bareMs, enrichMs / std::max(bareMs, 1e-6), listMs / std::max(bareMs, 1e-6),
                static_cast<long long>(listStall), static_cast<long long>(seen));
    std::printf("of which the catalogue lookup alone: %.1f ms; the same pass making each id a text: %.1f ms\n",
                lookupMs, byTextMs);
}

} // namespace

int main(int argc, char** argv) {
    return kvio::bench::runInFreshHome(argc, argv, [] { return run(); });
}
