/*
 * Drives a PlaylistStore over an in-memory secure storage whose raw key/value map the tests read
 * and fill directly. Before a test runs, init() gives it empty storage and a new store, and
 * restart() puts another store over the same values, so stored JSON can be planted ahead of the
 * first load. Store calls are coroutines: await() runs one to its result, while startTask() leaves
 * it under way, which the last test uses to destroy the store beneath its callers. Results are
 * checked both in the returned playlists and in the stored keys.
 */
#include "lines/playlist_store.h"
#include "support/memory_secure_storage.h"
#include "support/playlist_world.h"
#include "support/test_env.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

using namespace kvio;
using namespace kvio::test;

namespace {
PlaylistCredentials line(const QString& server, const QString& user, const QString& password = QStringLiteral("pw")) {
    return PlaylistWorld::line(server, user, password);
}
} // namespace

class PlaylistStoreTest : public QObject {
    Q_OBJECT

    std::unique_ptr<MemorySecureStorage> storage;
    // Declared after storage so that it is destroyed first, because its SecureStore is built on
    // *storage.
    std::unique_ptr<PlaylistStore> store;

    // Acts as an app restart: the new store shares nothing with the old one but the stored values,
    // so whatever it knows has to be loaded from them.
    void restart() { store = std::make_unique<PlaylistStore>(SecureStore(*storage)); }

private slots:
    void init() {
        storage = std::make_unique<MemorySecureStorage>();
        restart();
    }

    void upsertMatchesByIdentityAndKeepsNames() {
        const Playlist first = await(store->upsertPlaylist(line("http://a.test", "bob"), "Home", {}));
        QCOMPARE(first.name, QStringLiteral("Home"));
        // A different case in scheme and host and a trailing slash still identify the same line,
        // and so does a new password. An empty name keeps the stored one.
        const Playlist again = await(store->upsertPlaylist(line("HTTP://A.test/", "bob", "new"), "", {}));
        QCOMPARE(again.localId, first.localId);
        QCOMPARE(again.name, QStringLiteral("Home"));
        const Playlist renamed = await(store->upsertPlaylist(line("http://a.test", "bob"), "Living room", {}));
        QCOMPARE(renamed.name, QStringLiteral("Living room"));
        // A name that is merely the server address gives way to a numbered one; this is the second
        // playlist, hence "Playlist 2".
        const Playlist other = await(store->upsertPlaylist(line("http://b.test", "bob"), "http://b.test", {}));
        QCOMPARE(other.name, QStringLiteral("Playlist 2"));
        QCOMPARE(await(store->listPlaylists()).size(), 2);
        // The second upsert had stored "new", but the renaming call passed the default "pw" again,
        // and the latest credentials win.
        QCOMPARE(await(store->readPlaylistCredentials(first.localId))->password, QStringLiteral("pw"));
    }

    void activeLineKeysFollowTheActivePlaylist() {
        const Playlist p = await(store->upsertPlaylist(line("http://a.test", "bob"), "Home", {}));
        QStringList hookCalls;
        store->setActiveChangedHook([&](QString id) -> QCoro::Task<> {
            hookCalls << id;
            // The activation below still has to complete although this hook fails. The co_return
            // after the throw is never reached, yet it is what makes the lambda a coroutine.
            throw std::runtime_error("service away");
            co_return;
        });
        store->setCredentialsChangedHook(
            [&](std::optional<PlaylistCredentials> old, PlaylistCredentials fresh) -> QCoro::Task<> {
                hookCalls << old->password + QLatin1Char('>') + fresh.password;
                co_return;
            });
        // Stands for account data left by an earlier line; activating a playlist has to remove it,
        // or it would be taken for the new line's.
        storage->values.insert("iptv_user_info", "{\"exp\":1}");
        await(store->setActivePlaylist(p.localId, true));
        QCOMPARE(storage->values.value("iptv_server_url"), QStringLiteral("http://a.test"));
        QCOMPARE(storage->values.value("iptv_password"), QStringLiteral("pw"));
        QVERIFY(storage->values.contains("iptv_last_validated"));
        QVERIFY(!storage->values.contains("iptv_user_info"));
        QCOMPARE(await(store->loadActivePlaylist())->localId, p.localId);

        await(store->upsertPlaylist(line("http://a.test", "bob"), "", {})); // same credentials
        // Changing the active playlist's password rewrites the active line's keys at once and
        // hands the hook both versions, giving "pw>changed". The upsert before it altered nothing,
        // so hookCalls holds no entry for it.
        await(store->upsertPlaylist(line("http://a.test", "bob", "changed"), "", {}));
        QCOMPARE(storage->values.value("iptv_password"), QStringLiteral("changed"));
        QCOMPARE(hookCalls, QStringList({p.localId, "pw>changed"}));

        // Deleting the active playlist clears the choice, the copied line keys and the credentials
        // kept under the playlist's own key.
        await(store->deletePlaylist(p.localId));
        for (const char* key :
             {"kvio_active_playlist_v1", "iptv_server_url", "iptv_username", "iptv_password", "iptv_last_validated"}) {
            QVERIFY2(!storage->values.contains(key), key);
        }
        QVERIFY(!storage->values.contains(PlaylistStore::credentialsKey(p.localId)));
    }

