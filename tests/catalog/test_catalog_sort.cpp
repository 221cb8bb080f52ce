/*
 * Checks the order of catalog lists: the title key, the rules for ties and missing values, the
 * cache of sorted views, and the sort that runs on a worker. Small lists are sorted at once, while
 * large ones first give a null view and call back when the worker is done. The order found in the
 * background must equal the one found on the event loop. Rows may also remember computed values,
 * which has to wait while a worker is reading them. The worker tests share one thread pool, so a
 * test that changes it must put it back.
 */
#include "catalog/catalog_items.h"
#include "catalog/catalog_sort.h"
#include "support/flush_workers.h"
#include "support/test_env.h"

#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThreadPool>

using namespace kvio;
using namespace kvio::test;

namespace {
// Each row has a title and nothing else, so the title alone can decide the order.
RowList titled(const QStringList& titles) {
    RowVector rows;
    for (const QString& t : titles) {
        rows.push_back(makeRow({{"title", CatalogValue(t)}}));
    }
    return std::make_shared<const RowVector>(rows);
}
QStringList titlesOf(const RowList& list) {
    QStringList out;
    for (const RowPtr& row : *list) {
        out << (row ? row->value(u"title").toText() : QStringLiteral("<none>"));
    }
    return out;
}
// Items as the Movies tab makes them from rows of many shapes: scripts, tags,
// years in brackets or after a dash, missing and "null" titles, numbers as
// texts, rows that were not maps; more than a background sort's threshold.
RowList mixedItems() {
    // The entries without %1, "null" and the empty one, give the same title each time, so the list
    // holds plenty of ties.
    static const char* const titles[] = {"FR: Le Ch\u00e2teau %1 (2001)", "EN: The Film %1", "RU: \u041d\u043e\u0447\u044c %1",
                                         "Élan %1 - 2019", "CN: \u5367\u864e %1 [4K]", "null", "", "  Straße %1  ",
                                         "VOSTFR: Été %1", "|EN| Spider-Man %1", "Œuvre %1", "10 %1 things"};
    RowVector items;
    for (int i = 0; i < kBackgroundSortThreshold + 700; ++i) {
        // Rows that are null and rows with only a numeric stream_id come at intervals of 97 and
        // 53. Both are primes, so they fall on all the title shapes in turn.
        if (i % 97 == 0) {
            items.push_back(nullptr);
            continue;
        }
        const QString title = QString::fromUtf8(titles[i % std::size(titles)]).replace(QLatin1String("%1"), QString::number(i % 613));
        // Every fifth rating is null, and added takes only 1000 different values, so sorting by
        // either meets missing values and ties.
        const RowPtr raw = i % 53 == 0 ? makeRow({{"stream_id", i}})
                                       : makeRow({{"stream_id", QString::number(i)},
                                                  {"name", title},
                                                  {"rating", i % 5 ? CatalogValue(QString::number(i % 10)) : CatalogValue()},
                                                  {"added", QString::number(1600000000 + (i * 7) % 1000)}});
        items.push_back(normaliseMovieItem(raw.get()));
    }
    return std::make_shared<const RowVector>(items);
}

} // namespace

