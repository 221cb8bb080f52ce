// The rules under the Movies and Series grids: which picture a tile shows,
// where the selection goes when the list changes, the category counts, and
// which posters a held key loads.

#include "vod_world.h"

#include "catalog/catalog_decoding.h"
#include "startup/image_cache_store.h"
#include "support/scripted_http_server.h"
#include "ui_kit/lazy_focus_view.h"
#include "ui_kit/poster_image.h"

#include <QBuffer>
#include <QImage>
#include <QSet>

using namespace kvio;
using namespace kvio::test;

// The selection table has QList<int> columns, and QTest keeps its cells in the meta-type system,
// so the type is declared to it here.
Q_DECLARE_METATYPE(QList<int>)

namespace {

RowList listOfIds(const QList<int>& ids) {
    auto rows = std::make_shared<RowVector>();
    for (int id : ids) {
        // A negative id stands for a row that has no "id" key at all, just a title. That lets a
        // table ask what happens when there is nothing to match rows by. Real ids are stored as
        // text.
        rows->append(id < 0 ? makeRow({{"title", "no id"}}) : makeRow({{"id", QString::number(id)}}));
    }
    return rows;
}

// n movies of category "1" from id 100 on, each with its poster at base + "/p/<id>.png".
QByteArray moviesWithPosters(int n, const QString& base) {
    QByteArray out = "[";
    for (int i = 0; i < n; ++i) {
        const QByteArray id = QByteArray::number(100 + i);
        // "stream_id" is a bare number while "category_id" and "added" are quoted. "added" grows
        // with i, so title 100 is the oldest and the last one the newest.
        out += (i ? "," : "") + QByteArray("{\"stream_id\":") + id + ",\"name\":\"Title " + id +
               "\",\"category_id\":\"1\",\"stream_icon\":\"" + base.toUtf8() + "/p/" + id +
               ".png\",\"added\":\"" + QByteArray::number(1700000000 + i) + "\",\"container_extension\":\"mkv\"}";
    }
    return out + "]";
}

// Builds a whole HTTP answer as raw bytes. The picture is encoded first, because Content-Length
// has to be the size of the finished PNG.
QByteArray pngAnswer() {
    QImage image(30, 45, QImage::Format_RGB32);
    image.fill(QColor(0x40, 0x60, 0x90));
    QByteArray body;
    QBuffer buffer(&body);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\n\r\n" + body;
}

// The item id a poster request asked for ("/p/<id>.png").
int requestedId(const ReceivedRequest& request) {
    // Cuts three characters in front ("/p/") and four behind (".png"). "/p/100.png" has 10
    // characters, so mid(3, 3) leaves "100". A target without a number there gives 0, which is no
    // title's id, so the checks on the id fail on it.
    return request.target.mid(3, request.target.size() - 7).toInt();
}

} // namespace

class VodGridRulesTest : public QObject {
    Q_OBJECT

private slots:
    // QTest runs this before each test function and again for each data row, so a PIN set by one
    // test does not reach the next.
    void init() { resetVodWorld(); }

    void posterUrl_data() {
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<bool>("series");
        QTest::addColumn<QString>("poster");
        // The text "null" counts as no picture, just like an empty string, so the search goes on
        // to the next key.
        QTest::newRow("null and empty are skipped")
            << QByteArray("{\"stream_icon\":\"null\",\"icon\":\"\",\"poster\":\"http://p/1.jpg\"}") << false
            << "http://p/1.jpg";
        QTest::newRow("no picture") << QByteArray("{\"name\":\"x\"}") << false << "";
        QTest::newRow("movie_image in the movies") << QByteArray("{\"movie_image\":\"http://p/m.jpg\"}") << false
                                                   << "http://p/m.jpg";
        // The same row as above with the flag turned: "movie_image" is read for movies and ignored
        // for series.
        QTest::newRow("not in the series") << QByteArray("{\"movie_image\":\"http://p/m.jpg\"}") << true << "";
        // The cover stands first in the JSON and the icon still wins, so the order comes from the
        // rule and not from the row.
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
        // The decoded row and the plain map made from it must give the same picture, or a title
        // would change its poster depending on the form it is passed in.
        QCOMPARE(posterUrlOf(rows->first()->toJson().toVariantMap(), series), poster);
    }

