/*
 * Checks how the repository loads a stream's full guide table and its short guide from a scripted
 * provider. A test first scripts the provider's answer, then opens the repository through the
 * fixture and awaits a load, comparing the number of listings or the failure text. Request counts
 * show whether an answer came from memory or from the provider, and a fake clock moves stored
 * answers past their age limit without real waiting. Full tables and short guides are separate
 * provider actions with separate rules for keeping answers.
 */
#include "catalog/catalog_repository.h"
#include "catalog_test_line.h"
#include "support/fake_clock.h"
#include "support/test_env.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// Builds the map form of a guide answer, with ids from 0 to count - 1. A count of 0 still gives
// the "epg_listings" key with an empty array, so the answer keeps its shape.
QByteArray listingsOf(int count, const QString& stream) {
    QJsonArray listings;
    for (int i = 0; i < count; ++i) {
        listings.append(QJsonObject{{"id", QString::number(i)}, {"title", "VGl0bGU="}, {"stream", stream}});
    }
    return QJsonDocument(QJsonObject{{"epg_listings", listings}}).toJson(QJsonDocument::Compact);
}

// Each stream's table has as many listings as its id says.
void serveTables(ProviderScript& provider) {
    provider.answer("get_simple_data_table", [](const QUrlQuery& query) {
        // The reply is built from the query, so a test can tell by size which stream a table
        // belongs to: stream 4 gives 4 listings. An id that is no number converts to 0 and gives
        // an empty table.
        const QString stream = query.queryItemValue("stream_id");
        return ScriptedReply{httpResponse(200, listingsOf(stream.toInt(), stream))};
    });
}

} // namespace

