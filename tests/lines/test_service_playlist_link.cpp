/*
 * Exercises the tie between a provider line and its playlist on the service, using a fake service
 * and in-memory storage held by one PlaylistWorld per test. A test seeds a stored link or a queued
 * reply, awaits the call, then compares three things: the returned link, the requests the service
 * logged and the JSON left in storage. Seeding has to come first, because the stored link decides
 * whether ensureServicePlaylist starts by listing playlists (GET) or goes straight to registering
 * the line (POST).
 */
#include "core/crypto.h"
#include "core/origin_text.h"
#include "lines/service_playlist_link.h"
#include "net/http_overrides.h"
#include "support/playlist_world.h"
#include "support/test_env.h"

#include <QJsonDocument>
#include <QRegularExpression>

using namespace kvio;
using namespace kvio::test;

namespace {
// Listing and registering share this path, so queued replies and recorded calls are told apart by
// method alone.
const QByteArray kList = "/api/v1/playlists";
// The port matters in request bodies, which carry the address in full, but not in the storage key,
// which keeps only the host.
const QString kServer = QStringLiteral("http://line.test:8080");

// Builds the expected key from plain "host|user" text, apart from lineLinkStorageKey, so that the
// rows can catch a change in how that function normalises its input.
QString sha(const char* text) {
    return QStringLiteral("kvio_api_playlist:") + sha256Hex(QByteArray(text));
}
} // namespace

class ServicePlaylistLinkTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PlaylistWorld> world;
    // The reference belongs to the current test's world and dangles once cleanup or the next init
    // has replaced it.
    FakePlaylistService& remote() { return world->remote; }
    DeviceCredentials& credentials() { return *world->credentials; }
    // Relies on lineLinkStorageKey itself; storageKeyOfALine pins that function to fixed hashes.
    QString linkKey() const { return lineLinkStorageKey(kServer, QStringLiteral("bob")); }
    // A missing, unparsable or non-object value yields an empty object, so a comparison fails
    // normally instead of dereferencing an empty optional.
    QJsonObject storedLink() const {
        return QJsonDocument::fromJson(world->stored(linkKey()).value_or(QString()).toUtf8()).object();
    }

