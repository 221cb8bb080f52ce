/*
 * Drives the Home tab inside a test window with real key and mouse events and checks what is
 * shown, what holds the focus and which actions are reported. A test fills a HomeRows, hands it to
 * the window with setRows(), opens it, and then acts; a later setRows() stands for a refresh. Time
 * moves by advance() and pending work is finished by settle(), so timers and animations are
 * checked at chosen moments. Cards and buttons are found by focus key, such as home_movies_4,
 * through the shared FocusRegistry, and calls for playing, opening, removing or retrying are read
 * back from w.rec. Settings, locks and other shared state are reset before each test.
 */
#include "home_screen_support.h"
#include "home_test_support.h"

#include "screens/home/featured_banner.h"
#include "screens/home/home_content_card.h"
#include "screens/home/home_row_controller.h"
#include "screens/home/home_row_frame.h"
#include "ui_kit/marquee_text.h"

#include <QScrollArea>
#include <QScrollBar>

using namespace kvio;
using namespace kvio::test;

// Lets the composition table carry a function in a column, since QtTest keeps its columns in
// QVariant.
Q_DECLARE_METATYPE(std::function<void(HomeRows&)>)

namespace {

// Each shelf is loaded but holds nothing. A default HomeRows would not do, because its shelves
// count as loading and still show their rows.
HomeRows emptyRows() {
    HomeRows rows;
    rows.scope = "scope-a";
    rows.featured = shelfFromItems({});
    rows.continueWatching = shelfFromItems({});
    rows.movies = shelfFromItems({});
    rows.series = shelfFromItems({});
    return rows;
}

// Compares whole entries, not parts of them, and allows further texts on the page. The first
// missing text is logged with the full list, since the caller's QVERIFY would report just false.
bool containsAll(const QStringList& texts, const QStringList& wanted) {
    for (const QString& w : wanted) {
        if (!texts.contains(w)) {
            qWarning() << "missing" << w << "in" << texts;
            return false;
        }
    }
    return true;
}

// The focused widget lies wholly inside the page's viewport.
bool focusInView(const HomeWindow& w) {
    QWidget* focus = QApplication::focusWidget();
    if (!focus) {
        return false;
    }
    // mapTo needs the viewport to be an ancestor of the focused widget, so this helper is for a
    // focus inside the page and not on the tabs.
    QWidget* viewport = w.home->page()->viewport();
    const QRect box(focus->mapTo(viewport, QPoint(0, 0)), focus->size());
    // The viewport is widened by one pixel on each side, so that rounding of a scrolled position
    // does not fail the check.
    return viewport->rect().adjusted(-1, -1, 1, 1).contains(box);
}

// Puts the focus on the widget directly, without sending a key, then lets 400 ms pass for any
// scrolling that follows. A failed check leaves this helper but not the calling test, which runs
// on with the failure recorded.
void press(HomeWindow& w, const QString& key) {
    QVERIFY(focusByKey(key));
    w.settle();
    w.advance(Millis(400));
    QCOMPARE(w.focused(), key);
}

} // namespace

// The playlist header's text when the page shows it above the banner, else "".
QString shownPlaylistTitle(HomeWindow& w) {
    w.settle();
    auto* header = w.home->findChild<QWidget*>("home_playlist_title");
    // A header that is missing or hidden, or a page without a banner to compare with, counts as no
    // title shown.
    if (!header || !header->isVisible() || !w.home->banner()) {
        return {};
    }
    // The banner's top is mapped into the coordinates of the header's parent, in which the
    // header's own geometry is given. Without that the two heights could not be compared.
    const int bannerTop = w.home->banner()->mapTo(header->parentWidget(), QPoint(0, 0)).y();
    // bottom() is the last row of pixels inside the header, so a header at 0 with height 40 ends
    // at 39 and passes above a banner that starts at 40.
    if (header->height() <= 0 || header->geometry().bottom() >= bannerTop) {
        return {};
    }
    const QStringList texts = header->property("homeTexts").toStringList();
    // value(0) gives an empty text when the header has published no texts, where first() would
    // need a filled list.
    return texts.value(0);
}

// The Home tab as a person meets it: what the page shows for each state of
// the rows, the banner, and the remote's focus moving over every card.
class HomeScreenTest : public QObject {
    Q_OBJECT

private slots:
    // This runs once for the class, while init() runs before each test function and each data row.
    void initTestCase() { installInputModeTracker(); }
    void init() {
        resetHomeWorld();
        // The expected texts are English, so the language is set each time; one of the tests
        // switches it to French.
        await(writeSetting("ui_language", "en"));
    }