    void keepSelection_data() {
        QTest::addColumn<QList<int>>("before");
        QTest::addColumn<int>("index");
        QTest::addColumn<QList<int>>("after");
        QTest::addColumn<int>("kept");
        // Id 7 sat at place 7 and is found again at place 2, so the selection follows the title
        // and not the place.
        QTest::newRow("moved from 7 to 2") << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8} << 7 << QList<int>{0, 1, 7, 2, 3}
                                           << 2;
        // Id 7 is gone and place 7 no longer exists, so the last of the three rows, place 2, is
        // taken.
        QTest::newRow("removed: the place, clamped")
            << QList<int>{0, 1, 2, 3, 4, 5, 6, 7} << 7 << QList<int>{0, 1, 2} << 2;
        // Id 1 is gone but place 1 still exists, so the selection stays there and now stands on id
        // 2.
        QTest::newRow("removed, room left") << QList<int>{0, 1, 2, 3} << 1 << QList<int>{0, 2, 3} << 1;
        // An empty list gives 0 and not -1, so the result alone does not prove that there is a row
        // at that place.
        QTest::newRow("empty list") << QList<int>{1, 2} << 1 << QList<int>{} << 0;
        // Rows without an id must not match each other. If two missing ids counted as equal, the
        // first row would win and the answer would be 0 instead of 2.
        QTest::newRow("no id: the place") << QList<int>{-1, -1, -1} << 2 << QList<int>{-1, -1, -1, 9} << 2;
        // The old list has no row 5, so there is no id to look for. The place itself is clamped to
        // the last row, 2.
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
        // 250 titles are more than the 200 the recent row may count, so its limit shows up apart
        // from the full count.
        world.answerBulk("[" + movieRows(100, 250, "1") + "]");
        VodSection& section = world.open();
        // Before the list is in memory no row shows a count.
        const UiRow recent = section.categories().at(2);
        // The checks address rows by place: favourites, all titles and recent come first, the
        // catalogue's own categories from 3 on. This line guards that order.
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
        // A remembered unlock would let the locked categories count again, so it is dropped before
        // the checks.
        ParentalStore::instance().forgetUnlock();
        QCOMPARE(section.categoryEntryCount(recent), std::nullopt);
        QCOMPARE(section.categoryEntryCount(section.categories().at(1)), std::nullopt);
        // A catalogue category keeps its number under the PIN, since it does not gather titles
        // from other categories.
        QCOMPARE(section.categoryEntryCount(section.categories().at(3)), std::optional<qint64>(250));
    }

    void aRecentListOfFewerThan200CountsThemAll() {
        VodWorld world;
        world.answerBulk("[" + movieRows(100, 150, "1") + "]");
        VodSection& section = world.open();
        QVERIFY(world.loaded());
        QCOMPARE(section.categoryEntryCount(section.categories().at(2)), std::optional<qint64>(150));
    }

    // Down held through a grid whose posters come late: the tiles bound under
    // the held key ask for nothing, the requests of the tiles that scrolled
    // away are dropped (their connections closed, nothing decoded), and once
    // the key is let go the tiles in view ask for theirs.
    void aHeldKeyLoadsOnlyThePostersLeftInView() {
        ScopedFakeClock time;
        // The cache starts empty, so the later checks on its size see just what this test decoded.
        resetImageCacheForTests();
        ImageCachePosterSource posters;
        setPosterImageSource(&posters);
        const QByteArray png = pngAnswer();
        ScriptedHttpServer server([&](const ReceivedRequest&) {
            // The long delay keeps the downloads open while the key moves on, so there is
            // something to drop.
            return ScriptedReply{.bytes = png, .delay = std::chrono::milliseconds(5000)};
        });
        QVERIFY(server.listen());
        VodWorld world;
        // The selection goes thirteen rows down from tile 0. 600 titles are enough for that with
        // up to 46 columns (13 * 46 = 598).
        world.answerBulk(moviesWithPosters(600, server.url(QString())));
        VodSection& section = world.open();
        QVERIFY(world.loaded());
        section.grid().selectGridIndex(0);
        world.settle();
        const int columns = section.grid().columns;
        // Turns the places of the bound tiles into title ids, place 0 being id 100. This holds as
        // long as the grid shows the titles in the order of the catalogue.
        const auto boundIds = [&] {
            QSet<int> ids;
            for (FocusTile* tile : world.body->grid()->view()->boundTiles()) {
                ids.insert(100 + static_cast<PosterGridTile*>(tile)->index);
            }
            return ids;
        };
        // At most ten downloads run at once; the rest of the first screen waits for a slot.
        QVERIFY(QTest::qWaitFor(
            [&] {
                world.settle(1);
                return server.requests().size() == 10;
            },
            10000));
        // The key's first press is a move of its own: the tiles it binds ask at once.
        press(Qt::Key_Down);
        world.settle();
        // Taken after the first press, so that the row this press bound, which may ask at once,
        // belongs to the allowed set.
        const QSet<int> firstScreen = boundIds();
        for (int i = 0; i < 12; ++i) {
            repeatPress(Qt::Key_Down);
            world.settle(1);
        }
        world.settle();
        // One press and twelve repeats make thirteen rows, each a step of one full row from place
        // 0.
        QCOMPARE(section.grid().selectedIndex(), 13 * columns);
        // No tile of the first screen may still be bound. Otherwise the next check could not tell
        // an allowed request from one made under the held key.
        QVERIFY(boundIds().intersect(firstScreen).isEmpty());
        for (const ReceivedRequest& request : server.requests()) {
            QVERIFY2(firstScreen.contains(requestedId(request)), request.target.constData());
        }
        QVERIFY(QTest::qWaitFor(
            [&] {
                world.settle(1);
                return server.openConnectionCount() == 0;
            },
            10000));
        // The late answers come to closed connections: nothing decodes.
        time->advance(Millis(5000));
        world.settle();
        QCOMPARE(defaultImageCacheManager()->memoryBytes(), 0);

        release(Qt::Key_Down);
        // Counted before the clock moves on, so the requests after this index are the ones the
        // released key sets off.
        const qsizetype before = server.requests().size();
        time->advance(Millis(200));
        const QSet<int> inView = boundIds();
        QVERIFY(QTest::qWaitFor(
            [&] {
                world.settle(1);
                // Ten new requests also show that the dropped downloads gave their slots back;
                // with the slots still taken, none of these could start.
                return server.requests().size() >= before + 10;
            },
            10000));
        for (qsizetype i = before; i < server.requests().size(); ++i) {
            QVERIFY2(inView.contains(requestedId(server.requests().at(i))), server.requests().at(i).target.constData());
        }
        // The same delay runs out again, but these connections are still open, so now pictures are
        // decoded and the cache grows from 0.
        time->advance(Millis(5000));
        QVERIFY(QTest::qWaitFor(
            [&] {
                world.settle(1);
                return defaultImageCacheManager()->memoryBytes() > 0;
            },
            10000));
        // The source is a local object, so the global pointer to it is cleared before it goes out
        // of scope.
        setPosterImageSource(nullptr);
        resetImageCacheForTests();
    }

    void anEmptyCatalogueShowsNoCounts() {
        VodWorld world;
        world.answerBulk("[]");
        VodSection& section = world.open();
        QVERIFY(world.loaded());
        for (const UiRow& row : section.categories()) {
            // Without titles even the catalogue's own categories have no count, unlike the empty
            // category in categoryCounts, which shows 0 because other titles are loaded.
            QCOMPARE(section.categoryEntryCount(row), std::nullopt);
        }
    }
};

// The Q_OBJECT class sits in a .cpp file, so its moc output is included below, once the class is
// complete.
KVIO_WIDGET_TEST_MAIN(VodGridRulesTest)
#include "test_vod_grid_rules.moc"
