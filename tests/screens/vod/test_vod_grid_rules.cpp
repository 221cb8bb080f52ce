// The rules under the Movies and Series grids: which picture a tile shows,
// where the selection goes when the list changes, and the category counts.

#include "vod_world.h"

#include "catalog/catalog_decoding.h"

using namespace kvio;
using namespace kvio::test;

Q_DECLARE_METATYPE(QList<int>)

namespace {

RowList listOfIds(const QList<int>& ids) {
    auto rows = std::make_shared<RowVector>();
    for (int id : ids) {
        rows->append(id < 0 ? makeRow({{"title", "no id"}}) : makeRow({{"id", QString::number(id)}}));
    }
    return rows;
}

} // namespace

class VodGridRulesTest : public QObject {
    Q_OBJECT

private slots:
    void init() { resetVodWorld(); }

    void posterUrl_data() {
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<bool>("series");
        QTest::addColumn<QString>("poster");
        QTest::newRow("null and empty are skipped")
            << QByteArray("{\"stream_icon\":\"null\",\"icon\":\"\",\"poster\":\"http://p/1.jpg\"}") << false
            << "http://p/1.jpg";
        QTest::newRow("no picture") << QByteArray("{\"name\":\"x\"}") << false << "";
        QTest::newRow("movie_image in the movies") << QByteArray("{\"movie_image\":\"http://p/m.jpg\"}") << false
                                                   << "http://p/m.jpg";
        QTest::newRow("not in the series") << QByteArray("{\"movie_image\":\"http://p/m.jpg\"}") << true << "";
        QTest::newRow("series cover after icon")
            << QByteArray("{\"cover\":\"http://p/c.jpg\",\"icon\":\"http://p/i.jpg\"}") << true << "http://p/i.jpg";
        QTest::newRow("fanart last") << QByteArray("{\"backdrop\":\"\",\"fanart\":\"http://p/f.jpg\"}") << true
                                     << "http://p/f.jpg";
    }
    void posterUrl() {
        QFETCH(QByteArray, row);
        QFETCH(bool, series);
        QFETCH(QString, poster);
        const RowList rows = readJsonArrayTolerant("[" + row + "]", {});
        QCOMPARE(posterUrlOf(*rows->first(), series), poster);
        QCOMPARE(posterUrlOf(rows->first()->toJson().toVariantMap(), series), poster);
    }

    void keepSelection_data() {
        QTest::addColumn<QList<int>>("before");
        QTest::addColumn<int>("index");
        QTest::addColumn<QList<int>>("after");
        QTest::addColumn<int>("kept");
        QTest::newRow("moved from 7 to 2") << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8} << 7 << QList<int>{0, 1, 7, 2, 3}
                                           << 2;
        QTest::newRow("removed: the place, clamped")
            << QList<int>{0, 1, 2, 3, 4, 5, 6, 7} << 7 << QList<int>{0, 1, 2} << 2;
        QTest::newRow("removed, room left") << QList<int>{0, 1, 2, 3} << 1 << QList<int>{0, 2, 3} << 1;
        QTest::newRow("empty list") << QList<int>{1, 2} << 1 << QList<int>{} << 0;
        QTest::newRow("no id: the place") << QList<int>{-1, -1, -1} << 2 << QList<int>{-1, -1, -1, 9} << 2;
        QTest::newRow("index past the old list") << QList<int>{1} << 5 << QList<int>{1, 2, 3} << 2;
    }
    void keepSelection() {
        QFETCH(QList<int>, before);
        QFETCH(int, index);
        QFETCH(QList<int>, after);
        QFETCH(int, kept);
        QCOMPARE(keepSelectionById(listOfIds(before), index, listOfIds(after)), kept);
    }

    void categoryCounts() {
        VodWorld world;
        world.answerBulk("[" + movieRows(100, 250, "1") + "]");
        VodSection& section = world.open();
        // Before the list is in memory no row shows a count.
        const UiRow recent = section.categories().at(2);
        QCOMPARE(recent.value("id").toString(), QStringLiteral("__recent__"));
        QVERIFY(world.loaded());
        QCOMPARE(section.categoryEntryCount(section.categories().at(0)), std::nullopt); // favourites
        QCOMPARE(section.categoryEntryCount(section.categories().at(1)), std::optional<qint64>(250));
        QCOMPARE(section.categoryEntryCount(recent), std::optional<qint64>(200));
        QCOMPARE(section.categoryEntryCount(section.categories().at(3)), std::optional<qint64>(250));
        // A category without titles counts 0.
        QCOMPARE(section.categoryEntryCount(section.categories().at(5)), std::optional<qint64>(0));
        // With a PIN the virtual lists leave locked categories out: no count.
        setCurrentCatalogScope(QStringLiteral("l:counts"));
        await(ParentalStore::instance().setParentalPin(QStringLiteral("1234"), std::nullopt));
        ParentalStore::instance().forgetUnlock();
        QCOMPARE(section.categoryEntryCount(recent), std::nullopt);
        QCOMPARE(section.categoryEntryCount(section.categories().at(1)), std::nullopt);
        QCOMPARE(section.categoryEntryCount(section.categories().at(3)), std::optional<qint64>(250));
    }

    void aRecentListOfFewerThan200CountsThemAll() {
        VodWorld world;
        world.answerBulk("[" + movieRows(100, 150, "1") + "]");
        VodSection& section = world.open();
        QVERIFY(world.loaded());
        QCOMPARE(section.categoryEntryCount(section.categories().at(2)), std::optional<qint64>(150));
    }

    void anEmptyCatalogueShowsNoCounts() {
        VodWorld world;
        world.answerBulk("[]");
        VodSection& section = world.open();
        QVERIFY(world.loaded());
        for (const UiRow& row : section.categories()) {
            QCOMPARE(section.categoryEntryCount(row), std::nullopt);
        }
    }
};

KVIO_WIDGET_TEST_MAIN(VodGridRulesTest)
#include "test_vod_grid_rules.moc"
