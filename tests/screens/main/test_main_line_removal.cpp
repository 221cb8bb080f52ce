#include "main_state_fixture.h"
#include "stored_line_world.h"

#include "core/ui_texts.h"
#include "lines/line_keys.h"
#include "screens/home/home_feed.h"
#include "screens/main/main_screen.h"
#include "support/plain_tab_bodies.h"
#include "ui_kit/dialogs.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/input_mode_tracker.h"

using namespace kvio;
using namespace kvio::test;
using namespace kvio::line_keys;

namespace {

const QString kUser = QStringLiteral("alice");
const QString kPassword = QStringLiteral("pw-alice");

// The main screen of a stored line over real files, the provider on loopback
// answering late as a busy one does, and the real playlists screen above it.
struct RemovalWorld : StoredLineWorld {
    FakeProvider provider{2};
    PlaylistSyncStatus lastSync;
    ScriptedCatalog* catalog = nullptr;
    std::function<void(ScriptedCatalog&)> configure;
    // The screen owns the catalogue: both go with the screen's route.
    QPointer<MainScreen> screen;

    RemovalWorld() : StoredLineWorld(QStringLiteral("line-removal")) {
        provider.addAccount(kUser, kPassword);
        provider.addAccount(QStringLiteral("bob"), kPassword);
        installPlaylistsRoutes(navigator, [this] {
            return PlaylistScreenServices{&store, nullptr, &lastSync, testLineServices(&store)};
        });
        navigator.setRouteBuilder(QStringLiteral("/home"), [this] {
            MainScreenLinks links;
            links.makeHomeFeed = makeHomeFeed;
            links.lines = testLineServices(&store);
            links.makeCatalog = scriptedCatalogMaker(&catalog, &configure);
            screen = new MainScreen(nullptr, nullptr, std::move(links), plainTabSections());
            return screen;
        });
    }
    ~RemovalWorld() {
        if (screen && catalog) {
            catalog->prep.open(LivePrep::failed);
            catalog->items.open({});
        }
        dismissPendingChoiceSheets();
        navigator.pushNamedAndRemoveAll(QStringLiteral("/login"));
        flushEvents();
    }

    Playlist add(const QString& name, int server, const QString& user) {
        PlaylistCredentials c;
        c.serverUrls = {provider.origin(server)};
        c.username = user;
        c.password = kPassword;
        return await(store.upsertPlaylist(c, name, {}));
    }
    QString topName() const { return navigator.topRoute() ? navigator.topRoute()->name() : QString(); }
    // What a new run finds in the files.
    std::optional<QString> storedNow(const QString& key) const {
        SecureVault fresh(dir, false);
        return await(SecureStore(fresh).secureRead(key));
    }
};

} // namespace

class MainLineRemovalTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { installInputModeTracker(); }

    // The line of the main screen removed on the playlists screen: the checks
    // and refreshes still running for it store nothing more, and the main
    // screen gives way to sign-in (at once when no line is left, else when
    // the playlists screen is left).
    void removingTheActiveLineEndsOnSignIn_data() {
        QTest::addColumn<bool>("onlyOne");
        QTest::newRow("the last line") << true;
        QTest::newRow("another line left") << false;
    }
    void removingTheActiveLineEndsOnSignIn() {
        QFETCH(bool, onlyOne);
        RemovalWorld w;
        const Playlist active = w.add(QStringLiteral("Main"), 0, kUser);
        if (!onlyOne) {
            w.add(QStringLiteral("Spare"), 1, QStringLiteral("bob"));
        }
        await(w.store.setActivePlaylist(active.localId, true));
        await(SecureStore(w.vault).secureWrite(kUserInfoKey, QStringLiteral("{\"status\":\"Active\"}")));
        // Every answer of the provider comes late: the line's background
        // check and account refresh are still running when the line goes.
        w.provider.setServerDelay(0, std::chrono::milliseconds(1500));
        showActive(w.navigator, QSize(1920, 1080));
        w.navigator.pushNamed(QStringLiteral("/home"));
        QVERIFY(w.screen);
        QTRY_VERIFY(w.screen->state().startup().lineOk());

        w.navigator.pushNamed(playlist_routes::kMenuPlaylists);
        QTRY_COMPARE(focusedKey(), QStringLiteral("btn_pl_add"));
        // The line's row binds a moment after the screen's first focus.
        QTRY_VERIFY(focusRegistry().hasFocusKey(QStringLiteral("pl_") + active.localId));
        QVERIFY(choosePlaylistOption(w.navigator, active, QStringLiteral("Remove")));
        const QString id =
            defaultConfirmId(translate(u"pl.remove_title"),
                             translate(u"pl.remove_message", {{QStringLiteral("name"), QStringLiteral("Main")}}));
        QTRY_COMPARE(currentModalId(), std::optional<QString>(id));
        click(Qt::Key_Right);
        click(Qt::Key_Return);
        if (!onlyOne) {
            QTRY_COMPARE(w.topName(), playlist_routes::kMenuPlaylists);
            QTRY_VERIFY(!w.storedNow(kPasswordKey));
            click(Qt::Key_Escape);
        }
        QTRY_COMPARE(w.topName(), QStringLiteral("/login"));
        QCOMPARE(w.navigator.routes().size(), 1);

        // Past the late answers of the line's check and refresh: the provider
        // has sent them, the client has read them, and whatever they would
        // have stored is in the store's queue ahead of the reads below.
        QVERIFY(w.provider.requestCount(0) > 0);
        QTRY_COMPARE_WITH_TIMEOUT(w.provider.pendingReplies(0), 0, 30000);
        flushEvents();
        flushEvents();
        for (const QString& key : {kUserInfoKey, kServerInfoKey, kServerKey, kUserKey, kPasswordKey, kValidatedKey,
                                   kActiveKey}) {
            QVERIFY2(!w.storedNow(key), qPrintable(key));
        }
    }
};

KVIO_WIDGET_TEST_MAIN(MainLineRemovalTest)
#include "test_main_line_removal.moc"
