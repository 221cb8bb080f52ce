/*
 * Checks the curated Home rows from JSON entry to matched catalogue items, then the fetching and
 * storing around them. The first tests call the parser and matcher directly; the others go through
 * CuratedWorld, where load() asks a fake service, keeps the list and its tag under the line's
 * scope, and matches the list against the repository. Request counts show when an answer came from
 * memory or storage. Time moves only when a test advances the fake clock, so the waiting periods
 * can be checked exactly.
 */
#include "catalog/catalog_decoding.h"
#include "catalog/catalog_test_line.h"
#include "core/key_value_store.h"
#include "screens/home/curated_home.h"
#include "support/fake_clock.h"
#include "support/playlist_world.h"
#include "support/test_env.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using namespace kvio;
using namespace kvio::test;

namespace {

RowList rows(const QByteArray& json) {
    return decodeCatalogBytes(json, {}).list;
}

// Leaving order out omits the key, while passing Null writes display_order as null; the parser
// tests need both forms.
QJsonObject entry(const QString& type, const QJsonValue& id, const QJsonValue& order = QJsonValue::Undefined) {
    QJsonObject out{{"content_type", type}, {"content_id", id}};
    if (!order.isUndefined()) {
        out.insert("display_order", order);
    }
    return out;
}

QStringList idsOf(const HomeItems& items) {
    QStringList out;
    for (const HomeItem& item : items) {
        // Goes through a variant because a JSON number read directly as a string comes out empty,
        // and ids may be numbers or text.
        out << item.value("id").toVariant().toString();
    }
    return out;
}

// Contains the remote id given to the playlist in CuratedWorld, so the two must change together.
const QByteArray kHomePath = "/api/v1/playlists/srv-1/home";

// A signed-in line whose playlist the service knows as "srv-1", its
// repository with a few movies and series, and the fake service.
struct CuratedWorld {
    PlaylistWorld world;
    CatalogFixture catalog;
    // links keeps plain pointers to this clock and into world, so use them only while the
    // CuratedWorld lives.
    FakeClock clock;
    CuratedHomeLinks links;

    // Sets up a catalogue with movies 1 and 2 and series 8, of which the service lists movie 2 and
    // series 8. A plain load therefore gives movies {2} and series {8}, and movie 1 shows up only
    // if a test curates it.
    CuratedWorld() {
        catalog.openLoaded();
        catalog.repo->setBulkList(catalog_actions::kVodStreams,
                                  rows(R"([{"stream_id":1,"name":"One","stream_icon":"img/1.png","category_id":"4"},
                                  {"stream_id":2,"name":"Two","stream_icon":"img/2.png"}])"));
        catalog.repo->setBulkList(catalog_actions::kSeries,
                                  rows(R"([{"series_id":8,"name":"Eight","cover":"img/8.png","releaseDate":"2021"}])"));
        // Saved with the server and user of the catalogue's line, so that playlist and repository
        // describe the same line, and with the remote id used in the request path.
        await(world.store->upsertPlaylist(PlaylistWorld::line(catalog.line->server, catalog.line->user), "Line",
                                          PlaylistStore::UpsertOptions{.remoteId = QString("srv-1")}));
        links = CuratedHomeLinks{world.client.get(), world.store.get(), &clock};
        // One id is text and the other a number, so both forms pass through the whole chain. The
        // quotes are part of the tag.
        world.remote.homes.insert("srv-1", {QJsonArray{entry("movie", "2", 1), entry("series", 8, 0)}, "\"v1\""});
    }
    QString scope() const { return catalog.line->lineScopeKey(); }
    // Reads the key-value store directly, past the code under test; nullopt means that nothing is
    // kept for this line.
    std::optional<QString> stored(const QString& prefix) const {
        return await(KeyValueStore().readStoredString(prefix + scope()));
    }
    // Counts only GETs of the exact home path, so other traffic to the fake service doesn't
    // disturb it.
    int requests() const { return int(world.remote.callsTo("GET", kHomePath).size()); }
    // With force false a recent result may be reused without a request; true asks the service
    // regardless of it.
    CuratedMatch load(bool force = false) { return await(loadCuratedRows(catalog.repo.get(), links, force)); }
};

} // namespace

