/*
 * Checks the questions asked of loaded lists: rows by category, newest rows, counts, category
 * names, favourites and search items, and then the category and info requests. Most tests decode
 * JSON text into rows, install them with setBulkList() or rememberResponse(), and compare the
 * answers. Many comparisons are of pointers, because the answers must share the list's own rows
 * and repeated questions must return the same memo. Installing a list or a category answer is what
 * makes a memo stale. The last tests script provider failures and a change of scope during a
 * request.
 */
#include "catalog/catalog_decoding.h"
#include "catalog/catalog_repository.h"
#include "catalog/catalog_scope.h"
#include "catalog/catalog_sort.h"
#include "catalog_test_line.h"
#include "support/fake_clock.h"
#include "support/test_env.h"

#include <QtTest>

using namespace kvio;
using namespace kvio::test;

namespace {

RowList decodedRows(const QByteArray& json) {
    return decodeCatalogBytes(json, {}).list;
}

// An answer has a list part and a map part. The map is left empty here, as for an action that
// returns rows.
DecodedCatalog listAnswer(const QByteArray& json) {
    return DecodedCatalog{decodedRows(json), {}};
}

// Five rows of which two are usable: 3 is "News" and 5 is "Sport" once trimmed. The name "null"
// and the absent name count as no name, and the second row for 5 must not replace the first.
const QByteArray kLiveCategories = R"([{"category_id":"3","category_name":"News"},
    {"category_id":"5","category_name":" Sport "},{"category_id":"7","category_name":"null"},
    {"category_id":"5","category_name":"Later duplicate"},{"category_id":"9"}])";

// The rows of each category and the newest, as row identities, and the counts.
struct IndexShape {
    // Rows are held as bare addresses, so two shapes are equal only if they hand out the very same
    // row objects. Equal copies would not do.
    QMap<QString, QList<const CatalogRow*>> byCategory;
    QList<const CatalogRow*> newest;
    QHash<QString, int> counts;
    bool operator==(const IndexShape&) const = default;
};

// The pointers own nothing, so the list must outlive what is returned here.
QList<const CatalogRow*> identities(const RowList& rows) {
    QList<const CatalogRow*> out;
    for (const RowPtr& row : *rows) {
        out << row.get();
    }
    return out;
}

IndexShape shapeOf(const CategoryIndex& index) {
    IndexShape shape;
    for (auto it = index.positions.begin(); it != index.positions.end(); ++it) {
        // Asks the index for the rows instead of copying its positions, so that the reading back
        // is compared as well.
        shape.byCategory.insert(it.key(), identities(index.rowsOf(it.key())));
    }
    shape.newest = identities(index.newest);
    shape.counts = index.counts;
    return shape;
}

// The counts as one plain pass gives them.
QHash<QString, int> countedByHand(const RowList& rows) {
    QHash<QString, int> counts;
    for (const RowPtr& row : *rows) {
        CatalogField id = row ? row->find(u"category_id") : nullptr;
        // A null row is counted under the empty key, and a missing or null id under "null". Other
        // ids are counted by their text, so the number 2 and the text "2" share one count.
        counts[!row ? QString() : id && !id->isNull() ? id->toText() : QStringLiteral("null")] += 1;
    }
    return counts;
}

// Title and category name of each search item, in order.
QStringList searchShape(const RowList& items) {
    QStringList out;
    for (const RowPtr& item : *items) {
        out << item->value(u"title").toText() + u'|' + item->value(u"category_name").toText() + u'|' +
                   item->value(u"stream_id").toText();
    }
    return out;
}

} // namespace