    // Each row edits a page that starts out filled. The shown rows must match exactly, while the
    // texts and focus keys are a selection that has to be present.
    void composition_data() {
        QTest::addColumn<std::function<void(HomeRows&)>>("change");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QStringList>("keys");
        using Change = std::function<void(HomeRows&)>;
        QTest::newRow("every row ready and empty")
            << Change([](HomeRows& r) { r = emptyRows(); }) << QStringList{} << QStringList{"Nothing to show here yet."}
            << QStringList{"home_refresh"};
        // A failed featured shelf gets no error row of its own, so with the rest empty the page
        // falls back to its empty state.
        QTest::newRow("featured in error, the rest empty") << Change([](HomeRows& r) {
            r = emptyRows();
            r.featured = HomeShelf::errorRow("server");
        }) << QStringList{} << QStringList{"Nothing to show here yet."}
                                                           << QStringList{"home_refresh"};
        // A failed movies shelf keeps its title and offers a retry button in place of cards.
        QTest::newRow("movies in error") << Change([](HomeRows& r) {
            r = emptyRows();
            r.movies = HomeShelf::errorRow("server");
        }) << QStringList{"movies"} << QStringList{"Latest movies", "This row could not be loaded."}
                                         << QStringList{"home_movies_retry"};
        // The reason "offline" selects a text about the connection; "server" above gets the
        // general one.
        QTest::newRow("movies offline") << Change([](HomeRows& r) {
            r = emptyRows();
            r.movies = HomeShelf::errorRow("offline");
        }) << QStringList{"movies"} << QStringList{"No connection: this row could not be loaded."}
                                        << QStringList{"home_movies_retry"};
        QTest::newRow("error row with items shows its cards")
            << Change([](HomeRows& r) {
                   r = emptyRows();
                   // A shelf that is ready but stale keeps its cards in spite of the reason it
                   // carries, and the page adds one retry above. Keys 0 and 2 are the first and
                   // last of the three cards.
                   r.series = HomeShelf{ShelfState::ready, items(3, seriesItem), "server", true};
               })
            << QStringList{"series"}
            << QStringList{"Latest series", "See all", "Saved content is shown: it could not be updated."}
            << QStringList{"home_series_0", "home_series_2", "home_stale_retry"};
        QTest::newRow("stale featured row")
            << Change([](HomeRows& r) { r.featured.stale = true; }) << QStringList{"hero", "cw", "movies", "series"}
            << QStringList{"Saved content is shown: it could not be updated."}
            << QStringList{"home_stale_retry", "home_hero_open"};
        // The featured shelf is stale but gives no reason, so the wording comes from the movies
        // shelf further down.
        QTest::newRow("stale offline from the first shelf with a reason") << Change([](HomeRows& r) {
            r.featured.stale = true;
            r.movies.stale = true;
            r.movies.reason = "offline";
        }) << QStringList{"hero", "cw", "movies", "series"} << QStringList{"No connection: saved content is shown."}
                                                                          << QStringList{"home_stale_retry"};
        // Default shelves are the loading state. All four rows are shown, but there are no cards
        // yet whose keys could be checked.
        QTest::newRow("loading") << Change([](HomeRows& r) {
            r = HomeRows{};
            r.scope = "scope-a";
        }) << QStringList{"hero", "cw", "movies", "series"}
                                 << QStringList{"Featured", "Continue watching", "Loading movies…", "Loading series…"}
                                 << QStringList{};
        // A single entry takes the singular form of the count, and the table's next case the
        // plural.
        QTest::newRow("one entry") << Change([](HomeRows& r) { r.continueWatching = shelfFromItems(historyItems(1)); })
                                   << QStringList{"hero", "cw", "movies", "series"}
                                   << QStringList{"Continue watching", "1 title"} << QStringList{"home_cw_0"};
        // Keys count from 0, so the twelfth entry is home_cw_11.
        QTest::newRow("twelve entries") << Change([](HomeRows& r) {
            r.continueWatching = shelfFromItems(historyItems(12));
        }) << QStringList{"hero", "cw", "movies", "series"}
                                        << QStringList{"12 titles", "Latest movies", "See all"}
                                        << QStringList{"home_cw_11", "home_movies_19", "home_series_11"};
    }
    void composition() {
        QFETCH(std::function<void(HomeRows&)>, change);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, texts);
        QFETCH(QStringList, keys);
        HomeWindow w;
        HomeRows rows = filledRows();
        // The change is applied before the window gets the rows, so the page is built from the
        // altered state and not refreshed into it.
        change(rows);
        w.setRows(rows);
        w.open();
        QCOMPARE(w.home->shownRows(), shown);
        QVERIFY(containsAll(w.home->pageTexts(), texts));
        for (const QString& key : keys) {
            QVERIFY2(FocusRegistry::instance().hasFocusKey(key), qPrintable(key));
        }
        // The cases that show no row at all also check the way in and out of the empty state and
        // that its button asks for a reload.
        if (shown.isEmpty()) {
            // The empty state's button is reached from the tabs and goes back up.
            w.key(Qt::Key_Down);
            QCOMPARE(w.focused(), QString("home_refresh"));
            w.key(Qt::Key_Return);
            QCOMPARE(w.rec.retries, 1);
            w.key(Qt::Key_Up);
            QCOMPARE(w.focused(), QString("tab_0"));
        }
    }

    void followsTheLanguage() {
        HomeWindow w;
        w.setRows(filledRows());
        w.open();
        QVERIFY(w.home->pageTexts().contains("Latest movies"));
        // The window stays open and gets no new rows: the page has to rebuild its texts from the
        // setting alone.
        await(writeSetting("ui_language", "fr"));
        w.settle();
        QVERIFY(w.home->pageTexts().contains("Derniers films"));
        QCOMPARE(w.home->banner()->primaryButton()->config().label, QString("Lire"));
    }

    void parentalLocksHideAndGraceShows() {
        HomeWindow w;
        HomeRows rows = filledRows();
        HomeItems cw;
        // The loop takes each item by value because the category is added to it before it goes
        // into the new list.
        for (HomeItem item : historyItems(3)) {
            item.insert("category_id", "77");
            cw << item;
        }
        rows.continueWatching = shelfFromItems(cw);
        w.setRows(rows);
        w.open();
        QVERIFY(w.home->shownRows().contains("cw"));
        lockCategory("scope-a", "movie", "77");
        w.settle();
        QVERIFY(!w.home->shownRows().contains("cw"));
        // A locked row has to go from three places: the rows drawn, the stops that Up and Down
        // visit, and the registry of focus keys. A leftover in the last two could send the focus
        // to a card that is gone.
        QVERIFY(!w.home->focusStops().contains("cw"));
        QVERIFY(!FocusRegistry::instance().hasFocusKey("home_cw_0"));
        // Down from the banner skips the hidden row.
        w.key(Qt::Key_Down);
        // The first Down goes from the tabs to the banner and this one to the next row, which is
        // movies while continue watching is hidden.
        w.key(Qt::Key_Down);
        QCOMPARE(w.focused(), QString("home_movies_0"));
        // The right PIN starts the grace period, in which the locked entries are shown although
        // the lock itself remains.
        QCOMPARE(await(ParentalStore::instance().verifyParentalPin("2468")), PinCheck::ok);
        w.settle();
        QVERIFY(w.home->shownRows().contains("cw"));
        QVERIFY(FocusRegistry::instance().hasFocusKey("home_cw_2"));
        // The movie card kept the focus through both rebuilds.
        QCOMPARE(w.focused(), QString("home_movies_0"));
    }

    void bannerAdvancesEveryNineSeconds() {
        HomeWindow w;
        w.setRows(filledRows(3));
        w.open();
        QCOMPARE(w.home->banner()->dotCount(), 3);
        QCOMPARE(w.home->banner()->titleText(), QString("Featured film 1"));
        QCOMPARE(w.home->banner()->headerText(), QString("Featured"));
        // At 8900 ms the first item still stands; the 200 ms that follow cross the nine-second
        // mark and bring the second.
        w.advance(Millis(8900));
        QCOMPARE(w.home->featuredIndex(), 0);
        w.advance(Millis(200));
        QCOMPARE(w.home->featuredIndex(), 1);
        QCOMPARE(w.home->banner()->titleText(), QString("Featured film 2"));
        w.advance(Millis(9000));
        // Counted from opening, 27100 ms have now passed, so there were three changes: from 0 to
        // 1, to 2 and back to 0.
        w.advance(Millis(9000));
        QCOMPARE(w.home->featuredIndex(), 0); // wrapped round
        // Each item's details were asked for once, however often it came round.
        QCOMPARE(w.rec.detailRequests.size(), 3);
        // Three requests with three different values mean that the first item, shown twice by now,
        // was not asked for again.
        QCOMPARE(QSet<QString>(w.rec.detailRequests.begin(), w.rec.detailRequests.end()).size(), 3);
        // The running time, the genre and the plot come from the details answer, which is merged
        // into the banner after the item itself is shown.
        QVERIFY(w.home->banner()->metaText().contains("1 h 45"));
        QVERIFY(w.home->banner()->metaText().contains("Drama"));
        QCOMPARE(w.home->banner()->plotText(), QString("A story told over one long night in the city."));
        // The banner's backdrop reached the feed; the item without one shows its poster.
        QCOMPARE(w.feed.url(), std::optional<QString>("http://img.test/backdrop/0.jpg"));
        QVERIFY(!w.home->banner()->showsPoster());
        // A click on the second dot goes straight to that item. It has no backdrop, so the feed's
        // address is cleared instead of keeping the one of the item before.
        QTest::mouseClick(w.home->banner(), Qt::LeftButton, {}, w.home->banner()->dotRect(1).center());
        w.settle();
        QCOMPARE(w.home->featuredIndex(), 1);
        QVERIFY(w.home->banner()->showsPoster());
        QCOMPARE(w.feed.url(), std::nullopt);
    }

    // The banner writes a rating as the cards do, whether the provider sent
    // a number, a text or only the details had one.
    void bannerRatingWrittenAsOnCards_data() {
        QTest::addColumn<QJsonValue>("itemRating");
        QTest::addColumn<QVariant>("detailsRating");
        QTest::addColumn<QString>("shown");
        QTest::newRow("number") << QJsonValue(5.7) << QVariant() << "★ 5.7";
        // A decimal comma is read as a point, so "7,5" becomes 7.5.
        QTest::newRow("comma text") << QJsonValue("7,5") << QVariant() << "★ 7.5";
        // The item's rating is null here, so the value from the details takes its place.
        QTest::newRow("details only") << QJsonValue() << QVariant(6.6) << "★ 6.6";
        // One decimal is written even for a whole number.
        QTest::newRow("whole number") << QJsonValue(8) << QVariant() << "★ 8.0";
        // A rating of 0 is treated as no rating, and the star is left out with it.
        QTest::newRow("out of range") << QJsonValue(0) << QVariant() << "";
    }
    void bannerRatingWrittenAsOnCards() {
        QFETCH(QJsonValue, itemRating);
        QFETCH(QVariant, detailsRating);
        QFETCH(QString, shown);
        HomeWindow w;
        HomeRows rows = filledRows(2);
        HomeItems hero = rows.featured.items;
        // The second item gets the rating, so the banner has to step to it before the text is
        // read.
        hero[1].insert("rating", itemRating);
        rows.featured = shelfFromItems(hero);
        // The details are shared by the items of this test. For the rows without a details rating
        // this stores an invalid QVariant, which must not turn into a rating.
        w.rec.details->insert("rating", detailsRating);
        w.setRows(rows);
        w.open();
        w.key(Qt::Key_Down); // the tab strip hands Down to the banner's buttons
        QCOMPARE(w.focused(), QString("home_hero_open"));
        // With two items, one step back from index 0 wraps round to index 1.
        w.key(Qt::Key_Left); // the banner steps round to the second item
        QCOMPARE(w.home->featuredIndex(), 1);
        const QString meta = w.home->banner()->metaText();
        if (shown.isEmpty()) {
            QVERIFY2(!meta.contains(u'★'), qPrintable(meta));
        } else {
            // The line is split at its separators so that the rating must match a whole part. A
            // plain search would also accept "★ 7.5" inside "★ 7.55".
            QVERIFY2(meta.split("  •  ").contains(shown), qPrintable(meta));
        }
    }

    // A maximised window: the banner leaves room for the whole first row,
    // and a long plot gives up lines rather than run under the buttons.
    void bannerLeavesTheFirstRowAndItsButtonsClear_data() {
        QTest::addColumn<bool>("withContinueWatching");
        QTest::newRow("latest movies first") << false;
        QTest::newRow("continue watching first") << true;
    }
    void bannerLeavesTheFirstRowAndItsButtonsClear() {
        QFETCH(bool, withContinueWatching);
        HomeWindow w;
        w.rec.details->insert("plot", QString("A long night in a city that never sleeps, where a quiet courier finds "
                                              "a letter that changes everything she believed about her family, her "
                                              "town and herself. Every door she opens leads to another question, "
                                              "and every answer costs her a friend she cannot spare."));
        // With no history items the continue-watching row is absent, and latest movies becomes the
        // first row under the banner.
        HomeRows rows = filledRows(3, withContinueWatching ? 4 : 0);
        w.setRows(rows);
        w.open(QSize(1920, 1061));
        w.key(Qt::Key_Down);
        QCOMPARE(w.focused(), QString("home_hero_open"));
        const QString first = withContinueWatching ? "home_cw_0" : "home_movies_0";
        // The cast gives null when the key is not registered or belongs to another kind of widget,
        // so it is checked before the card is used.
        auto* card = qobject_cast<HomeContentCard*>(FocusRegistry::instance().findFocusEntry(first));
        QVERIFY(card);
        // The art and the title lines below it are on screen.
        const HomeCardMetrics& m = card->config().metrics;
        // Adds up the art, the gap, the caption's padding and the title lines, each line counted
        // as 1.25 times the scaled title size. This is where the titles end, measured from the
        // card's top.
        const double titleBottom =
            m.artHeight + m.innerGap + m.captionPadding + m.titleSize * 1.25 * m.textScale * m.titleLines;
        QWidget* viewport = w.home->page()->viewport();
        // The card's top is taken in viewport coordinates, so adding a height from the card's
        // metrics can be compared directly with the viewport's height.
        const int top = card->mapTo(viewport, QPoint(0, 0)).y();
        QVERIFY2(top + titleBottom <= viewport->height(),
                 qPrintable(QString("titles end at %1 in a viewport %2 high").arg(top + titleBottom).arg(viewport->height())));
        // So are the lines under the titles: the year and rating, and the category.
        QVERIFY2(top + m.cardHeight() <= viewport->height() + 0.5,
                 qPrintable(QString("the card ends at %1 in a viewport %2 high").arg(top + m.cardHeight()).arg(viewport->height())));
        // Nothing of the plot is drawn beside the buttons, between the dots and the text's end.
        FeaturedBanner* banner = w.home->banner();
        // Without this check a banner that shows no plot at all would pass the pixel count below.
        QVERIFY(!banner->plotText().isEmpty());
        const QImage shot = banner->grab().toImage();
        // The strip searched is as high as the two buttons together and starts 8 pixels right of
        // the last dot, so that neither the buttons nor the dots are counted.
        const QRect buttons = banner->primaryButton()->geometry().united(banner->secondaryButton()->geometry());
        const int from = banner->dotRect(banner->dotCount() - 1).right() + 8;
        int lit = 0;
        for (int y = buttons.top(); y <= buttons.bottom(); ++y) {
            for (int x = from; x < std::min(shot.width(), from + 500); ++x) {
                // Positions are in logical pixels while the grabbed image is in device pixels,
                // hence the scaling. At a ratio of 2, x = 100 reads image column 200.
                const QColor c = shot.pixelColor(x * shot.devicePixelRatio(), y * shot.devicePixelRatio());
                // A pixel counts as lit when its three channels sum to more than 300: a grey of
                // 100 each gives 300 and is still dark, 101 each gives 303 and is lit.
                lit += c.red() + c.green() + c.blue() > 300 ? 1 : 0;
            }
        }
        QCOMPARE(lit, 0);
    }

    // A poster that cannot be loaded shows the placeholder of its type, as a
    // card without an address does, not an empty dark box.
    void failedPosterShowsThePlaceholder() {
        HomeWindow w;
        HomeRows rows = filledRows(3, 0);
        HomeItems movies = rows.movies.items;
        // The three cards cover the three cases: the first loads its poster, the second has an
        // address that fails, and the third has no address at all.
        movies[1].insert("image", QString("http://img.test/missing/2.jpg"));
        movies[2].insert("image", QString());
        rows.movies = shelfFromItems(movies);
        w.setRows(rows);
        w.open();
        w.key(Qt::Key_Down);
        w.key(Qt::Key_Down);
        QCOMPARE(w.focused(), QString("home_movies_0"));
        w.key(Qt::Key_Right);
        QCOMPARE(w.focused(), QString("home_movies_1"));
        // Samples every second pixel in both directions over the art, about a quarter of it, and
        // counts the gold ones. White has high red and green too, and is ruled out by the limit on
        // blue.
        const auto accentPixels = [](HomeContentCard* card) {
            const QImage shot = card->grab().toImage();
            const HomeCardMetrics& m = card->config().metrics;
            int n = 0;
            for (int y = 0; y < int(m.artHeight); y += 2) {
                for (int x = 0; x < int(m.artWidth); x += 2) {
                    const QColor c = shot.pixelColor(x, y);
                    n += c.red() > 200 && c.green() > 150 && c.blue() < 120 ? 1 : 0;
                }
            }
            return n;
        };
        auto* loaded = qobject_cast<HomeContentCard*>(FocusRegistry::instance().findFocusEntry("home_movies_0"));
        auto* failed = qobject_cast<HomeContentCard*>(FocusRegistry::instance().findFocusEntry("home_movies_1"));
        auto* none = qobject_cast<HomeContentCard*>(FocusRegistry::instance().findFocusEntry("home_movies_2"));
        QVERIFY(loaded && failed && none);
        // Shows that the failing address was really requested, so the placeholder comes from the
        // failed load and not from a poster nobody asked for.
        QVERIFY(w.posters.asked.contains("http://img.test/missing/2.jpg"));
        // The first card is the control: with a poster that loads, the placeholder must not
        // appear.
        QCOMPARE(loaded->artKind(), QString("poster"));
        QCOMPARE(failed->artKind(), QString("placeholder"));
        QCOMPARE(none->artKind(), QString("placeholder"));
        // The gold symbol is drawn on the failed card as on the one without an address.
        QVERIFY(accentPixels(none) > 20);
        // The kind of art is just what the card reports; counting pixels shows that the symbol is
        // really painted.
        QVERIFY(accentPixels(failed) > 20);
    }

    // An over-long poster title scrolls while its card holds the focus, after
    // its start delay; a short one and an unfocused one stay still.
    void longCardTitleScrollsWhenFocused() {
        HomeWindow w;
        HomeRows rows = filledRows(3, 0);
        HomeItems movies = rows.movies.items;
        movies[1].insert("title", QString("The Extraordinarily Long Title Of A Film That Never Seems To End At All"));
        rows.movies = shelfFromItems(movies);
        w.setRows(rows);
        w.open();
        auto* shortCard = qobject_cast<HomeContentCard*>(FocusRegistry::instance().findFocusEntry("home_movies_0"));
        auto* longCard = qobject_cast<HomeContentCard*>(FocusRegistry::instance().findFocusEntry("home_movies_1"));
        QVERIFY(shortCard && longCard && longCard->titleMarquee());
        // The long title has to exceed its space, otherwise the checks below would say nothing
        // about scrolling. The short title has an overflow of exactly 0.
        QVERIFY(longCard->titleMarquee()->overflow() > 0);
        QCOMPARE(shortCard->titleMarquee()->overflow(), 0.0);
        w.key(Qt::Key_Down);
        w.key(Qt::Key_Down);
        QCOMPARE(w.focused(), QString("home_movies_0"));
        w.advance(Millis(2000));
        // Two seconds have passed with the focus on the neighbour, so a title does not start
        // because of its length alone.
        QVERIFY(!longCard->titleMarquee()->isStarted());
        w.key(Qt::Key_Right);
        QCOMPARE(w.focused(), QString("home_movies_1"));
        // Gaining the focus begins the wait, not the movement.
        QVERIFY(!longCard->titleMarquee()->isStarted());
        // The wait is taken from the marquee's own constant, with 100 ms more to get past it, so
        // this still holds if the delay is changed.
        w.advance(MarqueeText::kStartDelay + Millis(100));
        QVERIFY(longCard->titleMarquee()->isStarted());
        w.advance(Millis(1500));
        // Being started is not yet proof of movement, so the offset is read after another 1.5
        // seconds.
        QVERIFY(longCard->titleMarquee()->currentOffset() != 0);
        w.key(Qt::Key_Left);
        // Losing the focus stops the title at once, without waiting for the end of its run.
        QVERIFY(!longCard->titleMarquee()->isStarted());
    }

    // With one item there is nothing to step to: no dots are drawn, 30 seconds pass without a
    // change, and Left on the first button leaves both the item and the focus in place.
    void bannerSingleItemNeverMoves() {
        HomeWindow w;
        w.setRows(filledRows(1));
        w.open();
        QCOMPARE(w.home->banner()->dotCount(), 0);
        w.advance(Millis(30000));
        QCOMPARE(w.home->featuredIndex(), 0);
        w.key(Qt::Key_Down);
        QCOMPARE(w.focused(), QString("home_hero_open"));
        w.key(Qt::Key_Left);
        QCOMPARE(w.home->featuredIndex(), 0);
        QCOMPARE(w.focused(), QString("home_hero_open"));
    }

    void bannerKeysWrap() {
        HomeWindow w;
        w.setRows(filledRows(3));
        w.open();
        w.key(Qt::Key_Down);
        QCOMPARE(w.focused(), QString("home_hero_open"));
        // Left on the first button changes the item instead of moving the focus, and from index 0
        // it wraps to 2.
        w.key(Qt::Key_Left);
        QCOMPARE(w.home->featuredIndex(), 2);
        QCOMPARE(w.focused(), QString("home_hero_open"));
        // The first Right merely moves to the second button. The next one finds no further button
        // and steps the banner from 2 round to 0.
        w.key(Qt::Key_Right);
        QCOMPARE(w.focused(), QString("home_hero_tab"));
        w.key(Qt::Key_Right);
        QCOMPARE(w.home->featuredIndex(), 0);
        QCOMPARE(w.focused(), QString("home_hero_tab"));
        // A held key does not race through the items.
        repeatPress(Qt::Key_Right);
        // The repeated key arrives while the second button has the focus, where a fresh press
        // would step to index 1.
        w.settle();
        QCOMPARE(w.home->featuredIndex(), 0);
    }

    void bannerPauses_data() {
        QTest::addColumn<QString>("why");
        // Each reason becomes a data row of its own, and its name selects the branch in the test
        // that brings the state about.
        for (const char* why : {"reduce_motion", "buttons", "scrolled", "recent key", "dialog", "covered"}) {
            QTest::newRow(why) << QString(why);
        }
    }
    void bannerPauses() {
        QFETCH(QString, why);
        HomeWindow w;
        w.setRows(filledRows(3));
        w.open();
        if (why == u"reduce_motion") {
            await(writeSetting("reduce_motion", true));
        } else if (why == u"buttons") {
            press(w, "home_hero_open");
        } else if (why == u"scrolled") {
            // Sets the scroll bar itself, so the page is scrolled while the focus stays on the
            // tabs and no key is involved.
            w.home->page()->verticalScrollBar()->setValue(60);
        } else if (why == u"dialog" || why == u"covered") {
            auto* cover = new QWidget();
            // The same empty widget covers Home in both cases; the path and the kind of route
            // decide whether it counts as a dialog or as a page.
            w.root->navigator.pushRoute(cover, why == u"dialog" ? QStringLiteral("/dialog") : QStringLiteral("/page"),
                                        why == u"dialog" ? RouteKind::dialog : RouteKind::page);
        }
        w.settle();
        for (int i = 0; i < 3; ++i) {
            if (why == u"recent key") {
                w.advance(Millis(8000));
                QTest::keyClick(w.home, Qt::Key_F5); // reaches Home unhandled
                w.settle();
                w.advance(Millis(1000));
            } else {
                w.advance(Millis(9000));
            }
        }
        QCOMPARE(w.home->featuredIndex(), 0);
    }

    void bannerKeepsItsItemWhenTheRowChanges() {
        HomeWindow w;
        w.setRows(filledRows(3));
        w.open();
        w.advance(Millis(9000));
        QCOMPARE(w.home->featuredIndex(), 1);
        HomeRows rows = filledRows(3);
        // The newcomer pushes the shown item from index 1 to 2. The banner follows the item, so
        // the index changes while the title stays.
        rows.featured.items.prepend(movieItem(777, "Newcomer"));
        w.setRows(rows);
        QCOMPARE(w.home->featuredIndex(), 2);
        QCOMPARE(w.home->banner()->titleText(), QString("Featured film 2"));
        // Gone: the same index, modulo the new count.
        rows.featured.items.removeAt(2);
        // The shown item was at index 2 and is now removed, which leaves the newcomer, film 1 and
        // film 3. Index 2 is still valid and holds film 3.
        w.setRows(rows);
        QCOMPARE(w.home->featuredIndex(), 2);
        QCOMPARE(w.home->banner()->titleText(), QString("Featured film 3"));
    }

    // The two buttons mean different things by type: a movie is played or has its details opened,
    // a series has its details opened or leads to the Series tab.
    void bannerButtons_data() {
        QTest::addColumn<bool>("series");
        QTest::newRow("movie") << false;
        QTest::newRow("series") << true;
    }
    void bannerButtons() {
        QFETCH(bool, series);
        HomeWindow w;
        HomeRows rows = filledRows(2);
        if (series) {
            rows.featured = shelfFromItems({seriesItem(41, "Long show"), seriesItem(42)});
        }
        // The rows are set after the type is chosen, so the first item the banner shows is already
        // of the kind under test.
        w.setRows(rows);
        w.open();
        QCOMPARE(w.home->banner()->primaryButton()->config().label, QString(series ? "Details" : "Play"));
        QCOMPARE(w.home->banner()->secondaryButton()->config().label, QString(series ? "Series" : "Details"));
        press(w, "home_hero_open");
        w.key(Qt::Key_Return);
        press(w, "home_hero_tab");
        w.key(Qt::Key_Return);
        // Both buttons have been pressed once by now, so the counts also show that neither did the
        // other's work. A series opens its details and goes to tab 3 with nothing played.
        if (series) {
            QCOMPARE(w.rec.played.size(), 0);
            QCOMPARE(w.rec.opened.size(), 1);
            QCOMPARE(w.rec.opened.first().value("series_id").toString(), QString("41"));
            QCOMPARE(w.rec.tabs, QList<int>{3});
        } else {
            QCOMPARE(w.rec.played.size(), 1);
            QCOMPARE(w.rec.played.first().value("stream_id").toString(), QString("900"));
            QCOMPARE(w.rec.opened.size(), 1);
            QVERIFY(w.rec.tabs.isEmpty());
        }
    }

    void continueWatchingCards() {
        HomeWindow w;
        HomeRows rows = filledRows();
        // The first entry stands at 600 of 3000 seconds: 0.2 of the bar, with 2400 seconds or 40
        // minutes left. The second has no length, so it gets neither a bar nor a remaining time.
        rows.continueWatching = shelfFromItems({historyItem(1, "episode", 600, 3000), historyItem(2, "movie", 0, 0)});
        w.setRows(rows);
        w.open();
        auto* first = qobject_cast<HomeContentCard*>(FocusRegistry::instance().findFocusEntry("home_cw_0"));
        auto* second = qobject_cast<HomeContentCard*>(FocusRegistry::instance().findFocusEntry("home_cw_1"));
        QVERIFY(first && second);
        QCOMPARE(first->metaText(), QString("Series · S2 E5  •  40 min left"));
        QCOMPARE(*first->config().progress, 0.2);
        QCOMPARE(first->artKind(), QString("blurred"));
        QCOMPARE(second->metaText(), QString("Movie"));
        QVERIFY(!second->config().progress);
        auto* movie = qobject_cast<HomeContentCard*>(FocusRegistry::instance().findFocusEntry("home_movies_0"));
        QCOMPARE(movie->metaText(), QString("2024  •  ★ 7.5"));
        QCOMPARE(movie->config().categoryText, QString("Action"));
        auto* show = qobject_cast<HomeContentCard*>(FocusRegistry::instance().findFocusEntry("home_series_0"));
        QCOMPARE(show->config().categoryText, QString("Drama  ·  Crime"));
        // The object name ends in the item's type and id, so a card can be told apart by its
        // content and not just by its place in the row.
        QCOMPARE(show->objectName(), QString("home_series_card:series:500"));
    }

    void seeAllAndArrows() {
        HomeWindow w;
        HomeRows rows = filledRows();
        // Two series leave room in the row, which the arrow check further down relies on.
        rows.series = shelfFromItems(items(2, seriesItem, 500));
        w.setRows(rows);
        w.open();
        auto* seeMovies = w.home->findChild<QWidget*>("home_movies_see_all");
        auto* seeSeries = w.home->findChild<QWidget*>("home_series_see_all");
        QTest::mouseClick(seeMovies, Qt::LeftButton);
        QTest::mouseClick(seeSeries, Qt::LeftButton);
        // The clicks are recorded in order: the movies link leads to tab 2, the series link to tab
        // 3.
        QCOMPARE(w.rec.tabs, (QList<int>{2, 3}));
        QCOMPARE(w.focused(), QString("tab_0")); // See all is no focus stop

        // Two series fit: no arrows. Twenty movies overflow.
        auto* seriesFrame = w.home->findChild<HomeRowFrame*>("home_series_arrows");
        // The frame exists for a short row too; its arrows are merely hidden.
        QVERIFY(seriesFrame && !seriesFrame->forwardArrow()->isVisible());
        auto* frame = w.home->findChild<HomeRowFrame*>("home_movies_arrows");
        QVERIFY(frame && frame->forwardArrow()->isVisible());
        // At the row's start there is something ahead but nothing behind, so just the forward
        // arrow is enabled.
        QVERIFY(frame->forwardArrow()->isActionEnabled());
        QVERIFY(!frame->backArrow()->isActionEnabled());
        HomeRowController* movies = w.home->rowControllerFor("movies");
        QTest::mouseClick(frame->forwardArrow(), Qt::LeftButton);
        w.advance(Millis(400));
        QVERIFY(movies->offset() > 0);
        QVERIFY(frame->backArrow()->isActionEnabled());
        QCOMPARE(w.focused(), QString("tab_0")); // the mouse leaves the focus alone
        // The first visible card is worked out from the offset after the animation, so the test
        // does not depend on how many cards fit in the window.
        const int firstVisible = movies->rowVisibleRange(movies->offset(), movies->viewport()).first;
        QVERIFY(firstVisible >= 5);

        // With a card of the row focused, paging carries the focus along.
        press(w, QStringLiteral("home_movies_%1").arg(firstVisible));
        // The focus is now on the first visible card. After paging it has to be on the new first
        // visible one, or it would stay on a card that has left the view.
        QTest::mouseClick(frame->forwardArrow(), Qt::LeftButton);
        w.advance(Millis(400));
        const int next = movies->rowVisibleRange(movies->offset(), movies->viewport()).first;
        QVERIFY(next > firstVisible);
        QCOMPARE(w.focused(), QStringLiteral("home_movies_%1").arg(next));
        // One page back undoes one page forward, for the focus as well.
        QTest::mouseClick(frame->backArrow(), Qt::LeftButton);
        w.advance(Millis(400));
        QCOMPARE(w.focused(), QStringLiteral("home_movies_%1").arg(firstVisible));
    }

    // The narrow window shows fewer cards at a time, so more of the steps have to scroll.
    void keysReachEveryCard_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("1920") << QSize(1920, 1080);
        QTest::newRow("960") << QSize(960, 600);
    }
    void keysReachEveryCard() {
        QFETCH(QSize, size);
        HomeWindow w;
        w.setRows(filledRows(3, 6, 20, 12));
        w.open(size);
        w.key(Qt::Key_Down);
        QCOMPARE(w.focused(), QString("home_hero_open"));
        QVERIFY(focusInView(w));
        w.key(Qt::Key_Up);
        QCOMPARE(w.focused(), QString("tab_0"));
        w.key(Qt::Key_Down);
        // The order is that of the page and the counts are those given to filledRows() above; they
        // have to be changed together.
        const QList<QPair<QString, int>> rows{{"cw", 6}, {"movies", 20}, {"series", 12}};
        for (const auto& [row, count] : rows) {
            w.key(Qt::Key_Down);
            // Down lands on the card below the focus, which depends on the column it came from, so
            // just the row is checked here.
            QVERIFY2(w.focused().startsWith("home_" + row + "_"), qPrintable(w.focused()));
            // Back to the row's first card, then every card in turn.
            for (int i = 0; i < count; ++i) {
                // At most count - 1 steps are needed. The spare ones show that the first card
                // keeps the focus.
                w.key(Qt::Key_Left);
            }
            QCOMPARE(w.focused(), QStringLiteral("home_%1_0").arg(row));
            QVERIFY(focusInView(w));
            for (int i = 1; i < count; ++i) {
                w.key(Qt::Key_Right);
                QCOMPARE(w.focused(), QStringLiteral("home_%1_%2").arg(row).arg(i));
                // Checked after each step, because a card that has the focus outside the view
                // would be lost to someone using a remote.
                QVERIFY2(focusInView(w), qPrintable(w.focused()));
            }
            w.key(Qt::Key_Right); // the last card keeps it
            QCOMPARE(w.focused(), QStringLiteral("home_%1_%2").arg(row).arg(count - 1));
        }
        w.key(Qt::Key_Down); // nothing below the last row
        QCOMPARE(w.focused(), QString("home_series_11"));
        // Up goes to the card under the focus's centre, or the nearest visible one.
        w.key(Qt::Key_Up);
        QVERIFY(w.focused().startsWith("home_movies_"));
        QVERIFY(focusInView(w));
        // Back down: the card that last had the focus, still fully visible.
        w.key(Qt::Key_Down);
        // Each row remembers its last card. Going by position alone would have led to whichever
        // card lies below the one in movies.
        QCOMPARE(w.focused(), QString("home_series_11"));
        // Back up to the banner: the page returns to its top.
        w.key(Qt::Key_Up);
        w.key(Qt::Key_Up);
        // Three steps up from series pass movies and continue watching and end on the banner.
        w.key(Qt::Key_Up);
        QCOMPARE(w.focused(), QString("home_hero_open"));
        QCOMPARE(w.home->pageOffset(), 0.0);
    }

    void focusedRowScrollsToTheTop() {
        HomeWindow w;
        w.setRows(filledRows());
        w.open();
        w.key(Qt::Key_Down);
        w.key(Qt::Key_Down);
        QCOMPARE(w.focused(), QString("home_cw_0"));
        QCOMPARE(w.home->pageOffset(), 0.0); // continue watching fits under the banner
        w.key(Qt::Key_Down);
        // An offset of 0 means that the row's top is at the top of the view.
        QCOMPARE(w.home->rowOffsetInPage("movies"), std::optional<double>(0));
        w.key(Qt::Key_Down);
        // The last row reaches the top too, thanks to the page's bottom space.
        QCOMPARE(w.home->rowOffsetInPage("series"), std::optional<double>(0));
    }

    void mouseFocusDoesNotScrollThePage() {
        HomeWindow w;
        w.setRows(filledRows());
        w.open();
        auto* card = FocusRegistry::instance().findFocusEntry("home_movies_1");
        // The offset is kept from before the click. The 400 ms afterwards give a wrongly started
        // scroll the time to show itself.
        const double before = w.home->pageOffset();
        QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(20, 20));
        w.advance(Millis(400));
        QCOMPARE(w.focused(), QString("home_movies_1"));
        QCOMPARE(w.home->pageOffset(), before);
        // The click both focuses the card and opens it, in one go.
        QCOMPARE(w.rec.opened.size(), 1);
    }

    void focusSurvivesARefresh() {
        HomeWindow w;
        HomeRows rows = filledRows();
        // Continue watching starts out empty so that it can appear later, above the focused row.
        rows.continueWatching = shelfFromItems({});
        w.setRows(rows);
        w.open(QSize(1920, 900)); // short enough that the movies row scrolls the page
        w.key(Qt::Key_Down);
        w.key(Qt::Key_Down);
        w.key(Qt::Key_Down);
        QCOMPARE(w.focused(), QString("home_series_0"));
        // Series is visited first so that the page is scrolled by the time the focus is back in
        // movies; four steps right then reach index 4.
        w.key(Qt::Key_Up);
        for (int i = 0; i < 4; ++i) {
            w.key(Qt::Key_Right);
        }
        QCOMPARE(w.focused(), QString("home_movies_4"));
        QVERIFY(w.home->pageOffset() > 0);
        QWidget* viewport = w.home->page()->viewport();
        // The position on screen is noted, not the page offset, because the offset has to change
        // to keep the card where it is.
        const int yBefore = QApplication::focusWidget()->mapTo(viewport, QPoint()).y();

        // A continue-watching row comes in above: the page jumps by its height.
        rows.continueWatching = shelfFromItems(historyItems(3));
        w.setRows(rows);
        w.advance(Millis(400));
        QCOMPARE(w.focused(), QString("home_movies_4"));
        // The same key and the same height: the page offset has grown by exactly what came in
        // above.
        QCOMPARE(QApplication::focusWidget()->mapTo(viewport, QPoint()).y(), yBefore);

        // The focused movie goes: the card at its old index takes the focus.
        rows.movies.items.removeAt(4);
        // Index 4 held Movie 5. With it removed Movie 6 moves into its place, so the key stays the
        // same and the title tells the difference.
        w.setRows(rows);
        w.advance(Millis(400));
        QCOMPARE(w.focused(), QString("home_movies_4"));
        auto* card = qobject_cast<HomeContentCard*>(QApplication::focusWidget());
        QCOMPARE(card->title(), QString("Movie 6"));

        // Only three movies left: the last one.
        rows.movies = shelfFromItems(items(3, movieItem));
        // Index 4 no longer exists among three cards, so the focus is held to the last index, 2.
        w.setRows(rows);
        w.advance(Millis(400));
        QCOMPARE(w.focused(), QString("home_movies_2"));

        // The whole row goes: the nearest row takes the focus.
        rows.movies = shelfFromItems({});
        // With movies gone the focus moves up to continue watching. Which card it takes there
        // depends on positions, so any card of that row will do.
        w.setRows(rows);
        w.advance(Millis(400));
        QVERIFY2(w.focused() == "home_cw_0" || w.focused().startsWith("home_cw_"), qPrintable(w.focused()));
    }

    // A refresh may restore a focus that was in the page, but it must not pull one in from the
    // tabs.
    void refreshWhileInTheTopBarLeavesTheFocus() {
        HomeWindow w;
        w.setRows(filledRows());
        w.open();
        QCOMPARE(w.focused(), QString("tab_0"));
        w.setRows(filledRows(2, 5));
        w.advance(Millis(400));
        QCOMPARE(w.focused(), QString("tab_0"));
    }

    // The retry of the stale notice lies between the tabs and the banner and has to work in both
    // directions, so Up from the banner stops there before reaching the tabs.
    void staleBannerInTheFocusPath() {
        HomeWindow w;
        HomeRows rows = filledRows();
        rows.movies.stale = true;
        w.setRows(rows);
        w.open();
        w.key(Qt::Key_Down);
        QCOMPARE(w.focused(), QString("home_hero_open"));
        w.key(Qt::Key_Up);
        QCOMPARE(w.focused(), QString("home_stale_retry"));
        w.key(Qt::Key_Up);
        QCOMPARE(w.focused(), QString("tab_0"));
        press(w, "home_stale_retry");
        w.key(Qt::Key_Down);
        QCOMPARE(w.focused(), QString("home_hero_open"));
        press(w, "home_stale_retry");
        w.key(Qt::Key_Return);
        QCOMPARE(w.rec.retries, 1);
    }

    void errorRowTakesTheFocusOnItsRetry() {
        HomeWindow w;
        HomeRows rows = filledRows();
        // A loading row is shown but has no focus stop, so the second Down passes over it to the
        // failed row.
        rows.continueWatching = HomeShelf::loadingRow();
        rows.movies = HomeShelf::errorRow("server");
        w.setRows(rows);
        w.open();
        w.key(Qt::Key_Down);
        w.key(Qt::Key_Down); // the loading row is skipped
        QCOMPARE(w.focused(), QString("home_movies_retry"));
        // The row has a single button and nothing to its left, and the key must not move the focus
        // to another row.
        w.key(Qt::Key_Left); // swallowed by the row
        QCOMPARE(w.focused(), QString("home_movies_retry"));
        // Down lands on the series card under the button, as far as one is visible.
        w.key(Qt::Key_Down);
        QVERIFY(w.focused().startsWith("home_series_"));
        QVERIFY(focusInView(w));
        // Up from series comes back to the retry button, so a failed row can be reached from below
        // as well as from above.
        w.key(Qt::Key_Up);
        QCOMPARE(w.focused(), QString("home_movies_retry"));
        w.key(Qt::Key_Return);
        QCOMPARE(w.rec.retries, 1);
    }

    // There are two ways to the same behaviour: the setting turns animation off for every press,
    // and a held key jumps even when it is on.
    void reducedMotionAndHeldKeysJump_data() {
        QTest::addColumn<bool>("held");
        QTest::newRow("reduce_motion") << false;
        QTest::newRow("held key") << true;
    }
    void reducedMotionAndHeldKeysJump() {
        QFETCH(bool, held);
        HomeWindow w;
        w.setRows(filledRows());
        w.open();
        if (!held) {
            await(writeSetting("reduce_motion", true));
        }
        press(w, "home_cw_0");
        if (held) {
            repeatPress(Qt::Key_Down);
        } else {
            // A fresh press, in contrast to the repeated one above; here it is the setting that
            // must make it jump.
            click(Qt::Key_Down);
        }
        w.settle(); // no animation time passes
        QCOMPARE(w.focused(), QString("home_movies_0"));
        QCOMPARE(w.home->rowOffsetInPage("movies"), std::optional<double>(0));
        HomeRowController* movies = w.home->rowControllerFor("movies");
        // Eight steps right from the first card, with no time advanced between them. An animated
        // row would still be on its way when the last card is checked.
        for (int i = 0; i < 8; ++i) {
            if (held) {
                repeatPress(Qt::Key_Right);
            } else {
                click(Qt::Key_Right);
            }
            w.settle();
        }
        QCOMPARE(w.focused(), QString("home_movies_8"));
        QVERIFY(movies->isItemFullyVisible(8));
    }

    void longPressOnContinueWatching() {
        HomeWindow w;
        w.setRows(filledRows());
        w.open();
        press(w, "home_cw_1");
        QTest::keyPress(QApplication::focusWidget(), Qt::Key_Return);
        // The key is held for a second, long enough to count as a long press, which asks for the
        // entry's removal.
        w.advance(Millis(1000));
        QTest::keyRelease(QApplication::focusWidget(), Qt::Key_Return);
        w.settle();
        QCOMPARE(w.rec.removals.size(), 1);
        // The second history entry has the stream id 101, so the request is about the focused card
        // and not the first one.
        QCOMPARE(w.rec.removals.first().value("stream_id").toString(), QString("101"));
        // Letting the key go after a long press must not count as an ordinary press too, or the
        // entry would be opened as well as removed.
        QVERIFY(w.rec.opened.isEmpty());
        // A movie card has no long press: the hold opens it on release.
        press(w, "home_movies_0");
        QTest::keyPress(QApplication::focusWidget(), Qt::Key_Return);
        w.advance(Millis(1000));
        QTest::keyRelease(QApplication::focusWidget(), Qt::Key_Return);
        w.settle();
        // The count is still 1, so holding the key on a movie asked for no removal.
        QCOMPARE(w.rec.removals.size(), 1);
    }

    void playlistTitleRule_data() {
        QTest::addColumn<std::optional<QString>>("active");
        QTest::addColumn<int>("listed");
        QTest::addColumn<std::optional<QString>>("title");
        const std::optional<QString> none;
        // With one playlist there is nothing to tell apart, so even a good name gives no title.
        QTest::newRow("one playlist") << std::optional<QString>("Sports") << 1 << none;
        QTest::newRow("no active playlist") << none << 2 << none;
        QTest::newRow("blank name") << std::optional<QString>("   ") << 2 << none;
        // The name is compared with the app's own without regard to case, spaces, tabs, dots,
        // hyphens or underscores, since repeating the app's name would tell nothing.
        QTest::newRow("app name upper case") << std::optional<QString>("KESTRIVIO") << 2 << none;
        QTest::newRow("app name, spaces and a dot") << std::optional<QString>("  kestrivio. ") << 2 << none;
        QTest::newRow("app name split up") << std::optional<QString>("Kes-tri_vio\t. ") << 3 << none;
        // Outer spaces are cut from the title that is returned, not just for the comparison.
        QTest::newRow("trimmed") << std::optional<QString>("  Sports  ") << 2 << std::optional<QString>("Sports");
        // Just a name that is wholly the app's is dropped. With a further word it is kept,
        // including the part that matches.
        QTest::newRow("more than the app name")
            << std::optional<QString>("Kestrivio Sports") << 2 << std::optional<QString>("Kestrivio Sports");
    }
    void playlistTitleRule() {
        QFETCH(std::optional<QString>, active);
        QFETCH(int, listed);
        QFETCH(std::optional<QString>, title);
        QCOMPARE(homePlaylistTitle(active, listed), title);
    }

    // The header over the page on a compact screen only, read from a real store.
    void playlistTitleOnCompactLayouts_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("shown");
        QTest::newRow("compact") << QSize(480, 860) << true;
        QTest::newRow("large") << QSize(1920, 1080) << false;
    }
    void playlistTitleOnCompactLayouts() {
        QFETCH(QSize, size);
        QFETCH(bool, shown);
        // Declared before the window and so destroyed after it, which keeps whatever the links
        // refer to alive as long as the screen.
        HomePlaylistsWorld playlists;
        playlists.add("Films", 1);
        playlists.activate(playlists.add("  Sports  ", 2));
        HomeWindow w;
        w.setRows(filledRows());
        w.open(size, [&playlists](HomeScreenInputs& in) { in.playlists = playlists.links(); });
        // The store answers later, so the check is repeated until the name arrives. The title is
        // known in both layouts; whether a header shows it depends on the size.
        QTRY_COMPARE(w.home->playlistTitle(), std::optional<QString>("Sports"));
        QCOMPARE(shownPlaylistTitle(w), shown ? QString("Sports") : QString());
        QCOMPARE(w.home->pageTexts().contains("Sports"), shown);
        if (shown) {
            QVERIFY(saveShot(*w.page, "screens_main-gallery", "en", size, "home-playlist-title"));
        }
    }

    void playlistStoreChangesUpdateTheTitle() {
        HomePlaylistsWorld playlists;
        const Playlist films = playlists.add("Films", 1);
        const Playlist sports = playlists.add("Sports", 2);
        playlists.activate(sports);
        HomeWindow w;
        w.setRows(filledRows());
        w.open(QSize(480, 860), [&playlists](HomeScreenInputs& in) { in.playlists = playlists.links(); });
        QTRY_COMPARE(w.home->playlistTitle(), std::optional<QString>("Sports"));
        // No new rows are set: the change in the store is enough to make the screen read the name
        // again.
        await(playlists.store.renamePlaylist(sports.localId, "Sports HD"));
        QTRY_COMPARE(w.home->playlistTitle(), std::optional<QString>("Sports HD"));
        QCOMPARE(shownPlaylistTitle(w), QString("Sports HD"));
        // Deleting the other playlist leaves one. The active one still has its name, but a title
        // is no longer called for.
        await(playlists.store.deletePlaylist(films.localId));
        QTRY_COMPARE(w.home->playlistTitle(), std::optional<QString>());
        QCOMPARE(shownPlaylistTitle(w), QString());
    }

    void playlistFailureKeepsTheTitle() {
        HeldPlaylists playlists;
        playlists.name = "Sports";
        HomeWindow w;
        w.setRows(filledRows());
        w.open(QSize(480, 860), [&playlists](HomeScreenInputs& in) { in.playlists = playlists.links(); });
        QTRY_COMPARE(w.home->playlistTitle(), std::optional<QString>("Sports"));
        playlists.failing = true;
        // The name changes together with the failure, so a screen that took the answer anyway
        // would show "News" and be found out.
        playlists.name = "News";
        // The screen has to have registered its callback, which is what tells it to read again.
        QVERIFY(playlists.changed);
        playlists.changed();
        w.settle();
        QCOMPARE(w.home->playlistTitle(), std::optional<QString>("Sports"));
        QCOMPARE(shownPlaylistTitle(w), QString("Sports"));
    }

    // A read begun for the rows of one line answers after the rows of another
    // came: its answer is dropped.
    void stalePlaylistAnswerIsDropped() {
        HeldPlaylists playlists;
        playlists.name = "Sports";
        // Held reads wait until the test releases them by number, which makes it possible to
        // answer them out of order.
        playlists.holding = true;
        HomeWindow w;
        w.setRows(filledRows());
        w.open(QSize(480, 860), [&playlists](HomeScreenInputs& in) { in.playlists = playlists.links(); });
        // Opening began one read, for the first scope. The size_t cast is there because QCOMPARE
        // wants both sides of one type.
        QCOMPARE(playlists.gates.size(), size_t(1));
        playlists.name = "News";
        HomeRows other = filledRows();
        other.scope = "scope-b";
        // A new scope starts a read of its own without waiting for the first one, which is still
        // held.
        w.setRows(other);
        QCOMPARE(playlists.gates.size(), size_t(2));
        playlists.release(1);
        w.settle();
        QCOMPARE(w.home->playlistTitle(), std::optional<QString>("News"));
        // The older read, begun when the name was "Sports", answers last. Without a check of what
        // it was begun for it would overwrite the newer title.
        playlists.release(0);
        w.settle();
        QCOMPARE(w.home->playlistTitle(), std::optional<QString>("News"));
        QCOMPARE(shownPlaylistTitle(w), QString("News"));
    }

    void backdropFollowsTheScroll() {
        HomeWindow w;
        w.setRows(filledRows());
        w.open();
        w.advance(Millis(500));
        QCOMPARE(w.backdrop->shownUrl(), QString("http://img.test/backdrop/0.jpg"));
        QVERIFY(w.backdrop->drawsImage());
        const double height = w.backdrop->backdropHeight();
        // The backdrop takes 0.648 of a height of 1080, which is 699.84.
        QCOMPARE(height, 0.648 * 1080);
        // 0.35 of that height is 244.9, cut to 244 because the scroll bar takes whole pixels. That
        // is half of the 0.7 over which the image fades, so the opacity is about 0.5, and the
        // tolerance covers the lost fraction.
        w.home->page()->verticalScrollBar()->setValue(int(0.35 * height));
        QCOMPARE(w.feed.offset(), double(int(0.35 * height)));
        QVERIFY(std::abs(w.backdrop->opacity() - 0.5) < 0.01);
        // 0.7 of the height is 489.9. Cutting that to 489 would stop just short of the end, so 1
        // is added to get past it, to where the image is no longer drawn.
        w.home->page()->verticalScrollBar()->setValue(int(0.7 * height) + 1);
        QVERIFY(!w.backdrop->drawsImage());
    }
};

KVIO_WIDGET_TEST_MAIN(HomeScreenTest)
#include "test_home_screen.moc"
