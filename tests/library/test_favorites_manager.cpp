/*
 * Runs the favourites manager against a fake service with two playlists, srv-1 and srv-2, each
 * linked to one line. A change goes from the manager to the active line's store, then through its
 * background sync into the matching service model, while change notices are gathered and raised
 * from the event loop. Tests therefore wait for the sync to settle and flush events before they
 * count. The last part shows the toasts, which need a navigator attached to the shared key.
 */
#include "core/key_value_store.h"
#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "library/favorites_manager.h"
#include "library/favorites_sync.h"
#include "lines/line_session.h"
#include "lines/playlist_store.h"
#include "support/fake_clock.h"
#include "support/fake_favorites_service.h"
#include "support/memory_secure_storage.h"
#include "support/playlist_world.h"
#include "support/screen_shots.h"
#include "support/favorite_targets.h"
#include "support/test_env.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/app_root.h"
#include "ui_kit/toast.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

using namespace kvio;
using namespace kvio::test;

namespace {

// Flattens the groups and sorts the ids, so the comparison depends neither on grouping nor on
// order.
QStringList contentIdsOf(const QList<FavoriteGroup>& groups) {
    QStringList ids;
    for (const auto& group : groups) {
        for (const auto& item : group.items) {
            ids << item.contentId;
        }
    }
    ids.sort();
    return ids;
}

} // namespace

class FavoritesManagerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeService> service;
    // Both fakes hook into the one service above, which is declared first and so outlives them.
    std::unique_ptr<FakeFavoritesService> first;
    std::unique_ptr<FakeFavoritesService> second;
    std::unique_ptr<ServiceApiClient> client;
    MemorySecureStorage storage;
    std::unique_ptr<PlaylistStore> playlists;
    std::unique_ptr<LineSession> line;
    std::unique_ptr<FavoritesManager> manager;

    // Changes the session in place, and nothing here tells the manager. It finds the other line at
    // its next call.
    void useLine(const char* server, const char* user) {
        line->serverUrl = QString::fromLatin1(server);
        line->username = QString::fromLatin1(user);
    }
    // Asks the store of the line that is active now, so after useLine it reports on the new line's
    // sync.
    bool syncIdle() { return !manager->currentFavoritesStore()->runningSync.isRunning(); }

