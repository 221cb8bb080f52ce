// "My favorites" over the real manager and store of a line, driven by real
// keys on the fake clock.

#include "screens/library/favorites_screen.h"

#include "core/ui_texts.h"
#include "library/favorites_manager.h"
#include "lines/line_session.h"
#include "support/fake_clock.h"
#include "support/fake_provider.h"
#include "support/screen_shots.h"
#include "support/test_env.h"
#include "core/settings_store.h"
#include "ui_kit/input_mode_tracker.h"
#include "ui_kit/lazy_focus_view.h"
#include "ui_kit/modal_queue.h"
#include "ui_kit/poster_image.h"
#include "ui_kit/screen_frame.h"
#include "ui_kit/toast.h"

using namespace kvio;
using namespace kvio::test;
using namespace std::chrono_literals;

namespace {

// Pictures for the cards: addresses with "broken" fail, the others come at once.
struct ScriptedPosters final : PosterImageSource {
    // Widths in call order, the failing addresses included, since the width is noted before the
    // address is looked at.
    QList<int> decodeWidths;
    // Calls done before returning, so a card has its result as soon as it asks and the tests need
    // no wait for pictures. A null QImage stands for a failed load.
    void loadImage(const QString& url, int decodeWidth, QObject*, std::function<void(QImage)> done) override {
        decodeWidths << decodeWidth;
        if (url.contains(QStringLiteral("broken"))) {
            done(QImage());
            return;
        }
        QImage image(40, 60, QImage::Format_RGB32);
        image.fill(QColor(0x30, 0x60, 0x90));
        done(image);
    }
};

// An argument left out stays nullopt in the target, which is how a favourite without picture, year
// or rating is made. The number becomes the text contentId, so 70 is later found as "70" and in
// the object name "fav_vod_70".
FavoriteTarget favorite(const char* type, int id, const QString& name, std::optional<QString> icon = std::nullopt,
                        std::optional<QString> year = std::nullopt, std::optional<double> rating = std::nullopt) {
    FavoriteTarget t;
    t.type = QString::fromLatin1(type);
    t.contentId = QString::number(id);
    t.name = name;
    t.iconUrl = std::move(icon);
    t.year = std::move(year);
    t.rating = rating;
    t.categoryId = QStringLiteral("1");
    return t;
}

// A line's favourites and the screen over them, as a route of a real root.
struct FavoritesWorld {
    // Declared first so that it is made before the line and the manager and destroyed after them;
    // everything below runs on fake time.
    ScopedFakeClock clock;
    LineSession line{testLineServices()};
    std::unique_ptr<FavoritesManager> manager;
    std::unique_ptr<RootWindow> root;
    // A QPointer turns null when the screen is destroyed, so it doesn't dangle after the root is
    // reset.
    QPointer<FavoritesScreen> screen;
    // Read through a lambda at each call, not copied at open().
    bool synced = false;
    // Optional. When set, opening an item lasts as long as this coroutine, which lets a test
    // change things while the item is still open.
    std::function<QCoro::Task<>(FavoriteItem)> opener;
    // Content ids in the order of opening, noted before opener is awaited, so a test can check
    // them while the open is still pending.
    QList<QString> opened;

