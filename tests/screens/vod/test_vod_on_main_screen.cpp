// The Movies and Series tabs plugged into a real main screen: their bodies
// on tabs 2 and 3, the entry focus, titles opening their detail page and
// coming back, and a locked category asking for the PIN through the screen.

#include "screens/main/main_screen_window.h"

#include "catalog/catalog_decoding.h"
#include "catalog/catalog_sort.h"
#include "core/parental_store.h"
#include "screens/live/live_tab_body.h"
#include "screens/main/item_screens.h"
#include "screens/vod/vod_tab_body.h"
#include "support/fake_clock.h"
#include "ui_kit/key_repeat_joiner.h"
#include "ui_kit/pin_keypad.h"

using namespace kvio;
using namespace kvio::test;

namespace {

// The name of the id key is a parameter because movies use "stream_id" and series "series_id".
// titles("stream_id", 100, 2, "1") gives ids 100 and 101 in category "1".
QByteArray titles(const char* idKey, int first, int n, const char* category) {
    QByteArray out = "[";
    for (int i = 0; i < n; ++i) {
        out += (i ? "," : "") + QByteArray("{\"") + idKey + "\":" + QByteArray::number(first + i) +
               ",\"name\":\"Title " + QByteArray::number(first + i) + "\",\"category_id\":\"" + category + "\"}";
    }
    return out + "]";
}

void typeDigits(const QString& digits) {
    for (QChar c : digits) {
        // Qt's digit keys follow each other like the digits themselves, so '3' becomes Key_0 + 3,
        // which is Key_3. The text must hold nothing but digits.
        click(Qt::Key(Qt::Key_0 + (c.unicode() - '0')));
    }
}

// Searches all widgets of the application, so the caller need not know where the keypad hangs. A
// hidden keypad counts as none, and null means that none is on show.
PinKeypad* shownPad() {
    for (QWidget* w : QApplication::allWidgets()) {
        if (auto* pad = qobject_cast<PinKeypad*>(w); pad && pad->isVisible()) {
            return pad;
        }
    }
    return nullptr;
}

} // namespace