class CuratedHomeTest : public QObject {
    Q_OBJECT

private slots:
    // In rows that are dropped, the id and order columns are fillers; parsing() compares them only
    // for kept items.
    void parsing_data() {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QString>("id");
        QTest::addColumn<qint64>("order");
        QTest::newRow("number id as text") << QJsonValue(entry("movie", 42)) << true << "42" << qint64(0);
        QTest::newRow("order cut to an integer") << QJsonValue(entry("series", "s", 3.7)) << true << "s" << qint64(3);
        QTest::newRow("order null counts as 0") << QJsonValue(entry("movie", "1", QJsonValue::Null)) << true << "1"
                                                << qint64(0);
        // Null and text are treated differently: a null order becomes 0 and keeps the item, while
        // the text "3" is not converted and costs the whole item.
        QTest::newRow("order as text drops it") << QJsonValue(entry("movie", "1", "3")) << false << "" << qint64(0);
        QTest::newRow("other type drops it") << QJsonValue(entry("live", "1")) << false << "" << qint64(0);
        QTest::newRow("null id drops it") << QJsonValue(entry("movie", QJsonValue::Null)) << false << ""
                                          << qint64(0);
        QTest::newRow("not an object") << QJsonValue("movie") << false << "" << qint64(0);
    }
    void parsing() {
        QFETCH(QJsonValue, value);
        QFETCH(bool, kept);
        QFETCH(QString, id);
        QFETCH(qint64, order);
        const std::optional<CuratedHomeItem> item = parseCuratedItem(value);
        QCOMPARE(item.has_value(), kept);
        if (kept) {
            QCOMPARE(item->contentId, id);
            QCOMPARE(item->displayOrder, order);
            // entry() never writes this flag, so true here is the parser's default.
            QVERIFY(item->requiresCatalogCheck);
            // The stored form reads back the same.
            QCOMPARE(parseCuratedItem(curatedItemJson(*item)), item);
        }
    }

    // Empty strings count as absent: the title and the backdrop come back unset and are left out
    // of the stored form rather than written as "".
    void optionalFieldsAndTheirStoredForm() {
        const auto item = parseCuratedItem(QJsonObject{{"content_type", "movie"},
                                                       {"content_id", "1"},
                                                       {"title", ""},
                                                       {"artwork", QJsonObject{{"poster", "p.png"}, {"backdrop", ""}}},
                                                       {"requires_catalog_check", false}});
        QVERIFY(item);
        QVERIFY(!item->title && !item->backdrop);
        QCOMPARE(item->poster, std::optional<QString>("p.png"));
        QVERIFY(!item->requiresCatalogCheck);
        const QJsonObject stored = curatedItemJson(*item);
        QVERIFY(!stored.contains("title"));
        QCOMPARE(stored.value("artwork").toObject(), (QJsonObject{{"poster", "p.png"}}));
        // Artwork of the wrong type doesn't cost the item, unlike a wrong display_order.
        QVERIFY(parseCuratedItem(QJsonObject{{"content_type", "movie"}, {"content_id", "1"}, {"artwork", 5}}));
    }

    void matching() {
        QList<CuratedHomeItem> items;
        // Added from 20 down to 1 with the order equal to the id, so an ascending result can only
        // come from sorting by display_order.
        for (int i = 20; i >= 1; --i) {
            items.append(*parseCuratedItem(entry("movie", i, i)));
        }
        items.append(*parseCuratedItem(QJsonObject{{"content_type", "series"},
                                                   {"content_id", "8"},
                                                   {"title", "Curated name"},
                                                   {"display_order", 0}}));
        // No series 404 is in the catalogue below, so this entry has to vanish from the match.
        items.append(*parseCuratedItem(entry("series", "404")));
        QByteArray movieJson = "[";
        for (int i = 1; i <= 20; ++i) {
            const QByteArray n = QByteArray::number(i);
            movieJson += QByteArray(i > 1 ? "," : "") + "{\"stream_id\":" + n + ",\"name\":\"Old " + n +
                         "\",\"stream_icon\":\"img/" + n + ".png\"}";
        }
        // Repeats id 3 under another name, to show which of two catalogue rows with the same id is
        // used.
        movieJson += R"(,{"stream_id":3,"name":"Later three"}])";
        const CuratedMatch match =
            matchCuratedItems(items, rows(movieJson), rows(R"([{"series_id":8,"name":"Eight","cover":"img/c.png"}])"));
        // display_order ascending, 15 at most, unknown ids dropped.
        QCOMPARE(idsOf(match.movies), (QStringList{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13",
                                                   "14", "15"}));
        // Index 2 holds id 3, and the later duplicate has won over "Old 3".
        QCOMPARE(match.movies.at(2).value("name").toString(), "Later three");
        QCOMPARE(match.movies.at(0).value("image").toString(), "img/1.png");
        QCOMPARE(idsOf(match.series), QStringList{"8"});
        // The curated title replaces the catalogue's "Eight", while the cover, which the entry
        // doesn't give, still comes from the catalogue.
        QCOMPARE(match.series.first().value("title").toString(), "Curated name");
        QCOMPARE(match.series.first().value("cover").toString(), "img/c.png");
        // The match holds 15 movies and one series, so the limit of 15 applies to each kind
        // separately. Flattening cuts those 16 down to 5.
        QCOMPARE(flattenCuratedRows(match).size(), 5);
    }

