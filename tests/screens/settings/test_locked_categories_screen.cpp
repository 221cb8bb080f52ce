// The locked categories page over the real parental store, driven by real
// keys on the fake clock (the PIN's grace of ten minutes).

#include "screens/settings/locked_categories_screen.h"
#include "screens/settings/settings_pages_world.h"

#include "core/parental_store.h"
#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "screens/home/home_rows.h"
#include "support/fake_clock.h"
#include "support/screen_shots.h"
#include "support/test_env.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/input_mode_tracker.h"

#include <QTest>

using namespace kvio;
using namespace kvio::test;
using namespace std::chrono_literals;

namespace {

// The page, the lock queries and the Home filter below all get this one scope, so that the checks
// speak about the same set of locks.
const QString kScope = QStringLiteral("p:42");

// Builds a row from two fields. The text is read as Latin-1, which is enough for the plain ASCII
// names used here.
UiRow category(const char* id, const char* name) {
    return {{QStringLiteral("category_id"), QString::fromLatin1(id)},
            {QStringLiteral("category_name"), QString::fromLatin1(name)}};
}

// The clock is declared first, so it is in place before the constructor sets the PIN, and the
// grace is counted on fake time from the start. The screen is held by a QPointer, which turns null
// once the page is destroyed; one test relies on that to see that the page has left.
struct LocksWorld {
    ScopedFakeClock clock;
    std::unique_ptr<RootWindow> root;
    QPointer<LockedCategoriesScreen> screen;

    LocksWorld() {
        // The store is one instance for the whole process. It is emptied before and after each
        // world, so that locks and a PIN from one test do not reach the next.
        ParentalStore::instance().resetForTests();
        // A right PIN opens the grace in which locks may change.
        QCOMPARE(await(ParentalStore::instance().setParentalPin(QStringLiteral("1234"), std::nullopt)), PinCheck::ok);
    }
    // The page goes before the store is reset, so no open page is left working on emptied data.
    ~LocksWorld() {
        root.reset();
        ParentalStore::instance().resetForTests();
    }
    void open(QSize size = {1920, 1080}) {
        root = std::make_unique<RootWindow>();
        root->navigator.resize(size);
        InputModeTracker::instance().setKeyboardNavigation(true);
        // The lists become tabs 0, 1 and 2. Id 7 is in the first two on purpose, to tell live from
        // movie locks; the third live entry has no name, and the last list is empty.
        screen = new LockedCategoriesScreen(
            kScope, {category("7", "News"), category("8", "Kids"), UiRow{{QStringLiteral("category_id"), "9"}}},
            {category("7", "Drama"), category("3", "Comedy")}, {});
        root->navigator.pushRoute(screen, QStringLiteral("/settings/locked_categories"));
        settle();
    }
    void settle() { settlePagesOn(*clock, 5); }
    // Lets the page settle after the press, so focus can be read at once. A change in the store
    // may still take longer, which is why the tests poll for it.
    void key(Qt::Key k) {
        click(k);
        settle();
    }
    // Asks the store and not the page, so a passing check means that the selection really arrived
    // there.
    bool locked(const char* type, const char* id) const {
        return ParentalStore::instance().isCategoryLocked(kScope, QString::fromLatin1(type), QString::fromLatin1(id));
    }
};

} // namespace

