/*
 * Exercises the main screen's search overlay, from opening it to the action that a chosen result
 * leads to. Each test builds a SearchWorld and most of them put rows in the catalogue or script
 * the section loader before opening a tab's search. They then check the overlay state, the
 * navigator's routes, or the lists and counters that the link callbacks fill. Time passes by
 * advancing the fixture, and settle() lets asynchronous work finish before results are read. Tabs
 * 1, 2 and 3 search the live, vod and series sections, while tab 0 has no search.
 */
#include "main_state_fixture.h"

#include "catalog/catalog_repository.h"
#include "core/ui_texts.h"
#include "screens/main/item_screens.h"
#include "screens/main/main_search.h"
#include "screens/search/search_overlay.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/input_mode_tracker.h"
#include "ui_kit/kit_test_helpers.h"
#include "ui_kit/route_view.h"

#include <QLineEdit>

using namespace kvio;
using namespace kvio::test;
namespace a = kvio::catalog_actions;

namespace {

// A null streamId leaves the key out of the row, which is how a result without an id is made. An
// id of 0 is not null, so it is stored like any other number.
RowPtr movie(const char* name, CatalogValue streamId, const char* categoryId) {
    auto row = makeRow({{"name", name}, {"category_id", categoryId}});
    if (!streamId.isNull()) {
        row->set(u"stream_id", streamId);
    }
    return row;
}

RowList listOf(std::initializer_list<RowPtr> rows) {
    return std::make_shared<RowVector>(RowVector(rows));
}

QStringList namesIn(const RowList& list) {
    QStringList out;
    for (const RowPtr& row : *list) {
        out << row->value(u"name").toText();
    }
    return out;
}

// A started main screen state, a real root whose base screen hosts the
// overlay, and a section loader the test scripts.
struct SearchWorld {
    // The state has to be started before the root is built and has to outlive it, so the
    // destructor drops root explicitly while fx is still whole.
    MainStateFixture fx;
    std::unique_ptr<RootWindow> root;
    QStringList loads;
    // The loader reads these flags and fill through this object on each call, so a test may change
    // them between two openings.
    bool holdLoads = false;
    bool failLoads = false;
    std::vector<AsyncStatePtr<void>> gates;
    // What a load puts in the catalogue before it ends.
    std::function<void(const QString& section)> fill;
    QList<std::pair<QString, QString>> liveSelections;
    QStringList toasts;
    int closed = 0;

    SearchWorld() {
        fx.start();
        root = std::make_unique<RootWindow>();
    }
    ~SearchWorld() {
        // Held loads are released first, because a suspended load still refers to this object.
        // Taking the list out with exchange keeps the loop valid if a resumed load leads to a new
        // gate being added.
        for (auto& gate : std::exchange(gates, {})) {
            gate->setValue();
        }
        root.reset();
        flushEvents();
    }
    CatalogRepository* repo() { return fx.catalog->repository(); }
    MainSearch* search() { return MainSearch::of(*fx.state); }