    // Each world takes the next username (viewer1, viewer2, ...) on the same server, so two worlds
    // in one test are not the same user. The line is filled in before the manager gets its
    // pointer.
    FavoritesWorld() {
        line.serverUrl = QStringLiteral("http://line-a.test");
        line.username = QStringLiteral("viewer%1").arg(++counter());
        manager = std::make_unique<FavoritesManager>(&line, nullptr, nullptr);
    }
    // The screen holds a raw pointer to the manager, so the root goes first and the manager
    // second. The last settle() runs what they left queued while the clock and the line still
    // exist.
    ~FavoritesWorld() {
        root.reset();
        manager.reset();
        settle();
    }
    // A static local, so the count runs on across all tests of the process.
    static int& counter() {
        static int n = 0;
        return n;
    }
    // A failed QVERIFY returns from this helper only; the calling test goes on with the failure
    // recorded.
    void add(const FavoriteTarget& target) {
        QVERIFY(await(manager->addFavoriteItem(target)).ok);
        // Distinct added_at times, the latest first on screen.
        clock->advance(1s);
    }
    // One round can queue work for the next, as a store change leads to a reload and then to a
    // focus move, so several rounds run. The advance of 0 ms moves no time: sleeps that are not
    // yet due stay pending.
    void settle() {
        for (int i = 0; i < 6; ++i) {
            pump();
            flushEvents();
            clock->advance(0ms);
        }
    }
    // Waits in two steps: isLoaded() tells that the items are there, and the second settle() lets
    // the layout and the first focus follow. Favourites added before this call are part of the
    // first load; later ones reach the screen as changes.
    void open(QSize size = {1920, 1080}) {
        root = std::make_unique<RootWindow>();
        root->navigator.resize(size);
        // The tracker is shared by the whole process and one test turns it off, so each open()
        // turns it on again.
        InputModeTracker::instance().setKeyboardNavigation(true);
        FavoritesScreenArgs args;
        args.favorites = manager.get();
        // The item is taken by value, so it lives in the coroutine's frame while opener is
        // awaited. The captured world must outlive the screen, which the destructor's order
        // ensures.
        args.openFavoriteItem = [this](FavoriteItem item) -> QCoro::Task<> {
            opened << item.contentId;
            if (opener) {
                co_await opener(item);
            }
        };
        screen = new FavoritesScreen(args, [this] { return synced; });
        root->navigator.pushRoute(screen, QStringLiteral("/favorites"));
        settle();
        QTRY_VERIFY(screen->isLoaded());
        settle();
    }
    // For a step that must happen between the key and its effects, use click() alone, as
    // removingAfterAConfirmation does.
    void key(Qt::Key k) {
        click(k);
        settle();
    }
    // The key is held for exactly the long-press time before the release. The second advance lets
    // the tile's reset time pass, so the next OK starts afresh.
    void longOk() {
        press(Qt::Key_Return);
        clock->advance(Millis(FocusTile::kLongPressMs));
        release(Qt::Key_Return);
        clock->advance(Millis(FocusTile::kLongPressResetMs));
        settle();
    }
    // Tab 0 holds the live channels, 1 the movies and 2 the series; the list keeps the screen's
    // order, newest first.
    QStringList titles(int tab) const {
        QStringList out;
        for (const FavoriteItem& item : screen->tabItems(tab)) {
            out << item.title();
        }
        return out;
    }
    // Null when the tile is not a FavoriteCard. The callers use the result unchecked, so the index
    // must be that of a card on screen.
    FavoriteCard* card(int index) const {
        return dynamic_cast<FavoriteCard*>(screen->grid()->tileAt(index));
    }
};

// Empty when no toast is up, so comparing with QString() checks that none was shown.
QString toastText() {
    ToastView* toast = currentToast();
    return toast ? toast->request().text : QString();
}

} // namespace

// Qt Test runs the private slots; a slot ending in _data supplies the rows for the one of the same
// name. Q_OBJECT in a .cpp needs the .moc included after the class.
class FavoritesScreenTest : public QObject {
    Q_OBJECT

private slots:
    // The tests compare English texts, so the language is fixed first; shots() changes it and sets
    // it back.
    void initTestCase() { await(writeSetting(QStringLiteral("ui_language"), QStringLiteral("en"))); }
    // Runs before each data row too. It clears the state that outlives a world: the line run, the
    // focus keys and the toast.
    void init() {
        startFreshLineRun();
        focusRegistry().resetForTests();
        hideToast();
    }

    void arrowsWalkTheGrid_data() {
        QTest::addColumn<int>("from");
        QTest::addColumn<QString>("direction");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("target");
        using Kind = FavoritesMove::Kind;
        // The rows assume 6 columns and 8 items: indexes 0 to 5 above, 6 and 7 below. Down from 2
        // would be 2 + 6 = 8, past the end, so it lands on the last item, 7.
        QTest::newRow("down to the short last row") << 2 << "down" << int(Kind::toItem) << 7;
        QTest::newRow("down from the last row") << 7 << "down" << int(Kind::consumed) << -1;
        // The row's end doesn't wrap: 5 does not go on to 6, though that item exists.
        QTest::newRow("right at the row's end") << 5 << "right" << int(Kind::consumed) << -1;
        QTest::newRow("right after the last item") << 7 << "right" << int(Kind::consumed) << -1;
        QTest::newRow("left at the row's start") << 6 << "left" << int(Kind::consumed) << -1;
        QTest::newRow("up a row") << 6 << "up" << int(Kind::toItem) << 0;
        QTest::newRow("up from the first row") << 3 << "up" << int(Kind::toTab) << -1;
        QTest::newRow("right") << 3 << "right" << int(Kind::toItem) << 4;
        // A key that is no direction gives none, which differs from consumed, where the arrow is
        // used up without a move.
        QTest::newRow("other keys") << 3 << "ok" << int(Kind::none) << -1;
    }
    void arrowsWalkTheGrid() {
        QFETCH(int, from);
        QFETCH(QString, direction);
        QFETCH(int, kind);
        QFETCH(int, target);
        const FavoritesMove move = moveFavoritesFocus(from, direction, 6, 8);
        QCOMPARE(int(move.kind), kind);
        // The -1 in the other rows is only a filler and is not compared.
        if (move.kind == FavoritesMove::Kind::toItem) {
            QCOMPARE(move.target, target);
        }
    }

