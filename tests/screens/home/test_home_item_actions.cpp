#include "home_screen_support.h"
#include "home_test_support.h"
#include "screens/main/main_state_fixture.h"

#include "core/key_value_store.h"
#include "library/playback_progress.h"
#include "library/watch_history_service.h"
#include "screens/home/home_item_actions.h"
#include "screens/main/item_screens.h"
#include "ui_kit/route_view.h"

using namespace kvio;
using namespace kvio::test;

namespace {

// A main screen state over a scripted catalogue, in a real root whose base
// route stands for the main screen.
struct OpenWorld {
    MainStateFixture f;
    std::unique_ptr<RootWindow> root;
    // Tab switches in the order they were asked for; an empty list means the opener never left the
    // current tab.
    QList<int> tabs;
    int reloads = 0;

    OpenWorld() {
        f.start();
        root = std::make_unique<RootWindow>();
        // The same scope has to be used when a test locks a category or fills rows by hand, as
        // pinFirst and inputsOverTheState do.
        setCurrentCatalogScope("scope-a");
    }
    // The window goes first and its pending events are flushed while the fixture still exists,
    // since the pages and tasks were built over the fixture's state.
    ~OpenWorld() {
        root.reset();
        flushEvents();
    }
    // Both callbacks capture this object, so the world must outlive every task started with the
    // opener.
    HomeItemOpener opener() {
        return {f.state.get(), root->screen, [this](int tab) { tabs << tab; }, [this] { ++reloads; }};
    }
    // Work done in one round can queue more for the next, such as a storage read followed by a
    // page push, so a few rounds are run instead of one.
    void settle() {
        for (int i = 0; i < 4; ++i) {
            pump();
            f.settle();
        }
    }
    // What the page on top was opened with ("" when no page was pushed).
    QVariantMap top() const {
        // The base route's content is the screen itself, so comparing against it tells a pushed
        // page from the main screen. Both "no route" and "base route" give an empty map, whose
        // "screen" reads as an empty string.
        RouteView* route = root->navigator.topRoute();
        return route && route->content() != root->screen ? standInScreenArguments(route->content()) : QVariantMap{};
    }
};

HomeItem item(std::initializer_list<std::pair<const char*, QJsonValue>> fields) {
    HomeItem out;
    for (const auto& [key, value] : fields) {
        out.insert(key, value);
    }
    return out;
}

// Without an episode id the entry carries no season or episode either, like a movie. The season is
// fixed at 1, which is why the progress keys in removal() contain "s1".
OrderedJson entry(const char* streamId, const char* type, std::optional<const char*> episodeId = std::nullopt,
                  int episode = 1) {
    OrderedJson e = {{"stream_id", streamId}, {"type", type}, {"title", "Entry"}};
    if (episodeId) {
        e["episode_id"] = *episodeId;
        e["season"] = 1;
        e["episode"] = episode;
    }
    return e;
}

// Writes the list straight under the service's key, so the test decides the exact entries and
// their order.
void storeHistory(const OrderedJson& list) {
    await(KeyValueStore().writeStoredString(WatchHistoryService::storageKey(), QString::fromStdString(list.dump())));
}

// Sorted, so that comparisons do not depend on the order in which progress was saved.
QStringList progressKeys() {
    const OrderedJson map = await(PlaybackProgressStore().loadPlaybackProgress());
    QStringList keys;
    for (auto it = map.begin(); it != map.end(); ++it) {
        keys << QString::fromStdString(it.key());
    }
    keys.sort();
    return keys;
}

// Joins stream id, type and episode id with colons and keeps the loaded order. An entry without an
// episode id ends in a bare colon, as in "55:movie:".
QStringList historyIds() {
    QStringList out;
    for (const OrderedJson& e : await(WatchHistoryService().loadWatchHistory())) {
        out << QString::fromStdString(e.value("stream_id", "")) + ":" + QString::fromStdString(e.value("type", "")) +
                   ":" + QString::fromStdString(e.value("episode_id", ""));
    }
    return out;
}

} // namespace

