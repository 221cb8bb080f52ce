/*
 * Runs the loader that turns the active line's stored favourites into display rows for one
 * category page. Records are seeded straight into the key-value store, the manager reads them, and
 * the loader filters and shapes them by content type. Two further paths are covered: a change in
 * the favourites asks for a reload of the open category, and a request that was overtaken, reset
 * or disposed answers none. A gate on the store's write chain makes these overlaps repeatable.
 */
#include "core/key_value_store.h"
#include "library/favorites_category_loader.h"
#include "library/favorites_manager.h"
#include "lines/line_session.h"
#include "support/fake_clock.h"
#include "support/test_env.h"

#include <QFile>

using namespace kvio;
using namespace kvio::test;

namespace {

// A null name leaves the field unset, as opposed to an empty one.
StoredFavorite record(qint64 order, const char* type, const char* id, const char* name,
                      std::optional<QString> seriesId = std::nullopt) {
    StoredFavorite r;
    r.order = order;
    r.type = QString::fromLatin1(type);
    r.contentId = QString::fromLatin1(id);
    if (name) {
        r.name = QString::fromUtf8(name);
    }
    r.seriesId = std::move(seriesId);
    // The order becomes the last digit of the seconds, so a higher order is also a later addition:
    // order 3 gives 12:00:03. Orders must stay between 0 and 9 to form a valid time.
    r.addedAt = QStringLiteral("2026-03-14T12:00:0%1.000Z").arg(order);
    return r;
}

// Reads one column in page order. The rows are const here, so a missing key cannot be added by the
// lookup: every row must have it.
QStringList field(const FavoritesCategoryPage& page, const char* key) {
    QStringList out;
    for (const auto& row : page.rows) {
        out << jsonTextForm(row[key]);
    }
    return out;
}

} // namespace

class FavoritesCategoryLoaderTest : public QObject {
    Q_OBJECT

    std::unique_ptr<LineSession> line;
    std::unique_ptr<FavoritesManager> manager;
    std::unique_ptr<FavoritesCategoryLoader> loader;
    // Categories the loader asked to have reloaded, in order of the calls.
    QList<OrderedJson> reloads;

    // Bypasses the manager, so no change notice or sync is involved. The key contains the line's
    // scope, so server and user must be set first, and seeding has to come before the first load.
    void seed(const QList<StoredFavorite>& records) {
        OrderedJson items = OrderedJson::array();
        for (const auto& r : records) {
            items.push_back(storedFavoriteToJson(r));
        }
        await(KeyValueStore().writeStoredString(QStringLiteral("kvio_fav_items_v1:") + line->lineScopeKey(),
                                                QString::fromStdString(items.dump())));
    }
    // Holds the store's write chain until the gate opens: listings queued behind it stay in flight.
    AsyncStatePtr<void> holdWriteChain() {
        // The lookup has no catalogue rows to offer, whatever ids are asked for.
        manager->setCatalogueRowLookup([](const QString&, const QSet<QString>&) { return std::nullopt; });
        auto gate = makeAsyncState<void>();
        // The task occupies the chain until gate->setValue() is called. A test that forgets to
        // open the gate leaves its listings waiting.
        startTask(manager->currentFavoritesStore()->runInWriteChain<void>(
            [gate]() -> QCoro::Task<> { co_await awaitState(gate); }));
        return gate;
    }
    // For tests with a single request, where none would mean that something else overtook it.
    // Stopping at once is clearer than failing later on an empty page.
    FavoritesCategoryPage load(const OrderedJson& category) {
        auto page = await(loader->loadFavoritesCategoryPage(category));
        if (!page) {
            qFatal("stale page");
        }
        return *page;
    }

private slots:
    void init() {
        line = std::make_unique<LineSession>(LineServices{});
        line->serverUrl = QStringLiteral("http://alpha.test");
        line->username = QStringLiteral("amy");
        // Without a service client and playlists the manager works on local storage alone.
        manager = std::make_unique<FavoritesManager>(line.get(), nullptr, nullptr);
        reloads.clear();
        // The address callback throws for id 66, which lets a test check that one failing row does
        // not lose the page.
        loader = std::make_unique<FavoritesCategoryLoader>(
            manager.get(),
            [](const QString& id) -> QString {
                if (id == QLatin1String("66")) {
                    throw std::runtime_error("no address");
                }
                return QStringLiteral("http://alpha.test/live/amy/pw/%1.ts").arg(id);
            },
            [this](const OrderedJson& category) { reloads.push_back(category); });
    }
    // Users go before what they point to: the loader holds the manager, the manager holds the
    // line. Pending events run while the line still exists, and the store is closed before its
    // file is removed.
    void cleanup() {
        loader.reset();
        manager.reset();
        flushEvents();
        line.reset();
        await(KeyValueStore::closeProcessStore());
        QFile::remove(KeyValueStore::filePath());
    }