class TestLockedCategoriesScreen : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { prepareTestEnvironment(); }
    void init() { focusRegistry().resetForTests(); }

    // One id in two tabs is two locks: "live:7" and "movie:7".
    void locksAreKeyedByTabType() {
        LocksWorld w;
        w.open();
        QCOMPARE(focusedKey(), QStringLiteral("pc_tab_0"));
        w.key(Qt::Key_Down);
        QCOMPARE(focusedKey(), QStringLiteral("pc_row_0"));
        w.key(Qt::Key_Return);
        // Waits for the live lock first; only after that does the absence of the movie lock mean
        // anything.
        QTRY_VERIFY(w.locked("live", "7"));
        QVERIFY(!w.locked("movie", "7"));
        QVERIFY(w.screen->rowsOfSelectedTab().first().locked);
        QCOMPARE(ParentalStore::instance().lockedKeys(kScope), (QSet<QString>{QStringLiteral("live:7")}));

        w.key(Qt::Key_Up);
        // Moving focus along the tabs selects them without Return: the page already reports tab 1
        // after this key.
        w.key(Qt::Key_Right);
        QCOMPARE(focusedKey(), QStringLiteral("pc_tab_1"));
        QCOMPARE(w.screen->selectedTab(), 1);
        w.key(Qt::Key_Down);
        w.key(Qt::Key_Return);
        QTRY_VERIFY(w.locked("movie", "7"));
        // Compares the whole set, so a stray extra key would fail as well as a missing one.
        QCOMPARE(ParentalStore::instance().lockedKeys(kScope),
                 (QSet<QString>{QStringLiteral("live:7"), QStringLiteral("movie:7")}));
        // Again: unlocked.
        w.key(Qt::Key_Return);
        QTRY_VERIFY(!w.locked("movie", "7"));
    }

    // Up from the first row goes to the selected tab, not the first one;
    // left and right stay on a row.
    void rowNeighbours() {
        LocksWorld w;
        w.open();
        // The movie tab has two rows. Two downs reach pc_row_1, the last one, and a third stays
        // there. The two ups then go to row 0 and to pc_tab_1.
        w.key(Qt::Key_Right);
        w.key(Qt::Key_Down);
        w.key(Qt::Key_Down);
        QCOMPARE(focusedKey(), QStringLiteral("pc_row_1"));
        w.key(Qt::Key_Down);
        QCOMPARE(focusedKey(), QStringLiteral("pc_row_1"));
        w.key(Qt::Key_Left);
        QCOMPARE(focusedKey(), QStringLiteral("pc_row_1"));
        w.key(Qt::Key_Up);
        w.key(Qt::Key_Up);
        QCOMPARE(focusedKey(), QStringLiteral("pc_tab_1"));
    }

    // An entry without a name shows its id; an empty tab shows the text and
    // has no rows to go down to.
    void namesAndEmptyTab() {
        LocksWorld w;
        w.open();
        const auto rows = w.screen->rowsOfSelectedTab();
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows.at(2).id, QStringLiteral("9"));
        // The row data keeps the missing name as an empty string; the id is not copied into it.
        QCOMPARE(rows.at(2).name, QString());
        // Two steps right reach the third and last tab. Another right does not wrap round to the
        // first.
        w.key(Qt::Key_Right);
        w.key(Qt::Key_Right);
        QCOMPARE(focusedKey(), QStringLiteral("pc_tab_2"));
        QVERIFY(w.screen->showsEmptyText());
        w.key(Qt::Key_Down);
        QCOMPARE(focusedKey(), QStringLiteral("pc_tab_2"));
        w.key(Qt::Key_Right);
        QCOMPARE(focusedKey(), QStringLiteral("pc_tab_2"));
    }

    // Ten minutes after the right PIN the first select leaves the page and
    // changes nothing; with the lock in force, Home leaves out the category.
    void toggleAfterTheGraceCloses() {
        LocksWorld w;
        w.open();
        w.key(Qt::Key_Right);
        w.key(Qt::Key_Down);
        w.key(Qt::Key_Return);
        QTRY_VERIFY(w.locked("movie", "7"));
        // The grace began when the world was built, before the page opened, so this step puts the
        // next select past its end.
        w.clock->advance(10min);
        w.key(Qt::Key_Down);
        w.key(Qt::Key_Return);
        // A null pointer shows that the page was destroyed and not merely covered. The focused row
        // was id 3, so that lock must be missing while the earlier one on 7 remains.
        QTRY_VERIFY(!w.screen);
        QVERIFY(!w.locked("movie", "3"));
        QVERIFY(w.locked("movie", "7"));

        // With only movie:7 locked, the first item drops out. The movie in category 3 stays, and
        // so does the live channel in category 7, because its key would be live:7. Two items are
        // left and "Shown" moves to the front.
        HomeShelf shelf{.state = ShelfState::ready,
                        .items = {QJsonObject{{"type", "movie"}, {"category_id", "7"}, {"name", "Hidden"}},
                                  QJsonObject{{"type", "movie"}, {"category_id", "3"}, {"name", "Shown"}},
                                  QJsonObject{{"type", "live"}, {"category_id", "7"}, {"name", "Channel"}}}};
        const HomeShelf view = homeParentalView(shelf, ParentalStore::instance(), kScope);
        QCOMPARE(view.items.size(), 2);
        QCOMPARE(view.items.at(0).value("name").toString(), QStringLiteral("Shown"));
    }

    void screenshots_data() { addShotRows("locked_categories"); }
    void screenshots() {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        // The language is stored before the page is built, so its texts are made in that language
        // from the start.
        await(writeSetting(QStringLiteral("ui_language"), language));
        LocksWorld w;
        w.open(size);
        w.key(Qt::Key_Down);
        w.key(Qt::Key_Return);
        QTRY_VERIFY(w.locked("live", "7"));
        // The store has the lock by now; this gives the page time to draw it before the picture is
        // taken.
        w.settle();
        QVERIFY(saveShot(w.root->navigator, "screens_settings", language, size, "locked_categories"));
        // The setting outlives the world, so a null value is written to keep this row's language
        // from the next one.
        await(writeSetting(QStringLiteral("ui_language"), QJsonValue()));
    }
};

QTEST_MAIN(TestLockedCategoriesScreen)
#include "test_locked_categories_screen.moc"