    void theGridByKeys() {
        FavoritesWorld w;
        for (int i = 0; i < 8; ++i) {
            w.add(favorite("vod", 100 + i, QStringLiteral("Movie %1").arg(i)));
        }
        w.open();
        // The indexes in the steps below hold only for six columns, so this is checked first.
        QCOMPARE(w.screen->gridMetrics().columns, 6);
        // No live favourites: the screen switched to the movies by itself.
        QCOMPARE(w.screen->currentTab(), 1);
        // An automatic switch doesn't count as a choice, so the tab may still move by itself
        // later.
        QVERIFY(!w.screen->tabChosenByUser());
        QCOMPARE(focusedKey(), QStringLiteral("fav_item_0"));
        // Newest first.
        QCOMPARE(w.titles(1).first(), QStringLiteral("Movie 7"));
        // Start index, key, expected focus. Where the start and the expected card are the same,
        // the arrow is consumed at an edge.
        const QList<std::tuple<int, Qt::Key, QString>> steps{
            {2, Qt::Key_Down, "fav_item_7"},  {7, Qt::Key_Down, "fav_item_7"}, {5, Qt::Key_Right, "fav_item_5"},
            {6, Qt::Key_Left, "fav_item_6"},  {6, Qt::Key_Up, "fav_item_0"},   {3, Qt::Key_Up, "fav_tab_1"},
        };
        for (const auto& [from, key, expected] : steps) {
            // Each step sets its own start, so the steps don't depend on each other. The last one
            // must end on the chip, because the Down after the loop starts there.
            QVERIFY(focusByKey(QStringLiteral("fav_item_%1").arg(from)));
            w.settle();
            w.key(key);
            QCOMPARE(focusedKey(), expected);
        }
        // Down from the chip reaches the first card again.
        w.key(Qt::Key_Down);
        QCOMPARE(focusedKey(), QStringLiteral("fav_item_0"));
    }

    void theTabFollowsTheItemsUntilTheUserChooses() {
        FavoritesWorld w;
        w.open();
        // Everything empty: the live tab's empty state, the focus on its chip.
        QCOMPARE(w.screen->currentTab(), 0);
        QVERIFY(w.screen->emptyState()->isVisible());
        QCOMPARE(w.screen->emptyState()->titleText(), QStringLiteral("No channels in your favorites yet"));
        QCOMPARE(focusedKey(), QStringLiteral("fav_tab_0"));
        // With no card below, Down leaves the focus on the chip.
        w.key(Qt::Key_Down);
        QCOMPARE(focusedKey(), QStringLiteral("fav_tab_0"));

        // A series arrives: the screen moves to the series (the user chose nothing yet).
        w.add(favorite("series", 30, QStringLiteral("Show")));
        w.settle();
        QCOMPARE(w.screen->currentTab(), 2);
        // The user goes to the live tab; later changes keep it there, empty.
        QCOMPARE(focusedKey(), QStringLiteral("fav_tab_0"));
        // The tab has moved to the series but the focus stayed on the live chip, so OK here is
        // what picks live and ends the automatic switching.
        w.key(Qt::Key_Return);
        QCOMPARE(w.screen->currentTab(), 0);
        QVERIFY(w.screen->tabChosenByUser());
        w.add(favorite("vod", 31, QStringLiteral("Film")));
        w.settle();
        QCOMPARE(w.screen->currentTab(), 0);
        // The chips keep counting the new items even though the shown tab no longer follows them.
        QCOMPARE(w.screen->chip(1)->count(), 1);
        QCOMPARE(w.screen->chip(2)->count(), 1);
        w.key(Qt::Key_Left);
        QCOMPARE(focusedKey(), QStringLiteral("fav_tab_0"));
    }

