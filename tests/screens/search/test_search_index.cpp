/*
 * Checks how catalog names are folded into searchable text, how a query picks and orders rows, and
 * when that work leaves the calling thread. The small cases build an index directly and compare
 * the positions a query returns. The large ones block the whole worker pool, start the task and
 * look at whether it is already finished, then release the pool and compare the awaited result
 * with the one computed on the caller. Both routes must give the same names and rows, so the size
 * of a section may change only where the work runs.
 */
#include "catalog/catalog_items.h"
#include "screens/search/search_index.h"
#include "support/blank_catalog_line.h"
#include "support/flush_workers.h"
#include "support/test_env.h"

#include <QSemaphore>
#include <QThreadPool>
#include <QtTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// Rows keep the order of the names, so a position in the index is also a position in the list of
// names.
RowList namesOf(const QStringList& names) {
    auto list = std::make_shared<RowVector>();
    for (const QString& name : names) {
        list->append(makeRow({{"name", name}}));
    }
    return list;
}

// Turns positions back into names in the order given, so a comparison checks the ranking as well
// as the matches.
QStringList namesAt(const QStringList& names, const QList<int>& positions) {
    QStringList out;
    for (int p : positions) {
        out << names.at(p);
    }
    return out;
}

} // namespace

class SearchIndexTest : public QObject {
    Q_OBJECT

private slots:
    // Folding lowers case, drops accents, spells ligatures out and turns a run of other characters
    // into one space, with none left at either end. Letters of other scripts stay, and so do their
    // accents, as the Greek row shows.
    void foldsText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("folded");
        QTest::newRow("accents and a dash") << "Café-Crème" << "cafe creme";
        QTest::newRow("apostrophe, capitals, marks") << "L'ÉTÉ!!" << "l ete";
        QTest::newRow("blank") << "  " << "";
        QTest::newRow("ligatures") << "Ærø" << "aero";
        QTest::newRow("sharp s") << "Straße" << "strasse";
        QTest::newRow("ij ligature") << "Ĳssel" << "ijssel";
        QTest::newRow("greek stays, slash splits") << "Ελληνικά 24/7" << "ελληνικά 24 7";
        QTest::newRow("combining accent stays in the word") << QString("Cafe\u0301 noir") << "cafe noir";
        QTest::newRow("live tag") << "[FR] TF1 HD" << "fr tf1 hd";
        // This character takes two UTF-16 units in a QString, yet it must leave a single space.
        QTest::newRow("emoji is a separator") << QString("Big\U0001F600Show") << "big show";
        QTest::newRow("only punctuation") << "--" << "";
    }
    void foldsText() {
        QFETCH(QString, text);
        QFETCH(QString, folded);
        QCOMPARE(foldSearchText(text), folded);
    }

    // The text "null" counts as no name, just like a blank or a null value, and the next name
    // field is tried. The text found is trimmed: "  Sport 1 " gives "Sport 1". A row without any
    // name, or no row at all, gives an empty string.
    void displayNameSkipsNullAndBlank() {
        const RowPtr nullName = makeRow({{"name", "null"}, {"title", "Movie"}});
        const RowPtr blank = makeRow({{"name", "   "}, {"stream_name", "  Sport 1 "}});
        const RowPtr none = makeRow({{"name", CatalogValue()}, {"stream_id", 4}});
        QCOMPARE(itemDisplayName(nullName.get()), QString("Movie"));
        QCOMPARE(itemDisplayName(blank.get()), QString("Sport 1"));
        QCOMPARE(itemDisplayName(none.get()), QString());
        QCOMPARE(itemDisplayName(nullptr), QString());
        // A null row keeps its place as an empty name; dropping it would shift the positions of
        // the rows behind it.
        auto list = std::make_shared<RowVector>(RowVector{nullName, nullptr});
        QCOMPARE(buildSearchIndex(list, false).names, QStringList({"movie", ""}));
    }

    // The second argument of buildSearchIndex decides whether cleanTitle runs before the folding.
    void liveNamesAreNotCleaned() {
        const QString name = "[FR] TF1 HD";
        const RowList items = namesOf({name});
        QCOMPARE(buildSearchIndex(items, false).names, QStringList{"fr tf1 hd"});
        QCOMPARE(buildSearchIndex(items, true).names, QStringList{foldSearchText(cleanTitle(name))});
        // Guards the test itself: if cleaning left this name alone, the two comparisons above
        // could not tell the modes apart.
        QVERIFY(cleanTitle(name) != name);
    }

    void queries_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("words in any order, leading first")
            << QStringList{"Wars of the Stars", "Star Wars"} << "star wars" << QStringList{"Star Wars", "Wars of the Stars"};
        // "the thing" and "the end" start with the query and come first; "other" and "bathe" only
        // contain it. Inside each group the order of the list is kept, and "Zed" drops out.
        QTest::newRow("inside words after leading")
            << QStringList{"Other", "The Thing", "Bathe", "Zed", "the end"} << "the"
            << QStringList{"The Thing", "the end", "Other", "Bathe"};
        QTest::newRow("substring") << QStringList{"Batman", "Superman", "Mandy"} << "man"
                                   << QStringList{"Mandy", "Batman", "Superman"};
        QTest::newRow("query is folded too") << QStringList{"Café Society", "Cafe", "Coffee"} << "CAFÉ"
                                             << QStringList{"Café Society", "Cafe"};
        QTest::newRow("every word must match") << QStringList{"Star Trek", "Star Wars"} << "star  wars!"
                                               << QStringList{"Star Wars"};
        // A query that folds to nothing matches no row, rather than every row.
        QTest::newRow("only punctuation has no words") << QStringList{"A - B", "--"} << "--" << QStringList{};
        QTest::newRow("empty query") << QStringList{"A"} << "" << QStringList{};
    }
    void queries() {
        QFETCH(QStringList, names);
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        const SearchIndex index = buildSearchIndex(namesOf(names), false);
        QCOMPARE(namesAt(names, searchIndexQuery(index, query)), expected);
    }

    // 5,000 items are indexed before the call returns; one more goes to a worker.
    void bigSectionsFoldOnAWorker_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("onCaller");
        QTest::newRow("5000") << 5000 << true;
        QTest::newRow("5001") << 5001 << false;
        // The names are read over several turns of the loop: pieces end to end.
        QTest::newRow("two pieces and one name") << 2 * kSearchNameSlice + 1 << false;
    }
    void bigSectionsFoldOnAWorker() {
        QFETCH(int, count);
        QFETCH(bool, onCaller);
        QStringList names;
        for (int i = 0; i < count; ++i) {
            names << QStringLiteral("Éte %1 | Film").arg(i);
        }
        const RowList items = namesOf(names);
        // Every pool thread waits until the check: a worker that ran at once
        // on a loaded machine would otherwise look like work on the caller.
        QSemaphore held;
        const int threads = workerPool().maxThreadCount();
        for (int i = 0; i < threads; ++i) {
            workerPool().start([&held] { held.acquire(); });
        }
        auto task = prepareSearchIndex(items, true);
        // Read before the release, since a worker could finish at any time after it. The release
        // in turn comes before QCOMPARE, which returns on failure and would destroy the semaphore
        // while pool threads still wait on it.
        const bool ready = task.isReady();
        held.release(threads);
        QCOMPARE(ready, onCaller);
        const SearchIndex index = await(std::move(task));
        QCOMPARE(index.names, buildSearchIndex(items, true).names);
        QCOMPARE(index.names.size(), count);
        QVERIFY(flushWorkers());
    }

    // Up to 5,000 names are queried before the call returns, more on a worker;
    // the rows come back as the index orders them on the caller.
    void bigSectionsAreQueriedOnAWorker_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("onCaller");
        QTest::newRow("5000, one word") << 5000 << "noir" << true;
        QTest::newRow("5001, one word") << 5001 << "noir" << false;
        QTest::newRow("12000, two words, leading first") << 12000 << "cafe 7" << false;
        QTest::newRow("12000, nothing") << 12000 << "zzz" << false;
    }
    void bigSectionsAreQueriedOnAWorker() {
        QFETCH(int, count);
        QFETCH(QString, query);
        QFETCH(bool, onCaller);
        QStringList names;
        for (int i = 0; i < count; ++i) {
            // Every third name starts with "Café". For "cafe 7" the name "Café 75" therefore ranks
            // ahead of "Film 7 Noir Café", although the film stands earlier in the list.
            names << (i % 3 ? QStringLiteral("Film %1 Noir Café").arg(i) : QStringLiteral("Café %1").arg(i));
        }
        const RowList items = namesOf(names);
        const SearchIndex index = buildSearchIndex(items, true);
        // Computed on the caller while the pool is still free; it is the reference for the rows
        // the task delivers.
        const RowVector expected = searchIndexResults(index, items, query);
        QSemaphore held;
        const int threads = workerPool().maxThreadCount();
        for (int i = 0; i < threads; ++i) {
            workerPool().start([&held] { held.acquire(); });
        }
        auto task = querySearchIndex(index, items, query);
        const bool ready = task.isReady();
        held.release(threads);
        QCOMPARE(ready, onCaller);
        const RowVector results = await(std::move(task));
        QCOMPARE(results.size(), expected.size());
        QVERIFY(results == expected);
        // The same rows the positions name, in their order.
        QCOMPARE(namesAt(names, searchIndexQuery(index, query)).mid(0, 3), [&] {
            QStringList first;
            // mid() accepts a list shorter than three, so the query without matches compares two
            // empty lists.
            for (const RowPtr& row : results.mid(0, 3)) {
                first << row->value(u"name").toText();
            }
            return first;
        }());
        QVERIFY(flushWorkers());
    }
};

KVIO_TEST_MAIN(SearchIndexTest)
#include "test_search_index.moc"
