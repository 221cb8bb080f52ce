#include "catalog/catalog_items.h"
#include "catalog/catalog_sort.h"
#include "support/flush_workers.h"
#include "support/test_env.h"

#include <QSignalSpy>

using namespace kvio;
using namespace kvio::test;

namespace {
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
} // namespace

class CatalogSortTest : public QObject {
    Q_OBJECT

private slots:
    void titleKeys_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("key");
        QTest::newRow("numbers padded") << "Episode 10"
                                        << "episode 000000000010";
        QTest::newRow("accents folded") << "Élan"
                                        << "elan";
        QTest::newRow("ligature") << "Œuvre"
                                  << "oeuvre";
        QTest::newRow("sharp s") << "Straße"
                                 << "strasse";
        QTest::newRow("punctuation splits once") << "  Spider-Man: No Way!!"
                                                 << "spider man no way";
        QTest::newRow("punctuation first") << "...And then"
                                           << "and then";
        QTest::newRow("combining mark dropped") << QString::fromUtf8("Cafe\u0301 Noir") << "cafe noir";
        QTest::newRow("other script kept") << "Ночь"
                                           << "ночь";
        QTest::newRow("long digit run unchanged") << "1234567890123x"
                                                  << "1234567890123x";
        QTest::newRow("only punctuation") << "?!"
                                          << "";
    }
    void titleKeys() {
        QFETCH(QString, title);
        QFETCH(QString, key);
        QCOMPARE(titleSortKey(title), key);
    }

    void titleOrderRules() {
        auto list = titled({"Episode 2", "?!", "Episode 10", "ELAN", "Élan", "elan", "Episode 1"});
        QCOMPARE(titlesOf(sortList(list, CatalogSort::az)),
                 QStringList({"ELAN", "elan", "Élan", "Episode 1", "Episode 2", "Episode 10", "?!"}));
        QCOMPARE(titlesOf(sortList(list, CatalogSort::za)),
                 QStringList({"Episode 10", "Episode 2", "Episode 1", "Élan", "ELAN", "elan", "?!"}));
        QCOMPARE(sortList(list, CatalogSort::provider), list);
    }

    void numericOrderPutsMissingLast() {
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
        QCOMPARE(sortedView(cache, list, CatalogSort::az), first);
        QCOMPARE(first->at(0), list->at(1)); // the same row objects
        auto other = titled({"d", "c"});
        QVERIFY(sortedView(cache, other, CatalogSort::az) != first);
    }

    void largeListsSortInTheBackgroundOnce() {
        QStringList titles;
        for (int i = 6000; i > 0; --i) {
            titles << QStringLiteral("Title %1").arg(i);
        }
        auto list = titled(titles);
        SortedViewCache cache;
        int ready = 0;
        QVERIFY(!sortedView(cache, list, CatalogSort::az, [&] { ++ready; }));
        QVERIFY(!sortedView(cache, list, CatalogSort::az, [&] { ++ready; }));
        QVERIFY(cache.isPending(CatalogSort::az));
        QTRY_COMPARE(ready, 1);
        RowList sorted = sortedView(cache, list, CatalogSort::az);
        QVERIFY(sorted);
        QCOMPARE(sorted->first()->value(u"title").text(), QStringLiteral("Title 1"));
        QCOMPARE(sorted->last()->value(u"title").text(), QStringLiteral("Title 6000"));
    }

    void replacedListNeverGetsTheOldResult() {
        QStringList titles;
        for (int i = 0; i < 6000; ++i) {
            titles << QString::number(6000 - i);
        }
        auto big = titled(titles);
        SortedViewCache cache;
        int ready = 0;
        QVERIFY(!sortedView(cache, big, CatalogSort::az, [&] { ++ready; }));
        auto small = titled({"z", "y"});
        QCOMPARE(titlesOf(sortedView(cache, small, CatalogSort::az)), QStringList({"y", "z"}));
        // The old list's sort has ended and its result came back to the loop.
        QVERIFY(flushWorkers());
        QCOMPARE(ready, 0);
        QCOMPARE(cache.list(), small);
    }

    void sortModesResetWithTheScope() {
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