private slots:
    // Runs before each data row too, so no row sees links or logged requests from the one before.
    void init() { world = std::make_unique<PlaylistWorld>(); }
    void cleanup() { world.reset(); }

    void storageKeyOfALine_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("key");
        QTest::newRow("host lower-cased, port and path dropped") << "http://MyHost.example:8080/get.php"
                                                                 << "bob" << sha("myhost.example|bob");
        // Only the host is lower-cased: "Bob" and "bob" are different accounts with different
        // keys.
        QTest::newRow("user name kept as written") << "http://myhost.example"
                                                   << "Bob" << sha("myhost.example|Bob");
        // Without a scheme nothing is taken as the host, which leaves the part before the bar
        // empty.
        QTest::newRow("no scheme: no host") << "myhost.example"
                                            << "bob" << sha("|bob");
    }
    void storageKeyOfALine() {
        QFETCH(QString, server);
        QFETCH(QString, user);
        QFETCH(QString, key);
        QCOMPARE(lineLinkStorageKey(server, user), key);
    }

    void idsReachPathsOnlyWhenPlain_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("usable");
        QTest::newRow("plain") << "Ab_9-x" << true;
        // A slash or dots in an id would change which path the request addresses.
        QTest::newRow("slash") << "a/../b" << false;
        QTest::newRow("query") << "a?b" << false;
        QTest::newRow("empty") << "" << false;
        // This row and the next fix the length limit from both sides: 128 characters pass, 129 do
        // not.
        QTest::newRow("129 letters") << QString(129, u'a') << false;
        QTest::newRow("128 letters") << QString(128, u'a') << true;
        // The percent sign itself is refused, so an encoded slash cannot turn into a separator
        // when the path is decoded.
        QTest::newRow("encoded slash") << "a%2Fb" << false;
    }
    void idsReachPathsOnlyWhenPlain() {
        QFETCH(QString, id);
        QFETCH(bool, usable);
        QCOMPARE(pathSafeId(id).has_value(), usable);
    }

    void aLinkIsKeptUnderTheLineKey() {
        await(writeLineLink(SecureStore(world->storage), "http://MyHost.example:8080/get.php", "bob", "pl-1", true));
        // The key is spelled out here instead of taken from linkKey(), and the value below is
        // compared as text, which also fixes the member order and the compact form.
        const QString key = QStringLiteral("kvio_api_playlist:") + sha256Hex(QByteArray("myhost.example|bob"));
        QCOMPARE(world->stored(key), std::optional<QString>("{\"id\":\"pl-1\",\"linked\":true}"));
    }

    void aNewLineIsRegisteredAndRemembered() {
        // Makes the fake service report the new playlist as linked; tests that leave it unset get
        // linked false from a registration.
        remote().linkUploads = true;
        const ServicePlaylistLink link =
            await(ensureServicePlaylist(credentials(), QStringLiteral("secret"), kServer, QStringLiteral("bob")));
        QCOMPARE(link.id, QStringLiteral("srv-1"));
        QVERIFY(link.linked);
        // With no stored link there is nothing to look up, so no GET comes before the POST.
        QCOMPARE(remote().log(), QStringList({"POST /api/v1/playlists"}));
        const ReceivedRequest post = remote().callsTo("POST", kList).first();
        // Compared byte for byte: member order counts, and the server address keeps the port that
        // the storage key drops.
        QCOMPARE(post.body, QByteArray("{\"type\":\"xtream\",\"server_urls\":[\"http://line.test:8080\"],"
                                       "\"username\":\"bob\",\"password\":\"secret\"}"));
        // The shape of a random (version 4) UUID: the third group starts with 4 and the fourth
        // with 8, 9, a or b.
        static const QRegularExpression uuid(
            QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
        QVERIFY(uuid.match(QString::fromUtf8(post.headers.valueOr("Idempotency-Key"))).hasMatch());
        QCOMPARE(storedLink(), QJsonObject({{"id", "srv-1"}, {"linked", true}}));
    }

    void aStoredLinkStillListedIsReadFromTheService() {
        // Stored as not linked while the service will say linked, so the checks below show which
        // side wins.
        await(writeLineLink(SecureStore(world->storage), kServer, "bob", "srv-7", false));
        // The reference is to the record the service will list, so the members inserted below
        // appear in its GET reply.
        QJsonObject& record =
            remote().addRecord("srv-7", FakePlaylistService::xtreamCredentials(kServer, "bob"), "Den");
        record.insert("subscription", QJsonObject{{"linked", true}});
        record.insert("provider", QJsonObject{{"kind", "kestrivio"}});
        const ServicePlaylistLink link = await(ensureServicePlaylist(credentials(), "pw", kServer, "bob"));
        QCOMPARE(link.id, QStringLiteral("srv-7"));
        QVERIFY(link.linked);
        QCOMPARE(link.providerKind, std::optional<QString>("kestrivio"));
        QCOMPARE(link.name, std::optional<QString>("Den"));
        // Being listed is enough: the line is not registered a second time.
        QCOMPARE(remote().log(), QStringList({"GET /api/v1/playlists"}));
        // The stored copy is refreshed as well, from linked false to true.
        QCOMPARE(storedLink(), QJsonObject({{"id", "srv-7"}, {"linked", true}}));
    }

    void aLinkTheServiceNoLongerHoldsIsRegisteredAgain_data() {
        QTest::addColumn<bool>("listedAsDeleted");
        // A record marked deleted must count the same as one that is not in the list at all.
        QTest::newRow("listed as deleted") << true;
        QTest::newRow("not listed") << false;
    }
    void aLinkTheServiceNoLongerHoldsIsRegisteredAgain() {
        QFETCH(bool, listedAsDeleted);
        await(writeLineLink(SecureStore(world->storage), kServer, "bob", "srv-old", true));
        // Another line's record keeps the list from being empty, so the stored id has to be looked
        // for and not found.
        remote().addRecord("other", FakePlaylistService::xtreamCredentials("http://x.test", "amy"));
        if (listedAsDeleted) {
            remote()
                .addRecord("srv-old", FakePlaylistService::xtreamCredentials(kServer, "bob"))
                .insert("deleted", true);
        }
        const ServicePlaylistLink link = await(ensureServicePlaylist(credentials(), "pw", kServer, "bob"));
        QCOMPARE(link.id, QStringLiteral("srv-1"));
        // The order shows the decision: the list is read first, and only the failed lookup leads
        // to a registration, whose srv-1 then replaces srv-old in storage.
        QCOMPARE(remote().log(), QStringList({"GET /api/v1/playlists", "POST /api/v1/playlists"}));
        QCOMPARE(storedLink(), QJsonObject({{"id", "srv-1"}, {"linked", false}}));
    }

    void anUnreadableStoredLinkCountsAsAbsent_data() {
        QTest::addColumn<QString>("stored");
        // The three rows fail at different depths: text that does not parse, an object whose id is
        // not text, and valid JSON that is not an object.
        QTest::newRow("not JSON") << "{id";
        QTest::newRow("numeric id") << "{\"id\":5,\"linked\":true}";
        QTest::newRow("a list") << "[\"srv-3\"]";
    }
    void anUnreadableStoredLinkCountsAsAbsent() {
        QFETCH(QString, stored);
        // Put straight into storage, since writeLineLink takes an id and a flag and could not
        // produce these values.
        world->storage.values.insert(linkKey(), stored);
        const ServicePlaylistLink link = await(linkOrRegisterLine(credentials(), "pw", kServer, "bob"));
        QCOMPARE(link.id, QStringLiteral("srv-1"));
        QCOMPARE(storedLink().value("id").toString(), QStringLiteral("srv-1"));
    }

    void listElementsThatAreNotObjectsAreSkipped() {
        await(writeLineLink(SecureStore(world->storage), kServer, "bob", "srv-7", false));
        // The bare string "srv-7", the number and the null come before the real object, so giving
        // up at the first odd element would miss the link. No record is added, so srv-7 can only
        // come from this queued reply.
        remote().queue("GET", kList, 200,
                       "{\"playlists\":[\"srv-7\",7,null,{\"id\":\"srv-7\",\"subscription\":{\"linked\":true}}]}");
        const ServicePlaylistLink link = await(ensureServicePlaylist(credentials(), "pw", kServer, "bob"));
        QCOMPARE(link.id, QStringLiteral("srv-7"));
        QVERIFY(link.linked);
    }

    void refusalsRaiseWithTheirStatus_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("failure");
        QTest::newRow("list refused") << QByteArray("GET") << 503 << QByteArray("{}")
                                      << "SessionError(playlists_failed, 503)";
        // A 200 whose "playlists" is an object still fails as playlists_failed and keeps the 200,
        // so that status does not imply success here.
        QTest::newRow("list not a list") << QByteArray("GET") << 200 << QByteArray("{\"playlists\":{}}")
                                         << "SessionError(playlists_failed, 200)";
        QTest::newRow("registration refused")
            << QByteArray("POST") << 409 << QByteArray("{\"error\":\"dup\"}") << "SessionError(playlist_failed, 409)";
        // A numeric id is not converted to text; the reply is rejected as malformed although the
        // status is 201.
        QTest::newRow("reply without a text id")
            << QByteArray("POST") << 201 << QByteArray("{\"playlist\":{\"id\":12}}") << "PlaylistFormatError";
    }
    void refusalsRaiseWithTheirStatus() {
        QFETCH(QByteArray, method);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, failure);
        // Only a stored link causes a GET; without it the call would go straight to POST and never
        // meet the queued reply.
        if (method == "GET") {
            await(writeLineLink(SecureStore(world->storage), kServer, "bob", "srv-7", false));
        }
        remote().queue(method, kList, status, body);
        // Only the start is compared, so a failure text may carry more detail than the row gives.
        QVERIFY2(failureOf(ensureServicePlaylist(credentials(), "pw", kServer, "bob")).startsWith(failure),
                 qPrintable(failure));
        // A failed registration must leave no link behind. The GET rows are left out because they
        // stored one themselves.
        if (method == "POST") {
            QVERIFY(!world->stored(linkKey()));
        }
    }

    void registeringAgainSendsTheBaseLinkAndTakesARefusal() {
        ServicePlaylistLink base;
        base.id = QStringLiteral("srv-9");
        base.linked = true;
        base.name = QStringLiteral("Den");
        base.providerKind = QStringLiteral("kestrivio");
        // These differ from the server, user and password passed to the call, so the body shows
        // which set was sent.
        base.credentials = OrderedJson{{"server_urls", {"http://a.test"}}, {"username", "amy"}, {"password", "p"}};
        remote().queue("POST", kList, 422, "{\"error\":\"line_refused\"}");
        const ServicePlaylistLink refused =
            await(registerLineWithService(credentials(), base, "other", kServer, QStringLiteral("bob")));
        // The base link's name and credentials win over the arguments, and "type" is put between
        // them.
        QCOMPARE(remote().callsTo("POST", kList).first().body,
                 QByteArray("{\"name\":\"Den\",\"type\":\"xtream\",\"server_urls\":[\"http://a.test\"],"
                            "\"username\":\"amy\",\"password\":\"p\"}"));
        // This 422 comes back as a value, not an exception: id and provider kind are kept, linked
        // is cleared, the sync state becomes "error" and nothing is stored.
        QCOMPARE(refused.id, QStringLiteral("srv-9"));
        QVERIFY(!refused.linked);
        QCOMPARE(refused.syncState, std::optional<QString>("error"));
        QCOMPARE(refused.providerKind, base.providerKind);
        QVERIFY(!world->stored(linkKey()));

        // A 500, unlike the refusal above, is raised to the caller.
        remote().queue("POST", kList, 500, "{}");
        QCOMPARE(failureOf(registerLineWithService(credentials(), base, "other", kServer, "bob")),
                 QStringLiteral("SessionError(playlist_failed, 500)"));
        // With an empty base link the arguments are used, and the new id is stored under this
        // line's key.
        const ServicePlaylistLink taken = await(registerLineWithService(credentials(), {}, "pw", kServer, "bob"));
        QCOMPARE(taken.id, QStringLiteral("srv-1"));
        QCOMPARE(storedLink().value("id").toString(), QStringLiteral("srv-1"));
    }

    void passwordsGoOnlyToHttpsDomains() {
        // Would answer any request with 201, so a password sent here would show up in its request
        // list.
        ScriptedHttpServer plain([](const ReceivedRequest&) { return ScriptedReply{jsonReply(201, "{}")}; });
        plain.listen();
        ServiceApiClient client(QStringList{world->service.origin(), plain.url(QString())},
                                createHttpClient(FakeService::trust()));
        client.setCredentials(world->client->credentials());
        DeviceCredentials device(&client, buildDeviceFacts(), SecureStore(world->storage));
        // Status 0 stands for no reply at all: the call fails before either origin is contacted,
        // as the two empty request lists below confirm.
        QCOMPARE(failureOf(linkOrRegisterLine(device, "pw", kServer, "bob")),
                 QStringLiteral("SessionError(playlist_failed, 0)"));
        QCOMPARE(failureOf(registerLineWithService(device, {}, "pw", kServer, "bob")),
                 QStringLiteral("SessionError(playlist_failed, 0)"));
        QVERIFY(remote().log().isEmpty());
        QVERIFY(plain.requests().isEmpty());
    }

    void forgettingDropsOnlyThatLine() {
        await(writeLineLink(SecureStore(world->storage), kServer, "bob", "srv-1", false));
        // Differs from the line above only in the case of the user name, the closest two keys on
        // one server can be.
        await(writeLineLink(SecureStore(world->storage), kServer, "Bob", "srv-2", false));
        await(forgetServicePlaylistId(credentials(), kServer, "bob"));
        QVERIFY(!world->stored(linkKey()));
        QVERIFY(world->stored(lineLinkStorageKey(kServer, "Bob")));
    }
};

KVIO_TEST_MAIN(ServicePlaylistLinkTest)
#include "test_service_playlist_link.moc"
