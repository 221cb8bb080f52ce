/*
 * Checks how the channels of one live category are found: in the category cache, in the live list
 * read from disk, or by asking the provider. A provider may honour the category filter or send its
 * whole list regardless, and the loads learn which from the answer and then cut further categories
 * from that list. Tests script the provider or seed the disk folder before starting loads, then
 * move a fake clock to decide which source answers first. The last test follows the same rows
 * through the calls for items of several types, with parental locks.
 */
#include "catalog/catalog_decoding.h"
#include "catalog/catalog_files.h"
#include "catalog/catalog_repository.h"
#include "catalog/catalog_scope.h"
#include "catalog/catalog_sort.h"
#include "catalog/live_category_loads.h"
#include "catalog_test_line.h"
#include "core/parental_store.h"
#include "support/fake_clock.h"
#include "support/test_env.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace kvio;
using namespace kvio::test;
namespace f = catalog_files;

namespace {

// A provider of count channels in categories; honouring "category_id" or sending the whole list.
void serveLive(ProviderScript& provider, int count, int categories, bool honourFilter, Millis delay = Millis(0)) {
    // The number of categories is given to both generators, so channels spread over the same ids
    // that the category list names: 200 channels in 10 categories make 20 per category.
    provider.answer("get_live_categories", 200, generatedCategories(categories));
    // The handler runs after this function has returned, so it copies its settings instead of
    // referring to them. A query without a category gets the whole list even from a provider that
    // filters.
    provider.answer("get_live_streams", [=](const QUrlQuery& query) {
        const QString category = query.queryItemValue("category_id");
        const QByteArray body = category.isEmpty() || !honourFilter ? liveChannels(count, categories)
                                                                    : liveChannels(count, categories, category);
        return ScriptedReply{httpResponse(200, body), false, delay};
    });
}

// The line's folder as a run of the app left it: live categories, the live
// list and their fetch times.
void seedDisk(const CatalogFixture& fx, const QByteArray& live, int categories, const QDateTime& fetchedAt) {
    // One time is written for the categories and the live list alike, in both files that hold
    // fetch times, so a test sets the age of the whole folder with one value. The folder must be
    // filled before the repository is opened.
    const QString at = catalogTimeText(fetchedAt);
    const QJsonObject files{
        {"cache", QJsonObject{{"get_live_categories", QJsonDocument::fromJson(generatedCategories(categories)).array()}}},
        {"timestamps", QJsonObject{{"get_live_categories", at}}},
        {"version", "3.0"}};
    fx.writeFile(f::kCategories, QJsonDocument(files).toJson(QJsonDocument::Compact));
    fx.writeFile(f::kMetadata,
                 QJsonDocument(QJsonObject{{"version", "3.0"},
                                           {"ok_at", QJsonObject{{"get_live_streams", at}, {"get_live_categories", at}}}})
                     .toJson(QJsonDocument::Compact));
    fx.writeFile(f::kLiveStreams, live);
}

// Gives a decoded category list to hand straight to the repository, so it knows how many
// categories exist without a provider request. That number is what an answer's distinct ids are
// weighed against.
DecodedCatalog categoriesAnswer(int count) {
    return DecodedCatalog{decodeCatalogBytes(generatedCategories(count), {}).list, {}};
}

// Lists the distinct ids in the order they first appear, so a result can be compared with an exact
// list. It looks at a row's own category_id and not at its "category_ids".
QStringList categoriesOf(const RowList& rows) {
    QStringList ids;
    for (const RowPtr& row : *rows) {
        const QString id = row->value(u"category_id").toText();
        if (!ids.contains(id)) {
            ids << id;
        }
    }
    return ids;
}

} // namespace

class LiveCategoryLoadsTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function and data row. The parental store is one shared
    // instance, so a lock set by one test would otherwise hide rows in the next.
    void init() { ParentalStore::instance().resetForTests(); }

    // Two signs mark an answer as unfiltered. Its distinct ids cover at least half of the
    // categories: 2 of 4 do, 2 of 5 do not. Or it is nearly as long as the known live list: 80
    // rows of 100 are enough, 10 are not. An answer that holds just the requested id counts as
    // filtered, even with 90 rows of 100.
    void unfilteredAnswers_data() {
        QTest::addColumn<int>("categories");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("liveLength");
        QTest::addColumn<bool>("unfiltered");
        // Asked for category 5 each time.
        QTest::newRow("10 categories, ids 3 and 5, few rows") << 10 << QStringList{"3", "5"} << 10 << 100 << false;
        QTest::newRow("10 categories, ids 3 and 5, four fifths") << 10 << QStringList{"3", "5"} << 80 << 100 << true;
        QTest::newRow("10 categories, 5 ids") << 10 << QStringList{"1", "2", "3", "4", "5"} << 10 << 0 << true;
        QTest::newRow("10 categories, 4 ids") << 10 << QStringList{"1", "2", "3", "5"} << 10 << 0 << false;
        QTest::newRow("3 categories, 2 ids") << 3 << QStringList{"1", "5"} << 4 << 0 << true;
        QTest::newRow("4 categories, 2 ids") << 4 << QStringList{"1", "5"} << 4 << 0 << true;
        QTest::newRow("5 categories, 2 ids") << 5 << QStringList{"1", "5"} << 4 << 0 << false;
        QTest::newRow("5 categories, 3 ids") << 5 << QStringList{"1", "2", "5"} << 4 << 0 << true;
        QTest::newRow("one id only") << 3 << QStringList{"5"} << 90 << 100 << false;
    }
    void unfilteredAnswers() {
        QFETCH(int, categories);
        QFETCH(QStringList, ids);
        QFETCH(int, rows);
        QFETCH(int, liveLength);
        QFETCH(bool, unfiltered);
        RowVector answer;
        for (int i = 0; i < rows; ++i) {
            // Rows take the ids in turn, so all of them occur as long as there are at least as
            // many rows as ids. A live length of 0 means there is no list to compare with: the row
            // with 2 ids of 5 categories stays filtered although its 4 rows exceed 0.
            answer.push_back(makeRow({{"category_id", ids.at(i % ids.size())}}));
        }
        const QSet<QString> distinct(ids.begin(), ids.end());
        QCOMPARE(ignoresCategoryFilter(answer, distinct, "5", categories, liveLength), unfiltered);
    }

    void rowsListingTheCategoryAreNeverUnfiltered() {
        // Every row names category 5 among its ids, whatever its own category_id.
        const RowVector rows = *decodeCatalogBytes(R"([{"category_id":"1","category_ids":[1,5]},
            {"category_id":"2","category_ids":["5"]},{"category_id":"3","category_ids":[5,3]}])",
                                                   {})
                                    .list;
        // Three distinct ids out of 3 categories would pass the half rule, but the rows belong to
        // category 5 through "category_ids". Asked for 7, which none of them names, the same rows
        // do count as unfiltered.
        QVERIFY(!ignoresCategoryFilter(rows, {"1", "2", "3"}, "5", 3, 0));
        // The first lookup matches through "category_ids", where an id may be a number or a
        // string; this row's own category_id is 2.
        QVERIFY(rowInCategory(*rows.at(1), "5"));
        QVERIFY(!rowInCategory(*rows.at(1), "3"));
        QVERIFY(ignoresCategoryFilter(rows, {"1", "2", "3"}, "7", 3, 0));
    }

    void theEighthCategoryEvictsTheOldestButTheFirst() {
        ScopedFakeClock clock;
        CatalogFixture fx;
        CatalogRepository& repo = fx.openLoaded();
        repo.rememberResponse("get_live_categories", categoriesAnswer(10));
        const RowList rows = decodeCatalogBytes(liveChannels(4, 1), {}).list;
        // The step of one second gives the entries distinct times, so which one is oldest is not
        // left to chance.
        for (const QString id : {"1", "2", "3", "4", "5", "6", "7", "8"}) {
            repo.putCategoryChannels(id, rows, appClock().now());
            clock->advance(Millis(1000));
        }
        // Seven categories are kept. Category 1 is the oldest but stays, so 2 makes room for 8,
        // and in the next step 3 makes room for 9.
        QCOMPARE(repo.categoryChannelCache().categoryIds(), QStringList({"1", "3", "4", "5", "6", "7", "8"}));
        repo.putCategoryChannels("9", rows, appClock().now());
        QCOMPARE(repo.categoryChannelCache().categoryIds(), QStringList({"1", "4", "5", "6", "7", "8", "9"}));
    }

    void aFilteringProviderIsAskedPerCategory() {
        ScopedFakeClock clock;
        CatalogFixture fx;
        serveLive(fx.provider, 200, 10, true);
        CatalogRepository& repo = fx.openLoaded();
        repo.rememberResponse("get_live_categories", categoriesAnswer(10));
        const RowList three = await(repo.loadLiveCategoryChannels("3"));
        QCOMPARE(three->size(), 20);
        QCOMPARE(categoriesOf(three), QStringList{"3"});
        // Twenty rows that all belong to category 3 prove that the filter works. The optional has
        // three states: honoured, ignored, and no value while nothing has been proved.
        QCOMPARE(repo.liveCategoryLoads().categoryFilterHonoured(), std::optional<bool>(true));
        QCOMPARE(await(repo.loadLiveCategoryChannels("3")), three);
        QCOMPARE(await(repo.loadLiveCategoryChannels("4"))->size(), 20);
        // One request for category 3 and one for 4; the repeated load of 3 was answered from
        // memory.
        QCOMPARE(fx.provider.requests("get_live_streams"), 2);
        // A filtered answer is a part of the list and must not be stored as the whole live list.
        QVERIFY(repo.listFor("get_live_streams")->isEmpty());
    }

    void anUnfilteringProviderIsAskedOnce() {
        ScopedFakeClock clock;
        CatalogFixture fx;
        serveLive(fx.provider, 20000, 200, false, Millis(100));
        CatalogRepository& repo = fx.openLoaded();
        repo.rememberResponse("get_live_categories", categoriesAnswer(200));
        QSignalSpy arrived(&repo, &CatalogRepository::liveListArrived);
        // All three loads start before the provider's behaviour is known. One answer has to serve
        // them, with 20000 channels in 200 categories leaving 100 for each load.
        auto a = startTask(repo.loadLiveCategoryChannels("2"));
        auto b = startTask(repo.loadLiveCategoryChannels("3"));
        auto c = startTask(repo.loadLiveCategoryChannels("4"));
        // The request must be out before the clock moves, since the scripted delay of 100 ms
        // counts from when the provider gets it. The longer limit below is real time for decoding
        // the large list.
        QTRY_COMPARE(fx.provider.requests("get_live_streams"), 1);
        clock->advance(Millis(100));
        QTRY_VERIFY_WITH_TIMEOUT(a->done && b->done && c->done, 20000);
        QCOMPARE(a->error, QString());
        for (const auto& [out, id] : {std::pair{a, "2"}, std::pair{b, "3"}, std::pair{c, "4"}}) {
            QCOMPARE((*out->value)->size(), 100);
            QCOMPARE(categoriesOf(*out->value), QStringList{id});
        }
        QCOMPARE(fx.provider.requests("get_live_streams"), 1);
        QCOMPARE(repo.listFor("get_live_streams")->size(), 20000);
        QCOMPARE(repo.liveCategoryLoads().categoryFilterHonoured(), std::optional<bool>(false));
        QVERIFY(arrived.count() >= 1);
        // The answer became the live list file.
        QTRY_VERIFY(repo.isListOnDisk("get_live_streams"));

        // Within 2 minutes further categories are cut from that list; after them, asked again.
        QCOMPARE(await(repo.fetchLiveCategoryShared("9"))->size(), 100);
        QCOMPARE(fx.provider.requests("get_live_streams"), 1);
        // Three minutes take the list past its 2 minutes, so the same call that was just answered
        // from memory makes a second request. What was learned about the filter still holds
        // afterwards.
        clock->advance(Millis(3 * 60000));
        auto later = startTask(repo.fetchLiveCategoryShared("9"));
        QTRY_COMPARE(fx.provider.requests("get_live_streams"), 2);
        clock->advance(Millis(100));
        QTRY_VERIFY_WITH_TIMEOUT(later->done, 20000);
        QCOMPARE(repo.liveCategoryLoads().categoryFilterHonoured(), std::optional<bool>(false));
    }

    void anEmptyFilteredAnswerKeepsKnownChannels() {
        ScopedFakeClock clock;
        CatalogFixture fx;
        fx.provider.answer("get_live_streams", 200, "[]");
        CatalogRepository& repo = fx.openLoaded();
        repo.rememberResponse("get_live_categories", categoriesAnswer(10));
        const RowList known = decodeCatalogBytes(liveChannels(30, 10, "7"), {}).list;
        repo.putCategoryChannels("7", known, appClock().now());
        // The call does ask the provider, as the request count at the end shows, but an empty
        // answer does not replace channels already known for the category.
        QCOMPARE(await(repo.fetchLiveCategoryShared("7")), known);
        QCOMPARE(repo.categoryChannelCache().find("7")->rows, known);
        // This tests that the optional has no value, not that it holds false: an empty answer
        // proves neither that the provider filters nor that it does not.
        QVERIFY(!repo.liveCategoryLoads().categoryFilterHonoured());
        // With nothing known the empty answer is the category's answer.
        QVERIFY(await(repo.loadLiveCategoryChannels("8"))->isEmpty());
        QCOMPARE(fx.provider.requests("get_live_streams"), 2);
    }

    void aFreshListOnDiskAnswersBeforeTheNetwork_data() {
        QTest::addColumn<int>("ageMinutes");
        QTest::addColumn<int>("requests");
        // A stale list read from disk in time is answered as it stands, and
        // one read too late leaves the race to the network: which of the two
        // happens depends on the disk, so the stale race is tested with a
        // category the list does not hold (aNetworkFailureAfterAnEmptyStaleDiskAnswerFails).
        QTest::newRow("fresh: the network waits 1.5 s") << 10 << 0;
    }
    void aFreshListOnDiskAnswersBeforeTheNetwork() {
        QFETCH(int, ageMinutes);
        QFETCH(int, requests);
        ScopedFakeClock clock;
        CatalogFixture fx;
        // A delay of a minute keeps the network from winning: the clock moves just 200 ms in this
        // test, so a result can come only from disk.
        serveLive(fx.provider, 400, 10, true, Millis(60000));
        // An age of 10 minutes becomes -600 seconds, which puts the fetch time in the past. Of the
        // 400 channels in 10 categories, 40 belong to category 6.
        seedDisk(fx, liveChannels(400, 10), 10, appClock().now().addSecs(-60LL * ageMinutes));
        CatalogRepository& repo = fx.open();
        auto out = startTask(repo.loadLiveCategoryChannels("6"));
        QTRY_VERIFY(out->done);
        QCOMPARE(out->error, QString());
        QCOMPARE((*out->value)->size(), 40);
        QCOMPARE(categoriesOf(*out->value), QStringList{"6"});
        // Well inside the fresh list's grace time, nothing was asked.
        clock->advance(Millis(200));
        QCOMPARE(fx.provider.requests("get_live_streams"), requests);
    }

    void aNetworkFailureAfterAnEmptyStaleDiskAnswerFails() {
        ScopedFakeClock clock;
        CatalogFixture fx;
        fx.provider.answer("get_live_streams", [](const QUrlQuery&) {
            return ScriptedReply{httpResponse(500, "down"), false, Millis(1000)};
        });
        // Category 42 is not in the stale list on disk.
        seedDisk(fx, liveChannels(400, 10), 50, appClock().now().addDays(-2));
        CatalogRepository& repo = fx.open();
        auto out = startTask(repo.loadLiveCategoryChannels("42"));
        // Waiting for the 400 rows proves that the disk has been read. The load is still open
        // after that, so an empty stale result does not end the race; the failing request does,
        // and its error reaches the caller.
        QTRY_COMPARE(repo.listFor("get_live_streams")->size(), 400);
        QTRY_COMPARE(fx.provider.requests("get_live_streams"), 1);
        QVERIFY(!out->done);
        clock->advance(Millis(1000));
        QTRY_VERIFY(out->done);
        QCOMPARE(out->error, QString("CatalogFailure(server 500)"));
    }

    void theWholeListWaitsAtMost20Seconds() {
        ScopedFakeClock clock;
        CatalogFixture fx;
        fx.provider.hang("get_live_streams");
        fx.provider.hang("get_vod_streams");
        CatalogRepository& repo = fx.openLoaded();
        auto all = startTask(repo.loadLiveCategoryChannels("__all__"));
        auto category = startTask(repo.loadLiveCategoryChannels("3"));
        // Both requests have to be waiting before the clock moves, so their time limits start from
        // the same moment. A whole-list load and a category load do not share a request here.
        QTRY_COMPARE(fx.provider.requests("get_live_streams"), 2);
        // A category request has attempts of 10 s; its failure ends its race.
        clock->advance(Millis(10000));
        QTRY_VERIFY(category->done);
        QCOMPARE(category->error, QString("CatalogFailure(timeout)"));
        // The clock reaches 19999 ms, one short of the limit. Flushing events gives a load that
        // ended too early the chance to show it, and the next millisecond completes the 20
        // seconds.
        clock->advance(Millis(9999));
        flushEvents();
        QVERIFY(!all->done);
        clock->advance(Millis(1));
        QTRY_VERIFY(all->done);
        QCOMPARE(all->error, QString("CatalogFailure(timeout)"));
    }

    void categoryItemsOfEveryType() {
        ScopedFakeClock clock;
        CatalogFixture fx;
        serveLive(fx.provider, 60, 3, true);
        fx.provider.answer("get_vod_streams", 200, generatedStreams(30, 3));
        CatalogRepository& repo = fx.openLoaded();
        setCurrentCatalogScope("p:locks");
        ParentalStore& parental = ParentalStore::instance();
        await(parental.setParentalPin("2468", std::nullopt));
        QVERIFY(await(parental.setCategoryLock("p:locks", "movie", "2", true)));
        // Eleven minutes take the clock past the unlock grace time, so the lock on movie category
        // 2 is in force for the loads below.
        clock->advance(Millis(11 * 60000));
        QVERIFY(!parental.isUnlockGraceActive());

        // Thirty movies in 3 categories make 10 per category. The lock takes category 2 out of the
        // recent and the whole list, leaving 20, while asking for category 2 by its id still gives
        // its 10 rows.
        const RowList recent = await(repo.loadCategoryItems("__recent__", "Movies"));
        QCOMPARE(recent->size(), 20);
        QVERIFY(!categoriesOf(recent).contains("2"));
        QCOMPARE(await(repo.loadCategoryItems("__all__", "vod"))->size(), 20);
        QCOMPARE(await(repo.loadCategoryItems("2", "movie"))->size(), 10);
        // An unknown type gives an empty list instead of a failure. "Movies", "vod" and "movie"
        // all mean movies, and one request served them all.
        QVERIFY(await(repo.loadCategoryItems("__all__", "radio"))->isEmpty());
        QCOMPARE(fx.provider.requests("get_vod_streams"), 1);

        // Live rows are the cached rows, with their address written in.
        const RowList live = await(repo.loadCategoryItems("1", "live"));
        QCOMPARE(live->size(), 20);
        const RowList cached = repo.cachedLiveCategoryChannels("1");
        // Comparing the pointers shows that the rows are shared and not copied, so an address
        // written for the caller is also seen in the cache.
        QCOMPARE(live->first().get(), cached->first().get());
        QCOMPARE(cached->first()->value(u"streamUrl").toText(), liveStreamUrl(repo.currentEndpoint(), "1000"));
        // The address is worked out again on each of these loads: once signed out, the cached row
        // gives an empty one and not the address written before.
        fx.line->signedIn = false;
        QCOMPARE(await(repo.loadCategoryItems("1", "live"))->first()->value(u"streamUrl").toText(), QString());
        fx.line->signedIn = true;
        // The current scope lives outside the fixture and init() does not reset it, so it is
        // cleared here for the tests that follow.
        setCurrentCatalogScope(QString());
    }
};

KVIO_TEST_MAIN(LiveCategoryLoadsTest)
#include "test_live_category_loads.moc"
