/*
 * Ties a line session to the catalogue and checks both ends: the scope string chosen for a
 * playlist, a bare line or nothing, and a fetch that has to get past a dead server. In the fetch
 * test the session is filled and signed in first, the repository then asks through
 * LineProviderActions, and only after an answer are stream addresses read from the active
 * catalogue line. Deleting the session last shows that the line object can outlive it.
 */
#include "catalog/catalog_repository.h"
#include "catalog/catalog_scope.h"
#include "catalog/stream_addresses.h"
#include "lines/line_session.h"
#include "lines/provider_actions.h"
#include "lines/playlist_store.h"
#include "lines/session_catalog_line.h"
#include "core/crypto.h"
#include "support/memory_secure_storage.h"
#include "support/playlist_world.h"
#include "net/http_overrides.h"
#include "support/fake_provider.h"
#include "support/test_env.h"

using namespace kvio;
using namespace kvio::test;

namespace {
PlaylistCredentials credentials(const QString& server, const QString& user) {
    return PlaylistWorld::line(server, user);
}

} // namespace

// The catalogue of a real line session: its requests go over the line's
// servers, and its stream addresses follow the server that answered.
class SessionCatalogTest : public QObject {
    Q_OBJECT

private slots:
    void init() { startFreshLineRun(); }

    void catalogueScopes_data() {
        QTest::addColumn<bool>("activePlaylist");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("expected");
        // Only the prefix is known here; the test appends the playlist's local id once the store
        // has assigned it.
        QTest::newRow("active playlist wins") << true << "http://other.test"
                                              << "zed"
                                              << "p:";
        QTest::newRow("nothing") << false << ""
                                 << ""
                                 << "";
        // Case, port and path are dropped before hashing, so this becomes "host.test|", of whose
        // hash the first 16 hex digits are kept.
        QTest::newRow("server without user") << false << "http://Host.Test:81/x"
                                             << ""
                                             << "l:" + sha256Hex(QByteArray("host.test|")).left(16);
        QTest::newRow("server and user") << false << "http://host.test"
                                         << "Bob"
                                         << "l:" + sha256Hex(QByteArray("host.test|Bob")).left(16);
    }
    void catalogueScopes() {
        QFETCH(bool, activePlaylist);
        QFETCH(QString, server);
        QFETCH(QString, user);
        QFETCH(QString, expected);
        MemorySecureStorage storage;
        PlaylistStore store{SecureStore(storage)};
        if (activePlaylist) {
            const Playlist p = await(store.upsertPlaylist(credentials("http://a.test", "amy"), "Home", {}));
            // Storing the playlist is followed by making it active, the state in which it
            // overrides the server and user of the row.
            await(store.setActivePlaylist(p.localId));
            expected += p.localId;
        }
        QCOMPARE(await(setCatalogScope(&store, server, user)), expected);
        // The scope is also kept globally, and must equal the returned one.
        QCOMPARE(catalogScope(), expected);
    }

    void catalogueGoesOverTheLinesServers() {
        FakeProvider provider(1);
        // Echoes the user name it received into the category name of its one-row answer.
        provider.setActionHandler("get_live_categories", [](const ProviderRequest& r) {
            return FakeProvider::json(200,
                                      "[{\"category_id\":\"1\",\"category_name\":\"" + r.username.toUtf8() + "\"}]");
        });
        // The dead server comes first, so an answer can only come from moving on to the second.
        const QStringList servers = {FakeProvider::deadOrigin(), provider.origin(0)};
        // Held by a raw pointer because the test deletes it while the catalogue line still exists.
        auto* session = new LineSession(testLineServices());
        session->fillLineSession(servers.first(), servers, "ann", "pw/1", QDateTime::currentDateTime(), std::nullopt);
        session->signedIn = true;
        LineProviderActions actions(*session, createHttpClient());
        CatalogRepositoryLinks links;
        links.actionSource = &actions;
        auto line = std::make_shared<SessionCatalogLine>(session);
        CatalogRepository repo(line, links);
        // The scope key follows the first server in the list, whichever one answers later.
        QCOMPARE(line->lineScopeKey(), lineScopeKeyFor(servers.first(), "ann"));

        const DecodedCatalog answer = await(repo.fetchAction("get_live_categories"));
        QVERIFY(answer.isList());
        QCOMPARE(answer.list->size(), 1);
        QCOMPARE(provider.requestCount(0), 1);

        // The dead server is cooling down: addresses go to the one that answered.
        setActiveCatalogLine(line);
        QCOMPARE(currentEndpoint().baseUrl, provider.origin(0));
        // The slash in "pw/1" is encoded as %2F; left as it is, it would split the password into
        // two path segments.
        QCOMPARE(liveStreamUrl(currentEndpoint(), "5"), provider.origin(0) + "/ann/pw%2F1/5");

        delete session;
        // The line must notice that its session is gone: it reports signed out, and asking for an
        // endpoint throws instead of returning an old address.
        QVERIFY(!line->isSignedIn());
        QVERIFY_THROWS_EXCEPTION(NotSignedInError, currentEndpoint());
        repo.dispose();
    }
};

KVIO_TEST_MAIN(SessionCatalogTest)
#include "test_session_catalog.moc"