    // The tag and the list are a pair: the tag may be sent only while the list it belongs to is
    // stored, since a 304 brings no list of its own.
    void fetchKeepsTheListAndItsTag() {
        CuratedWorld w;
        CuratedMatch match = w.load();
        QCOMPARE(idsOf(match.series), QStringList{"8"});
        QCOMPARE(idsOf(match.movies), QStringList{"2"});
        QCOMPARE(w.stored(curated_keys::kEtag), std::optional<QString>("\"v1\""));
        QVERIFY(w.stored(curated_keys::kList)->contains("\"content_id\":\"2\""));
        // Nothing was stored before the first load, so that request had no tag to send.
        QVERIFY(w.world.remote.callsTo("GET", kHomePath).first().headers.value("if-none-match") == std::nullopt);

        // The next fetch is conditional; 304 keeps the stored list.
        match = w.load(true);
        // The forced load reached the service although the first result was only moments old.
        QCOMPARE(w.requests(), 2);
        QCOMPARE(w.world.remote.callsTo("GET", kHomePath).last().headers.value("if-none-match"),
                 std::optional<QByteArray>("\"v1\""));
        QCOMPARE(idsOf(match.movies), QStringList{"2"});

        // A 200 without a tag removes the stored one.
        w.world.remote.homes["srv-1"] = {QJsonArray{entry("movie", "1")}, {}};
        match = w.load(true);
        QCOMPARE(idsOf(match.movies), QStringList{"1"});
        // Keeping the old tag beside the new list would make the next request claim a list that is
        // no longer stored. The load after this confirms that no tag is sent.
        QVERIFY(!w.stored(curated_keys::kEtag));
        w.load(true);
        QVERIFY(w.world.remote.callsTo("GET", kHomePath).last().headers.value("if-none-match") == std::nullopt);
    }