class GuideTablesTest : public QObject {
    Q_OBJECT

private slots:
    // An empty failure text marks a row whose load must succeed. The two array rows differ in what
    // is left after dropping elements that are not maps: [1] becomes empty and counts as no
    // listings, while [{"a":1}] still holds a map and is a format failure.
    void answerShapes_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("listings");
        QTest::addColumn<QString>("failure");
        QTest::newRow("listings") << 200 << listingsOf(3, "1") << 3 << "";
        QTest::newRow("empty array") << 200 << QByteArray("[]") << 0 << "";
        QTest::newRow("object without listings") << 200 << QByteArray(R"({"user":"x"})") << 0 << "";
        QTest::newRow("listings not a list") << 200 << QByteArray(R"({"epg_listings":{"a":1}})") << 0 << "";
        QTest::newRow("non-empty array") << 200 << QByteArray(R"([{"a":1}])") << 0 << "CatalogFailure(format)";
        // Elements that are not maps are not kept: an empty list.
        QTest::newRow("array without maps") << 200 << QByteArray("[1]") << 0 << "";
        QTest::newRow("text") << 200 << QByteArray("\"none\"") << 0 << "CatalogFailure(format)";
        QTest::newRow("number") << 200 << QByteArray("5") << 0 << "CatalogFailure(format)";
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << 0 << "CatalogFailure(format)";
        QTest::newRow("server") << 404 << QByteArray("") << 0 << "CatalogFailure(server 404)";
    }
    void answerShapes() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, listings);
        QFETCH(QString, failure);
        CatalogFixture fx;
        fx.provider.answer("get_simple_data_table", status, body);
        CatalogRepository& repo = fx.openLoaded();
        // The failing rows must leave here, as awaiting the load again below would throw instead
        // of giving a size.
        if (!failure.isEmpty()) {
            QCOMPARE(failureOf(repo.loadGuideTable("1")), failure);
            return;
        }
        QCOMPARE(await(repo.loadGuideTable("1")).size(), listings);
    }

    void callersShareOneRequestAndTablesLast30Minutes() {
        ScopedFakeClock clock;
        CatalogFixture fx;
        serveTables(fx.provider);
        CatalogRepository& repo = fx.openLoaded();
        auto first = startTask(repo.loadGuideTable("4"));
        // The second caller comes 1 ms later, so sharing does not depend on both asking at the
        // same instant.
        clock->advance(Millis(1));
        auto second = startTask(repo.loadGuideTable("4"));
        QTRY_VERIFY(first->done && second->done);
        QCOMPARE(fx.provider.requests("get_simple_data_table"), 1);
        QCOMPARE(*first->value, *second->value);
        QCOMPARE(first->value->size(), 4);

        // The clock now stands at 29 minutes and 1 ms after the first load, still inside the
        // limit. The next step of one minute brings it to 30 minutes and 1 ms, just past it.
        clock->advance(Millis(29 * 60000));
        QCOMPARE(await(repo.loadGuideTable("4")).size(), 4);
        QCOMPARE(fx.provider.requests("get_simple_data_table"), 1);

        // At 30 minutes it is asked again; a failure answers the old table.
        clock->advance(Millis(60000));
        fx.provider.answer("get_simple_data_table", 500, "");
        QCOMPARE(await(repo.loadGuideTable("4")).size(), 4);
        QCOMPARE(fx.provider.requests("get_simple_data_table"), 2);
        // Stream 5 has no earlier table to fall back on, so the same server error reaches the
        // caller here.
        QCOMPARE(failureOf(repo.loadGuideTable("5")), QString("CatalogFailure(server 500)"));
    }

    // The clock stands still throughout, so no table can expire and a repeated request can come
    // only from a table having been pushed out.
    void theTwentyFifthTableReplacesTheFirstWritten() {
        ScopedFakeClock clock;
        CatalogFixture fx;
        serveTables(fx.provider);
        CatalogRepository& repo = fx.openLoaded();
        for (int stream = 1; stream <= 24; ++stream) {
            await(repo.loadGuideTable(QString::number(stream)));
        }
        // Reading the first again does not make it newer.
        await(repo.loadGuideTable("1"));
        QCOMPARE(fx.provider.requests("get_simple_data_table"), 24);
        // Table 25 pushes out table 1, although 1 was read last. Table 2 is therefore still
        // answered without a request (25 in all), and asking for 1 makes the 26th. The order of
        // these reads matters: loading 1 first would write it anew and push out 2.
        await(repo.loadGuideTable("25"));
        await(repo.loadGuideTable("2"));
        QCOMPARE(fx.provider.requests("get_simple_data_table"), 25);
        await(repo.loadGuideTable("1"));
        QCOMPARE(fx.provider.requests("get_simple_data_table"), 26);
    }

    // Both repositories are open at once and are asked for the same stream id. Sizes of 3 and 1
    // show that a table held for one is not handed to the other.
    void tablesOfDifferentLinesNeverMix() {
        CatalogFixture one;
        CatalogFixture other;
        serveTables(one.provider);
        other.provider.answer("get_simple_data_table", 200, listingsOf(1, "other"));
        CatalogRepository& a = one.openLoaded();
        CatalogRepository& b = other.openLoaded();
        QCOMPARE(await(a.loadGuideTable("3")).size(), 3);
        QCOMPARE(await(b.loadGuideTable("3")).size(), 1);
    }

    void shortGuides_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("listings");
        QTest::newRow("listings") << 200 << listingsOf(2, "9") << 2;
        QTest::newRow("empty listings") << 200 << QByteArray(R"({"epg_listings":[]})") << 0;
        QTest::newRow("no listings key") << 200 << QByteArray(R"({"other":[1]})") << 0;
        QTest::newRow("listings not a list") << 200 << QByteArray(R"({"epg_listings":"x"})") << 0;
        // The count -1 cannot be a real size and marks the row whose load must throw.
        QTest::newRow("failure") << 503 << QByteArray("") << -1;
        QTest::newRow("array") << 200 << QByteArray("[1,2]") << 0;
    }
    void shortGuides() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, listings);
        CatalogFixture fx;
        fx.provider.answer("get_short_epg", status, body);
        CatalogRepository& repo = fx.openLoaded();
        if (listings < 0) {
            // A request that failed is passed on: it is no answer without listings.
            QVERIFY_THROWS_EXCEPTION(CatalogFailure, await(repo.loadShortEpg("9")));
            return;
        }
        QCOMPARE(await(repo.loadShortEpg("9")).size(), listings);
    }

    void shortGuidesUseTheInfoCacheUnlessTold() {
        ScopedFakeClock clock;
        CatalogFixture fx;
        fx.provider.answer("get_short_epg", 200, listingsOf(2, "9"));
        CatalogRepository& repo = fx.openLoaded();
        QCOMPARE(await(repo.loadShortEpg("9")).size(), 2);
        QCOMPARE(await(repo.loadShortEpg("9")).size(), 2);
        QCOMPARE(fx.provider.requests("get_short_epg"), 1);
        // Passing false skips the remembered answer, so the request count rises to 2 although
        // nothing has expired.
        QCOMPARE(await(repo.loadShortEpg("9", false)).size(), 2);
        QCOMPARE(fx.provider.requests("get_short_epg"), 2);
        // A failed request falls back to the earlier answer.
        clock->advance(Millis(3600 * 1000LL));
        fx.provider.answer("get_short_epg", 500, "");
        // The bypass applies to reading before the request; once the request fails, the answer
        // from an hour ago is still used.
        QCOMPARE(await(repo.loadShortEpg("9", false)).size(), 2);
        QCOMPARE(fx.provider.requests("get_short_epg"), 3);
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so the generated moc source has to be
// included after it for the meta-object to be built.
KVIO_TEST_MAIN(GuideTablesTest)
#include "test_guide_tables.moc"