    void aReloadMovesTheFocusOffRemovedCards() {
        FavoritesWorld w;
        for (int i = 0; i < 5; ++i) {
            w.add(favorite("live", 10 + i, QStringLiteral("Channel %1").arg(i)));
        }
        w.open();
        QVERIFY(focusByKey(QStringLiteral("fav_item_4")));
        w.settle();
        QCOMPARE(w.screen->rememberedItem(), 4);
        // The focused last card goes: the focus lands on the new last one.
        const qint64 order = w.screen->tabItems(0).at(4).order;
        // The order value identifies the favourite to remove and is read before the removal
        // shortens the list. Index 4 is then past the end of four cards, so the focus goes to 3.
        QVERIFY(await(w.manager->removeFavoriteByOrder(order)).ok);
        w.settle();
        QCOMPARE(w.screen->tabItems(0).size(), 4);
        QCOMPARE(focusedKey(), QStringLiteral("fav_item_3"));
        // Once the last card is gone there is no index to fall back to, and the focus goes to the
        // tab's chip.
        for (const FavoriteItem& item : w.screen->tabItems(0)) {
            QVERIFY(await(w.manager->removeFavoriteByOrder(item.order)).ok);
        }
        w.settle();
        QCOMPARE(focusedKey(), QStringLiteral("fav_tab_0"));
        QVERIFY(w.screen->emptyState()->isVisible());
    }

    void comingBackFromAnOpenedItem() {
        FavoritesWorld w;
        for (int i = 0; i < 5; ++i) {
            w.add(favorite("vod", 50 + i, QStringLiteral("Film %1").arg(i)));
        }
        // The opened page stays until the clock moves on; meanwhile two favourites go.
        w.opener = [](FavoriteItem) -> QCoro::Task<> { co_await appClock().sleep(Millis(5000)); };
        w.open();
        QVERIFY(focusByKey(QStringLiteral("fav_item_4")));
        w.settle();
        w.key(Qt::Key_Return);
        // Newest first the ids are 54, 53, 52, 51, 50, so card 4 is the one added first.
        QCOMPARE(w.opened, QList<QString>({QStringLiteral("50")}));
        // A copy, so the order values stay at hand while the tab's own list shrinks.
        const QList<FavoriteItem> shown = w.screen->tabItems(1);
        for (int i = 0; i < 2; ++i) {
            QVERIFY(*await(w.manager->removeFavoriteByOrder(shown.at(i).order)).value);
        }
        // Moves the focus off the cards, so that only the return from the opened item can bring it
        // back to one. Three cards are left, and the remembered index 4 becomes 2.
        focusByKey(QStringLiteral("fav_tab_1"));
        w.settle();
        w.clock->advance(Millis(5000));
        w.settle();
        QCOMPARE(focusedKey(), QStringLiteral("fav_item_2"));

        // The same card index when the tab is still long enough.
        w.key(Qt::Key_Left);
        QCOMPARE(focusedKey(), QStringLiteral("fav_item_1"));
        // Nothing is removed during this second visit, so index 1 is still valid among three cards
        // and comes back unchanged.
        w.key(Qt::Key_Return);
        focusByKey(QStringLiteral("fav_tab_1"));
        w.settle();
        w.clock->advance(Millis(5000));
        w.settle();
        QCOMPARE(focusedKey(), QStringLiteral("fav_item_1"));
    }

    void addedTexts_data() {
        QTest::addColumn<int>("daysAgo");
        QTest::addColumn<QString>("text");
        QTest::newRow("today") << 0 << "Added today";
        QTest::newRow("yesterday") << 1 << "Added yesterday";
        QTest::newRow("3 days") << 3 << "Added 3 days ago";
        // Past the relative wordings the text is a date. 4 March plus 10 days means the fake clock
        // must start on 14 March 2026; another start date breaks this row.
        QTest::newRow("10 days") << 10 << "Added on 4 Mar 2026";
    }
    void addedTexts() {
        QFETCH(int, daysAgo);
        QFETCH(QString, text);
        ScopedFakeClock clock;
        const QDateTime now = appClock().now();
        // Built from the fake now, so the result doesn't depend on the day the test runs.
        const QString addedAt = now.addDays(-daysAgo).toUTC().toString(Qt::ISODateWithMs);
        QCOMPARE(favoriteAddedText(addedAt, now), text);
        // The store's own form, with a space for the "T".
        QCOMPARE(favoriteAddedText(QString(addedAt).replace('T', ' '), now), text);
        // A text that can't be read as a date gives an empty line, not a wrong one.
        QCOMPARE(favoriteAddedText(QStringLiteral("not a date"), now), QString());
    }