    void liveRowsCarryTheirStreamAddress() {
        seed({record(1, "live", "5", "News"), record(2, "live", "66", "N/A"), record(3, "vod", "7", "Heat")});
        const auto page = load({{"id", "fav"}, {"type", "favorites"}, {"contentType", "live"}});
        QVERIFY(!page.failed);
        QCOMPARE(page.rows.size(), 2);
        // Three records are seeded and two are live. Newest first puts order 2 in row 0 and News,
        // order 1, in row 1.
        const OrderedJson news = page.rows[1];
        QCOMPARE(QString::fromStdString(news.dump()),
                 QStringLiteral("{\"id\":\"5\",\"title\":\"News\",\"icon\":\"\",\"isLive\":true,"
                                "\"streamUrl\":\"http://alpha.test/live/amy/pw/5.ts\"}"));
        // Newest first; a placeholder title and a failing address.
        QCOMPARE(field(page, "title")[0], QStringLiteral("Title unavailable"));
        // The exception becomes an empty address and the row stays in the list.
        QCOMPARE(field(page, "streamUrl")[0], QString());
    }

    void aCategoryWithoutContentTypeListsMovies() {
        StoredFavorite heat = record(1, "vod", "7", "Heat");
        heat.iconUrl = QStringLiteral("http://i.test/heat.png");
        StoredFavorite dated = record(2, "vod", "8", "Dune");
        dated.year = QStringLiteral("2021");
        seed({heat, dated, record(3, "live", "5", "News")});
        // A missing contentType means movies. Stored vod is shown as movie, a missing year as N/A
        // and a missing icon as empty text.
        const auto page = load({{"id", "fav"}});
        QCOMPARE(field(page, "id"), QStringList({"8", "7"}));
        QCOMPARE(field(page, "year"), QStringList({"2021", "N/A"}));
        QCOMPARE(field(page, "type"), QStringList({"movie", "movie"}));
        QCOMPARE(field(page, "icon"), QStringList({"", "http://i.test/heat.png"}));
    }

    void seriesRowsStandForTheirEpisodes() {
        // Five records make three rows: series 9 absorbs its episode 901, episodes 501 and 502
        // share one row for series 5 although that series is not stored, and episode 77 without a
        // series gets a row with an empty id.
        seed({record(1, "series", "9", "Dark"), record(2, "episode", "901", "Pilot", QStringLiteral("9")),
              record(3, "episode", "501", "One", QStringLiteral("5")),
              record(4, "episode", "502", "Two", QStringLiteral("5")), record(5, "episode", "77", "Lone")});
        const auto page = load({{"id", "fav"}, {"contentType", "series"}});
        QStringList ids = field(page, "id");
        // Sorted because this test is about grouping, not about row order.
        ids.sort();
        QCOMPARE(ids, QStringList({"", "5", "9"}));
        QCOMPARE(field(page, "type"), QStringList({"series", "series", "series"}));
        QCOMPARE(field(page, "plot"), QStringList({"", "", ""}));
    }

    void onlyTheNewestRequestAnswers() {
        seed({record(1, "vod", "7", "Heat")});
        auto gate = holdWriteChain();
        auto firstLoad = startTask(loader->loadFavoritesCategoryPage({{"id", "a"}}));
        auto secondLoad = startTask(loader->loadFavoritesCategoryPage({{"id", "b"}}));
        // Proves that the gate holds the listing. Had it finished already, the second request
        // could not overtake it.
        QVERIFY(!firstLoad->done);
        gate->setValue();
        QTRY_VERIFY(firstLoad->done && secondLoad->done);
        // The outer value is the finished task's result, the inner one the page. The older request
        // completes normally but without a page.
        QVERIFY(!firstLoad->value->has_value());
        QVERIFY(secondLoad->value->has_value());
        QCOMPARE((*secondLoad->value)->rows.size(), 1);
    }

    void changesReloadTheOpenCategoryUntilReset() {
        // The page itself is not needed: loading makes this the open category that later changes
        // reload.
        load({{"id", "fav-live"}, {"contentType", "live"}});
        QVERIFY(await(manager->addFavoriteItem(favoriteTargetFromChannel({{"stream_id", 3}, {"name", "Sport"}}))).ok);
        QTRY_COMPARE(reloads.size(), 1);
        QCOMPARE(reloads[0]["id"].get<std::string>(), std::string("fav-live"));

        auto gate = holdWriteChain();
        auto inFlight = startTask(loader->loadFavoritesCategoryPage({{"id", "fav-live"}, {"contentType", "live"}}));
        QVERIFY(!inFlight->done);
        // The reset acts on both sides: the listing in flight ends without a page, and the
        // category is no longer open for reloads.
        loader->resetFavoritesLoader();
        gate->setValue();
        QTRY_VERIFY(inFlight->done);
        QVERIFY(!inFlight->value->has_value());
        QVERIFY(await(manager->removeFavorite(favoriteTargetFromChannel({{"stream_id", 3}}))).ok);
        // Two rounds, so that an event posted during the first is handled as well before the count
        // is checked for staying at 1.
        flushEvents();
        flushEvents();
        QCOMPARE(reloads.size(), 1);
    }

    void aDisposedLoaderAnswersNone() {
        auto gate = holdWriteChain();
        auto inFlight = startTask(loader->loadFavoritesCategoryPage({{"id", "x"}}));
        QVERIFY(!inFlight->done);
        // Disposal works like an overtaking request: the waiting listing still finishes and
        // answers none.
        loader->disposeFavoritesCategoryLoader();
        gate->setValue();
        QTRY_VERIFY(inFlight->done);
        QVERIFY(!inFlight->value->has_value());
    }
};

KVIO_TEST_MAIN(FavoritesCategoryLoaderTest)
#include "test_favorites_category_loader.moc"