    MainSearchLinks links() {
        MainSearchLinks l;
        l.navigator = &root->navigator;
        l.selectLiveCategory = [this](const QString& id, const QString& title) { liveSelections.append({id, title}); };
        l.onClosed = [this] { ++closed; };
        l.toast = [this](const QString& text, KvToastTone) { toasts << text; };
        l.loadSearchList = [this](QString section) -> QCoro::Task<RowList> {
            // Recorded before the wait and the failure, so held and failed loads are counted too.
            loads << section;
            if (holdLoads) {
                auto gate = makeAsyncState<void>();
                gates.push_back(gate);
                co_await awaitState(gate);
            }
            // Checked after the gate, so a held load takes the value that failLoads has when it
            // resumes, not when it was called.
            if (failLoads) {
                throw CatalogFailure(QStringLiteral("server"), 500);
            }
            if (fill) {
                fill(section);
            }
            // The result is an empty pointer even on success. Rows reach the overlay through the
            // repository, which fill writes to before the load ends.
            co_return RowList();
        };
        return l;
    }
    // Switches the tab and lets that settle before opening, so the overlay starts on a tab that is
    // already current. Returns null for the home tab, and the existing overlay when search is
    // already open on that tab.
    SearchOverlay* open(int tab) {
        fx.state->tabs().changeTab(tab);
        fx.settle();
        SearchOverlay* overlay = openMainSearch(*fx.state, root->screen, tab, links());
        settle();
        return overlay;
    }
    void settle() {
        // Several rounds are run because work finished in one round can queue more for the next.
        for (int i = 0; i < 4; ++i) {
            pump();
            fx.settle();
        }
    }
    void releaseLoads() {
        for (auto& gate : std::exchange(gates, {})) {
            gate->setValue();
        }
        settle();
    }
    // Keys go to whichever widget has the focus, so an overlay must be open with its input
    // focused. The clock then moves 300 ms before results are read.
    void type(const QString& text) {
        QTest::keyClicks(QApplication::focusWidget(), text);
        fx.advance(Millis(300));
        settle();
    }
    QVariantMap topArguments() { return standInScreenArguments(root->navigator.routes().last()->content()); }
};

} // namespace

