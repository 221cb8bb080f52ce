/*
 * Checks the logic behind the Home rows without building a window: picking the latest items of a
 * catalogue list, turning rows into items, keying them, merging a reloaded shelf into the present
 * one, and deciding which rows are shown and can take the focus. Test lists are written as JSON
 * text and go through the catalogue decoder, so odd entries are met in the form a load would give
 * them. Two pieces of shared state outlive a test: the memo of latest items, emptied before each
 * one, and the parental store, which the tests that use it reset themselves.
 */
#include "catalog/catalog_decoding.h"
#include "catalog/catalog_scope.h"
#include "core/parental_store.h"
#include "screens/home/home_rows.h"
#include "home_test_support.h"
#include "support/test_env.h"

#include <QJsonArray>
#include <QtTest>

// The merge table keeps shelves in QVariant columns, which needs HomeShelf to be a known metatype.
Q_DECLARE_METATYPE(kvio::HomeShelf)

using namespace kvio;
using namespace kvio::test;

namespace {

RowList rows(const QByteArray& json) {
    return decodeCatalogBytes(json, {}).list;
}

QStringList idsOf(const HomeItems& items) {
    QStringList out;
    for (const HomeItem& item : items) {
        // QJsonValue::toString gives an empty text for a number. Going through QVariant makes the
        // id 7 and the id "7" both come out as "7", so one expected list serves both forms.
        out << item.value("id").toVariant().toString();
    }
    return out;
}

// n movies with ids 1..n and the given "added" texts (cycled).
QByteArray movies(int n, const QStringList& added) {
    QByteArray out = "[";
    for (int i = 0; i < n; ++i) {
        // The texts go in unescaped, so a quote in one would break the JSON, and the list must not
        // be empty because its size is the divisor. With two stamps, movies 1 and 3 share the
        // first and movie 2 gets the second.
        out += (i ? "," : "") + QByteArray(R"({"stream_id":)") + QByteArray::number(i + 1) + R"(,"name":"M)" +
               QByteArray::number(i + 1) + R"(","added":")" + added.at(i % added.size()).toUtf8() + "\"}";
    }
    return out + "]";
}

HomeShelf ready(const QStringList& ids) {
    HomeItems items;
    for (const QString& id : ids) {
        items.append(HomeItem{{"type", "movie"}, {"id", id}});
    }
    return HomeShelf::readyRow(items);
}

// Both ends are included: range(1, 20) gives twenty ids. A start above the end gives an empty
// list.
QStringList range(int from, int to) {
    QStringList out;
    for (int i = from; i <= to; ++i) {
        out << QString::number(i);
    }
    return out;
}

} // namespace

class HomeRowsTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before every test function and every data row, so no case can be answered from a list
    // that an earlier one left in the memo.
    void init() { resetLatestRowMemo(); }

    void picking_data() {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("no usable added: first 20 in order")
            << movies(30, {"x", "0", "", "-5"}) << "movie" << range(1, 20);
        QTest::newRow("equal stamps keep catalogue order")
            << movies(25, {"1700000000"}) << "movie" << range(1, 20);
        // The stamps 9, 7 and 5 order ids 3, 4 and 1, whether written as text or number, and id 2
        // follows without one. The bare 5 is no row, and the 99 and 98 would lead if rows without
        // a usable id were kept.
        QTest::newRow("newest first, undated after the dated")
            << QByteArray(R"([{"stream_id":1,"added":"5"},{"stream_id":2},{"stream_id":3,"added":9},
                {"stream_id":4,"added":"7"},5,{"stream_id":"","added":"99"},{"name":"no id","added":"98"}])")
            << "movie" << QStringList{"3", "4", "1", "2"};
        // The stamps compared are 3, 50 and 8. The 100 of the first series is ignored because its
        // last_modified parses, while "x" makes the second fall back to its 50.
        QTest::newRow("series by last_modified, added when it does not parse")
            << QByteArray(R"([{"series_id":1,"last_modified":"3","added":"100"},{"series_id":2,"last_modified":"x","added":"50"},
                {"series_id":3,"last_modified":"8"}])")
            << "series" << QStringList{"2", "3", "1"};
    }
    void picking() {
        QFETCH(QByteArray, list);
        QFETCH(QString, kind);
        QFETCH(QStringList, ids);
        QCOMPARE(idsOf(pickLatestItems(rows(list), kind)), ids);
    }

    void newestTwentyOfALongListWithoutASort() {
        // Stamps rise with the index, so the last 20 win, newest first.
        QStringList stamps;
        for (int i = 0; i < 500; ++i) {
            stamps << QString::number(1000 + i);
        }
        const HomeItems items = pickLatestItems(rows(movies(500, stamps)), "movie");
        // The stamps run from 1000 to 1499 on ids 1 to 500, so the twenty highest, 1480 to 1499,
        // belong to ids 481 to 500.
        QCOMPARE(items.size(), 20);
        QCOMPARE(idsOf(items).first(), "500");
        QCOMPARE(idsOf(items).last(), "481");
    }

    void homeItemsCarryTheRowsFields() {
        const RowList list = rows(R"([{"stream_id":7,"name":"Film","stream_icon":"img/p.png","added":"5",
            "rating":"7.5","category_id":"3","category_ids":[3,4],"container_extension":"mkv","year":"2001"},
            {"series_id":9,"name":"Show","cover":"img/c.png","backdrop_path":["img/b.png"],
            "release_date":"2020-01-01","category_ids":"3","last_modified":"1"}])");
        const HomeItem movie = homeMovieItem(*list->at(0));
        QCOMPARE(movie.value("type").toString(), "movie");
        QCOMPARE(movie.value("id").toInt(), 7);
        QCOMPARE(movie.value("title").toString(), "Film");
        QCOMPARE(movie.value("icon").toString(), "img/p.png");
        QCOMPARE(movie.value("container").toString(), "mkv");
        QCOMPARE(movie.value("category_ids").toArray().size(), 2);
        const HomeItem series = homeSeriesItem(*list->at(1));
        QCOMPARE(series.value("serie_id").toInt(), 9);
        QCOMPARE(series.value("backdrop").toString(), "img/b.png");
        QCOMPARE(series.value("year").toString(), "2020-01-01");
        // The series row has its category_ids as the text "3" and not as an array, so the item
        // goes without the field.
        QVERIFY(!series.contains("category_ids"));
        // A row that names no container falls back to mp4.
        QCOMPARE(homeMovieItem(*rows(R"([{"stream_id":1}])")->at(0)).value("container").toString(), "mp4");
    }

    // A long list is read in a worker: the same rows as one pass on the caller,
    // and once read, remembered as latestItemsOf remembers them.
    void workerPicksWhatOnePassPicks_data() {
        // The rows sit on both sides of the limit between reading on the caller and reading in a
        // worker, so an off-by-one at the switch would show.
        QTest::addColumn<int>("count");
        QTest::newRow("read on the caller") << kLatestRowsOnCaller;
        QTest::newRow("one row past it") << kLatestRowsOnCaller + 1;
        QTest::newRow("a long list") << 20 * kLatestRowsOnCaller + 123;
    }
    void workerPicksWhatOnePassPicks() {
        QFETCH(int, count);
        // Stamps scattered so the newest lie anywhere, some equal, some missing
        // or not an integer ("12.5", " 7 ", "x", negative).
        QStringList stamps;
        // Indexes 499 apart get equal stamps: 1 and 500 both leave the remainder 434, giving
        // 1600000434. Ties therefore occur far from each other, where joining partial results
        // could upset the catalogue order.
        for (int i = 0; i < 997; ++i) {
            stamps << QString::number(1600000000 + (i * 7919) % 499);
        }
        stamps[0] = QString();
        stamps[101] = QStringLiteral("x");
        // This and the next text hold numbers above 1600000498, the highest generated stamp. Where
        // the list reaches them, a worker that parsed them differently from the single pass would
        // change the front of the result.
        stamps[202] = QStringLiteral("1700000000.5");
        stamps[303] = QStringLiteral(" 1700000001 ");
        stamps[404] = QStringLiteral("-3");
        const RowList list = rows(movies(count, stamps));
        const HomeItems expected = pickLatestItems(list, "movie");
        resetLatestRowMemo();
        const HomeItems items = await(latestItemsInWorker(list, "movie"));
        QCOMPARE(idsOf(items), idsOf(expected));
        QCOMPARE(items, expected);
        // Remembered: a row changed in place since is not read again.
        list->at(0)->set(u"added", CatalogValue(QStringLiteral("1900000000")));
        // The new stamp would put the first row in front if the list were read again, so an
        // unchanged answer proves that the memo was used.
        QCOMPARE(latestItemsOf(list, "movie"), expected);
        // A remembered list needs no worker: the returned future is ready at once.
        QVERIFY(latestItemsInWorker(list, "movie").isReady());
    }

    void memoHoldsForOneSignatureOnly() {
        const RowList list = rows(movies(5, {"10"}));
        const HomeItems first = latestItemsOf(list, "movie");
        // The memo answers for the same list even when a row changed in place.
        list->at(0)->set(u"stream_id", CatalogValue(99));
        QCOMPARE(latestItemsOf(list, "movie"), first);
        // A new load epoch makes it pick again.
        raiseListGeneration();
        // All five rows share the stamp 10, so catalogue order holds and the renamed first row
        // leads.
        QCOMPARE(idsOf(latestItemsOf(list, "movie")).first(), "99");
    }

    void itemKeys_data() {
        QTest::addColumn<QJsonObject>("item");
        QTest::addColumn<QString>("key");
        // For a movie, stream_id wins over id. The text "0" does not count as an id, and an item
        // without a type is keyed as a movie.
        QTest::newRow("movie stream id") << QJsonObject{{"type", "movie"}, {"stream_id", 12}, {"id", 3}} << "movie:12";
        QTest::newRow("no type, id after unusable stream id")
            << QJsonObject{{"stream_id", "0"}, {"id", "abc"}} << "movie:abc";
        QTest::newRow("series id first") << QJsonObject{{"type", "series"}, {"serie_id", "5"}, {"stream_id", "1"}}
                                         << "series:5";
        // The text "null" and the empty text are both unusable, which leaves the type and its
        // colon.
        QTest::newRow("nothing usable") << QJsonObject{{"type", "live"}, {"id", "null"}, {"stream_id", ""}}
                                        << "live:";
    }
    void itemKeys() {
        QFETCH(QJsonObject, item);
        QFETCH(QString, key);
        QCOMPARE(homeItemKey(item), key);
    }

    void merge_data() {
        QTest::addColumn<HomeShelf>("fresh");
        QTest::addColumn<HomeShelf>("current");
        QTest::addColumn<bool>("keepOnError");
        QTest::addColumn<bool>("present");
        QTest::addColumn<HomeShelf>("result");
        const HomeShelf earlier = ready({"1", "2"});
        // The merged shelf takes its items from the current one and its reason from the failed
        // load, and it is marked stale.
        QTest::newRow("failed reload keeps the items, stale")
            << HomeShelf::errorRow("offline") << earlier << false << true
            << HomeShelf{ShelfState::ready, earlier.items, QString("offline"), true};
        // An absent result means that the current shelf stands. The last column is then a filler,
        // which merge() does not compare.
        QTest::newRow("featured keeps its items silently") << HomeShelf::errorRow("timeout") << earlier << true
                                                           << false << HomeShelf{};
        QTest::newRow("error without items is an error row")
            << HomeShelf::errorRow("server") << HomeShelf{} << false << true << HomeShelf::errorRow("server");
        QTest::newRow("same row is no change") << ready({"1", "2"}) << earlier << false << false << HomeShelf{};
        QTest::newRow("success clears staleness")
            << ready({"1", "2"}) << HomeShelf{ShelfState::ready, earlier.items, QString("offline"), true} << false
            << true << ready({"1", "2"});
    }
    void merge() {
        QFETCH(HomeShelf, fresh);
        QFETCH(HomeShelf, current);
        QFETCH(bool, keepOnError);
        QFETCH(bool, present);
        QFETCH(HomeShelf, result);
        const std::optional<HomeShelf> merged = mergeShelf(fresh, current, keepOnError);
        QCOMPARE(merged.has_value(), present);
        if (present) {
            QVERIFY(*merged == result);
        }
    }

    void shownAndFocusableRows() {
        ParentalStore& parental = ParentalStore::instance();
        parental.resetForTests();
        HomeRows rows;
        rows.scope = "p:1";
        // Shelves start out unloaded: their rows are shown but offer nothing to focus.
        QCOMPARE(shownHomeRows(rows, parental, "p:1"), (QStringList{"hero", "cw", "movies", "series"}));
        QVERIFY(focusableHomeRows(rows, parental, "p:1").isEmpty());
        rows.featured = HomeShelf::errorRow("offline");
        rows.continueWatching = shelfFromItems({});
        rows.movies = HomeShelf::errorRow("offline");
        rows.series = ready({"1"});
        // A failed featured shelf and an empty continue-watching shelf vanish, while a failed
        // movies row stays and remains focusable.
        QCOMPARE(shownHomeRows(rows, parental, "p:1"), (QStringList{"movies", "series"}));
        QCOMPARE(focusableHomeRows(rows, parental, "p:1"), (QStringList{"movies", "series"}));
    }

    void parentalViewLeavesLockedCategoriesOut() {
        ParentalStore& parental = ParentalStore::instance();
        parental.resetForTests();
        lockCategory("p:1", "movie", "7");
        HomeRows rows;
        rows.scope = "p:1";
        rows.continueWatching = HomeShelf{ShelfState::ready,
                                          {HomeItem{{"type", "movie"}, {"id", "1"}, {"category_id", "7"}},
                                           HomeItem{{"type", "series"}, {"id", "2"}, {"category_id", "7"}}},
                                          QString("offline"),
                                          true};
        const HomeShelf view = homeRowView(rows, "cw", parental, "p:1");
        // Both entries are in category 7, but the lock is on the movie category of that number, so
        // the series with the same number stays.
        QCOMPARE(idsOf(view.items), QStringList{"2"});
        QVERIFY(view.stale);
        QCOMPARE(view.reason, std::optional<QString>("offline"));
        // Without a scope nothing is filtered.
        QCOMPARE(homeRowView(rows, "cw", parental, "").items.size(), 2);
        // Every entry locked: the row goes.
        rows.featured = HomeShelf::readyRow({HomeItem{{"type", "movie"}, {"id", "1"}, {"category_id", 7}}});
        // The item holds the number 7 and the lock the text "7"; they still match.
        QVERIFY(visibleFeaturedItems(rows, parental, "p:1").isEmpty());
        QVERIFY(!shownHomeRows(rows, parental, "p:1").contains("hero"));
        // The unlock grace shows everything again.
        QCOMPARE(await(parental.verifyParentalPin("2468")), PinCheck::ok);
        QCOMPARE(visibleFeaturedItems(rows, parental, "p:1").size(), 1);
        // The store is a single instance, so the lock and the unlock grace are cleared for
        // whatever test comes next.
        parental.resetForTests();
    }
};

// The class with Q_OBJECT lives in a .cpp file, so its moc output has to be included below the
// class.
KVIO_TEST_MAIN(HomeRowsTest)
#include "test_home_rows.moc"