// Each test builds its own fixture, but the current scope and the validity of list signatures are
// shared by the whole process. A test that sets the scope has to clear it again.
class CatalogQueriesTest : public QObject {
    Q_OBJECT

private slots:
    // A signature goes stale with the next install anywhere, even of another kind in another
    // repository. That costs a rebuild now and then, but a stale memo is never taken for a current
    // one.
    void anyInstallInvalidatesEverySignature() {
        CatalogFixture one;
        CatalogFixture other;
        CatalogRepository& a = one.openLoaded();
        CatalogRepository& b = other.openLoaded();
        a.setBulkList("get_live_streams", decodedRows(generatedStreams(30)));
        const RowList live = a.listFor("get_live_streams");
        const ListSignature signature = ListSignature::of(live);
        const CategoryIndexPtr index = a.categoryIndexFor("live", live);
        QVERIFY(signature.matches(live));
        // Until something is installed, the same index object comes back.
        QCOMPARE(a.categoryIndexFor("live", live), index);

        // Another repository's install of another list kind.
        b.setBulkList("get_series", decodedRows(generatedStreams(3)));
        QVERIFY(!signature.matches(live));
        const CategoryIndexPtr rebuilt = a.categoryIndexFor("live", live);
        QVERIFY(rebuilt != index);
        // Thirty rows over ten categories leave three in each.
        QCOMPARE(rebuilt->rowsOf("4")->size(), 3);
        // The index hands out the list's own rows.
        QCOMPARE(rebuilt->rowsOf("1")->first().get(), live->first().get());
    }

    // A category's rows are read back from the index: asked again while the
    // first answer is held, the same list (memos are keyed by it); asked again
    // after it was let go, the same rows in the same order, as the category's
    // load gives them.
    void categoryRowsReadBackInListOrder() {
        CatalogFixture fx;
        CatalogRepository& repo = fx.openLoaded();
        // Ninety-five rows are dealt in turn over seven categories: 13 full rounds and 4 rows
        // more, so categories 1 to 4 have 14 rows and the others 13.
        repo.setBulkList("get_vod_streams", decodedRows(generatedStreams(95, 7)));
        const RowList list = repo.listFor("get_vod_streams");
        const CategoryIndexPtr index = repo.categoryIndexFor("vod", list);
        QList<const CatalogRow*> expected;
        for (const RowPtr& row : *list) {
            if (row->value(u"category_id").toText() == QLatin1String("3")) {
                expected << row.get();
            }
        }
        QCOMPARE(expected.size(), 14);
        RowList held = index->rowsOf("3");
        QCOMPARE(identities(held), expected);
        // Compares the list pointers themselves, not their contents.
        QCOMPARE(index->rowsOf("3"), held);
        held.reset();
        // Once the held list is released a new one may be built, so only the rows and their order
        // are compared here, not the list pointer.
        QCOMPARE(identities(index->rowsOf("3")), expected);
        QCOMPARE(identities(await(repo.loadCategoryItems("3", "vod"))), expected);
        // For an unknown category the index gives a null list, which callers must check, while the
        // load below turns that into an empty one.
        QVERIFY(!index->rowsOf("8"));
        QCOMPARE(await(repo.loadCategoryItems("8", "vod"))->size(), 0);
    }

