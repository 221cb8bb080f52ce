/*
 * Runs a PlaylistSyncService against a scripted playlist service, with a PlaylistStore over
 * in-memory storage, all held by one PlaylistWorld per test. Tests put playlists into the store or
 * records on the service, may queue special replies that are used up before the normal ones, run
 * syncPlaylistsOnce(), and compare the request log, the result and the stored entries. Making a
 * playlist active also starts a push to the service, separate from a sync; what could not be
 * pushed stays under kActivePending for a later attempt. Tests therefore wait for
 * pushActivePlaylistChoice() before they count requests.
 */
#include "lines/service_playlist_link.h"
#include "net/http_overrides.h"
#include "support/fake_clock.h"
#include "support/playlist_world.h"
#include "support/test_env.h"

#include <QJsonDocument>

using namespace kvio;
using namespace kvio::test;
using namespace playlist_sync_keys;

namespace {
const QByteArray kList = "/api/v1/playlists";

PlaylistCredentials line(const QString& server, const QString& user) {
    return PlaylistWorld::line(server, user);
}
} // namespace

class PlaylistSyncTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PlaylistWorld> world;
    FakePlaylistService& remote() { return world->remote; }
    PlaylistStore& store() { return *world->store; }
    PlaylistSyncService& sync() { return *world->sync; }

    // Saves locally without contacting the service. Giving a remoteId makes the playlist look as
    // if an earlier synchronisation had already linked it.
    Playlist add(const QString& server, const QString& user, const QString& name = QStringLiteral("Home"),
                 std::optional<QString> remoteId = std::nullopt) {
        PlaylistStore::UpsertOptions options;
        options.remoteId = remoteId;
        return await(store().upsertPlaylist(line(server, user), name, options));
    }
    // Makes a playlist active and lets the push it starts run to its end.
    void activate(const Playlist& playlist) {
        await(store().setActivePlaylist(playlist.localId));
        await(sync().pushActivePlaylistChoice());
    }
    std::optional<Playlist> byLocal(const QString& localId) { return await(store().findPlaylistByLocalId(localId)); }

