/*
 * Starts the main screen over a stored line and a fake provider, once with the provider answering
 * and once with a dead address, and checks whether Home and Live report it as unreachable. The
 * world fills the catalogue's lists in memory, so the shelves and channels show either way and the
 * difference lies in the notices. A test must store the line first and push /home second: the
 * route builder runs on that push and fills the catalog and screen pointers that the lookup
 * helpers read. From there the test waits on the state, then looks at the widgets of both tabs.
 */
#include "main_state_fixture.h"
#include "stored_line_world.h"

#include "core/ui_texts.h"
#include "lines/line_keys.h"
#include "lines/provider_actions.h"
#include "lines/session_catalog_line.h"
#include "net/http_overrides.h"
#include "screens/home/home_feed.h"
#include "screens/home/home_section.h"
#include "screens/live/live_channel_column.h"
#include "screens/live/live_tab_body.h"
#include "screens/main/main_screen.h"
#include "support/plain_tab_bodies.h"
#include "ui_kit/input_mode_tracker.h"

using namespace kvio;
using namespace kvio::test;
using namespace kvio::line_keys;

namespace {

// Registered with the fake provider and also written into the stored playlist; the two must match
// for the provider to know the account.
const QString kUser = QStringLiteral("alice");
const QString kPassword = QStringLiteral("pw-alice");

// n rows of a bulk list, ids from 1, each newer than the one before.
RowList bulkRows(const char* idKey, const char* imageKey, int n) {
    auto list = std::make_shared<RowVector>();
    for (int i = 1; i <= n; ++i) {
        // Both date fields get the same value, so the order is the same whichever is read: with n
        // = 8 the last row carries 1700000008 and is the newest. The id and image keys are
        // parameters because films and series name those fields differently.
        list->append(makeRow({{idKey, QString::number(i)},
                              {"name", QStringLiteral("Title %1").arg(i)},
                              {"category_id", "1"},
                              {"added", QString::number(1700000000 + i)},
                              {"last_modified", QString::number(1700000000 + i)},
                              {imageKey, QStringLiteral("http://img.test/poster/%1.jpg").arg(i)}}));
    }
    return list;
}

// A stored line whose every catalogue list is fresh in memory: the start
// asks the provider nothing but the line's own check and account refresh.
struct ReachWorld : StoredLineWorld {
    FakeProvider provider{1};
    // Borrowed: the factory below hands the owning pointer to its caller and keeps this one. It is
    // null until /home has been built.
    ScriptedCatalog* catalog = nullptr;
    // Runs on the new catalogue before the screen receives it, so the first load already finds the
    // lists in place.
    std::function<void(ScriptedCatalog&)> configure;
    QPointer<MainScreen> screen;

    ReachWorld() : StoredLineWorld(QStringLiteral("provider-reach")) {
        provider.addAccount(kUser, kPassword);
        configure = [](ScriptedCatalog& c) {
            const QDateTime now = QDateTime::currentDateTime();
            c.repository()->setBulkList(QStringLiteral("get_vod_streams"), bulkRows("stream_id", "stream_icon", 8), now);
            c.repository()->setBulkList(QStringLiteral("get_series"), bulkRows("series_id", "cover", 6), now);
            // The scripted answer for a category's rows. The wait for channels on the Live tab
            // depends on it not being empty.
            c.items.value = std::make_shared<RowVector>(RowVector{
                makeRow({{"stream_id", "100"}, {"name", "News one"}, {"category_id", "1"}}),
                makeRow({{"stream_id", "101"}, {"name", "News two"}, {"category_id", "1"}})});
        };
        navigator.setRouteBuilder(QStringLiteral("/home"), [this] {
            MainScreenLinks links;
            links.makeHomeFeed = makeHomeFeed;
            // The same store that storeLine writes to, so the screen finds that playlist as its
            // active one.
            links.lines = testLineServices(&store);
            // The repository asks the line's provider, as the program's does.
            links.makeCatalog = [this](LineSession& line) {
                auto actions = std::make_unique<LineProviderActions>(line, createHttpClient());
                CatalogRepositoryLinks repoLinks;
                // Taken before actions is moved into the catalogue below, which leaves the local
                // pointer null. The object itself does not move, so this address stays good while
                // the catalogue owns it.
                repoLinks.actionSource = actions.get();
                auto made = std::make_unique<ScriptedCatalog>(std::make_shared<SessionCatalogLine>(&line), repoLinks,
                                                              std::move(actions));
                catalog = made.get();
                configure(*made);
                return made;
            };
            MainScreenSections sections = plainTabSections();
            installHomeSections(sections);
            installLiveSections(sections);
            screen = new MainScreen(nullptr, nullptr, std::move(links), sections);
            return screen;
        });
    }
    // Held steps are opened first, so no load is left waiting when its screen goes. The catalogue
    // pointer is used only while the screen still exists. Replacing the route has to happen in
    // this body: the provider member is destroyed right after it, before the navigator of the base
    // class.
    ~ReachWorld() {
        if (screen && catalog) {
            catalog->prep.open(LivePrep::failed);
            catalog->items.open({});
        }
        navigator.pushNamedAndRemoveAll(QStringLiteral("/login"));
        flushEvents();
    }