    // A large list's index is built by the worker that decoded it, from the
    // network or from its file, and its search items are made in pieces: both
    // answer what a build on the caller's thread gives, for each list
    // installed, also when a refresh lands while the items are being made.
    void largeListQueriesMatchTheCallersBuild_data() {
        QTest::addColumn<QString>("source");
        QTest::newRow("network") << "network";
        QTest::newRow("file") << "file";
        QTest::newRow("refresh while the search items are made") << "refresh";
        QTest::newRow("installed by hand") << "hand";
    }
    void largeListQueriesMatchTheCallersBuild() {
        QFETCH(QString, source);
        CatalogFixture fx;
        const QByteArray first = generatedStreams(9000, 17);
        // Guards the test itself: below this size the list would not be decoded in the background,
        // and the data rows would no longer cover what they are named for.
        QVERIFY(first.size() > kBackgroundDecodeBytes);
        fx.provider.answer("get_vod_streams", 200, first);
        fx.provider.answer("get_vod_categories", 200, R"([{"category_id":"3","category_name":"Drama"}])");
        CatalogRepository* repo = &fx.openLoaded();
        // Categories are loaded first because the search items carry their names. Arriving later,
        // they would make the items stale.
        await(repo->loadVodCategories());
        if (source == QLatin1String("hand")) {
            // A list installed this way comes without an index made by a worker, so it takes the
            // path on the caller's thread.
            repo->setBulkList("get_vod_streams", decodedRows(first));
        } else {
            await(repo->ensureBulkList("get_vod_streams"));
        }
        if (source == QLatin1String("file")) {
            // The load above saved the list: the next repository reads it from its file.
            fx.repo->dispose();
            repo = &fx.openLoaded();
            await(repo->loadVodCategories());
            // Still one request, so the second repository took the 9000 rows from the file.
            QCOMPARE(fx.provider.requests("get_vod_streams"), 1);
        }
        RowList list = repo->listFor("get_vod_streams");
        QCOMPARE(list->size(), 9000);
        // More than two slices means at least three pieces of work, which leaves room for a
        // refresh to land in between.
        QVERIFY(list->size() > 2 * CatalogQueries::kSearchSlice);

        // The search items: none at first for a large list, then made on later turns.
        QVERIFY(repo->pickSectionList("vod")->isEmpty());
        if (source == QLatin1String("refresh")) {
            // A piece or two of the first list, then another list lands.
            QCoreApplication::processEvents();
            // The new list differs in both length and categories, so items left over from the
            // first one would show in the comparison.
            fx.provider.answer("get_vod_streams", 200, generatedStreams(8500, 5));
            await(repo->fetchBulkList("get_vod_streams", true));
            list = repo->listFor("get_vod_streams");
            QCOMPARE(list->size(), 8500);
        }
        const RowList items = await(repo->loadMoviesForSearch());
        // The items made in pieces must equal those built in one go for the list now installed.
        QCOMPARE(searchShape(items), searchShape(repo->queries().buildSearchItems(list, "vod")));
        // The awaited result is also what the plain lookup now returns, the same list and not a
        // second build.
        QCOMPARE(repo->pickSectionList("vod"), items);
        // Row 2 has id 1002 and falls into category 3 whether the rows are dealt over 17
        // categories or over 5, so "Drama" is right for both lists.
        QVERIFY(searchShape(items).contains(QStringLiteral("Channel 2|Drama|1002")));

        const CategoryIndexPtr index = repo->categoryIndexFor("vod", list);
        // Built before the list was installed, except for a list installed by hand.
        QCOMPARE(index->source == list, source != QLatin1String("hand"));
        QCOMPARE(shapeOf(*index), shapeOf(*buildCategoryIndex(*list)));
        QCOMPARE(repo->categoryItemCounts("vod"), countedByHand(list));
        // Another list's install leaves it standing for the list it was made for.
        repo->setBulkList("get_series", decodedRows("[]"));
        // An index that knows its source list outlives the series install. The one for the list
        // installed by hand is guarded only by the signature, so it is built anew, and both sides
        // are false.
        QCOMPARE(repo->categoryIndexFor("vod", list) == index, index->source == list);
        QCOMPARE(repo->categoryItemCounts("vod"), countedByHand(list));
        QCOMPARE(await(repo->loadCategoryItems("3", "vod"))->size(), index->rowsOf("3")->size());
    }

