/*
 * Runs a home refresh from end to end, with a real repository and playlist store behind the
 * controller and a fake provider and service at the far ends. The test's host hands over the
 * scope, the repository and the links to the curated list, and counts finished refreshes. The
 * first part follows the rows from the saved snapshot to the loaded lists, then searches the
 * written files for the line's password. The second part refreshes under another scope while the
 * service answers 503, so the curated row has to come from what the first part stored.
 */
#include "catalog/catalog_test_line.h"
#include "screens/home/home_shelves_controller.h"
#include "screens/home/home_snapshot_store.h"
#include "support/playlist_world.h"
#include "support/test_env.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QtTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// The main screen's side of a refresh, over a real repository.
class TestHost final : public HomeFeedHost {
public:
    QString scope;
    CatalogRepository* repository = nullptr;
    CuratedHomeLinks links;
    int refreshed = 0;

    QString homeFeedScope() const override { return scope; }
    CatalogRepository* homeRepository() const override { return repository; }
    CuratedHomeLinks curatedHomeLinks() const override { return links; }
    void homeRowsRefreshed() override { ++refreshed; }
};

QStringList idsOf(const HomeShelf& shelf) {
    QStringList out;
    for (const HomeItem& item : shelf.items) {
        out << item.value("id").toVariant().toString();
    }
    return out;
}

// Movies whose stream addresses carry the line's password, as some providers send them.
QByteArray providerMovies(const QString& password) {
    // The times fall from 99 to 96 as the ids rise from 1 to 4, so the movies row must come out as
    // 1, 2, 3, 4. The password sits in direct_source of every row, where copying whole rows into
    // home items would carry it along.
    QByteArray out = "[";
    for (int i = 1; i <= 4; ++i) {
        const QByteArray n = QByteArray::number(i);
        out += QByteArray(i > 1 ? "," : "") + "{\"stream_id\":" + n + ",\"name\":\"Movie " + n +
               "\",\"stream_icon\":\"img/" + n + ".png\",\"added\":\"" + QByteArray::number(100 - i) +
               "\",\"direct_source\":\"http:\\/\\/host.test\\/movie\\/alice\\/" + password.toUtf8() + "\\/" + n +
               ".mp4\",\"category_id\":\"1\"}";
    }
    return out + "]";
}

QStringList filesUnder(const QString& folder) {
    QStringList out;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        out << it.next();
    }
    return out;
}

} // namespace

class HomeWiringTest : public QObject {
    Q_OBJECT

private slots:
    void rowsComeFromTheSnapshotThenLoad() {
        PlaylistWorld world;
        CatalogFixture catalog;
        catalog.provider.answer("get_vod_streams", 200, providerMovies(catalog.line->pass));
        catalog.provider.answer("get_series", 200, R"([{"series_id":9,"name":"Show","cover":"img/s.png","last_modified":"7"}])");
        catalog.openLoaded();
        await(world.store->upsertPlaylist(PlaylistWorld::line(catalog.line->server, catalog.line->user), "Line",
                                          PlaylistStore::UpsertOptions{.remoteId = QString("srv-1")}));
        // The service names only movie 3 as curated, under srv-1. The local playlist above was
        // stored with the same remote id, which ties the two together.
        world.remote.homes.insert("srv-1", {QJsonArray{QJsonObject{{"content_type", "movie"}, {"content_id", "3"}}},
                                            "\"t1\""});

        TestHost host;
        host.scope = "p:wired";
        host.repository = catalog.repo.get();
        host.links = CuratedHomeLinks{world.client.get(), world.store.get(), nullptr};
        QFile file(HomeSnapshotStore::homeSnapshotFile(host.scope));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Movie 77 is in no provider answer, so a row that shows it can have come only from this
        // file.
        file.write(R"({"v":1,"curated":false,"featured":[],"cw":[],"movies":[{"type":"movie","id":"77","image":"img/77.png"}],"series":[]})");
        file.close();

        HomeShelvesController shelves;
        QList<HomeRows> seen;
        connect(&shelves, &HomeShelvesController::valueChanged, this,
                [&seen](const HomeRows& rows) { seen.append(rows); });
        await(shelves.refreshHomeRows(&host));
        QCOMPARE(host.refreshed, 1);

        // The snapshot's row came first, before any loader had answered.
        const auto firstFilled = std::find_if(seen.begin(), seen.end(),
                                              [](const HomeRows& rows) { return !rows.movies.isLoading(); });
        QVERIFY(firstFilled != seen.end());
        QCOMPARE(idsOf(firstFilled->movies), QStringList{"77"});
        // The file's series list is empty, and an empty list does not settle a row: series go on
        // loading until the provider has answered.
        QVERIFY(firstFilled->series.isLoading());

        const HomeRows& rows = shelves.value();
        QCOMPARE(idsOf(rows.movies), (QStringList{"1", "2", "3", "4"}));
        QCOMPARE(idsOf(rows.series), QStringList{"9"});
        QCOMPARE(idsOf(rows.featured), QStringList{"3"});
        QVERIFY(rows.featuredIsCurated);
        QCOMPARE(rows.continueWatching.state, ShelfState::empty);

        // No line secret reaches the Home files or the stored curated list.
        QTRY_VERIFY(QFile(file.fileName()).size() > 0);
        // The key-value file is searched along with the snapshot folder, because a refresh can
        // leave data in both.
        const QStringList files = filesUnder(HomeSnapshotStore::snapshotFolder()) << KeyValueStore::filePath();
        for (const QString& path : files) {
            QFile in(path);
            QVERIFY(in.open(QIODevice::ReadOnly));
            QVERIFY2(!in.readAll().contains(catalog.line->pass.toUtf8()), qPrintable(path));
        }

        // A later main screen starts offline: the curated row comes from the kept list.
        world.remote.queue("GET", "/api/v1/playlists/srv-1/home", 503, "{}");
        HomeShelvesController later;
        TestHost again = host;
        // The other scope keeps the first run's snapshot out of play, so movie 3 cannot be
        // restored from there. The links are copied with the host and still point to the same
        // client and store, through which the kept list is found.
        again.scope = "p:wired-again";
        CatalogFixture second;
        second.line = catalog.line;
        second.provider.answer("get_vod_streams", 200, providerMovies("x"));
        second.openLoaded();
        again.repository = second.repo.get();
        await(later.refreshHomeRows(&again));
        QCOMPARE(idsOf(later.value().featured), QStringList{"3"});
        QVERIFY(later.value().featuredIsCurated);
    }
};

KVIO_TEST_MAIN(HomeWiringTest)
#include "test_home_wiring.moc"
