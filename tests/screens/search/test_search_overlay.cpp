/*
 * Drives the search overlay with real key events over a real root window, while time runs on a
 * fake clock. OverlayWindow builds the overlay, records what its callbacks report and puts gates
 * in front of the index build and the queries, so a test decides when each one finishes. A typical
 * test opens the overlay with a list of rows, types, advances the clock past the 300 ms debounce
 * and then reads the shown area, the row texts and the focused key. Large lists also need the
 * worker pool flushed before their results can appear.
 */
#include "catalog/catalog_items.h"
#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "screens/search/search_overlay.h"
#include "support/fake_clock.h"
#include "support/flush_workers.h"
#include "support/screen_shots.h"
#include "support/test_env.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/input_mode_tracker.h"
#include "ui_kit/kit_test_helpers.h"

#include <QLineEdit>

using namespace kvio;
using namespace kvio::test;

namespace {

// Ids count up from 1 in list order. The category is set only when one is given, so other rows
// lack the field altogether.
RowList namesOf(const QStringList& names, const QString& category = {}) {
    auto list = std::make_shared<RowVector>();
    int id = 0;
    for (const QString& name : names) {
        auto row = makeRow({{"name", name}, {"stream_id", ++id}});
        if (!category.isEmpty()) {
            row->set(u"category_name", category);
        }
        list->append(row);
    }
    return list;
}

// numbered("Movie", 3) gives "Movie 0", "Movie 1" and "Movie 2".
RowList numbered(const QString& stem, int count) {
    QStringList names;
    for (int i = 0; i < count; ++i) {
        names << QStringLiteral("%1 %2").arg(stem).arg(i);
    }
    return namesOf(names);
}

// The overlay over a real root's base screen, its base button focused
// before it opens.
struct OverlayWindow {
    // The hooks hand out this clock's address. Members are destroyed in reverse order, so standing
    // first it outlives the root window and the overlay on its screen.
    FakeClock clock;
    RootWindow root;
    // Turns null once the overlay is deleted, which lets a test check that closing really removed
    // it.
    QPointer<SearchOverlay> overlay;
    // One entry for each onResults call, empty results included, so its size tells how many
    // searches were published.
    QList<RowVector> reported;
    int closes = 0;
    QList<RowPtr> chosen;

    // When set, index builds wait for it to be opened.
    AsyncStatePtr<void> buildGate;
    bool failBuild = false;
    // Queries named here wait for their gate to be opened.
    QHash<QString, AsyncStatePtr<void>> queryGates;

    // Gates and failBuild are best set before this call, so that they hold for any build or query
    // the overlay starts.
    void open(const QString& section, RowList items, QSize size = QSize(1920, 1080)) {
        root.navigator.resize(size);
        pump();
        SearchOverlayArgs args;
        args.section = section;
        args.items = std::move(items);
        args.onResults = [this](const RowVector& results) { reported << results; };
        // The overlay itself calls this, so it may not be deleted on the spot: deleteLater() waits
        // until its code has left the stack. Hiding it takes effect at once.
        args.onClose = [this] {
            ++closes;
            if (overlay) {
                overlay->hide();
                overlay->deleteLater();
            }
        };
        args.onSelect = [this](RowPtr item) { chosen << item; };
        SearchScreenState::Hooks hooks;
        hooks.clock = &clock;
        // A coroutine lambda keeps its captures in the closure and not in its frame, so the hook
        // has to live as long as a build it started. The parameters are taken by value because
        // they must survive the wait at the gate.
        hooks.prepareIndex = [this](RowList list, bool clean) -> QCoro::Task<SearchIndex> {
            if (AsyncStatePtr<void> gate = buildGate) {
                co_await awaitState(gate);
            }
            // Checked after the gate. The exception travels through the task and surfaces where
            // the overlay's state awaits it.
            if (failBuild) {
                throw std::runtime_error("worker gone");
            }
            co_return co_await prepareSearchIndex(std::move(list), clean);
        };
        hooks.queryIndex = [this](SearchIndex index, RowList list, QString query) -> QCoro::Task<RowVector> {
            // value() gives a null gate for a query that was not named, and that query goes
            // straight on.
            if (AsyncStatePtr<void> gate = queryGates.value(query)) {
                co_await awaitState(gate);
            }
            co_return co_await querySearchIndex(std::move(index), std::move(list), std::move(query));
        };
        overlay = new SearchOverlay(std::move(args), std::move(hooks), root.screen);
        settle();
    }
    // One event can resume a coroutine that posts the next one, hence several rounds. Advancing by
    // 0 ms lets timers that are due run without moving the time, so settling never uses up any of
    // the debounce.
    void settle() {
        for (int i = 0; i < 4; ++i) {
            pump();
            flushEvents();
            clock.advance(Millis(0));
        }
    }
    void advance(int ms) {
        clock.advance(Millis(ms));
        settle();
    }
    // The keys go to whatever has the focus, so the field must be in editing mode. No time passes
    // on the fake clock: a search still needs advance() or Return.
    void type(const QString& text) {
        QTest::keyClicks(QApplication::focusWidget(), text);
        settle();
    }
    void key(Qt::Key k) {
        click(k);
        settle();
    }
    // Valid only while the overlay exists; after a close the pointer may be null.
    SearchScreenState& state() { return overlay->state(); }
};

} // namespace

class SearchOverlayTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { installInputModeTracker(); }
    // The reset drops stored settings, so the language has to be written after it.
    void init() {
        SettingsStore::instance().resetForTests();
        FocusRegistry::instance().resetForTests();
        await(SettingsStore::instance().writeSetting(QStringLiteral("ui_language"), QStringLiteral("en")));
    }

    void opensEditingAndRemembersTheFocus() {
        OverlayWindow w;
        w.open("vod", namesOf({"Star Wars", "Alien"}));
        QCOMPARE(focusedKey(), QString("search_field"));
        QVERIFY(w.overlay->isEditing());
        // The key of the button that was focused before the overlay opened; closing has to bring
        // the focus back there.
        QCOMPARE(w.state().returnFocusKey(), std::optional<QString>("base_btn"));
        QCOMPARE(w.overlay->sectionTitle(), translate(u"nav.movies"));
        QCOMPARE(w.overlay->area(), SearchOverlay::Area::start);
        QCOMPARE(w.overlay->panelTexts(),
                 QStringList({translate(u"search.start_movies"), translate(u"search.available", {{"n", 2}})}));
    }

    // Typing starts one search 300 ms after the last change; a change that
    // trims to the last query starts none.
    void typingIsDebounced() {
        OverlayWindow w;
        w.open("vod", namesOf({"Star Wars", "Wars of the Stars", "Alien"}));
        w.type("sta");
        w.advance(200);
        w.type("r ");
        // The second change came 200 ms after the first and restarted the wait. At 299 ms after
        // it, 499 ms after the first, nothing has run; one more millisecond starts the search.
        w.advance(299);
        QCOMPARE(w.state().sequence(), 0);
        w.advance(1);
        QCOMPARE(w.state().sequence(), 1);
        // The field holds "star " here; the query is trimmed before it is searched and remembered.
        QCOMPARE(w.state().lastQuery(), QString("star"));
        QCOMPARE(w.reported.size(), 1);
        QCOMPARE(w.reported.last().size(), 2);
        QCOMPARE(w.overlay->countText(), translate(u"search.results", {{"n", 2}}));
        QCOMPARE(w.overlay->rowTexts(0).first(), QString("Star Wars"));
        w.type(" ");
        QVERIFY(!w.state().isDebouncePending());

        // Clearing the field brings the start panel back and reports no results.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
        w.key(Qt::Key_Backspace);
        w.advance(300);
        QCOMPARE(w.overlay->area(), SearchOverlay::Area::start);
        // The second report is the empty one, which tells the owner of the overlay that the
        // earlier rows no longer apply.
        QCOMPARE(w.reported.size(), 2);
        QVERIFY(w.reported.last().isEmpty());
        QCOMPARE(w.overlay->countText(), QString());
    }

    // A big section is indexed once on a worker; a query typed while it
    // builds waits for the same build, and only the newest one publishes.
    void queriesShareOneBuild() {
        OverlayWindow w;
        RowList items = numbered("Movie", 20000);
        // 20,000 names are well above the limit for work on the caller, so the fold and the query
        // both go to the pool.
        auto list = std::make_shared<RowVector>(*items);
        list->append(makeRow({{"name", "Star Wars"}}));
        list->append(makeRow({{"name", "Lone Star"}}));
        w.buildGate = makeAsyncState<void>();
        w.open("vod", list);
        w.type("sta");
        w.advance(300);
        QVERIFY(w.state().results().loading);
        QCOMPARE(w.overlay->area(), SearchOverlay::Area::spinner);
        w.type("r");
        w.advance(300);
        // Two searches have started, yet both wait on the one build that the gate holds back.
        QCOMPARE(w.state().sequence(), 2);
        QCOMPARE(w.state().indexBuilds(), 1);
        w.buildGate->setValue();
        // The names are folded, then the query runs, each on a worker.
        for (int step = 0; step < 2; ++step) {
            QVERIFY(flushWorkers());
            w.settle();
        }
        QCOMPARE(w.state().results().query, QString("star"));
        QVERIFY(!w.state().results().loading);
        // Only "star" is reported; the search for "sta" was overtaken while it waited and must
        // stay silent.
        QCOMPARE(w.reported.size(), 1);
        QCOMPARE(w.reported.first().size(), 2);
        QCOMPARE(w.overlay->rowTexts(0).first(), QString("Star Wars"));
        QCOMPARE(w.overlay->rowTexts(1).first(), QString("Lone Star"));
        // The index is kept for the list: the next query needs no build.
        w.type(" wars");
        w.advance(300);
        QVERIFY(flushWorkers());
        w.settle();
        QCOMPARE(w.state().indexBuilds(), 1);
        QCOMPARE(w.overlay->countText(), translate(u"search.result_one"));
    }

    // An older query that answers after a newer one shows nothing: the
    // newest query's rows stay.
    void theNewestQueryWinsOverAnOlderOneInFlight() {
        OverlayWindow w;
        // The key is the trimmed query text. Only the search for exactly "star" is held back, so
        // "star tr" can overtake it.
        w.queryGates.insert("star", makeAsyncState<void>());
        w.open("vod", namesOf({"Star Wars", "Lone Star", "Alien", "Star Trek"}));
        w.type("star");
        w.advance(300);
        QCOMPARE(w.state().sequence(), 1);
        QVERIFY(w.reported.isEmpty());
        w.type(" tr");
        w.advance(300);
        QCOMPARE(w.state().results().query, QString("star tr"));
        QCOMPARE(w.overlay->countText(), translate(u"search.result_one"));
        QCOMPARE(w.overlay->rowTexts(0).first(), QString("Star Trek"));
        // The old query now finishes with three matches. Had they been published, the count would
        // change and a second report would appear.
        w.queryGates.value("star")->setValue();
        w.settle();
        QCOMPARE(w.state().results().query, QString("star tr"));
        QCOMPARE(w.overlay->countText(), translate(u"search.result_one"));
        QCOMPARE(w.overlay->rowTexts(0).first(), QString("Star Trek"));
        QCOMPARE(w.reported.size(), 1);
    }

    // A big section is indexed and queried on workers: the rows shown after
    // the keys are those the index gives on the caller, in its order.
    void aBigSectionShowsWhatTheIndexGives_data() {
        QTest::addColumn<QString>("typed");
        QTest::newRow("one word, leading first") << "star";
        QTest::newRow("two words") << "wars star";
        QTest::newRow("accents and case") << "ETE noir";
        QTest::newRow("nothing") << "zzz";
    }
    void aBigSectionShowsWhatTheIndexGives() {
        QFETCH(QString, typed);
        // The size lies above the worker threshold even before the five special names are added at
        // the end, where only the ranking can bring them to the top.
        auto list = std::make_shared<RowVector>(*numbered("Movie", kSearchIndexWorkerThreshold + 1000));
        for (const char* name : {"Lone Star", "Star Wars", "Été Noir", "Wars of the Stars", "FR: Star Noir (1999)"}) {
            list->append(makeRow({{"name", name}}));
        }
        const RowList items = list;
        OverlayWindow w;
        w.open("vod", items);
        w.type(typed);
        w.advance(300);
        // Build and query each need a flush, and the loop ends as soon as a result is reported.
        // The limit of four rounds makes a search that hangs fail in the checks below instead of
        // looping forever.
        for (int i = 0; i < 4 && (w.state().results().loading || w.reported.isEmpty()); ++i) {
            QVERIFY(flushWorkers());
            w.settle();
        }
        // The reference uses cleaned names, as the overlay does for movies; live sections keep
        // theirs as they are.
        const RowVector expected = searchIndexResults(buildSearchIndex(items, true), items, typed);
        // The state keeps the query as typed, capitals included; folding happens only inside the
        // index.
        QCOMPARE(w.state().results().query, typed);
        QVERIFY(!w.state().results().loading);
        QCOMPARE(w.reported.size(), 1);
        QVERIFY(w.state().results().results == expected);
        // A query without matches is still reported once, with no rows, and shows the empty panel.
        if (expected.isEmpty()) {
            QCOMPARE(w.overlay->area(), SearchOverlay::Area::none);
        } else {
            QCOMPARE(w.overlay->area(), SearchOverlay::Area::list);
            QCOMPARE(w.overlay->rowTexts(0).first(), cleanTitle(expected.first()->value(u"name").toText()));
        }
    }

    // The hook throws even for this short list, so the row found here has to come from an index
    // made without it. The user sees a normal result and no error.
    void aFailedBuildIndexesOnTheSpot() {
        OverlayWindow w;
        w.failBuild = true;
        w.open("live", namesOf({"[FR] TF1 HD", "BBC One"}));
        w.type("fr tf1");
        w.advance(300);
        QCOMPARE(w.overlay->countText(), translate(u"search.result_one"));
        QCOMPARE(w.overlay->rowTexts(0).first(), QString("[FR] TF1 HD"));
    }

    // Items that do not arrive turn the spinner into "no results" after 10 s;
    // when they come the search runs again by itself.
    void slowItemsAreMarked() {
        OverlayWindow w;
        // A null list means that the items have not arrived, which differs from an empty section.
        w.open("series", nullptr);
        w.type("x");
        w.advance(300);
        QCOMPARE(w.overlay->area(), SearchOverlay::Area::spinner);
        // 300 + 9,699 ms is 9,999 ms since the overlay opened, one short of the limit. The
        // debounce counts towards the 10 s.
        w.advance(9699);
        QCOMPARE(w.overlay->area(), SearchOverlay::Area::spinner);
        w.advance(1);
        QVERIFY(w.state().slow());
        QCOMPARE(w.overlay->area(), SearchOverlay::Area::none);
        QCOMPARE(w.overlay->panelTexts(), QStringList({translate(u"search.none"), translate(u"search.other")}));
        w.overlay->setItems(namesOf({"Xena", "Lost"}));
        w.settle();
        QVERIFY(!w.state().slow());
        QCOMPARE(w.overlay->area(), SearchOverlay::Area::list);
        QCOMPARE(w.overlay->countText(), translate(u"search.result_one"));
        // The same list object again changes nothing.
        const int searches = w.state().sequence();
        // The comparison is by list object, so passing the current one again must not start
        // another search.
        w.overlay->setItems(w.state().items());
        QCOMPARE(w.state().sequence(), searches);
    }

    void submitFocusesTheFirstRowOrTheField() {
        OverlayWindow w;
        w.open("live", namesOf({"TF1 HD", "France 2"}, "Général"));
        w.type("zzz");
        // Return searches at once: the clock has not moved, so the debounce cannot have fired.
        // Without a match the focus stays on the field, but editing ends.
        w.key(Qt::Key_Return);
        QCOMPARE(focusedKey(), QString("search_field"));
        QVERIFY(!w.overlay->isEditing());
        QCOMPARE(w.overlay->area(), SearchOverlay::Area::none);
        // OK on the frame edits again.
        w.key(Qt::Key_Return);
        QVERIFY(w.overlay->isEditing());
        // Selects the old text, so that the next keys replace "zzz" instead of adding to it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
        w.type("tf1");
        w.key(Qt::Key_Return);
        QCOMPARE(focusedKey(), QString("search_result_0"));
        QCOMPARE(w.overlay->rowTexts(0), QStringList({"TF1 HD", "Général"}));
        // Choosing a row closes the overlay and hands over the row itself, each exactly once.
        w.key(Qt::Key_Return);
        QCOMPARE(w.closes, 1);
        QCOMPARE(w.chosen.size(), 1);
        QCOMPARE(w.chosen.first()->value(u"name").toText(), QString("TF1 HD"));
    }

    // Back while editing leaves the text for the field's frame; the next Back
    // closes and gives the focus back.
    void backWhileEditing() {
        OverlayWindow w;
        w.open("vod", namesOf({"Alien"}));
        w.type("ali");
        w.key(Qt::Key_Escape);
        QCOMPARE(focusedKey(), QString("search_field"));
        QVERIFY(!w.overlay->isEditing());
        QCOMPARE(w.overlay->queryInput()->text(), QString("ali"));
        QCOMPARE(w.closes, 0);
        // Escape and the Back key are the same command here; with editing already over, this one
        // closes the overlay.
        w.key(Qt::Key_Back);
        QCOMPARE(w.closes, 1);
        QCOMPARE(focusedKey(), QString("base_btn"));
        QVERIFY(!w.overlay);
    }

    // A held Up runs to row 0 and stays; a fresh Up there goes to the field.
    void heldUpStopsOnTheFirstRow() {
        OverlayWindow w;
        w.open("vod", numbered("Star", 12), QSize(960, 600));
        w.type("star");
        w.advance(300);
        w.key(Qt::Key_Down);
        QCOMPARE(focusedKey(), QString("search_result_0"));
        for (int i = 0; i < 4; ++i) {
            w.key(Qt::Key_Down);
        }
        QCOMPARE(focusedKey(), QString("search_result_4"));
        QCOMPARE(w.state().listController().selectedIndex(), 4);
        // Four repeats reach row 0 from row 4. The other three must not carry the focus on into
        // the field.
        for (int i = 0; i < 7; ++i) {
            repeatPress(Qt::Key_Up);
            w.settle();
        }
        release(Qt::Key_Up);
        w.settle();
        QCOMPARE(focusedKey(), QString("search_result_0"));
        w.key(Qt::Key_Left);
        QCOMPARE(focusedKey(), QString("search_result_0"));
        // The key was released in between, so this is a fresh press and may leave the list.
        w.key(Qt::Key_Up);
        QCOMPARE(focusedKey(), QString("search_field"));
        w.key(Qt::Key_Left);
        QCOMPARE(focusedKey(), QString("search_back"));
        w.key(Qt::Key_Right);
        QCOMPARE(focusedKey(), QString("search_field"));
    }

    // The first field with an http or https address wins. An empty text, another scheme such as
    // ftp and a value that is not text are passed over, and a row with nothing usable gives an
    // empty string.
    void artworkOfRows() {
        const RowPtr liveCover = makeRow({{"name", "A"}, {"stream_icon", ""}, {"cover", "http://img.test/a.png"}});
        const RowPtr logo = makeRow({{"name", "B"}, {"icon", "ftp://x"}, {"logo", "https://img.test/b.png"}});
        const RowPtr bare = makeRow({{"name", "C"}, {"cover", 5}});
        QCOMPARE(SearchOverlay::artworkUrl(*liveCover), QString("http://img.test/a.png"));
        QCOMPARE(SearchOverlay::artworkUrl(*logo), QString("https://img.test/b.png"));
        QCOMPARE(SearchOverlay::artworkUrl(*bare), QString());
    }

    void screenshots_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QSize>("size");
        for (const char* language : {"en", "fr"}) {
            for (QSize size : {QSize(1920, 1080), QSize(960, 600), QSize(540, 960)}) {
                QTest::newRow(qPrintable(galleryShotName(language, size, "search")))
                    << QString::fromLatin1(language) << size;
            }
        }
    }
    void screenshots() {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        // Written before the overlay is built, as its texts are looked up in the current language.
        await(SettingsStore::instance().writeSetting(QStringLiteral("ui_language"), language));
        auto list = std::make_shared<RowVector>();
        const char* names[] = {"Star Wars: Episode IV - A New Hope", "Wars of the Stars", "Lone Star",
                               "A Star Is Born", "Stargate", "Starship Troopers"};
        int i = 0;
        for (const char* name : names) {
            // Braced lists are evaluated from left to right, so the fields after stream_id see the
            // raised i. The first row gets id 1, year 1979, rating 6.8 and "Science-fiction"; the
            // second gets 2, 1983, 7.1 and "Drame".
            list->append(makeRow({{"name", name},
                                  {"stream_id", ++i},
                                  {"year", QString::number(1975 + 4 * i)},
                                  {"rating", 6.5 + i * 0.3},
                                  {"category_name", i % 2 ? "Science-fiction" : "Drame"}}));
        }
        OverlayWindow w;
        w.open("vod", list, size);
        QVERIFY(saveShot(w.root.navigator, "screens_search", language, size, "search-start"));
        w.type("star");
        w.advance(300);
        w.key(Qt::Key_Down);
        QTest::qWait(200); // the focus ring fades in on real time
        QCOMPARE(focusedKey(), QString("search_result_0"));
        QVERIFY(saveShot(w.root.navigator, "screens_search", language, size, "search-results"));
        // Up leaves row 0 for the frame of the field, which is not editing yet. The Return below
        // starts editing, and only then can the old query be selected and replaced.
        w.key(Qt::Key_Up);
        w.type("");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        w.settle();
        QVERIFY(w.overlay->isEditing());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
        w.type("qqq");
        w.advance(300);
        QVERIFY(saveShot(w.root.navigator, "screens_search", language, size, "search-none"));
    }
};

KVIO_WIDGET_TEST_MAIN(SearchOverlayTest)
#include "test_search_overlay.moc"