// Opening what a Home card stands for, and removing a continue-watching
// entry from the stored history, its progress and the row.
class HomeItemActionsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { installInputModeTracker(); }
    // Qt Test runs this before each data row too, so one row's history or progress cannot show up
    // in the next.
    void init() {
        resetMainStateWorld();
        FocusRegistry::instance().resetForTests();
        await(KeyValueStore().removeStoredValue(WatchHistoryService::storageKey()));
        await(KeyValueStore().removeStoredValue(PlaybackProgressStore::storageKey()));
    }

    void opens_data() {
        QTest::addColumn<HomeItem>("item");
        QTest::addColumn<bool>("playNow");
        QTest::addColumn<QString>("screen"); // "" : nothing opened
        QTest::addColumn<QString>("id");
        QTest::addColumn<QList<int>>("tabs");
        // Both ids are present and the series id wins: the page opens with 12, not 3.
        QTest::newRow("series") << item({{"type", "series"}, {"series_id", "12"}, {"stream_id", "3"}}) << false
                                << "SeriesDetailScreen"
                                << "12" << QList<int>{};
        // With no usable series id the card falls back to its stream id, and so to the movie page
        // with 5.
        QTest::newRow("series without a series id")
            << item({{"type", "series"}, {"serie_id", "0"}, {"stream_id", "5"}}) << false << "MovieDetailScreen"
            << "5" << QList<int>{};
        QTest::newRow("movie") << item({{"type", "movie"}, {"stream_id", "7"}}) << false << "MovieDetailScreen"
                               << "7" << QList<int>{};
        // An item without a type is opened as a movie.
        QTest::newRow("movie played from the banner") << item({{"stream_id", "8"}}) << true << "MovieDetailScreen"
                                                      << "8" << QList<int>{};
        // A stream id of "0" counts as no id. Nothing is pushed and tab 2 is asked for instead.
        QTest::newRow("movie without an id") << item({{"type", "movie"}, {"stream_id", "0"}}) << false << ""
                                             << "" << QList<int>{2};
        QTest::newRow("channel") << item({{"type", "live"}, {"stream_id", "9"}}) << false << "LivePlayerScreen"
                                 << "9" << QList<int>{};
        // Unlike a movie, a channel without an id does not switch tabs either.
        QTest::newRow("channel without an id") << item({{"type", "live"}}) << false << ""
                                               << "" << QList<int>{};
    }
    void opens() {
        QFETCH(HomeItem, item);
        QFETCH(bool, playNow);
        QFETCH(QString, screen);
        QFETCH(QString, id);
        QFETCH(QList<int>, tabs);
        OpenWorld w;
        // Started rather than awaited: the page has to be closed further down before the task is
        // checked as done.
        auto done = startTask(openHomeItem(w.opener(), item, playNow));
        w.settle();
        const QVariantMap top = w.top();
        QCOMPARE(top.value("screen").toString(), screen);
        QCOMPARE(w.tabs, tabs);
        // With no page pushed the task must already be over, and there is nothing to pop.
        if (screen.isEmpty()) {
            QVERIFY(done->done);
            return;
        }
        QCOMPARE(top.value("id").toString(), id);
        if (screen == u"MovieDetailScreen") {
            QCOMPARE(top.value("playNow").toBool(), playNow);
        }
        if (screen == u"LivePlayerScreen") {
            // The player gets the address both as its own argument and inside the item, and the
            // two must agree. It ends in the stream id, 9.
            QCOMPARE(top.value("streamUrl").toString(), QString("http://line.test/u/p/9"));
            QCOMPARE(top.value("item").toMap().value("streamUrl").toString(), QString("http://line.test/u/p/9"));
        }
        // Closing the page reloads the Home rows once.
        QCOMPARE(w.reloads, 0);
        w.root->navigator.pop();
        w.settle();
        QVERIFY(done->done);
        QCOMPARE(w.reloads, 1);
    }

    void pinFirst_data() {
        QTest::addColumn<bool>("answer");
        QTest::newRow("refused") << false;
        QTest::newRow("given") << true;
    }
    void pinFirst() {
        QFETCH(bool, answer);
        OpenWorld w;
        // Scope and category must both match, the world's current scope and the item's
        // category_id, or no PIN would be asked for.
        lockCategory("scope-a", "live", "40");
        // Has to be set before the task starts, because the fixture gives this answer as soon as
        // the prompt comes up.
        w.f.rec.pinAnswer = answer;
        startTask(openHomeItem(w.opener(), item({{"type", "live"}, {"stream_id", "9"}, {"category_id", "40"}})));
        w.settle();
        // The prompt appears once whether it is refused or not; only the page behind it depends on
        // the answer.
        QCOMPARE(w.f.rec.pinMessages.size(), 1);
        QCOMPARE(w.top().value("screen").toString(), answer ? QString("LivePlayerScreen") : QString());
    }

    void removal_data() {
        QTest::addColumn<QString>("row"); // "ready" or "loading"
        QTest::addColumn<bool>("confirm");
        QTest::newRow("confirmed") << "ready" << true;
        QTest::newRow("declined") << "ready" << false;
        QTest::newRow("while the row loads") << "loading" << true;
    }
    void removal() {
        QFETCH(QString, row);
        QFETCH(bool, confirm);
        OpenWorld w;
        // Stream 55 has two episodes and a movie. Removing the episode card must drop both
        // episodes, whichever one the card showed, yet keep the movie entry of the same id and all
        // of stream 56.
        storeHistory(OrderedJson::array({entry("55", "episode", "e1", 2), entry("55", "episode", "e2", 3),
                                         entry("55", "movie"), entry("56", "episode", "e9")}));
        // Progress is stored under a bare stream id or under episode id, season and episode:
        // "e1_s1e2" belongs to entry e1, season 1, episode 2. Removing stream 55 clears the first
        // three keys and leaves "56".
        for (const char* key : {"55", "e1_s1e2", "e2_s1e3", "56"}) {
            await(PlaybackProgressStore().savePlaybackProgress(key, 100, 1000));
        }
        HomeShelvesController shelves(nullptr, &w.f.clock);
        const HomeItem removed = item({{"stream_id", "55"}, {"type", "episode"}, {"title", "[FR] Night Shift"}});
        const HomeItem kept = item({{"stream_id", "56"}, {"type", "episode"}});
        shelves.updateHomeRows([&](HomeRows& rows) {
            // A loading row holds no items to take the card out of, so this case checks that the
            // removal still reaches storage and does not turn the row into an empty one.
            rows.continueWatching = row == u"ready" ? shelfFromItems({removed, kept}) : HomeShelf::loadingRow();
        });
        auto done = startTask(confirmContinueWatchingRemoval(w.root->screen, &shelves, removed));
        w.settle();
        // The task waits for the dialog's answer, so it must still be pending here.
        QVERIFY(!done->done);
        QCOMPARE(w.root->dialogCount(), 1);
        QVERIFY(FocusRegistry::instance().hasFocusKey("home_cw_remove_ok"));
        QVERIFY(FocusRegistry::instance().hasFocusKey("home_cw_remove_cancel"));
        // Return acts on the focused button, so focus is placed by key and settled before the key
        // press.
        QVERIFY(focusByKey(confirm ? "home_cw_remove_ok" : "home_cw_remove_cancel"));
        w.settle();
        click(Qt::Key_Return);
        w.settle();
        // Storage work may need more rounds. The limit makes a stuck task fail the next check
        // instead of hanging the test.
        for (int i = 0; i < 20 && !done->done; ++i) {
            w.settle();
        }
        QVERIFY(done->done);
        if (!confirm) {
            QCOMPARE(historyIds().size(), 4);
            QCOMPARE(progressKeys().size(), 4);
            QCOMPARE(shelves.value().continueWatching.items.size(), 2);
            return;
        }
        // The "55" progress goes although the movie entry with that id stays in the history.
        QCOMPARE(historyIds(), (QStringList{"55:movie:", "56:episode:e9"}));
        QCOMPARE(progressKeys(), QStringList{"56"});
        if (row == u"ready") {
            QCOMPARE(shelves.value().continueWatching.items, HomeItems{kept});
            // The last entry goes: the row goes with it.
            auto last = startTask(confirmContinueWatchingRemoval(w.root->screen, &shelves, kept));
            w.settle();
            QVERIFY(focusByKey("home_cw_remove_ok"));
            w.settle();
            click(Qt::Key_Return);
            for (int i = 0; i < 20 && !last->done; ++i) {
                w.settle();
            }
            QCOMPARE(shelves.value().continueWatching.state, ShelfState::empty);
        } else {
            // The row keeps loading; the removal must not settle it early.
            QCOMPARE(shelves.value().continueWatching.state, ShelfState::loading);
        }
    }

    void unreadableHistoryIsLeftAlone() {
        // Valid JSON, but an object where a list is expected. The removal reports false and leaves
        // both the stored text and the progress untouched.
        await(KeyValueStore().writeStoredString(WatchHistoryService::storageKey(), "{\"not\": \"a list\"}"));
        await(PlaybackProgressStore().savePlaybackProgress("55", 100, 1000));
        QVERIFY(!await(removeWatchHistoryEntries("55", "movie")));
        QCOMPARE(await(KeyValueStore().readStoredString(WatchHistoryService::storageKey())),
                 std::optional<QString>("{\"not\": \"a list\"}"));
        QCOMPARE(progressKeys(), QStringList{"55"});
        // A missing history is an empty one: the progress still clears.
        await(KeyValueStore().removeStoredValue(WatchHistoryService::storageKey()));
        QVERIFY(await(removeWatchHistoryEntries("55", "movie")));
        QCOMPARE(progressKeys(), QStringList{});
    }

    // The Home tab over a real state: its inputs reach the real operations.
    void inputsOverTheState() {
        OpenWorld w;
        w.f.catalog->movieInfo = QJsonObject{{"info", QJsonObject{{"plot", "Plot"}, {"duration", "95 min"}}}};
        HomeScreenInputs in = homeScreenInputsOf(
            *w.f.state, w.root->screen, nullptr, [] {}, [&w](int tab) { w.tabs << tab; });
        // The same controller object, not a copy, so changes made through the state's feed show up
        // in the tab.
        QCOMPARE(in.shelves, homeFeedOf(*w.f.state)->shelves());
        const auto details = await(in.loadDetails(QVariantMap{{"type", "movie"}, {"id", "31"}}));
        QVERIFY(details);
        // 95 minutes is 1 hour and 35 minutes. The text comes from the scripted "duration", which
        // proves the details went through the catalogue.
        QCOMPARE(formatItemDuration(details), QString("1 h 35"));
        QCOMPARE(w.f.catalog->infoRequests, QStringList{"movie:31"});
        // Play opens the page with playNow set, while OK on a card further down opens the same
        // page without it.
        in.play(item({{"stream_id", "31"}}));
        w.settle();
        QCOMPARE(w.top().value("screen").toString(), QString("MovieDetailScreen"));
        QCOMPARE(w.top().value("playNow").toBool(), true);
        w.root->navigator.pop();
        w.settle();

        // The tab itself over the state's shelves: OK on a card opens its screen.
        auto* home = new HomeScreen(std::move(in), w.root->screen);
        home->setGeometry(0, 100, 1920, 980);
        home->show();
        // The reload that followed the closed page is replaced by one that
        // ends here, so nothing overwrites the rows the test sets.
        await(homeFeedOf(*w.f.state)->shelves()->refreshHomeRows(homeFeedOf(*w.f.state)));
        homeFeedOf(*w.f.state)->shelves()->updateHomeRows([](HomeRows& rows) {
            rows.scope = "scope-a";
            // The other shelves are ready but empty, so "movies" is the only row shown.
            rows.featured = shelfFromItems({});
            rows.continueWatching = shelfFromItems({});
            rows.movies = shelfFromItems({movieItem(61), movieItem(62)});
            rows.series = shelfFromItems({});
        });
        w.settle();
        QCOMPARE(home->shownRows(), QStringList{"movies"});
        // Card keys count from zero, so this is the second card, movie 62.
        QVERIFY(focusByKey("home_movies_1"));
        w.settle();
        click(Qt::Key_Return);
        w.settle();
        QCOMPARE(w.top().value("screen").toString(), QString("MovieDetailScreen"));
        QCOMPARE(w.top().value("id").toString(), QString("62"));
        QCOMPARE(w.top().value("playNow").toBool(), false);
    }
};

// The class is declared in a source file, so its generated meta-object code has to be included
// below it.
KVIO_WIDGET_TEST_MAIN(HomeItemActionsTest)
#include "test_home_item_actions.moc"