class CatalogSortTest : public QObject {
    Q_OBJECT

private slots:
    void titleKeys_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("key");
        // Digit runs are padded to 12 places, so that comparing texts puts 2 before 10.
        QTest::newRow("numbers padded") << "Episode 10"
                                        << "episode 000000000010";
        QTest::newRow("accents folded") << "Élan"
                                        << "elan";
        QTest::newRow("ligature") << "Œuvre"
                                  << "oeuvre";
        QTest::newRow("sharp s") << "Straße"
                                 << "strasse";
        // A run of spaces and punctuation becomes one space between words and nothing at either
        // end.
        QTest::newRow("punctuation splits once") << "  Spider-Man: No Way!!"
                                                 << "spider man no way";
        QTest::newRow("punctuation first") << "...And then"
                                           << "and then";
        QTest::newRow("combining mark dropped") << QString::fromUtf8("Cafe\u0301 Noir") << "cafe noir";
        QTest::newRow("other script kept") << "Ночь"
                                           << "ночь";
        // With 13 digits the run is already longer than the padding, so it is left as it is.
        QTest::newRow("long digit run unchanged") << "1234567890123x"
                                                  << "1234567890123x";
        // Such a title has an empty key; the order test below expects it last.
        QTest::newRow("only punctuation") << "?!"
                                          << "";
    }
    void titleKeys() {
        QFETCH(QString, title);
        QFETCH(QString, key);
        QCOMPARE(titleSortKey(title), key);
    }

    void titleOrderRules() {
        // The three spellings of Elan have the same key. The accented one comes after the plain
        // ones in a-z and before them in z-a, while ELAN and elan keep their list order both ways.
        // The title with an empty key stays last in both directions.
        auto list = titled({"Episode 2", "?!", "Episode 10", "ELAN", "Élan", "elan", "Episode 1"});
        QCOMPARE(titlesOf(sortList(list, CatalogSort::az)),
                 QStringList({"ELAN", "elan", "Élan", "Episode 1", "Episode 2", "Episode 10", "?!"}));
        QCOMPARE(titlesOf(sortList(list, CatalogSort::za)),
                 QStringList({"Episode 10", "Episode 2", "Episode 1", "Élan", "ELAN", "elan", "?!"}));
        // Provider order is the list as it came, so the very same list object is returned.
        QCOMPARE(sortList(list, CatalogSort::provider), list);
    }

    void numericOrderPutsMissingLast() {
        // Highest first gives c, then a and e, whose equal 5.5 keeps them in list order. The rest
        // follow in list order too: b has no rating, one row is null, and f has its rating as the
        // text "8", which does not count as a number here.
        RowVector rows{makeRow({{"title", "a"}, {"rating", 5.5}}), makeRow({{"title", "b"}}),
                       makeRow({{"title", "c"}, {"rating", 9.0}}), nullptr,
                       makeRow({{"title", "e"}, {"rating", 5.5}}), makeRow({{"title", "f"}, {"rating", "8"}})};
        auto list = std::make_shared<const RowVector>(rows);
        QCOMPARE(titlesOf(sortList(list, CatalogSort::rating)), QStringList({"c", "a", "e", "b", "<none>", "f"}));
    }

    void viewsAreCachedPerListAndMode() {
        SortedViewCache cache;
        auto list = titled({"b", "a"});
        RowList first = sortedView(cache, list, CatalogSort::az);
        QCOMPARE(titlesOf(first), QStringList({"a", "b"}));
        // Lists are compared by pointer, so this passes only if the cached view itself is
        // returned.
        QCOMPARE(sortedView(cache, list, CatalogSort::az), first);
        QCOMPARE(first->at(0), list->at(1)); // the same row objects
        // The same cache and mode with another list must not give the earlier view.
        auto other = titled({"d", "c"});
        QVERIFY(sortedView(cache, other, CatalogSort::az) != first);
    }

    void largeListsSortInTheBackgroundOnce() {
        QStringList titles;
        // The titles go in from 6000 down to 1, the reverse of the result. The count has to stay
        // above the size at which sortedView moves to the background, or the null checks fail.
        for (int i = 6000; i > 0; --i) {
            titles << QStringLiteral("Title %1").arg(i);
        }
        auto list = titled(titles);
        SortedViewCache cache;
        int ready = 0;
        QVERIFY(!sortedView(cache, list, CatalogSort::az, [&] { ++ready; }));
        // A second request during the sort also gets null, and one callback is expected for the
        // two of them.
        QVERIFY(!sortedView(cache, list, CatalogSort::az, [&] { ++ready; }));
        QVERIFY(cache.isPending(CatalogSort::az));
        QTRY_COMPARE(ready, 1);
        // Once the callback has come, the same request is answered at once from the cache.
        RowList sorted = sortedView(cache, list, CatalogSort::az);
        QVERIFY(sorted);
        QCOMPARE(sorted->first()->value(u"title").text(), QStringLiteral("Title 1"));
        QCOMPARE(sorted->last()->value(u"title").text(), QStringLiteral("Title 6000"));
    }

    void backgroundOrderIsTheLoopsOrder_data() {
        QTest::addColumn<CatalogSort>("mode");
        QTest::newRow("a-z") << CatalogSort::az;
        QTest::newRow("z-a") << CatalogSort::za;
        QTest::newRow("rating") << CatalogSort::rating;
        QTest::newRow("recent") << CatalogSort::recent;
        QTest::newRow("year") << CatalogSort::year;
    }
    void backgroundOrderIsTheLoopsOrder() {
        // The worker reads the rows itself: its order is the one the loop's sort gives.
        QFETCH(CatalogSort, mode);
        // The list is built twice with equal content. The order is a list of indexes and so can be
        // compared across both, and neither sort can use anything the other left in its rows.
        const RowList items = mixedItems();
        const QList<int> background = await(sortOrderInBackground(items, mode));
        QCOMPARE(background, sortOrder(*mixedItems(), mode));
        QCOMPARE(background.size(), items->size());
    }

    void memosWaitWhileAWorkerReadsTheRows() {
        // The pool's only thread is held, so the sort's worker waits with the rows in hand.
        QThreadPool* pool = &workerPool();
        const int threads = pool->maxThreadCount();
        pool->setMaxThreadCount(1);
        // The held thread uses this by reference. It is declared before the guard and so destroyed
        // after it, when that thread has been released.
        QSemaphore hold;
        pool->start([&hold] { hold.acquire(); });
        // Let go on any exit: a failed check must not leave the pool blocked.
        auto letGo = qScopeGuard([&] {
            hold.release();
            flushWorkers();
            pool->setMaxThreadCount(threads);
        });
        const RowList items = mixedItems();
        // The coroutine writes both through references once the worker has finished; done is what
        // the test waits on.
        QList<int> order;
        bool done = false;
        // Named: the coroutine reads its captures from the closure while it runs.
        const auto sort = [&]() -> QCoro::Task<> {
            order = co_await sortOrderInBackground(items, CatalogSort::az);
            done = true;
        };
        QCoro::Task<> sorting = sort();
        // Index 12 is neither a null nor a bare row, and 12 % 12 picks the first title: "FR: Le
        // Château 12 (2001)", displayed without its tag and year.
        const RowPtr shown = items->at(12);
        // The title is worked out and returned, but not stored under display, because a write now
        // could collide with the worker's reads.
        QCOMPARE(displayTitle(shown.get()), QStringLiteral("Le Ch\u00e2teau 12"));
        QVERIFY(!shown->contains(u"display"));
        // Another list can still be sorted on the loop while the worker waits.
        QCOMPARE(titlesOf(sortList(titled({"b", "a"}), CatalogSort::az)), QStringList({"a", "b"}));
        // The checks below need the worker to run, so the release is done by hand now instead of
        // by the guard at exit.
        letGo.dismiss();
        hold.release();
        // This wait runs the event loop, which the coroutine needs in order to resume.
        QTRY_VERIFY(done);
        QVERIFY(flushWorkers());
        pool->setMaxThreadCount(threads);
        QCOMPARE(order.size(), items->size());
        // With the rows free again, the same call gives the same title and now stores it in the
        // row.
        QCOMPARE(displayTitle(shown.get()), QStringLiteral("Le Ch\u00e2teau 12"));
        QVERIFY(shown->contains(u"display"));
    }

    void replacedListNeverGetsTheOldResult() {
        QStringList titles;
        for (int i = 0; i < 6000; ++i) {
            titles << QString::number(6000 - i);
        }
        auto big = titled(titles);
        SortedViewCache cache;
        int ready = 0;
        // Starts a sort that is still under way when the cache is asked about another list.
        QVERIFY(!sortedView(cache, big, CatalogSort::az, [&] { ++ready; }));
        auto small = titled({"z", "y"});
        QCOMPARE(titlesOf(sortedView(cache, small, CatalogSort::az)), QStringList({"y", "z"}));
        // The old list's sort has ended and its result came back to the loop.
        QVERIFY(flushWorkers());
        // The late result is dropped: its callback does not run, and the cache still belongs to
        // the small list.
        QCOMPARE(ready, 0);
        QCOMPARE(cache.list(), small);
    }

    void sortModesResetWithTheScope() {
        // The scope is shared state, so the year chosen for movie:7 is gone under line-b. A key
        // with no choice reads as provider order.
        setCurrentCatalogScope(QStringLiteral("line-a"));
        setSortModeFor(QStringLiteral("movie:7"), CatalogSort::year);
        QCOMPARE(sortModeFor(QStringLiteral("movie:7")), CatalogSort::year);
        QCOMPARE(sortModeFor(QStringLiteral("movie:8")), CatalogSort::provider);
        setCurrentCatalogScope(QStringLiteral("line-b"));
        QCOMPARE(sortModeFor(QStringLiteral("movie:7")), CatalogSort::provider);
        QCOMPARE(printable(CatalogSort::recent), QStringLiteral("CatalogSort.recent"));
    }
};

KVIO_TEST_MAIN(CatalogSortTest)
#include "test_catalog_sort.moc"