    void newestKeepsTheHighestInListOrder() {
        CatalogFixture fx;
        CatalogRepository& repo = fx.openLoaded();
        // All 1000 rows have the same time, so nothing but their position can decide which are
        // kept.
        QByteArray equal = "[";
        for (int i = 0; i < 1000; ++i) {
            equal += (i ? "," : "") + QByteArray(R"({"stream_id":)") + QByteArray::number(i) +
                     R"(,"category_id":"1","added":"1700000000"})";
        }
        equal += "]";
        const RowList rows = decodedRows(equal);
        const CategoryIndexPtr index = repo.categoryIndexFor("vod", rows);
        // The newest rows are capped at 200. With equal times the first 200 of the list win, ids 0
        // to 199 in order.
        QCOMPARE(index->newest->size(), 200);
        for (int i = 0; i < 200; ++i) {
            QCOMPARE(index->newest->at(i)->value(u"stream_id").toInteger(), qint64(i));
        }

        // Highest first; "last_modified" stands in for a missing "added"; unreadable counts as 0.
        const RowList mixed = decodedRows(R"([{"stream_id":1,"added":"5"},{"stream_id":2,"last_modified":"9"},
            {"stream_id":3,"added":"x"},{"stream_id":4,"added":7},{"stream_id":5,"added":"9"}])");
        QStringList order;
        for (const RowPtr& row : *repo.categoryIndexFor("series", mixed)->newest) {
            order << row->value(u"stream_id").toText();
        }
        // The times are 9, 9, 7, 5 and 0. Rows 2 and 5 tie at 9 and stay in list order, and text
        // and number compare alike.
        QCOMPARE(order, QStringList({"2", "5", "4", "1", "3"}));
    }

    void countsAreMemoisedPerList() {
        CatalogFixture fx;
        CatalogRepository& repo = fx.openLoaded();
        // Six elements, of which the bare 5 is dropped. The missing id and the null id are both
        // counted under "null".
        repo.setBulkList("get_vod_streams", decodedRows(R"([{"category_id":"1"},{"category_id":2},{"name":"x"},
            {"category_id":null},5,{"category_id":"1"}])"));
        const QHash<QString, int> counts = repo.categoryItemCounts("vod");
        QCOMPARE(counts.value("1"), 2);
        QCOMPARE(counts.value("2"), 1);
        QCOMPARE(counts.value("null"), 2);
        // The number is not a map, so it is no row of the list.
        QCOMPARE(counts.value(""), 0);
        QCOMPARE(repo.categoryItemCounts("vod"), counts);
        // Every row counts, with or without a category: 2 + 1 + 2 = 5.
        QCOMPARE(repo.countSectionTitles("movies"), 5);
        repo.setBulkList("get_vod_streams", decodedRows(R"([{"category_id":"8"}])"));
        QCOMPARE(repo.categoryItemCounts("vod"), (QHash<QString, int>{{"8", 1}}));
    }

    void categoryNamesOfItem_data() {
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<QStringList>("names");
        // The ids are trimmed and repeats dropped: 3 gives News once, "null" and the empty text
        // are skipped, and 7 and 9 have no usable name. The single id comes last and adds Sport.
        QTest::newRow("ids list then id, cleaned") << QByteArray(
            R"({"category_ids":[3," 3 ","null","",7,9],"category_id":5})") << QStringList{"News", "Sport"};
        QTest::newRow("id only") << QByteArray(R"({"category_id":"5"})") << QStringList{"Sport"};
        QTest::newRow("unknown ids") << QByteArray(R"({"category_ids":[11],"category_id":"12"})") << QStringList{};
        // A text where a list belongs is ignored. Read as an id, the "3" would have added News.
        QTest::newRow("ids not a list") << QByteArray(R"({"category_ids":"3","category_id":5})")
                                        << QStringList{"Sport"};
    }
    void categoryNamesOfItem() {
        QFETCH(QByteArray, row);
        QFETCH(QStringList, names);
        CatalogFixture fx;
        CatalogRepository& repo = fx.openLoaded();
        // Asked before the categories are known, the answer is empty. It must not stick, as the
        // same row is asked about again once they have arrived.
        QVERIFY(repo.categoryNamesOfItem("live", *decodedRows("[" + row + "]")->first()).isEmpty());
        repo.rememberResponse("get_live_categories", listAnswer(kLiveCategories));
        QCOMPARE(repo.categoryNamesOfItem("live", *decodedRows("[" + row + "]")->first()), names);
    }

    void favouriteCategoriesAndRowsById() {
        CatalogFixture fx;
        CatalogRepository& repo = fx.openLoaded();
        // With no list loaded there is no answer at all. That differs from the empty map further
        // down, which means the list was searched and the id is not in it.
        QVERIFY(!repo.catalogueRowsByIds("live", {"1000"}));
        repo.setBulkList("get_live_streams", decodedRows(generatedStreams(50)));
        repo.rememberResponse("get_live_categories", listAnswer(kLiveCategories));

        // Id 1002 is row 2, dealt into category 3, which has the name News.
        const ResolvedFavoriteCategory found = repo.resolveFavoriteCategory("live", QString("1002"));
        QCOMPARE(found.categoryId, std::optional<QString>("3"));
        QCOMPARE(found.categoryName, std::optional<QString>("News"));
        // Category 2 is not among the known categories, so the id is still given while the name
        // stays unset. Callers must not expect the two together.
        const ResolvedFavoriteCategory unnamed = repo.resolveFavoriteCategory("live", QString("1001"));
        QCOMPARE(unnamed.categoryId, std::optional<QString>("2"));
        QVERIFY(!unnamed.categoryName);
        QVERIFY(!repo.resolveFavoriteCategory("episode", QString("1002")).categoryId);
        QVERIFY(!repo.resolveFavoriteCategory("live", std::nullopt).categoryId);
        QVERIFY(!repo.resolveFavoriteCategory("live", QString("77")).categoryId);

        const auto rows = repo.catalogueRowsByIds("live", {"1003", "1040", "nope"});
        QVERIFY(rows);
        // The unknown id is left out of the map, not stored with a null row.
        QCOMPARE(rows->size(), 2);
        QCOMPARE(rows->value("1040").get(), repo.listFor("get_live_streams")->at(40).get());
        const auto none = repo.catalogueRowsByIds("live", {"nope"});
        QVERIFY(none && none->isEmpty());
        QVERIFY(!repo.catalogueRowsByIds("episode", {"1003"}));

        QCOMPARE(repo.findCatalogRecord("1007").get(), repo.listFor("get_live_streams")->at(7).get());
        // This row is only among one category's cached channels and has "id" instead of
        // "stream_id". The lookup has to reach such rows too.
        repo.putCategoryChannels("99", decodedRows(R"([{"id":"x9","name":"Cached only"}])"), appClock().now());
        QCOMPARE(repo.findCatalogRecord("x9")->value(u"name").toText(), QString("Cached only"));
        QVERIFY(!repo.findCatalogRecord("missing"));
    }

    void searchItemsAreMemoisedOnRowsAndCategories() {
        CatalogFixture fx;
        CatalogRepository& repo = fx.openLoaded();
        // Three rows for three gaps: one is complete, one has an empty id and a "title" in place
        // of a "name", and one has nothing but a category nobody knows.
        repo.setBulkList("get_live_streams",
                         decodedRows(R"([{"stream_id":1,"name":"One","category_id":"3"},
                             {"stream_id":"","title":"Two","category_id":"5"},{"category_id":"8"}])"));
        repo.rememberResponse("get_live_categories", listAnswer(kLiveCategories));
        const RowList items = repo.pickSectionList("live");
        QCOMPARE(items->size(), 3);
        QCOMPARE(items->at(0)->value(u"category_name").toText(), QString("News"));
        QCOMPARE(items->at(0)->value(u"title").toText(), QString("One"));
        QCOMPARE(items->at(0)->value(u"streamUrl").toText(), liveStreamUrl(repo.currentEndpoint(), "1"));
        QCOMPARE(items->at(1)->value(u"title").toText(), QString("Two"));
        // Without an id no address can be built, so the key is left out altogether.
        QVERIFY(!items->at(1)->contains(u"streamUrl"));
        QCOMPARE(items->at(2)->value(u"title").toText(), QString("Unknown"));
        QCOMPARE(items->at(2)->value(u"category_name").toText(), QString("Unknown Category"));
        // The provider's rows stay as they were.
        QVERIFY(!repo.listFor("get_live_streams")->at(0)->contains(u"category_name"));

        QCOMPARE(repo.pickSectionList("live"), items);
        // The same categories are remembered again, and the items are still rebuilt: the memo
        // follows the install and does not compare contents.
        repo.rememberResponse("get_live_categories", listAnswer(kLiveCategories));
        const RowList afterCategories = repo.pickSectionList("live");
        QVERIFY(afterCategories != items);
        repo.setBulkList("get_series", decodedRows("[]"));
        QVERIFY(repo.pickSectionList("live") != afterCategories);
        // A section without a list gives an empty list, not a null one, so the result can be used
        // directly.
        QVERIFY(repo.pickSectionList("episode")->isEmpty());
    }

    void aFailedCategoryFetchStoresNothing() {
        CatalogFixture fx;
        fx.provider.answer("get_series_categories", 500, "oops");
        fx.provider.answer("get_vod_categories", 200, "[]");
        CatalogRepository& repo = fx.openLoaded();
        // The failure reaches the caller as an empty list. The two checks after it matter more:
        // with nothing stored, the failed answer cannot pass for a fresh one.
        QVERIFY(await(repo.loadSeriesCategories())->isEmpty());
        QVERIFY(!repo.cachedResponse("get_series_categories"));
        QVERIFY(!repo.isFreshResponse("get_series_categories"));
        // A real empty answer is an answer.
        QVERIFY(await(repo.loadVodCategories())->isEmpty());
        QVERIFY(repo.isFreshResponse("get_vod_categories"));
        // An empty answer never replaces a list, and a non-empty cached list is answered without asking.
        repo.rememberResponse("get_vod_categories", listAnswer(R"([{"category_id":"1"}])"));
        QCOMPARE(await(repo.loadVodCategories())->size(), 1);
        // One request in all, made for the first empty answer. The remembered list was returned
        // without asking again.
        QCOMPARE(fx.provider.requests("get_vod_categories"), 1);
    }

    void seriesRefreshAfterAPlaylistSwitchStoresNothing() {
        // Created before the fixture, so that the reply's delay runs on this clock and passes only
        // when the test advances it.
        ScopedFakeClock clock;
        CatalogFixture fx;
        fx.provider.answer("get_series_info", [](const QUrlQuery&) {
            // The reply is held back for five seconds of that clock, which leaves time to change
            // the scope while the request is under way.
            return ScriptedReply{httpResponse(200, R"({"info":{"name":"Late"}})"), false, Millis(5000)};
        });
        CatalogRepository& repo = fx.openLoaded();
        setCurrentCatalogScope("p:first");
        auto first = startTask(repo.refreshSeriesInfo("42"));
        // A second refresh of the same id joins the one already running, so both finish on a
        // single request.
        auto joined = startTask(repo.refreshSeriesInfo("42"));
        // The request must have gone out before the scope changes. Otherwise it might start under
        // the second scope, and there would be no switch to detect.
        QTRY_COMPARE(fx.provider.requests("get_series_info"), 1);
        setCurrentCatalogScope("p:second");
        clock->advance(Millis(5000));
        QTRY_VERIFY(first->done && joined->done);
        QCOMPARE(fx.provider.requests("get_series_info"), 1);
        // The outer value says that the task ended without a failure, the inner one that it
        // brought no info. Both levels have to be checked.
        QVERIFY(first->value && !*first->value);
        QVERIFY(!repo.readInfoCache(seriesInfoCacheKey("42"), false));

        // Without a switch the answer is stored.
        auto second = startTask(repo.refreshSeriesInfo("42"));
        QTRY_COMPARE(fx.provider.requests("get_series_info"), 2);
        clock->advance(Millis(5000));
        QTRY_VERIFY(second->done);
        QCOMPARE(second->value->value().value("info").toObject().value("name").toString(), QString("Late"));
        QVERIFY(repo.readInfoCache(seriesInfoCacheKey("42")));
        // The scope is shared by the whole process, so it is cleared for the tests that follow.
        setCurrentCatalogScope(QString());
    }

    void seriesRefreshFailures() {
        CatalogFixture fx;
        fx.provider.answer("get_series_info", 503, "busy");
        fx.provider.answer("get_vod_info", 200, "[1,2]");
        CatalogRepository& repo = fx.openLoaded();
        // Unlike the category loads, this refresh passes its failure on, along with the server's
        // status.
        QCOMPARE(failureOf(repo.refreshSeriesInfo("7")), QString("CatalogFailure(server 503)"));
        // Valid JSON, but the info must be an object, so an array is reported as a format failure.
        fx.provider.answer("get_series_info", 200, "[]");
        QCOMPARE(failureOf(repo.refreshSeriesInfo("7")), QString("CatalogFailure(format)"));
        // The movie request treats an answer of the wrong shape differently: it gives an empty
        // object and does not fail.
        QVERIFY(await(repo.fetchMovieInfo("3")).isEmpty());
    }
};

KVIO_TEST_MAIN(CatalogQueriesTest)
#include "test_catalog_queries.moc"