    void metaLines_data() {
        QTest::addColumn<QString>("year");
        QTest::addColumn<double>("rating");
        QTest::addColumn<QString>("text");
        // The rating is rounded to one decimal, 7.46 to 7.5, and a whole one keeps its ".0". A
        // rating of 0 counts as none and is left out with its separator.
        QTest::newRow("year and rating") << "2019" << 7.46 << QStringLiteral("2019  •  ★ 7.5");
        QTest::newRow("rating 0") << "2019" << 0.0 << "2019";
        QTest::newRow("rating only") << "" << 8.0 << QStringLiteral("★ 8.0");
        QTest::newRow("neither") << "" << 0.0 << "";
    }
    void metaLines() {
        QFETCH(QString, year);
        QFETCH(double, rating);
        QFETCH(QString, text);
        FavoriteItem item;
        // An empty column leaves the year unset. The rating is set in each row, so 0.0 is tested
        // as a real zero.
        if (!year.isEmpty()) {
            item.year = year;
        }
        item.rating = rating;
        QCOMPARE(favoriteMetaLine(item), text);
    }

    void picturesAndTheirFallback() {
        ScriptedPosters posters;
        // The source is global, so the earlier one is put back at the end. The world lives in an
        // inner scope and is gone by then, so no card is left that could ask the local posters.
        PosterImageSource* before = posterImageSource();
        setPosterImageSource(&posters);
        {
            FavoritesWorld w;
            w.add(favorite("vod", 70, QStringLiteral("Broken"), QStringLiteral("http://img.test/broken.jpg")));
            w.add(favorite("vod", 71, QStringLiteral("Fine"), QStringLiteral("http://img.test/fine.jpg"), "2019", 7.46));
            w.add(favorite("vod", 72, QStringLiteral("Plain")));
            w.open();
            QCOMPARE(w.titles(1), QStringList({"Plain", "Fine", "Broken"}));
            // Card 0 has no address: nothing is requested and the type badge stands in. Card 1
            // gets its picture and shows no badge. Card 2 asks, fails and falls back to the badge.
            QVERIFY(w.card(0)->showsTypeBadge());
            QVERIFY(!w.card(0)->imageRequested());
            QVERIFY(!w.card(1)->showsTypeBadge());
            QCOMPARE(w.card(1)->metaText(), QStringLiteral("2019  •  ★ 7.5"));
            QVERIFY(w.card(2)->imageRequested());
            QVERIFY(w.card(2)->showsTypeBadge());
            // The object name carries the type and content id, unlike the focus key, which carries
            // the position.
            QCOMPARE(w.card(2)->objectName(), QStringLiteral("fav_vod_70"));
            // Decoded at the card's width of the last layout (pixel ratio 1 offscreen).
            QVERIFY(!posters.decodeWidths.isEmpty());
            // Only the last request is compared, since an earlier layout may have asked for
            // another width.
            QCOMPARE(posters.decodeWidths.last(), favoriteDecodeWidth(w.screen->gridMetrics().cardWidth, 1));
        }
        setPosterImageSource(before);
        // The width times the pixel ratio is kept within limits: 20 × 1 = 20 is raised to 64, and
        // 600 × 2 = 1200 is cut to 900.
        QCOMPARE(favoriteDecodeWidth(20, 1), 64);
        QCOMPARE(favoriteDecodeWidth(600, 2), 900);
    }