    void setActiveRefusals() {
        // With a list address but no server or user, this can be saved as a playlist but not made
        // the active line.
        PlaylistCredentials m3u;
        m3u.m3uUrl = QStringLiteral("http://m.test/list.m3u");
        const Playlist p = await(store->upsertPlaylist(m3u, "List", {}));
        QCOMPARE(failureOf(store->setActivePlaylist(p.localId)), QStringLiteral("PlaylistException(unsupported_type)"));
        QCOMPARE(failureOf(store->setActivePlaylist("nope")), QStringLiteral("PlaylistException(not_found)"));
        // Both refusals come before anything is written, so no half-made choice stays behind.
        QVERIFY(!storage->values.contains("kvio_active_playlist_v1"));
    }

    void pendingDeletionAndRevival() {
        PlaylistStore::UpsertOptions remote;
        remote.remoteId = QStringLiteral("r-1");
        const Playlist p = await(store->upsertPlaylist(line("http://a.test", "bob"), "Home", remote));
        // Because the playlist has a remote id, passing true keeps a marked record until the
        // service can be told. The plain list hides that record; listPlaylists(true) includes it.
        await(store->deletePlaylist(p.localId, true));
        QCOMPARE(await(store->listPlaylists()).size(), 0);
        QCOMPARE(await(store->listPlaylists(true)).size(), 1);
        QVERIFY(!await(store->migrateLegacyLine())); // a pending deletion still counts
        // Adding the same line again lifts the mark and keeps the local id instead of creating a
        // second record.
        const Playlist revived = await(store->upsertPlaylist(line("http://a.test", "bob"), "", {}));
        QCOMPARE(revived.localId, p.localId);
        QVERIFY(!revived.pendingDelete);
        const Playlist local = await(store->upsertPlaylist(line("http://c.test", "ann"), "C", {}));
        // Without a remote id there is no service copy to delete, so the same call drops the
        // record at once. The one record still counted is the revived playlist.
        await(store->deletePlaylist(local.localId, true));
        QCOMPARE(await(store->listPlaylists(true)).size(), 1);
    }

    void namesLikeServersAreCleanedOnce() {
        QJsonArray stored{
            QJsonObject{{"local_id", "a"}, {"name", "http://x.test:8080"}, {"host", "x.test"}, {"username", "u"}},
            QJsonObject{{"local_id", "b"}, {"name", "Fine"}, {"host", "y.test"}, {"username", "u"}}};
        storage->values.insert("kvio_playlists_v1", QString::fromUtf8(QJsonDocument(stored).toJson()));
        // The planted list must be in place before the store first reads it, hence a new store.
        restart();
        const auto list = await(store->listPlaylists());
        // Loading replaces the address by a number taken from the position, so the first entry
        // becomes "Playlist 1". The stored text changes only when the cleaned names are saved, and
        // a second save finds nothing to do.
        QCOMPARE(list[0].name, QStringLiteral("Playlist 1"));
        QVERIFY(await(store->saveCleanedPlaylistNames()));
        QVERIFY(!await(store->saveCleanedPlaylistNames()));
        QVERIFY(storage->values.value("kvio_playlists_v1").contains("Playlist 1"));
    }