private slots:
    void init() { world = std::make_unique<PlaylistWorld>(); }
    // Lets a push that is still under way end before its world is destroyed. The last test resets
    // the world itself, so it may already be null here.
    void cleanup() {
        if (world) {
            await(sync().pushActivePlaylistChoice());
        }
        world.reset();
    }

    void deletionsListImportUploadsAndActivationGoOutInOrder() {
        const Playlist gone = add("http://gone.test", "old", "Old", QStringLiteral("srv-gone"));
        const Playlist local = add("http://local.test", "bob", "Den");
        activate(local);
        // The playlist has no service id yet, so the push cannot name it. The local id waits in
        // storage until an upload has supplied one.
        QCOMPARE(world->stored(kActivePending), std::optional(local.localId));
        await(store().deletePlaylist(gone.localId, true));
        remote().addRecord("rec-1", FakePlaylistService::xtreamCredentials("http://phone.test", "amy"), "Phone");
        // A 404 to a deletion means the record is already gone, so it counts as done:
        // result.deleted is 1 and the local mark disappears.
        remote().queue("DELETE", kList + "/srv-gone", 404, "{\"error\":\"not_found\"}");

        const PlaylistSyncResult result = await(sync().syncPlaylistsOnce());
        // The order matters. Deletions go before the list, so the list cannot bring a removed
        // playlist back; uploads follow the import, when it is known what the service has;
        // activation comes last because it needs the id srv-1 that the upload returned.
        QCOMPARE(remote().log(), QStringList({"DELETE /api/v1/playlists/srv-gone", "GET /api/v1/playlists",
                                              "POST /api/v1/playlists", "POST /api/v1/playlists/srv-1/activate"}));
        QCOMPARE(result.error, std::nullopt);
        QCOMPARE(result.deleted, 1);
        QCOMPARE(result.created, 1);
        QCOMPARE(result.updated, 0);
        QCOMPARE(result.uploaded, 1);
        // The set covers the imported record and the one this run uploaded, not just what the list
        // contained.
        QCOMPARE(result.idsOnService, QSet<QString>({"rec-1", "srv-1"}));
        QCOMPARE(result.revisions.value("rec-1"), 1);

        // The key is built from the playlist's id, so a repeated attempt carries the same one.
        // Deletions use the service id; uploads have none yet and use the local id.
        QCOMPARE(remote().callsTo("DELETE", kList + "/srv-gone").first().headers.valueOr("Idempotency-Key"),
                 QByteArray("del-srv-gone"));
        const ReceivedRequest upload = remote().callsTo("POST", kList).first();
        QCOMPARE(upload.headers.valueOr("Idempotency-Key"), ("add-" + local.localId).toUtf8());
        // Comparing bytes also fixes the field order. Serialising a QJsonObject would not give
        // this order, since it writes its keys sorted.
        QCOMPARE(upload.body,
                 QByteArray("{\"name\":\"Den\",\"type\":\"xtream\",\"server_urls\":[\"http://local.test\"],"
                            "\"username\":\"bob\",\"password\":\"pw\"}"));
        QVERIFY(!remote().callsTo("POST", kList + "/srv-1/activate").first().headers.contains("Idempotency-Key"));

        QVERIFY(!byLocal(gone.localId));
        QCOMPARE(byLocal(local.localId)->remoteId, std::optional<QString>("srv-1"));
        QVERIFY(await(store().findPlaylistByRemoteId("rec-1")));
        QCOMPARE(world->stored(kActivePending), std::nullopt);
        QCOMPARE(sync().serviceActiveId(), std::optional<QString>("srv-1"));
        // Besides the playlist record, a run stores for each server and user which service id the
        // line has and whether it is linked. Uploaded and imported lines both get such an entry.
        QCOMPARE(world->stored(lineLinkStorageKey("http://local.test", "bob")),
                 std::optional<QString>("{\"id\":\"srv-1\",\"linked\":false}"));
        QCOMPARE(world->stored(lineLinkStorageKey("http://phone.test", "amy")),
                 std::optional<QString>("{\"id\":\"rec-1\",\"linked\":false}"));

        // In step: a second run sends the list request only.
        const PlaylistSyncResult again = await(sync().syncPlaylistsOnce());
        // The first run made four requests, so mid(4) leaves those of the second.
        QCOMPARE(remote().log().mid(4), QStringList({"GET /api/v1/playlists"}));
        // Both playlists were matched with the list and count as updated, even though nothing
        // about them changed.
        QCOMPARE(again.updated, 2);
        QCOMPARE(again.uploaded, 0);
    }

    void callersDuringARunShareIt() {
        add("http://a.test", "bob");
        // The delay keeps the first run waiting for its list while the second caller arrives; an
        // immediate reply might end it too soon for the two to share.
        remote().queue("GET", kList, 200, "{\"playlists\":[]}", std::chrono::milliseconds(300));
        auto first = startTask(sync().syncPlaylistsOnce());
        auto second = startTask(sync().syncPlaylistsOnce());
        QTRY_VERIFY(first->done && second->done);
        QCOMPARE(remote().callsTo("GET", kList).size(), 1);
        QCOMPARE(remote().callsTo("POST", kList).size(), 1);
        // Both callers receive the result of the one run, so the single upload shows up in each.
        QCOMPARE(first->value->uploaded, 1);
        QCOMPARE(second->value->uploaded, 1);
        // Once it ended, the next caller starts a run of its own.
        await(sync().syncPlaylistsOnce());
        QCOMPARE(remote().callsTo("GET", kList).size(), 2);
    }

    // Qt Test calls the test of the same name once per row. Of the two 403 replies,
    // device_suspended is passed on by name while forbidden is reduced to http_403. A 200 whose
    // playlists value is absent or not an array becomes a plain error.
    void aFailedListEndsTheRunBeforeAnyUpload_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        QTest::newRow("suspended") << 403 << QByteArray("{\"error\":\"device_suspended\"}") << "device_suspended";
        QTest::newRow("other refusal") << 403 << QByteArray("{\"error\":\"forbidden\"}") << "http_403";
        QTest::newRow("server error") << 503 << QByteArray("{}") << "http_503";
        QTest::newRow("list is an object") << 200 << QByteArray("{\"playlists\":{}}") << "error";
        QTest::newRow("list missing") << 200 << QByteArray("{}") << "error";
    }
    void aFailedListEndsTheRunBeforeAnyUpload() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        add("http://a.test", "bob");
        remote().queue("GET", kList, status, body);
        const PlaylistSyncResult result = await(sync().syncPlaylistsOnce());
        QCOMPARE(result.error, std::optional(error));
        // Without a usable list the run cannot tell what the service already has, so the local
        // playlist is not uploaded.
        QCOMPARE(remote().log(), QStringList({"GET /api/v1/playlists"}));
    }

    void registrationFailuresBecomeResults_data() {
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<QString>("error");
        QTest::newRow("refused") << true << "registration_failed";
        QTest::newRow("no network") << false << "network_unavailable";
    }
    void registrationFailuresBecomeResults() {
        QFETCH(bool, reachable);
        QFETCH(QString, error);
        // A device that has no identity yet: the service answers its registration 404.
        ServiceApiClient client(QStringList{reachable ? world->service.origin() : FakeService::deadOrigin()},
                                createHttpClient(FakeService::trust()));
        // This client was given no credentials, so the device has to register before anything
        // else. The refused row reaches a service that says no; the other row reaches nobody.
        DeviceCredentials credentials(&client, buildDeviceFacts(), SecureStore(world->storage));
        PlaylistSyncService service(&store(), &credentials);
        const PlaylistSyncResult result = await(service.syncPlaylistsOnce());
        QCOMPARE(result.error, std::optional(error));
        // Registration is a precondition for synchronising: when it fails, the run ends with a
        // result instead of an exception and asks for no playlists.
        QVERIFY(remote().log().isEmpty());
    }

    void passwordsAreNotUploadedWhenADomainIsPlainHttp() {
        add("http://a.test", "bob");
        ScriptedHttpServer plain([](const ReceivedRequest&) { return ScriptedReply{jsonReply(201, "{}")}; });
        plain.listen();
        // The client knows two domains, the second one plain HTTP. That one address is enough to
        // hold back uploads, whose bodies carry the password, even though the first domain answers
        // the list.
        ServiceApiClient client(QStringList{world->service.origin(), plain.url(QString())},
                                createHttpClient(FakeService::trust()));
        // Reusing the world's credentials makes the device count as registered, so the run gets as
        // far as the list.
        client.setCredentials(world->client->credentials());
        DeviceCredentials credentials(&client, buildDeviceFacts(), SecureStore(world->storage));
        PlaylistSyncService service(&store(), &credentials);
        const PlaylistSyncResult result = await(service.syncPlaylistsOnce());
        // Holding the upload back is not a failure: the run ends without an error and the playlist
        // stays local.
        QCOMPARE(result.error, std::nullopt);
        QCOMPARE(result.uploaded, 0);
        QCOMPARE(remote().log(), QStringList({"GET /api/v1/playlists"}));
        QVERIFY(plain.requests().isEmpty());
    }

    void aSignInHoldsSynchronisationsBackForAtMost45Seconds_data() {
        QTest::addColumn<bool>("signInEnds");
        QTest::newRow("sign-in ends") << true;
        QTest::newRow("sign-in hangs") << false;
    }
    void aSignInHoldsSynchronisationsBackForAtMost45Seconds() {
        QFETCH(bool, signInEnds);
        // Has to be in place before the gate is handed over and the run starts, so that the
        // waiting time is measured on this clock.
        ScopedFakeClock clock;
        const auto gate = makeAsyncState<void>();
        sync().holdSyncDuringSignIn(gate);
        auto run = startTask(sync().syncPlaylistsOnce());
        // One second short of the limit, with the sign-in still open, nothing may have been sent.
        clock->advance(Millis(44000));
        QVERIFY(remote().log().isEmpty());
        if (signInEnds) {
            gate->setValue();
        } else {
            // 44000 + 1000 ms reaches the 45 seconds, so the run goes ahead although the gate has
            // not been set.
            clock->advance(Millis(1000));
        }
        QTRY_VERIFY(run->done);
        QCOMPARE(run->value->error, std::nullopt);
        QCOMPARE(remote().log(), QStringList({"GET /api/v1/playlists"}));
        // In the hanging row the sign-in ends only now, after the run stopped waiting for it.
        // Flushing the events lets anything still attached to the gate finish within the test.
        gate->setValue();
        flushEvents();
    }

    void idsThatAreNotPlainTextAreSkipped() {
        const QJsonObject credentials = FakePlaylistService::xtreamCredentials("http://a.test", "bob");
        // Of the five entries, a numeric id, a string, a null and "../x" are passed over one by
        // one without failing the run. Ids become part of request paths, as in /srv-1/activate,
        // where "../x" would lead to another path. The three objects share the same line, so
        // idsOnService shows which of them was taken.
        remote().queue(
            "GET", kList, 200,
            QJsonDocument(
                QJsonObject{
                    {"playlists", QJsonArray{QJsonObject{{"id", 5}, {"credentials", credentials}}, "junk", QJsonValue(),
                                             QJsonObject{{"id", "../x"}, {"credentials", credentials}},
                                             QJsonObject{{"id", "ok-1"}, {"credentials", credentials}}}}})
                .toJson(QJsonDocument::Compact));
        const PlaylistSyncResult result = await(sync().syncPlaylistsOnce());
        QCOMPARE(result.error, std::nullopt);
        QCOMPARE(result.created, 1);
        QCOMPARE(result.idsOnService, QSet<QString>({"ok-1"}));
        QCOMPARE(await(store().listPlaylists()).size(), 1);
    }

    void aServiceDeletionOfTheActivePlaylistLeavesNoActiveLine() {
        const Playlist p = add("http://a.test", "bob", "Home", QStringLiteral("srv-5"));
        activate(p);
        // The service reports a deletion as a flag on a record it still lists, not by leaving the
        // record out.
        remote()
            .addRecord("srv-5", FakePlaylistService::xtreamCredentials("http://a.test", "bob"))
            .insert("deleted", true);
        const PlaylistSyncResult result = await(sync().syncPlaylistsOnce());
        QCOMPARE(result.deleted, 1);
        // No marked record remains either, since the service already knows about the deletion. Nor
        // may the playlist be uploaded again as if it were new.
        QVERIFY(await(store().listPlaylists(true)).isEmpty());
        QVERIFY(!await(store().loadActivePlaylist()));
        QVERIFY(!world->stored("iptv_server_url"));
        QVERIFY(remote().callsTo("POST", kList).isEmpty());
    }

    void aPlaylistTheServiceForgotIsUploadedAgain() {
        // The service's list is empty, so this id is unknown there. Unlike a record flagged as
        // deleted, a missing one does not remove the local playlist; it is uploaded afresh and
        // gets the new id srv-1.
        const Playlist p = add("http://a.test", "bob", "Home", QStringLiteral("srv-lost"));
        const PlaylistSyncResult result = await(sync().syncPlaylistsOnce());
        QCOMPARE(result.uploaded, 1);
        QCOMPARE(byLocal(p.localId)->remoteId, std::optional<QString>("srv-1"));
        QVERIFY(remote().log().filter("DELETE").isEmpty());
    }

    // Names the app gave by itself are left out of the upload. The numbered pattern has to fit the
    // whole name: "Playlist 3" is left out, but "Playlist 3 bis" is sent.
    void generatedNamesAreNotUploaded_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("sent");
        QTest::newRow("numbered") << "Playlist 3" << false;
        QTest::newRow("maker's") << "Kestrivio" << false;
        QTest::newRow("numbered with words") << "Playlist 3 bis" << true;
        QTest::newRow("user's") << "Den" << true;
    }
    void generatedNamesAreNotUploaded() {
        QFETCH(QString, name);
        QFETCH(bool, sent);
        add("http://a.test", "bob", name);
        await(sync().syncPlaylistsOnce());
        const QJsonObject body = remote().bodiesTo("POST", kList).first();
        QCOMPARE(body.contains("name"), sent);
        // Leaving out the name must not cost the body its other fields.
        QCOMPARE(body.keys().contains("password"), true);
    }

    // The error code in the body becomes the playlist's syncError, and http_ plus the status
    // stands in when there is none. Success needs a playlist object in the reply, so a 201 with a
    // string there is recorded as http_201.
    void uploadFailuresStayOnThePlaylistAndTheRunGoesOn_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("syncError");
        QTest::newRow("refused with a code") << 422 << QByteArray("{\"error\":\"invalid_line\"}") << "invalid_line";
        QTest::newRow("refused without") << 500 << QByteArray("{}") << "http_500";
        QTest::newRow("conflict") << 409 << QByteArray("{\"error\":\"duplicate\"}") << "duplicate";
        QTest::newRow("reply not an object") << 201 << QByteArray("{\"playlist\":\"srv-1\"}") << "http_201";
    }
    void uploadFailuresStayOnThePlaylistAndTheRunGoesOn() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, syncError);
        const Playlist failing = add("http://a.test", "bob", "A");
        const Playlist next = add("http://b.test", "bob", "B");
        // Applies to the first upload, which is that of A; B then gets the normal reply.
        remote().queue("POST", kList, status, body);
        const PlaylistSyncResult result = await(sync().syncPlaylistsOnce());
        // A refused upload is noted on its playlist and does not become the error of the run, so
        // uploaded is 1 for B.
        QCOMPARE(result.error, std::nullopt);
        QCOMPARE(result.uploaded, 1);
        QCOMPARE(byLocal(failing.localId)->syncError, std::optional(syncError));
        QCOMPARE(byLocal(failing.localId)->remoteId, std::nullopt);
        QVERIFY(byLocal(next.localId)->remoteId);
        // The next run retries it and clears the error.
        const PlaylistSyncResult retry = await(sync().syncPlaylistsOnce());
        QCOMPARE(retry.uploaded, 1);
        QCOMPARE(byLocal(failing.localId)->syncError, std::nullopt);
    }

    void noNetworkDuringUploadsStopsThemAndSkipsThePush() {
        const Playlist p = add("http://a.test", "bob");
        add("http://b.test", "bob");
        activate(p);
        // Lets the list succeed so that the run gets as far as the uploads.
        remote().queue("GET", kList, 200, "{\"playlists\":[]}");
        // Makes uploads fail as they would without a network, instead of being refused with a
        // status.
        world->service.route("POST", kList, [](const ReceivedRequest&) { return ScriptedReply{{}, true}; });
        const PlaylistSyncResult result = await(sync().syncPlaylistsOnce());
        // Unlike a refusal, a lost network concerns the whole run: it becomes the run's error, the
        // remaining uploads are given up and the push is left out. The pending entry stays for a
        // later run.
        QCOMPARE(result.error, std::optional<QString>("network_unavailable"));
        QCOMPARE(result.uploaded, 0);
        QCOMPARE(world->stored(kActivePending), std::optional(p.localId));
        QVERIFY(remote().log().filter("activate").isEmpty());
    }

    void anActivationDuringTheListIsNotOverwritten() {
        const Playlist a = add("http://a.test", "bob", "A", QStringLiteral("srv-a"));
        const Playlist b = add("http://b.test", "bob", "B", QStringLiteral("srv-b"));
        for (const char* id : {"srv-a", "srv-b"}) {
            remote().addRecord(id, FakePlaylistService::xtreamCredentials(
                                       id == QByteArray("srv-a") ? "http://a.test" : "http://b.test", "bob"));
        }
        remote().record("srv-a")->insert("is_active", true);
        // The list the service had before the activation arrives late.
        const QByteArray before =
            QJsonDocument(QJsonObject{{"playlists", QJsonArray{*remote().record("srv-a"), *remote().record("srv-b")}}})
                .toJson(QJsonDocument::Compact);
        // The queued text was made while srv-a was active and is sent 400 ms late, so it is out of
        // date by the time it arrives.
        remote().queue("GET", kList, 200, before, std::chrono::milliseconds(400));
        auto run = startTask(sync().syncPlaylistsOnce());
        // Waiting until the service has received the request puts the activation between the
        // request and its reply.
        QTRY_COMPARE(remote().callsTo("GET", kList).size(), 1);
        activate(b);
        QCOMPARE(sync().serviceActiveId(), std::optional<QString>("srv-b"));
        QTRY_VERIFY(run->done);
        // The result repeats what the list said, srv-a, while the sync service keeps the newer
        // srv-b that it learned from its own push. Taking over the list's value would undo the
        // user's choice.
        QCOMPARE(run->value->serviceActiveId, std::optional<QString>("srv-a"));
        QCOMPARE(sync().serviceActiveId(), std::optional<QString>("srv-b"));
        QCOMPARE(remote().log().filter("activate"), QStringList({"POST /api/v1/playlists/srv-b/activate"}));
        Q_UNUSED(a);
    }

    void quickActivationsPushInOrderAndClearTheEntry() {
        const Playlist a = add("http://a.test", "bob", "A", QStringLiteral("srv-a"));
        const Playlist b = add("http://b.test", "bob", "B", QStringLiteral("srv-b"));
        remote().addRecord("srv-a", FakePlaylistService::xtreamCredentials("http://a.test", "bob"));
        remote().addRecord("srv-b", FakePlaylistService::xtreamCredentials("http://b.test", "bob"));
        await(sync().syncPlaylistsOnce());
        // The second activation starts without waiting for the first, so their pushes may overlap.
        auto first = startTask(store().setActivePlaylist(a.localId));
        auto second = startTask(store().setActivePlaylist(b.localId));
        QTRY_VERIFY(first->done && second->done);
        await(sync().pushActivePlaylistChoice());
        const QStringList pushes = remote().log().filter("activate");
        // The first choice may be replaced before it is sent, so one push or two are both right.
        // What matters is that the last one names srv-b.
        QVERIFY(!pushes.isEmpty() && pushes.size() <= 2);
        QCOMPARE(pushes.last(), QStringLiteral("POST /api/v1/playlists/srv-b/activate"));
        QCOMPARE(world->stored(kActivePending), std::nullopt);
        QCOMPARE(remote().record("srv-b")->value("is_active"), QJsonValue(true));
    }

    void aRefusedPushKeepsTheEntryForTheNextOne() {
        const Playlist a = add("http://a.test", "bob", "A", QStringLiteral("srv-a"));
        // activate() can push twice, once through the activation itself and once through its
        // explicit call, so two refusals are queued. A single one would let the second push
        // through to the normal reply.
        remote().queue("POST", kList + "/srv-a/activate", 503, "{}");
        remote().queue("POST", kList + "/srv-a/activate", 503, "{}");
        activate(a);
        QCOMPARE(world->stored(kActivePending), std::optional(a.localId));
        remote().addRecord("srv-a", FakePlaylistService::xtreamCredentials("http://a.test", "bob"));
        // The run ends by pushing the waiting entry, which is cleared only now that the service
        // has accepted it.
        await(sync().syncPlaylistsOnce());
        QCOMPARE(world->stored(kActivePending), std::nullopt);
        QCOMPARE(remote().log().last(), QStringLiteral("POST /api/v1/playlists/srv-a/activate"));
        QCOMPARE(remote().record("srv-a")->value("is_active"), QJsonValue(true));
    }

    // Both 204 and 404 mean that the service no longer has the playlist. After a 500 that is not
    // known, so a marked local record is kept for a later run to delete again.
    void deletingEverywhereKeepsAMarkWhenTheServiceDidNotConfirm_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("marked");
        QTest::newRow("deleted") << 204 << false;
        QTest::newRow("already gone") << 404 << false;
        QTest::newRow("refused") << 500 << true;
    }
    void deletingEverywhereKeepsAMarkWhenTheServiceDidNotConfirm() {
        QFETCH(int, status);
        QFETCH(bool, marked);
        const Playlist p = add("http://a.test", "bob", "A", QStringLiteral("srv-a"));
        remote().queue("DELETE", kList + "/srv-a", status, "{}");
        await(sync().deletePlaylistEverywhere(p));
        QVERIFY(await(store().listPlaylists()).isEmpty());
        // The playlist leaves the normal list in all three rows; the lookup by local id also finds
        // records marked for deletion, which tells the rows apart.
        QCOMPARE(byLocal(p.localId).has_value(), marked);
        QCOMPARE(remote().callsTo("DELETE", kList + "/srv-a").first().headers.valueOr("Idempotency-Key"),
                 QByteArray("del-srv-a"));
    }

    void importedLinkedFlagOnlyEverSetsButAnUploadReplyReplacesIt() {
        PlaylistStore::UpsertOptions options;
        options.kestrivioLine = true;
        const Playlist p = await(store().upsertPlaylist(line("http://a.test", "bob"), "A", options));
        // A reference into the service's record, so the insert below changes what the next list
        // returns.
        QJsonObject& record =
            remote().addRecord("srv-a", FakePlaylistService::xtreamCredentials("http://a.test", "bob"));
        record.insert("subscription", QJsonObject{{"linked", false}});
        await(sync().syncPlaylistsOnce());
        // The playlist had no service id and was matched to the record by server and user, so it
        // is linked instead of uploaded a second time.
        QCOMPARE(byLocal(p.localId)->remoteId, std::optional<QString>("srv-a"));
        // The list says linked is false, but an import may only turn the flag on, so the local
        // true survives.
        QVERIFY(byLocal(p.localId)->kestrivio);

        const Playlist q = add("http://b.test", "amy", "B");
        Playlist flagged = *byLocal(q.localId);
        flagged.kestrivio = true;
        // Writes the flag straight to the record. This line is not on the service yet, so the next
        // run uploads it and takes the flag from the reply, which turns it off.
        await(store().replacePlaylistRecord(flagged));
        await(sync().syncPlaylistsOnce());
        QVERIFY(!byLocal(q.localId)->kestrivio);
    }

    // The local choice is pushed just once, when the service has another playlist active. It is
    // left out when both agree or when the caller asks to skip it, as after a recovery.
    void reconciliationOnceAfterTheFirstSync_data() {
        QTest::addColumn<bool>("serviceHasIt");
        QTest::addColumn<bool>("skip");
        QTest::addColumn<bool>("pushed");
        QTest::newRow("service has another active") << false << false << true;
        QTest::newRow("service agrees") << true << false << false;
        QTest::newRow("after a recovery") << false << true << false;
    }
    void reconciliationOnceAfterTheFirstSync() {
        QFETCH(bool, serviceHasIt);
        QFETCH(bool, skip);
        QFETCH(bool, pushed);
        const Playlist a = add("http://a.test", "bob", "A", QStringLiteral("srv-a"));
        remote().addRecord("srv-a", FakePlaylistService::xtreamCredentials("http://a.test", "bob"));
        remote().addRecord("srv-b", FakePlaylistService::xtreamCredentials("http://b.test", "bob"));
        // A device that made its choice before it could tell the service.
        world->storage.values.insert("kvio_active_playlist_v1", a.localId);
        remote().record("srv-a")->insert("is_active", serviceHasIt);
        remote().record("srv-b")->insert("is_active", !serviceHasIt);
        const int before = remote().log().filter("activate").size();
        const PlaylistSyncResult result = await(sync().syncPlaylistsOnce());
        await(sync().reconcileActiveAfterSync(result, skip));
        // The mark is set in all three rows, also when nothing was pushed, so a skipped
        // reconciliation is not made up for later.
        QCOMPARE(world->stored(kActiveReconciled), std::optional<QString>("1"));
        QCOMPARE(remote().log().filter("activate").size() - before, pushed ? 1 : 0);
        QCOMPARE(world->stored(kActivePending), std::nullopt);
        // Once per device.
        remote().record("srv-b")->insert("is_active", true);
        // The two sides disagree again, which would call for a push in a first reconciliation. The
        // stored mark prevents it, so the count stays as it was.
        remote().record("srv-a")->insert("is_active", false);
        await(sync().reconcileActiveAfterSync(await(sync().syncPlaylistsOnce()), false));
        QCOMPARE(remote().log().filter("activate").size() - before, pushed ? 1 : 0);
    }

    void pickingAPlaylistToOpen() {
        const Playlist a = add("http://a.test", "bob", "A", QStringLiteral("srv-a"));
        add("http://b.test", "bob", "B", QStringLiteral("srv-b"));
        PlaylistSyncResult result;
        // With two playlists and none active on either side, nothing is picked rather than one at
        // random.
        QCOMPARE(await(sync().pickPlaylistToOpen(result)), std::nullopt);
        // The service names its own id, which has to be traced back to the local playlist.
        result.serviceActiveId = QStringLiteral("srv-a");
        QCOMPARE(await(sync().pickPlaylistToOpen(result))->localId, a.localId);
    }

    void destroyedWhileTheSecureStoreAnswersLateDropsTheLateWork() {
        // Done before the answers are held, so that the run is not held up by a device without an
        // identity.
        await(world->credentials->ensureDeviceRegistered());
        remote().addRecord("rec-1", FakePlaylistService::xtreamCredentials("http://phone.test", "amy"), "Phone");
        world->storage.holdAnswers();
        auto syncing = startTask(sync().syncPlaylistsOnce());
        QVERIFY(world->storage.someoneWaits());
        // The sync service goes before the store because it works on a pointer to it.
        world->sync.reset();
        world->store.reset();
        world->storage.releaseAnswers();
        QTRY_VERIFY(syncing->done);
        // The caller still gets an ordinary result, not an exception, although the service it
        // called no longer exists.
        QCOMPARE(syncing->value->error, std::optional<QString>("network_unavailable"));
        // The service's playlist was not imported into a store that is gone.
        QVERIFY(!world->stored("kvio_playlists_v1"));
        // cleanup() would call the sync service that is already destroyed; it skips that once the
        // world is null.
        world.reset();
    }
};

KVIO_TEST_MAIN(PlaylistSyncTest)
#include "test_playlist_sync.moc"