    void removingAfterAConfirmation() {
        FavoritesWorld w;
        w.add(favorite("live", 1, QStringLiteral("Alpha")));
        w.add(favorite("live", 2, QStringLiteral("Beta")));
        w.open();
        QCOMPARE(focusedKey(), QStringLiteral("fav_item_0"));
        // Cancel holds the focus when the dialog opens; choosing it keeps the card.
        w.longOk();
        QTRY_COMPARE(currentModalId(), std::optional<QString>(QStringLiteral("fav_remove")));
        // Waiting for the focus as well as the dialog matters: OK sent earlier would not reach the
        // cancel button.
        QTRY_COMPARE(focusedKey(), QStringLiteral("fav_remove_cancel"));
        w.key(Qt::Key_Return);
        QTRY_COMPARE(currentModalId(), std::nullopt);
        w.settle();
        QCOMPARE(w.titles(0), QStringList({"Beta", "Alpha"}));
        QCOMPARE(toastText(), QString());

        // Confirmed with the hints on: the toast names it and stands above the hints.
        w.longOk();
        QTRY_COMPARE(focusedKey(), QStringLiteral("fav_remove_cancel"));
        // Cancel has the focus first, so confirming takes a step to the right.
        w.key(Qt::Key_Right);
        QCOMPARE(focusedKey(), QStringLiteral("fav_remove_ok"));
        w.key(Qt::Key_Return);
        QTRY_COMPARE(w.titles(0), QStringList({"Alpha"}));
        QCOMPARE(toastText(), QStringLiteral("“Beta” removed from favorites"));
        // The offset is 94 units at scale 1 and grows with the screen's UI scale.
        QCOMPARE(currentToast()->request().extraBottom, 94 * uiScaleOf(w.screen));

        // With the hints hidden the same toast sits at the bottom.
        hideToast();
        w.settle();
        QCOMPARE(focusedKey(), QStringLiteral("fav_item_0"));
        w.longOk();
        QTRY_COMPARE(focusedKey(), QStringLiteral("fav_remove_cancel"));
        w.key(Qt::Key_Right);
        // click() and not key(): the hints must be off before settle() lets the removal finish and
        // the toast take its offset.
        click(Qt::Key_Return);
        InputModeTracker::instance().setKeyboardNavigation(false);
        w.settle();
        QTRY_VERIFY(w.titles(0).isEmpty());
        QCOMPARE(toastText(), QStringLiteral("“Alpha” removed from favorites"));
        QCOMPARE(currentToast()->request().extraBottom, 0.0);
        QCOMPARE(focusedKey(), QStringLiteral("fav_tab_0"));
    }

    void theSubtitleSaysWhereFavouritesLive() {
        // The flag is set before open(), and each value gets its own world.
        for (bool synced : {false, true}) {
            FavoritesWorld w;
            w.synced = synced;
            w.open();
            QCOMPARE(w.screen->subtitleText(),
                     synced ? QStringLiteral("Synced across your devices") : QStringLiteral("Saved on this device"));
        }
    }

    // Supplies the language and size columns that shots() fetches.
    void shots_data() { addShotRows("favorites"); }
    void shots() {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        await(writeSetting(QStringLiteral("ui_language"), language));
        ScriptedPosters posters;
        PosterImageSource* before = posterImageSource();
        setPosterImageSource(&posters);
        {
            FavoritesWorld w;
            for (int i = 0; i < 9; ++i) {
                // Items 0, 3 and 6 get the failing address, so the grid shows both pictures and
                // badges. Years run from 2010 to 2018 and ratings from 6.0 to 8.8.
                w.add(favorite("vod", 200 + i, QStringLiteral("A long movie title number %1").arg(i),
                               i % 3 == 0 ? std::optional(QStringLiteral("http://img.test/broken.jpg"))
                                          : std::optional(QStringLiteral("http://img.test/p.jpg")),
                               QStringLiteral("20%1").arg(10 + i), 6.0 + i * 0.35));
            }
            w.add(favorite("live", 300, QStringLiteral("News 24"), QStringLiteral("http://img.test/l.png")));
            // Makes the favourites three days old before the screen opens, so that they don't
            // count as added today.
            w.clock->advance(Millis(3LL * 24 * 3600 * 1000));
            w.open(size);
            focusByKey(QStringLiteral("fav_tab_1"));
            w.settle();
            w.key(Qt::Key_Down);
            w.key(Qt::Key_Right);
            QVERIFY(saveShot(w.root->navigator, "screens-library", language, size, "favorites-grid"));
            focusByKey(QStringLiteral("fav_tab_0"));
            w.settle();
            w.key(Qt::Key_Down);
            QVERIFY(saveShot(w.root->navigator, "screens-library", language, size, "favorites-live"));
        }
        {
            // A new world has a new username and no favourites, which gives the empty state
            // without removing anything.
            FavoritesWorld w;
            w.open(size);
            QVERIFY(saveShot(w.root->navigator, "screens-library", language, size, "favorites-empty"));
        }
        setPosterImageSource(before);
        // The setting outlives the test, so English is put back for the tests that compare texts.
        await(writeSetting(QStringLiteral("ui_language"), QStringLiteral("en")));
    }
};

KVIO_WIDGET_TEST_MAIN(FavoritesScreenTest)
#include "test_favorites_screen.moc"