private slots:
    void init() {
        service = std::make_unique<FakeService>();
        first = std::make_unique<FakeFavoritesService>(*service, QStringLiteral("srv-1"));
        second = std::make_unique<FakeFavoritesService>(*service, QStringLiteral("srv-2"));
        client = deviceClientFor(*service);
        storage.values.clear();
        playlists = std::make_unique<PlaylistStore>(SecureStore(storage));
        PlaylistStore::UpsertOptions a;
        // The remote id links the local playlist to the service playlist of the same name. The
        // sync for this line ends up in the first fake because of it.
        a.remoteId = QStringLiteral("srv-1");
        await(playlists->upsertPlaylist(PlaylistWorld::line(QStringLiteral("http://alpha.test:8080"), QStringLiteral("amy")),
                                        QStringLiteral("Alpha"), a));
        PlaylistStore::UpsertOptions b;
        b.remoteId = QStringLiteral("srv-2");
        await(playlists->upsertPlaylist(PlaylistWorld::line(QStringLiteral("http://beta.test"), QStringLiteral("bob")),
                                        QStringLiteral("Beta"), b));
        line = std::make_unique<LineSession>(LineServices{});
        // Server and user must equal those of the Alpha playlist above, since they are what
        // connects the active line to srv-1.
        useLine("http://alpha.test:8080", "amy");
        manager = std::make_unique<FavoritesManager>(line.get(), client.get(), playlists.get());
    }
    // The manager goes first because it points to the line, the client and the playlists. Events
    // it left behind run while those still exist, and the fakes go before the service they use.
    void cleanup() {
        manager.reset();
        flushEvents();
        line.reset();
        playlists.reset();
        client.reset();
        first.reset();
        second.reset();
        service.reset();
        // Each test starts from empty preferences.
        await(KeyValueStore::closeProcessStore());
        QFile::remove(KeyValueStore::filePath());
    }

    void favouritesOfTwoLinesFollowTheActiveLine() {
        QSignalSpy counts(manager.get(), &FavoritesManager::changeCountChanged);
        const auto added = await(manager->addFavoriteItem(target("vod", "12", QStringLiteral("Heat"))));
        QVERIFY(added.ok);
        QCOMPARE(added.value->streamName, std::optional<QString>("Heat"));
        await(manager->addFavoriteItem(target("live", "5", QStringLiteral("News"))));
        QTRY_VERIFY(syncIdle());
        // An idle sync and a filled model are awaited separately, because adding returns before
        // the service has the favourite.
        QTRY_VERIFY(first->model.contains("vod:12") && first->model.contains("live:5"));
        QVERIFY(await(manager->isFavorite(QStringLiteral("vod"), QStringLiteral("12"))));
        QCOMPARE(await(manager->idsOfFavoriteType(QStringLiteral("live"))), QSet<QString>({"5"}));
        QTRY_VERIFY(counts.size() >= 1);

        // Another line: its own favourites, its own service playlist, one notice.
        flushEvents();
        const int before = manager->changeCount();
        useLine("http://beta.test", "bob");
        // This call makes the manager notice the new line. The favourite of the other line must
        // not show through.
        QVERIFY(!await(manager->isFavorite(QStringLiteral("vod"), QStringLiteral("12"))));
        flushEvents();
        // Switching lines counts as one change, even though no favourite was added or removed.
        QCOMPARE(manager->changeCount(), before + 1);
        QVERIFY(await(manager->addFavoriteItem(target("series", "9", QStringLiteral("Dark")))).ok);
        QTRY_VERIFY(syncIdle());
        QTRY_VERIFY(second->model.contains("series:9"));
        QVERIFY(!first->model.contains("series:9"));
        const auto series = await(manager->listFavoriteGroups(QStringLiteral("series")));
        QVERIFY(series.ok);
        QCOMPARE(contentIdsOf(*series.value), QStringList({"9"}));

        // Back on the first line, its favourites are there; removing reaches its playlist.
        useLine("http://alpha.test:8080", "amy");
        // Nothing was reloaded by hand: returning to the line is enough to see its own favourites
        // again.
        QCOMPARE(contentIdsOf(*await(manager->listFavoriteGroups(QStringLiteral("vod"))).value),
                 QStringList({"12"}));
        const auto removed = await(manager->removeFavorite(target("vod", "12")));
        QVERIFY(removed.ok);
        QCOMPARE(removed.value, true);
        QTRY_VERIFY(syncIdle());
        // The service entry stays and is marked deleted, so the test looks at the flag and not at
        // whether the key is gone.
        QTRY_VERIFY(first->model.value("vod:12").deleted);
        QVERIFY(!await(manager->isFavorite(QStringLiteral("vod"), QStringLiteral("12"))));
    }

    // Notices are merged per turn of the event loop: three calls leave the count at 0 until events
    // run and then raise it once. Making the first store is no change either, as no line was left.
    void theFirstStoreRaisesNothingAndChangesInOneTurnRaiseOnce() {
        auto store = manager->currentFavoritesStore();
        flushEvents();
        QCOMPARE(manager->changeCount(), 0);
        store->notifyFavoritesChanged();
        store->notifyFavoritesChanged();
        store->notifyFavoritesChanged();
        QCOMPARE(manager->changeCount(), 0);
        flushEvents();
        QCOMPARE(manager->changeCount(), 1);
        // While the line stays the same, the manager hands out the same store.
        QCOMPARE(manager->currentFavoritesStore(), store);
    }

    // Separates refusals from misses. A target without a valid key is an error, while removing
    // something that is not stored succeeds with the value false.
    void refusalsAndMisses() {
        const auto noId = await(manager->addFavoriteItem(favoriteTargetFromChannel(OrderedJson{{"name", "X"}})));
        QVERIFY(!noId.ok);
        QCOMPARE(noId.error, std::optional<QString>(translate(u"fav.update_failed")));
        QVERIFY(await(manager->idsOfFavoriteType(QStringLiteral("live"))).isEmpty());
        const auto notStored = await(manager->removeFavorite(target("vod", "404")));
        QVERIFY(notStored.ok);
        QCOMPARE(notStored.value, false);
        // The id is not trimmed on removal, so a leading blank makes the key invalid instead of a
        // miss.
        QVERIFY(!await(manager->removeFavorite(target("vod", " 1"))).ok);
        const auto noOrder = await(manager->removeFavoriteByOrder(77));
        QVERIFY(noOrder.ok);
        QCOMPARE(noOrder.value, false);
    }

    void theCatalogueFunctionsReachAStoreMadeBeforeThem() {
        // Made on purpose before the two functions are set: they have to reach a store that
        // already exists, not just later ones.
        auto store = manager->currentFavoritesStore();
        QVERIFY(!store->hasCategoryResolver());
        manager->setCategoryResolver([](const QString&, const QString&) -> std::optional<FavoriteCategory> {
            return FavoriteCategory(QStringLiteral("3"), QStringLiteral("Kids"));
        });
        manager->setCatalogueRowLookup([](const QString&, const QSet<QString>& ids) {
            QHash<QString, RowPtr> rows;
            for (const auto& id : ids) {
                // Returns a row for every id asked, so the name Cartoons can come from the
                // catalogue alone; the target below has none.
                rows.insert(id, makeRow({{"stream_id", id}, {"name", "Cartoons"}}));
            }
            return std::optional(rows);
        });
        const auto item = await(manager->addFavoriteItem(target("live", "8")));
        QVERIFY(item.ok);
        QCOMPARE(item.value->streamName, std::optional<QString>("Cartoons"));
        QCOMPARE(item.value->categoryName, std::optional<QString>("Kids"));
        // The resolver gives the category id as text, the item carries it as a number: "3" becomes
        // 3.
        QCOMPARE(item.value->categoryId, 3);
    }

    void aStoppedPlaylistResumes() {
        // Queued before the store is made, because making it starts the sync that meets this
        // answer. A 404 stops syncing for that playlist and its id is remembered.
        first->queueDelta(404);
        manager->currentFavoritesStore();
        QTRY_VERIFY(syncIdle());
        QCOMPARE(manager->currentFavoritesStore()->stoppedPlaylistId, std::optional<QString>("srv-1"));
        // Resuming reports true and clears the remembered id, which allows the playlist to sync
        // again.
        QVERIFY(await(manager->resumeFavoritesSync()));
        QVERIFY(!manager->currentFavoritesStore()->stoppedPlaylistId);
    }

    void afterDisposalNothingIsRaised() {
        // The store is held here, so it can still report a change after the manager has been
        // disposed.
        auto store = manager->currentFavoritesStore();
        manager->disposeFavoritesManager();
        store->notifyFavoritesChanged();
        flushEvents();
        QCOMPARE(manager->changeCount(), 0);
    }

    // A null QString stands for no name at all, which differs from the blank one. Both must give
    // the text without quotes.
    void toastTexts_data() {
        QTest::addColumn<bool>("added");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("tone");
        // The name is trimmed before it is put between the quotes.
        QTest::newRow("added, named") << true << " Heat " << "“Heat” added to favorites"
                                      << int(KvToastTone::success);
        QTest::newRow("removed, named") << false << "Heat" << "“Heat” removed from favorites"
                                        << int(KvToastTone::info);
        QTest::newRow("added, blank name") << true << "  " << "Added to favorites" << int(KvToastTone::success);
        QTest::newRow("removed, no name") << false << QString() << "Removed from favorites"
                                          << int(KvToastTone::info);
    }
    void toastTexts() {
        QFETCH(bool, added);
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(int, tone);
        // The expected texts are English, so the language is fixed before a toast is built.
        await(SettingsStore::instance().writeSetting(QStringLiteral("ui_language"), QStringLiteral("en")));
        AppNavigator navigator;
        // The key is shared by the whole process while the navigator lives in this test. It is
        // detached at the end, or later code would reach a destroyed widget.
        appNavigatorKey().attach(&navigator);
        auto* base = new QWidget();
        navigator.pushRoute(base, QStringLiteral("/home"));
        QVERIFY(showActive(navigator, QSize(960, 600)));
        // isNull tells the missing name from the blank one, which is passed on as it is.
        showFavoriteToggledToast(base, added, name.isNull() ? std::nullopt : std::optional(name));
        QVERIFY(currentToast());
        QCOMPARE(currentToast()->request().text, text);
        QCOMPARE(int(currentToast()->request().tone), tone);
        QCOMPARE(currentToast()->request().icon, added ? KitIcon::heart : KitIcon::heartOutline);
        // The new toast takes the place of the one still showing, so no hiding is needed between
        // them.
        showFavoriteErrorToast(base);
        QCOMPARE(currentToast()->request().text, translate(u"fav.update_failed"));
        QCOMPARE(currentToast()->request().tone, KvToastTone::error);
        // A text of the caller's own replaces the general error message.
        showFavoriteErrorToast(base, translate(u"live.bad_channel"));
        QCOMPARE(currentToast()->request().text, translate(u"live.bad_channel"));
        hideToast();
        appNavigatorKey().attach(nullptr);
    }

    void screenshots_data() { addShotRows("toasts"); }
    // Saves one picture per toast for each row of language and size.
    void screenshots() {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        await(SettingsStore::instance().writeSetting(QStringLiteral("ui_language"), language));
        AppNavigator navigator;
        navigator.setPalette(kitPalette());
        navigator.setAutoFillBackground(true);
        appNavigatorKey().attach(&navigator);
        auto* base = new QWidget();
        navigator.pushRoute(base, QStringLiteral("/home"));
        QVERIFY(showActive(navigator, size));
        // Long enough to strain the layout at small sizes, with tags that reveal in the picture
        // whether the name is drawn as plain text.
        const QString longName = QStringLiteral("The Extraordinarily Long Provider Title <b>Not Bold</b> (Director's "
                                                "Cut, Remastered, 4K HDR, Multi-Audio)");
        struct Shot {
            const char* what;
            std::function<void()> show;
        };
        // The functions capture the base widget and the long name by reference, so they may run
        // only while this test does.
        const QList<Shot> shots{
            {"toast-added-long", [&] { showFavoriteToggledToast(base, true, longName); }},
            {"toast-removed-unnamed", [&] { showFavoriteToggledToast(base, false, std::nullopt); }},
            {"toast-error", [&] { showFavoriteErrorToast(base); }},
        };
        for (const auto& shot : shots) {
            shot.show();
            QTest::qWait(400); // the toast fades in on real time
            QVERIFY(saveShot(navigator, "library-gallery", language, size, shot.what));
        }
        // The toast goes while its navigator is still attached.
        hideToast();
        appNavigatorKey().attach(nullptr);
    }
};

// These tests create widgets, which Qt allows only with a QApplication, hence the widget form of
// the macro.
KVIO_WIDGET_TEST_MAIN(FavoritesManagerTest)
#include "test_favorites_manager.moc"