    void unreadableRecordsCostOnlyThemselves() {
        QJsonArray stored{QJsonObject{{"local_id", "a"}, {"name", "Good"}, {"host", "x.test"}, {"username", "u"}},
                          QJsonObject{{"local_id", 7}, {"name", "Broken"}}};
        const QString original = QString::fromUtf8(QJsonDocument(stored).toJson());
        storage->values.insert("kvio_playlists_v1", original);
        restart();
        QCOMPARE(await(store->listPlaylists()).size(), 1);
        // The copy holds the whole original text, including the good record, not just the entry
        // whose local_id is a number.
        QCOMPARE(storage->values.value("kvio_playlists_v1_unreadable"), original);

        storage->values.insert("kvio_playlists_v1", "[{broken");
        storage->values.insert("iptv_server_url", "http://legacy.test");
        storage->values.insert("iptv_username", "old");
        storage->values.insert("iptv_password", "pw");
        restart();
        // An unreadable list is not the same as an empty one: migrating here would write a new
        // list over the damaged text, so the legacy line is left alone.
        QVERIFY(!await(store->migrateLegacyLine()));
        QCOMPARE(storage->values.value("kvio_playlists_v1"), QStringLiteral("[{broken"));
        // The second damage has a copy of its own; the first original stays.
        QCOMPARE(storage->values.value("kvio_playlists_v1_unreadable"), original);
        QCOMPARE(storage->values.value("kvio_playlists_v1_unreadable_2"), QStringLiteral("[{broken"));
        // Loading the same damaged list again keeps no second copy of it, and
        // the copies stay few: once full, the earliest originals are kept.
        for (const QString& text : {QStringLiteral("[{broken"), QStringLiteral("[3"), QStringLiteral("[4")}) {
            // "[{broken" already has the second copy, "[3" takes the third and last place, and
            // "[4" finds no room, so no fourth key appears.
            storage->values.insert("kvio_playlists_v1", text);
            restart();
            await(store->listPlaylists());
        }
        QCOMPARE(storage->values.value("kvio_playlists_v1_unreadable"), original);
        QCOMPARE(storage->values.value("kvio_playlists_v1_unreadable_2"), QStringLiteral("[{broken"));
        QCOMPARE(storage->values.value("kvio_playlists_v1_unreadable_3"), QStringLiteral("[3"));
        QVERIFY(!storage->values.contains("kvio_playlists_v1_unreadable_4"));
    }

    void legacyLineMigratesOnce() {
        storage->values.insert("iptv_server_url", "http://legacy.test");
        storage->values.insert("iptv_username", "old");
        storage->values.insert("iptv_password", "pw");
        storage->values.insert("iptv_last_validated", "2026-01-01T10:00:00");
        const auto created = await(store->migrateLegacyLine());
        QVERIFY(created);
        QCOMPARE(created->source, PlaylistSource::migration);
        QCOMPARE(storage->values.value("kvio_active_playlist_v1"), created->localId);
        // The migrated playlist becomes active, yet the time of the last validation is carried
        // over rather than set to now.
        QCOMPARE(storage->values.value("iptv_last_validated"), QStringLiteral("2026-01-01T10:00:00"));
        QVERIFY(!await(store->migrateLegacyLine()));
    }

    void loginSavesMergeServers() {
        PlaylistCredentials two = line("http://old.test", "bob");
        two.serverUrls << QStringLiteral("http://backup.test");
        const Playlist p = await(store->upsertPlaylist(two, "Mine", {}));
        // One shared server is enough for a match if the user is the same: the backup address is
        // found despite its capitals and trailing slash, although new.test is unknown.
        QCOMPARE(await(store->findPlaylistForLine({"http://new.test", "http://BACKUP.test/"}, "bob"))->localId,
                 p.localId);
        const Playlist saved = await(store->saveLoginAsPlaylist(QStringLiteral("Kestrivio"), "pw2", std::nullopt,
                                                                {"http://new.test/", " http://old.test "}, "bob"));
        QCOMPARE(saved.localId, p.localId);
        QCOMPARE(saved.name, QStringLiteral("Mine"));
        QCOMPARE(await(store->readPlaylistCredentials(p.localId))->serverUrls,
                 QStringList({"http://old.test", "http://backup.test", "http://new.test"}));
        QCOMPARE(storage->values.value("kvio_active_playlist_v1"), p.localId);
    }

    void destroyedWhileTheSecureStoreAnswersLateDropsTheLateWork() {
        const Playlist home = await(store->upsertPlaylist(line("http://a.test", "bob"), "Home", {}));
        // A new store has nothing loaded yet, so the calls below have to wait for the storage.
        restart();
        const auto before = storage->values;
        storage->holdAnswers();
        auto upsert = startTask(store->upsertPlaylist(line("http://b.test", "ann"), "Two", {}));
        auto activate = startTask(store->setActivePlaylist(home.localId));
        auto listing = startTask(store->listPlaylists());
        QVERIFY(storage->someoneWaits());
        // Three coroutines are suspended inside the store at this point. They must still finish
        // once answers arrive, without using the destroyed object.
        store.reset();
        storage->releaseAnswers();
        QTRY_VERIFY(upsert->done && activate->done && listing->done);
        // A write reports the loss to its caller, whereas a listing simply ends empty.
        QCOMPARE(upsert->error, QStringLiteral("OwnerGone"));
        QCOMPARE(listing->value->size(), 0);
        // Nothing was written once the store had gone.
        QCOMPARE(storage->values, before);
    }
};

KVIO_TEST_MAIN(PlaylistStoreTest)
#include "test_playlist_store.moc"