// The tests set up their window in the same order: categories, sections, open(), the bulk list
// through the repository, and then the tab change. The titles are thus in place before the tab is
// entered.
class VodOnMainScreenTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        resetMainStateWorld();
        // The PIN and the locks live in a singleton that outlasts a test. Left over, they could
        // lock a category in the next one.
        ParentalStore::instance().resetForTests();
        setCurrentCatalogScope({});
    }

    void theTabsArePluggedIn_data() {
        QTest::addColumn<int>("tab");
        QTest::newRow("movies") << 2;
        QTest::newRow("series") << 3;
    }
    void theTabsArePluggedIn() {
        QFETCH(int, tab);
        const bool series = tab == 3;
        const QString prefix = series ? QStringLiteral("series") : QStringLiteral("movies");
        ScreenWindow w;
        w.configure = [](ScriptedCatalog& c) {
            // The categories get their ids by place, from "1" on. "Drama" is therefore "1", the
            // category the titles below belong to.
            c.vod = categoriesNamed({"Drama", "Comedy"});
            c.series = categoriesNamed({"Shows"});
        };
        installVodSections(w.sections);
        w.open();
        CatalogRepository* repo = w.catalog->repository();
        repo->setBulkList("get_vod_streams", readJsonArrayTolerant(titles("stream_id", 100, 4, "1"), {}));
        // Both lists are filled whichever tab is tested. They differ in length (4 and 3) and in
        // ids (from 100 and from 500), so a tab showing the wrong list is noticed.
        repo->setBulkList("get_series", readJsonArrayTolerant(titles("series_id", 500, 3, "1"), {}));
        QVERIFY(focusByKey(QStringLiteral("tab_%1").arg(tab)));
        w.changeTab(tab);
        auto* body = qobject_cast<VodTabBody*>(w.screen->tabBody(tab));
        QVERIFY(body);
        VodSection& section = body->section();
        // The selected category is an optional, so it must be there before the check below
        // dereferences it.
        QTRY_VERIFY(!section.loading() && section.selectedCategoryId());
        w.settle();
        QCOMPARE(*section.selectedCategoryId(), QStringLiteral("1"));
        QCOMPARE(section.displayedList()->size(), series ? 3 : 4);
        // The entry focus landed in the tab.
        w.clock.advance(Millis(300));
        w.settle();
        QVERIFY(focusedKey().startsWith(prefix + "_"));

        // Place 1 is the second title, id 101 in the movies and 501 in the series, which the
        // detail page must receive.
        section.grid().selectGridIndex(1);
        w.settle();
        QCOMPARE(focusedKey(), prefix + "_content_1");
        w.key(Qt::Key_Return);
        RouteView* top = w.root->navigator.routes().last();
        const QVariantMap args = standInScreenArguments(top->content());
        QCOMPARE(args.value("screen").toString(),
                 series ? QStringLiteral("SeriesDetailScreen") : QStringLiteral("MovieDetailScreen"));
        QCOMPARE(args.value("id").toString(), series ? QStringLiteral("501") : QStringLiteral("101"));
        // The row itself travels along as "item", with fields such as its category, and not just
        // the id.
        QCOMPARE(args.value("item").toMap().value("category_id").toString(), QStringLiteral("1"));
        w.key(Qt::Key_Escape);
        // Closing the page must bring the focus back to the tile it was opened from, not to the
        // tab's entry focus.
        QTRY_COMPARE(focusedKey(), prefix + "_content_1");
        // Back inside the tab: its entry in the tab bar.
        w.key(Qt::Key_Escape);
        QCOMPARE(focusedKey(), QStringLiteral("tab_%1").arg(tab));
    }

    // OK held on a poster as a display sends it (repeat pairs marked by the
    // platform or not): the favourites question, no detail page, and the
    // repeats do not answer the question.
    void aHeldOkOnAPosterAsksToFavourite_data() {
        QTest::addColumn<bool>("marked");
        QTest::newRow("marked repeats") << true;
        QTest::newRow("unmarked repeat pairs") << false;
    }
    void aHeldOkOnAPosterAsksToFavourite() {
        QFETCH(bool, marked);
        // Unmarked repeats arrive as pairs of release and press. They have to be joined into one
        // hold, or the first release would look like a short OK and open the detail page.
        installKeyRepeatJoiner();
        ScopedFakeClock held; // the tiles' hold and the repeat pairs
        ScreenWindow w;
        w.configure = [](ScriptedCatalog& c) { c.vod = categoriesNamed({"Drama"}); };
        installVodSections(w.sections);
        w.open();
        w.catalog->repository()->setBulkList("get_vod_streams",
                                             readJsonArrayTolerant(titles("stream_id", 100, 4, "1"), {}));
        QVERIFY(focusByKey(QStringLiteral("tab_2")));
        w.changeTab(2);
        auto* body = qobject_cast<VodTabBody*>(w.screen->tabBody(2));
        QVERIFY(body);
        QTRY_VERIFY(!body->section().loading() && body->section().displayedList());
        w.settle();
        body->section().grid().selectGridIndex(1);
        w.settle();
        QCOMPARE(focusedKey(), QStringLiteral("movies_content_1"));
        // Remembered so that the check after the hold can tell how many pages it has added.
        const qsizetype routes = w.root->navigator.routes().size();
        // The callback moves the fake clock by each step of the hold and lets the screen catch up,
        // so the tile's hold time passes along with the key events.
        holdKeyAtWindow(Qt::Key_Return, 1500, marked, [&](int ms) {
            held->advance(Millis(ms));
            w.settle();
        });
        w.settle();
        // The question is about id 101, the title at place 1, and its focus is on cancel. Repeats
        // that answered it would have closed it, and this key would not be focused.
        QTRY_COMPARE(focusedKey(), QStringLiteral("fav_movie_101_cancel"));
        // Looks through the whole stack, so a detail page lying under the question is found too.
        for (RouteView* route : w.root->navigator.routes()) {
            QVERIFY(standInScreenArguments(route->content()).value("screen").toString() != "MovieDetailScreen");
        }
        // The question may add one page at most; a second one would mean that the repeats opened
        // something more.
        QVERIFY(w.root->navigator.routes().size() <= routes + 1);
        w.key(Qt::Key_Escape);
        QTRY_COMPARE(focusedKey(), QStringLiteral("movies_content_1"));
    }

    void aLockedCategoryAsksThePinOfTheScreen() {
        ScreenWindow w;
        w.configure = [](ScriptedCatalog& c) { c.vod = categoriesNamed({"Drama", "Adults"}); };
        installVodSections(w.sections);
        w.open();
        // Joins two arrays into one: the first loses its closing bracket, the second its opening
        // one. The result is two titles in category "1" (100 and 101) and three in "2" (200 to
        // 202).
        const QByteArray both = titles("stream_id", 100, 2, "1").chopped(1) + "," + titles("stream_id", 200, 3, "2").mid(1);
        w.catalog->repository()->setBulkList("get_vod_streams", readJsonArrayTolerant(both, {}));
        setCurrentCatalogScope(QStringLiteral("l:main-pin"));
        await(ParentalStore::instance().setParentalPin(QStringLiteral("1234"), std::nullopt));
        // The lock is stored under the same scope that was made current above; under another one
        // the screen would not find it.
        await(ParentalStore::instance().setCategoryLock(QStringLiteral("l:main-pin"), "movie", "2", true));
        // With an unlock still remembered, the category would open without asking.
        ParentalStore::instance().forgetUnlock();
        w.changeTab(2);
        auto* body = qobject_cast<VodTabBody*>(w.screen->tabBody(2));
        QVERIFY(body);
        VodSection& section = body->section();
        QTRY_VERIFY(!section.loading() && section.selectedCategoryId());
        // Looked up by id, because the rows in front of the catalogue's categories shift its
        // place. The check after the loop also catches -1, when it was not found.
        int adults = -1;
        for (int i = 0; i < section.categories().size(); ++i) {
            if (section.categories()[i].value("id").toString() == QLatin1String("2")) {
                adults = i;
            }
        }
        QVERIFY(adults > 0);
        // For a locked category this call only starts the question; the selection changes once the
        // PIN is right.
        section.selectCategoryAt(adults);
        w.settle();
        QTRY_VERIFY(shownPad());
        QTRY_VERIFY(focusedKey().startsWith(QLatin1String("pin_")));
        // Cancelled: the open category stays.
        w.key(Qt::Key_Escape);
        QTRY_VERIFY(!shownPad());
        w.settle();
        QCOMPARE(*section.selectedCategoryId(), QStringLiteral("1"));
        // The list must stay as well: the two titles of category "1", not the three of the locked
        // one.
        QCOMPARE(section.displayedList()->size(), 2);
        // The right PIN: it opens.
        section.selectCategoryAt(adults);
        QTRY_VERIFY(shownPad());
        QTRY_VERIFY(focusedKey().startsWith(QLatin1String("pin_")));
        // The digits go in as key clicks, so the wait above for the focus on the keypad matters:
        // earlier clicks would land elsewhere.
        typeDigits(QStringLiteral("1234"));
        // The check is repeated while the category opens, and value_or keeps it from reading an
        // optional that is empty for a moment.
        QTRY_COMPARE(section.selectedCategoryId().value_or(QString()), QStringLiteral("2"));
        QTRY_COMPARE(section.displayedList()->size(), 3);
    }

    // Back on a category row and on a grid tile behaves the same in the Live
    // and the Movies tab on the real main screen: the tab's entry in the tab bar.
    void backOnTheRailAndTheGrid_data() {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("from");
        // An empty "from" means to stay where the entry focus lands, on the category row. The Live
        // tab is tested just there, so it gets no channel list.
        QTest::newRow("live rail") << 1 << "";
        QTest::newRow("movies rail") << 2 << "";
        QTest::newRow("movies grid") << 2 << "movies_content_1";
    }
    void backOnTheRailAndTheGrid() {
        QFETCH(int, tab);
        QFETCH(QString, from);
        ScreenWindow w;
        w.configure = [](ScriptedCatalog& c) {
            c.live = categoriesNamed({"News", "Sport"});
            c.vod = categoriesNamed({"Drama", "Comedy"});
        };
        installLiveSections(w.sections);
        installVodSections(w.sections);
        w.open();
        w.catalog->repository()->setBulkList("get_vod_streams",
                                             readJsonArrayTolerant(titles("stream_id", 100, 4, "1"), {}));
        QVERIFY(focusByKey(QStringLiteral("tab_%1").arg(tab)));
        w.changeTab(tab);
        w.clock.advance(Millis(300));
        w.settle();
        // The entry focus: the selected category's row.
        const QString rail = tab == 1 ? QStringLiteral("live_cat_") : QStringLiteral("movies_cat_");
        QTRY_VERIFY2(focusedKey().startsWith(rail), qPrintable(focusedKey()));
        if (!from.isEmpty()) {
            // Repeated until it succeeds, since a tile can take the focus only once the list has
            // been loaded and the grid has bound it.
            QTRY_VERIFY(focusByKey(from));
            w.settle();
            QCOMPARE(focusedKey(), from);
        }
        // A single Back leaves from either place. From the grid it must not stop at the category
        // row first.
        w.key(Qt::Key_Escape);
        QCOMPARE(focusedKey(), QStringLiteral("tab_%1").arg(tab));
    }
};

KVIO_WIDGET_TEST_MAIN(VodOnMainScreenTest)
#include "test_vod_on_main_screen.moc"