    void failedFetchesFallBackToTheStoredList_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("listKept");
        QTest::newRow("server error") << 503 << true;
        QTest::newRow("not found") << 404 << true;
        // The status that normally means "use what you have", in the one case where there is
        // nothing to use.
        QTest::newRow("304 without a stored list") << 304 << false;
    }
    void failedFetchesFallBackToTheStoredList() {
        QFETCH(int, status);
        QFETCH(bool, listKept);
        CuratedWorld w;
        w.load();
        // Removes only the list; the tag is still in the store at this point.
        if (!listKept) {
            await(KeyValueStore().removeStoredValue(curated_keys::kList + w.scope()));
        }
        // Overrides one answer only. Later requests get the list from world.remote again, which
        // lets the third one succeed.
        w.world.remote.queue("GET", kHomePath, status, status == 304 ? QByteArray() : "{\"error\":\"x\"}");
        const CuratedMatch match = w.load(true);
        // The stored list gives movie 2 in spite of the failure; without it the result is empty,
        // not an error.
        QCOMPARE(idsOf(match.movies), listKept ? QStringList{"2"} : QStringList{});
        // A failure is remembered for 30 s, a success for 5 min.
        w.load();
        // Request 1 was the first load and request 2 the failed one. The unforced load just above
        // falls within the 30 s and adds none.
        QCOMPARE(w.requests(), 2);
        // 31 s is past the failure period, so request 3 goes out and succeeds. From there 4 min is
        // still within 5 min, and the further 61 s make 301 s, which brings request 4. In the 304
        // row this also shows that request 3 got a full list, as another failure would have been
        // retried sooner.
        w.clock.advance(Millis(31000));
        w.load();
        QCOMPARE(w.requests(), 3);
        w.load();
        w.clock.advance(Millis(4 * 60000));
        w.load();
        QCOMPARE(w.requests(), 3);
        w.clock.advance(Millis(61000));
        w.load();
        QCOMPARE(w.requests(), 4);
    }

    void storedRowsNeverAsk() {
        CuratedWorld w;
        // With nothing stored the answer is nullopt, which differs from a match with empty rows.
        // It doesn't fetch either: the count further down is 1, from load() alone.
        QVERIFY(!await(loadStoredCuratedRows(w.catalog.repo.get(), w.links)));
        w.load();
        const auto stored = await(loadStoredCuratedRows(w.catalog.repo.get(), w.links));
        QVERIFY(stored);
        QCOMPARE(idsOf(stored->movies), QStringList{"2"});
        QCOMPARE(w.requests(), 1);
        // A new repository (a new main screen) reads the kept list, offline too.
        CatalogFixture again;
        // Sharing the line gives the same scope key, and that is how the new repository finds the
        // list kept by the first one.
        again.line = w.catalog.line;
        again.openLoaded();
        again.repo->setBulkList(catalog_actions::kVodStreams, rows(R"([{"stream_id":2,"name":"Two"}])"));
        const auto offline = await(loadStoredCuratedRows(again.repo.get(), w.links));
        QVERIFY(offline);
        QCOMPARE(idsOf(offline->movies), QStringList{"2"});
        // Still the single request made by load(), so neither stored read went to the service.
        QCOMPARE(w.requests(), 1);
    }

    // Put into the request path as they are, the first two ids would lead to a different target or
    // add a query. The empty text stands for a playlist without a remote id.
    void noRequestWithoutAUsableId_data() {
        QTest::addColumn<QString>("remoteId");
        QTest::newRow("path characters") << "../devices/me";
        QTest::newRow("query") << "srv?x=1";
        QTest::newRow("none") << "";
    }
    void noRequestWithoutAUsableId() {
        QFETCH(QString, remoteId);
        CuratedWorld w;
        const QList<Playlist> list = await(w.world.store->listPlaylists());
        Playlist changed = list.first();
        // Turned into nullopt so that the last row tests a missing id, not an empty one.
        changed.remoteId = remoteId.isEmpty() ? std::nullopt : std::optional(remoteId);
        await(w.world.store->replacePlaylistRecord(changed));
        const CuratedMatch match = w.load();
        QVERIFY(match.movies.isEmpty() && match.series.isEmpty());
        // Looks for "/home" in all targets instead of using requests(), because a request built
        // from a changed id would not match kHomePath.
        QVERIFY(w.world.service.calls().isEmpty() ||
                std::none_of(w.world.service.calls().begin(), w.world.service.calls().end(),
                             [](const ReceivedRequest& r) { return r.target.contains("/home"); }));
    }

    void noServiceNoRequest() {
        CuratedWorld w;
        // Only the service link is taken away; the playlist store and the clock stay, so the
        // missing service alone has to stop the load.
        w.links.api = nullptr;
        QCOMPARE(w.load(), CuratedMatch{});
        QVERIFY(!await(loadStoredCuratedRows(w.catalog.repo.get(), w.links)));
        QCOMPARE(w.requests(), 0);
    }

    void aNewListIsMatchedAgain() {
        CuratedWorld w;
        QCOMPARE(idsOf(w.load().movies), QStringList{"2"});
        w.world.remote.homes["srv-1"] = {QJsonArray{entry("movie", "5")}, "\"v2\""};
        // Movie 5 is curated but not yet in the catalogue, so the new list matches nothing.
        QVERIFY(w.load(true).movies.isEmpty());
        // The catalogue gains the movie: the same curated list matches it now.
        w.catalog.repo->setBulkList(catalog_actions::kVodStreams, rows(R"([{"stream_id":5,"name":"Five"}])"));
        // No force and no clock step, so the list fetched above is still fresh. The movie can
        // appear only if matching runs again for the changed catalogue; a match remembered by list
        // alone would stay empty.
        QCOMPARE(idsOf(w.load().movies), QStringList{"5"});
    }
};

// The test class is declared in this source file, so its moc output has to be included after it,
// as the next line does.
KVIO_TEST_MAIN(CuratedHomeTest)
#include "test_curated_home.moc"