    // Call before /home is pushed. It saves the playlist, makes it the active one and writes an
    // active account status through the same vault, so the start has a signed-in line without a
    // login.
    void storeLine(const QString& server) {
        PlaylistCredentials c;
        c.serverUrls = {server};
        c.username = kUser;
        c.password = kPassword;
        const Playlist p = await(store.upsertPlaylist(c, QStringLiteral("Main"), {}));
        await(store.setActivePlaylist(p.localId, true));
        await(SecureStore(vault).secureWrite(kUserInfoKey, QStringLiteral("{\"status\":\"Active\"}")));
    }
    CatalogRepository* repository() const { return catalog ? catalog->repository() : nullptr; }
    // Returns the first visible notice; a hidden one counts as none. The screen must exist when
    // this is called.
    QWidget* staleNotice() const {
        for (QWidget* w : screen->findChildren<QWidget*>(QStringLiteral("home_row_stale"))) {
            if (w->isVisible()) {
                return w;
            }
        }
        return nullptr;
    }
    // A Qt widget inside a hidden parent is not visible, so this can turn true only after the Live
    // tab has been selected.
    bool liveBannerShown() const {
        const auto banners = screen->findChildren<LiveRefreshBanner*>();
        return std::any_of(banners.begin(), banners.end(), [](LiveRefreshBanner* b) { return b->isVisible(); });
    }
};

} // namespace

// A start whose lists are all fresh in the caches asks the provider for
// nothing but the line: when that fails, Home and Live still say the
// provider is out of reach; when it answers, neither says anything.
class MainProviderReachTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { installInputModeTracker(); }
    // Runs before each data row, so focus keys registered by the screen of one row do not reach
    // the next.
    void init() {
        resetMainStateWorld();
        FocusRegistry::instance().resetForTests();
    }

    void theStartsOwnContactTellsWhetherTheProviderIsThere_data() {
        QTest::addColumn<bool>("providerUp");
        QTest::newRow("port closed") << false;
        QTest::newRow("provider up") << true;
    }
    void theStartsOwnContactTellsWhetherTheProviderIsThere() {
        QFETCH(bool, providerUp);
        ReachWorld w;
        w.storeLine(providerUp ? w.provider.origin(0) : FakeProvider::deadOrigin());
        showActive(w.navigator, QSize(1920, 1080));
        w.navigator.pushNamed(QStringLiteral("/home"));
        QVERIFY(w.screen);
        // Expected with the port closed as well: the stored line is accepted without an answer,
        // and the start goes on from the caches.
        QTRY_VERIFY(w.screen->state().startup().lineOk());
        if (providerUp) {
            // The background check and the account refresh, both answered.
            QTRY_VERIFY_WITH_TIMEOUT(w.provider.requestCount(0) >= 2, 20000);
            QTRY_VERIFY(homeFeedOf(w.screen->state())->homeRowsLoaded());
            QTest::qWait(300); // proving a negative: a late unreachable mark would have come by now
            QVERIFY(!w.repository()->providerUnreachable());
        } else {
            // The mark arrives in the background after the start, so it is waited for; the next
            // line reads through the optional and needs it set.
            QTRY_VERIFY_WITH_TIMEOUT(w.repository()->providerUnreachable().has_value(), 20000);
            QCOMPARE(w.repository()->providerUnreachable()->kind(), QStringLiteral("offline"));
        }

        // Holds for both rows, as the films come from memory. The notice is thus checked beside
        // filled shelves, not in place of them.
        QTRY_VERIFY(homeFeedOf(w.screen->state())->shelves()->value().movies.hasItems());
        if (providerUp) {
            QVERIFY(!w.staleNotice());
            // Warm caches: the line's check and account refresh were all the provider heard.
            for (const ProviderRequest& request : w.provider.requests(0)) {
                // A list request would carry an action and fail here with that action's name; the
                // two contacts of the line itself carry none.
                QVERIFY2(!request.action, qPrintable(request.action.value_or(QString())));
            }
        } else {
            QTRY_VERIFY(w.staleNotice());
            QCOMPARE(w.staleNotice()->property("homeTexts").toStringList(),
                     QStringList{translate(u"home.stale_offline")});
        }

        w.screen->state().tabs().changeTab(1);
        LiveTabBody* body = nullptr;
        // The assignment sits inside the macro on purpose: it is evaluated again on each try,
        // until the tab's body has been built.
        QTRY_VERIFY(body = qobject_cast<LiveTabBody*>(w.screen->tabBody(1)));
        // Waiting for the channels first means the banner is judged on a loaded tab, not on one
        // that has had no time to show it.
        QTRY_VERIFY(!body->section().channelState().channels().isEmpty());
        if (providerUp) {
            QTest::qWait(300); // proving a negative: a late banner would have come by now
            QVERIFY(!w.liveBannerShown());
        } else {
            QTRY_VERIFY(w.liveBannerShown());
        }
    }
};

KVIO_WIDGET_TEST_MAIN(MainProviderReachTest)
#include "test_main_provider_reach.moc"