// Qt Test runs the private slots as tests, with initTestCase once at the start and init and
// cleanup around each test.
class MainSearchTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { installInputModeTracker(); }
    void init() {
        resetMainStateWorld();
        FocusRegistry::instance().resetForTests();
    }
    // A test may install the clock of its local SearchWorld, which is gone by now, so the global
    // pointer must not be left on it.
    void cleanup() { setAppClock(nullptr); }

    void homeHasNoSearch() {
        SearchWorld w;
        QVERIFY(!w.open(0));
        QVERIFY(!w.search()->isOpen());
    }

    // Movies of a locked category are left out while the lock applies, shown
    // during the unlock grace, and left out again when it ends.
    void lockedCategoriesAreHidden() {
        SearchWorld w;
        // The unlock grace must run on the fixture's clock, otherwise the ten-minute advance below
        // would not end it.
        setAppClock(&w.fx.clock);
        w.repo()->setBulkList(a::kVodStreams, listOf({movie("Open Film", 1, "1"), movie("Locked Film", 2, "7")}));
        await(ParentalStore::instance().setParentalPin("2468", std::nullopt));
        QVERIFY(await(ParentalStore::instance().setCategoryLock(catalogScope(), "movie", "7", true)));
        // Drops any unlock still held, so the overlay opens with the lock in force.
        ParentalStore::instance().forgetUnlock();
        SearchOverlay* overlay = w.open(2);
        QVERIFY(overlay);
        QCOMPARE(overlay->state().section(), QString("vod"));
        QCOMPARE(namesIn(overlay->state().items()), QStringList{"Open Film"});
        // Redraws with nothing changed hand the same list.
        const RowList first = overlay->state().items();
        w.search()->redraw();
        // Compares the pointers, not the contents: an equal but rebuilt list would fail here.
        QCOMPARE(overlay->state().items().get(), first.get());

        QCOMPARE(await(ParentalStore::instance().verifyParentalPin("2468")), PinCheck::ok);
        w.settle();
        QCOMPARE(namesIn(overlay->state().items()), QStringList({"Open Film", "Locked Film"}));
        // 10 * 60 * 1000 ms is ten minutes, and the lock is expected to apply again once exactly
        // that much has passed.
        w.fx.advance(Millis(10 * 60 * 1000));
        w.search()->redraw();
        QCOMPARE(namesIn(overlay->state().items()), QStringList{"Open Film"});
        QCOMPARE(w.loads, QStringList());
    }

    void everyItemLockedStartsNoLoad() {
        SearchWorld w;
        w.repo()->setBulkList(a::kVodStreams, listOf({movie("Locked Film", 2, "7")}));
        await(ParentalStore::instance().setParentalPin("2468", std::nullopt));
        QVERIFY(await(ParentalStore::instance().setCategoryLock(catalogScope(), "movie", "7", true)));
        ParentalStore::instance().forgetUnlock();
        SearchOverlay* overlay = w.open(2);
        // The visible list is empty, yet the catalogue does hold a vod row. Whether to load has to
        // be decided on the unfiltered rows, or a fully locked section would be requested again
        // and again.
        QCOMPARE(overlay->state().itemCount(), 0);
        for (int i = 0; i < 3; ++i) {
            w.search()->redraw();
        }
        QCOMPARE(w.loads, QStringList());
        QCOMPARE(w.search()->loadsStarted(), 0);
    }

    // A section with nothing in the catalogue is asked for once per opening,
    // however often the screen redraws, and never while a load runs.
    void anEmptySectionIsAskedOncePerOpening() {
        SearchWorld w;
        w.holdLoads = true;
        SearchOverlay* overlay = w.open(3);
        QCOMPARE(w.loads, QStringList{"series"});
        const RowList empty = overlay->state().items();
        for (int i = 0; i < 5; ++i) {
            // Both triggers are tried, the state's own change signal and a direct redraw, while
            // the first load is still held at its gate.
            emit w.fx.state->changed();
            w.search()->redraw();
        }
        w.settle();
        QCOMPARE(w.loads.size(), 1);
        // The provider has no series: the load ends with nothing, and the redraw asks no more.
        w.releaseLoads();
        for (int i = 0; i < 5; ++i) {
            w.search()->redraw();
        }
        QCOMPARE(w.loads.size(), 1);
        // A load that brought nothing must also leave the same list object in place, not a new
        // empty one.
        QCOMPARE(overlay->state().items().get(), empty.get());
        // A typed query turns into "no results" after the slow mark.
        QTest::keyClicks(overlay->queryInput(), "x");
        w.fx.advance(Millis(10000));
        w.settle();
        QCOMPARE(overlay->area(), SearchOverlay::Area::none);

        // Back closes; reopening asks again, and the items come this time.
        click(Qt::Key_Escape);
        w.settle();
        click(Qt::Key_Escape);
        w.settle();
        QVERIFY(!w.search()->isOpen());
        // Two Escape presses were sent after typing, but the close callback ran just once.
        QCOMPARE(w.closed, 1);
        w.holdLoads = false;
        // Has to be set before opening, since the load starts during open() and now runs without a
        // gate.
        w.fill = [&w](const QString&) { w.repo()->setBulkList(a::kSeries, listOf({movie("Xena", 4, "1")})); };
        overlay = w.open(3);
        QCOMPARE(w.loads, QStringList({"series", "series"}));
        QCOMPARE(namesIn(overlay->state().items()), QStringList{"Xena"});
    }

    void aFailedLoadIsToldWhileOpen() {
        SearchWorld w;
        // Set before open() for the same reason: the failing load starts as part of opening.
        w.failLoads = true;
        w.open(1);
        QCOMPARE(w.loads, QStringList{"live"});
        QCOMPARE(w.toasts, QStringList{translate(u"search.load_failed")});
    }

    // Choosing a movie by keys opens its detail with the id as text, 0 too.
    void aMovieResultOpensItsDetail() {
        SearchWorld w;
        // Id 0 is the edge case: treated as missing, it would lead to the category instead of the
        // detail screen.
        w.repo()->setBulkList(a::kVodStreams, listOf({movie("Zero Movie", 0, "1"), movie("Other", 5, "1")}));
        w.open(2);
        w.type("zero");
        click(Qt::Key_Down);
        w.settle();
        QCOMPARE(focusedKey(), QString("search_result_0"));
        click(Qt::Key_Return);
        w.settle();
        QVERIFY(!w.search()->isOpen());
        const QVariantMap args = w.topArguments();
        QCOMPARE(args.value("screen").toString(), QString("MovieDetailScreen"));
        QCOMPARE(args.value("id").toString(), QString("0"));
        QCOMPARE(args.value("item").toMap().value("name").toString(), QString("Zero Movie"));
    }

    // A result without an id opens its category half a second later; an
    // unknown category is reported.
    void aResultWithoutIdOpensItsCategory() {
        SearchWorld w;
        w.repo()->setBulkList(a::kVodStreams,
                              listOf({movie("No Id", CatalogValue(), "1"), movie("Lost", CatalogValue(), "42")}));
        SearchOverlay* overlay = w.open(2);
        // Guards the setup: the tab needs its categories listed, or category 1 would be as unknown
        // as 42 and the first half would prove nothing.
        QVERIFY(w.fx.state->content().categoriesOfTab(2).size() > 1);
        w.type("no id");
        overlay->state().chooseResult(0);
        w.settle();
        // Counted after the choice, so the later comparison shows that opening a category pushes
        // no route.
        const int routes = int(w.root->navigator.routes().size());
        // Tests both sides of the delay: at 499 ms nothing has been requested, and one more
        // millisecond makes 500 and yields the request vod:1.
        w.fx.advance(Millis(499));
        QVERIFY(w.fx.catalog->itemRequests.isEmpty());
        w.fx.advance(Millis(1));
        w.settle();
        QCOMPARE(w.fx.catalog->itemRequests, QStringList{"vod:1"});
        QCOMPARE(int(w.root->navigator.routes().size()), routes);

        overlay = w.open(2);
        w.type("lost");
        overlay->state().chooseResult(0);
        w.fx.advance(Millis(500));
        w.settle();
        // The row carries just the category id 42, so the message falls back to a fixed name.
        QCOMPARE(w.toasts, QStringList{translate(u"section.not_found", {{"name", "Unknown Category"}})});
    }

    void aSeriesResultOpensTheSeries() {
        SearchWorld w;
        // Series rows carry their id under series_id, so movie() does not fit here. The number 31
        // arrives at the detail screen as the text "31".
        w.repo()->setBulkList(a::kSeries, listOf({makeRow({{"name", "Show"}, {"series_id", 31}, {"category_id", "1"}})}));
        SearchOverlay* overlay = w.open(3);
        w.type("show");
        overlay->state().chooseResult(0);
        w.settle();
        QCOMPARE(w.topArguments().value("screen").toString(), QString("SeriesDetailScreen"));
        QCOMPARE(w.topArguments().value("id").toString(), QString("31"));
    }

    // A live result opens its category in the Live tab; one the tab does not
    // list is loaded directly.
    void aLiveResultSelectsItsCategory() {
        SearchWorld w;
        w.repo()->setBulkList(a::kLiveStreams, listOf({makeRow({{"name", "Sport One"}, {"category_id", "2"}}),
                                                       makeRow({{"name", "Far Away"}, {"category_id", "99"}})}));
        SearchOverlay* overlay = w.open(1);
        w.type("sport");
        overlay->state().chooseResult(0);
        w.settle();
        QCOMPARE(w.liveSelections.size(), 1);
        // The row holds no category title, so "Sport" must have been looked up among the tab's
        // categories by id 2.
        QCOMPARE(w.liveSelections.first(), std::make_pair(QString("2"), QString("Sport")));
        QVERIFY(w.fx.catalog->itemRequests.isEmpty());

        overlay = w.open(1);
        w.type("far");
        overlay->state().chooseResult(0);
        w.settle();
        QCOMPARE(w.fx.catalog->itemRequests, QStringList{"live:99"});
        // Still one selection, from the first half: category 99 went to the catalogue as live:99
        // and not through the selectLiveCategory link.
        QCOMPARE(w.liveSelections.size(), 1);
    }

    void aTabChangeClosesSearch() {
        SearchWorld w;
        w.repo()->setBulkList(a::kVodStreams, listOf({movie("A", 1, "1")}));
        SearchOverlay* first = w.open(2);
        QVERIFY(first);
        // The search key again keeps the open overlay.
        QCOMPARE(w.open(2), first);
        QCOMPARE(w.closed, 0);
        w.fx.state->tabs().changeTab(3);
        w.settle();
        QVERIFY(!w.search()->isOpen());
        QCOMPARE(w.closed, 1);
    }
};

// The Q_OBJECT class is defined in this source file, so its generated moc code has to be included
// here, after the class.
KVIO_WIDGET_TEST_MAIN(MainSearchTest)
#include "test_main_search.moc"
