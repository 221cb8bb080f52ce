/*
 * Drives the Live tab's channel list, grid, preview column and load states with real key presses,
 * and checks where the focus lands and what the views then show. A test opens a section in a
 * LiveWorld, answers the channel load by hand, and builds the views over that section in an active
 * window. The section holds the shared state, such as the selected index, the favourites and the
 * last failure, and the views follow it. After a change, pump() lets the window catch up and
 * world.settle() also runs what is due on the fake clock, while replies from the loopback provider
 * need a wait in real time. The world is declared before the window, so the views are destroyed
 * before the section they show.
 */
#include "core/ui_texts.h"
#include "screens/live/channel_row.h"
#include "screens/live/live_rows.h"
#include "screens/live/live_row_actions.h"
#include "screens/live/live_views_window.h"
#include "screens/live/live_guide_strip.h"
#include "ui_kit/empty_list_state.h"
#include "ui_kit/focus_button.h"
#include "ui_kit/lazy_focus_view.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QScrollBar>
#include <QUrlQuery>
#include <QtTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// The shown category "1" with n channels, in the wide arrangement.
LiveSection& openWith(LiveWorld& world, int n) {
    // Opening the section asks for category "1", and that waiting load is what the next line
    // answers. Channel ids start at 1000, so row i holds channel 1000 + i. The returned section
    // belongs to the world.
    LiveSection& section = world.open();
    world.rows.answer("1", channelsFrom(1000, n));
    world.settle();
    return section;
}

// Title and description travel as Base64 and the times as seconds since the epoch in text form, so
// the tests can place programmes relative to the fake clock.
QJsonObject listing(const QString& title, const QDateTime& start, const QDateTime& stop, const QString& about = {}) {
    return QJsonObject{{"title", QString::fromLatin1(title.toUtf8().toBase64())},
                       {"description", QString::fromLatin1(about.toUtf8().toBase64())},
                       {"start_timestamp", QString::number(start.toSecsSinceEpoch())},
                       {"stop_timestamp", QString::number(stop.toSecsSinceEpoch())}};
}

// Press and release together, followed by a pump, so a focus check can come straight after. Tests
// of a held key use press(), repeatPress() and release() instead.
void pressKey(Qt::Key key) {
    click(key);
    pump();
}

} // namespace

class LiveChannelViewsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        await(SettingsStore::instance().loadSettings());
        // Several checks compare English text such as "20 min left", so the language is fixed for
        // the whole run.
        await(SettingsStore::instance().writeSetting("ui_language", "en"));
    }
    void init() { resetLiveWorld(); }

    void theListBuildsOnlyTheRowsInViewAndJumpsByArithmetic() {
        LiveWorld world;
        LiveSection& section = openWith(world, 1250);
        LiveViewsWindow w;
        w.buildWide(section);
        QVERIFY(w.show());
        pump();
        LiveChannelList* list = w.column->list();
        const double extent = list->metrics().channelRowExtent;
        // Rounded up, so a row cut off at the bottom counts as in view. The checks allow 2 more
        // bound rows and 4 more row widgets than this, far below the 1,250 channels.
        const int inView = int(std::ceil(list->view()->viewport()->height() / extent));
        QVERIFY2(list->boundRowCount() <= inView + 2, qPrintable(QString::number(list->boundRowCount())));
        QVERIFY(list->rowWidgetCount() <= inView + 4);
        QCOMPARE(w.column->header()->positionText(), QStringLiteral("1 / 1,250"));

        // Jumps over the whole list in one step. Index 1249 is channel 1000 + 1249 = 2249 and
        // shows the number 1250, since numbers count from 1.
        section.channelState().channelList().selectListIndex(1249);
        pump();
        QCOMPARE(focusedKey(), QStringLiteral("live_stream_1249"));
        ChannelRow* last = list->rowAt(1249);
        QVERIFY(last);
        QCOMPARE(last->boundId(), QStringLiteral("2249"));
        QCOMPARE(last->numberText(), QStringLiteral("1250"));
        // Row i sits at i x extent in the content.
        QCOMPARE(last->y() + list->view()->verticalScrollBar()->value(), int(std::lround(1249 * extent)));
        // The same limit holds after the jump, so the rows passed over leave no widgets behind.
        QVERIFY(list->rowWidgetCount() <= inView + 4);
        QCOMPARE(w.column->header()->positionText(), QStringLiteral("1,250 / 1,250"));
        // Only rows still bound keep a guide request waiting.
        for (const QString& id : world.section->context().guideLoader().queue()) {
            // Turns the channel id back into its row index. A queued request whose row is gone
            // would mean that scrolling past a row did not withdraw it.
            const int index = id.toInt() - 1000;
            QVERIFY2(list->rowAt(index), qPrintable(id));
        }

        section.channelState().channelList().selectListIndex(0);
        pump();
        QCOMPARE(focusedKey(), QStringLiteral("live_stream_0"));
        QCOMPARE(list->view()->verticalScrollBar()->value(), 0);
        QVERIFY(section.channelState().channelListFocused());
        // Focus on a widget outside the list has to clear the flag, not just focus on another row.
        focusByKey("tab_1");
        pump();
        QVERIFY(!section.channelState().channelListFocused());
    }

    void aRowBuiltAfterTheJumpTakesThePendingFocus() {
        LiveWorld world;
        LiveSection& section = openWith(world, 400);
        LiveViewsWindow w;
        w.buildWide(section);
        QVERIFY(w.show());
        pump();
        // Asked for before the list has scrolled there: the registry waits.
        QVERIFY(!FocusRegistry::instance().focusByKey("live_stream_300"));
        // The failed request is not lost: the registry keeps the key until a widget with that key
        // turns up.
        QCOMPARE(world.pendingFocus(), QStringLiteral("live_stream_300"));
        // Scrolling to the index is what creates row 300, and the new row then claims the waiting
        // key.
        section.channelState().channelList().revealListIndex(300, true);
        pump();
        QVERIFY(QTest::qWaitFor([] { return focusedKey() == QLatin1String("live_stream_300"); }, 2000));
    }

    void upFromTheFirstRow_data() {
        QTest::addColumn<bool>("banner");
        QTest::addColumn<QString>("target");
        QTest::newRow("no banner: the tab bar") << false << "tab_1";
        QTest::newRow("banner: its retry") << true << "live_refresh_retry";
    }
    void upFromTheFirstRow() {
        QFETCH(bool, banner);
        QFETCH(QString, target);
        LiveWorld world;
        LiveSection& section = openWith(world, 30);
        // The failure is set before the views exist, so the banner is already part of their first
        // layout.
        if (banner) {
            world.failLastLoad();
        }
        LiveViewsWindow w;
        w.buildWide(section);
        QVERIFY(w.show());
        pump();
        QCOMPARE(!w.column->banner()->isHidden(), banner);
        // Starting on row 2 gives two ordinary steps, 2 to 1 and 1 to 0, before the third Up
        // leaves the list.
        section.channelState().channelList().selectListIndex(2);
        pump();
        pressKey(Qt::Key_Up);
        QCOMPARE(focusedKey(), QStringLiteral("live_stream_1"));
        pressKey(Qt::Key_Up);
        QCOMPARE(focusedKey(), QStringLiteral("live_stream_0"));
        pressKey(Qt::Key_Up);
        QCOMPARE(focusedKey(), target);
        if (banner) {
            // Down comes back to the row the list is on.
            pressKey(Qt::Key_Down);
            QCOMPARE(focusedKey(), QStringLiteral("live_stream_0"));
        }
    }

    void aHeldUpStopsOnTheFirstRow_data() {
        QTest::addColumn<bool>("banner");
        QTest::newRow("no banner") << false;
        QTest::newRow("banner") << true;
    }
    void aHeldUpStopsOnTheFirstRow() {
        QFETCH(bool, banner);
        LiveWorld world;
        LiveSection& section = openWith(world, 30);
        if (banner) {
            world.failLastLoad();
        }
        LiveViewsWindow w;
        w.buildWide(section);
        QVERIFY(w.show());
        section.channelState().channelList().selectListIndex(3);
        pump();
        press(Qt::Key_Up);
        pump();
        // From row 3 the first press and two repeats reach row 0. The other four repeats must be
        // swallowed there, whereas a fresh press on row 0 goes up to the tab bar or the banner.
        for (int i = 0; i < 6; ++i) {
            repeatPress(Qt::Key_Up);
            pump();
        }
        release(Qt::Key_Up);
        pump();
        QCOMPARE(focusedKey(), QStringLiteral("live_stream_0"));
        // The list's own index has to agree with the focus, or the next key would start from
        // another row.
        QCOMPARE(section.channelState().channelList().selectedIndex(), 0);
    }

    void downStaysOnTheLastRowAndSidewaysLeavesTheList() {
        LiveWorld world;
        LiveSection& section = openWith(world, 3);
        LiveViewsWindow w;
        w.buildWide(section);
        QVERIFY(w.show());
        section.channelState().channelList().selectListIndex(2);
        pump();
        // Row 2 is the last of three. The key has to be consumed here, because the window would
        // otherwise look for a widget further down by position.
        pressKey(Qt::Key_Down);
        QCOMPARE(focusedKey(), QStringLiteral("live_stream_2"));
        QCOMPARE(w.column->header()->positionText(), QStringLiteral("3 / 3"));

        // Right settles the focused channel at once and goes to full screen.
        pressKey(Qt::Key_Right);
        QCOMPARE(focusedKey(), QStringLiteral("live_preview_full"));
        // The clock has not been advanced, so the channel cannot have settled by waiting. The
        // preview column already names it on the next check.
        QCOMPARE(channelIdOf(*section.channelState().focusedChannel()), QStringLiteral("1002"));
        QCOMPARE(w.preview->titleRow()->nameText(), QStringLiteral("Channel 1002"));
        pressKey(Qt::Key_Left);
        QCOMPARE(focusedKey(), QStringLiteral("live_preview_fav"));
        pressKey(Qt::Key_Up);
        QCOMPARE(focusedKey(), QStringLiteral("tab_1"));
        // Up has left the preview column, so the focus is put back by key before Left is tried.
        focusByKey("live_preview_fav");
        pump();
        // Left from the favourite button returns to the list's row.
        pressKey(Qt::Key_Left);
        QCOMPARE(focusedKey(), QStringLiteral("live_stream_2"));

        // Left from a row goes to the selected category's row of the panel.
        pressKey(Qt::Key_Left);
        // The category panel is not built in this window, so its row can only be seen as the
        // pending key. Category "1" stands at index 2 of the panel.
        QCOMPARE(world.pendingFocus(), QStringLiteral("live_cat_2"));
        // No focus move ever started the preview.
        QVERIFY(!section.previewState().previewChannel());
        QVERIFY(!section.previewState().previewPlayer());
    }

    void theFavouriteButtonTogglesWithoutAQuestion() {
        LiveWorld world;
        LiveSection& section = openWith(world, 3);
        LiveViewsWindow w;
        w.buildWide(section);
        QVERIFY(w.show());
        section.channelState().channelList().selectListIndex(1);
        pump();
        // Right goes to the full-screen button and Left from there to the favourite button; there
        // is no direct step from the row.
        pressKey(Qt::Key_Right);
        pressKey(Qt::Key_Left);
        QCOMPARE(focusedKey(), QStringLiteral("live_preview_fav"));
        PreviewButton* fav = w.preview->titleRow()->favoriteButton();
        QVERIFY(!fav->isActive());
        QCOMPARE(fav->accessibleName(), translate(u"fav.add"));
        pressKey(Qt::Key_Return);
        // The favourites are updated asynchronously, so the id is waited for in real time.
        // Settling afterwards lets the button and the row take it over.
        QVERIFY(QTest::qWaitFor([&] { return section.favoritesState().favoriteIds().contains("1001"); }, 5000));
        world.settle();
        QVERIFY(fav->isActive());
        QCOMPARE(fav->icon(), KitIcon::heart);
        QCOMPARE(fav->accessibleName(), translate(u"fav.remove"));
        // The row in the list changes along with the button, as both show the section's
        // favourites.
        QVERIFY(w.column->list()->rowAt(1)->isFavorite());
    }

    void theGuideStripFollowsTheFocusedChannel() {
        LiveWorld world;
        const QDateTime now = world.clock.now();
        // The reply depends on the channel asked for: 1001 has two programmes, 1002 an empty list,
        // and for 1003 the connection is dropped.
        world.catalog.provider.answer("get_short_epg", [now](const QUrlQuery& query) {
            QJsonArray listings;
            if (query.queryItemValue("stream_id") == QLatin1String("1001")) {
                // The programme began 600 seconds ago and ends in 1200, which is the "20 min left"
                // expected below.
                listings = {listing("News at ten", now.addSecs(-600), now.addSecs(1200), "The day's news."),
                            listing("Weather", now.addSecs(1200), now.addSecs(1500))};
            }
            if (query.queryItemValue("stream_id") == QLatin1String("1003")) {
                return ScriptedReply{QByteArray(), true}; // the provider hangs up: no answer at all
            }
            const QByteArray body = QJsonDocument(QJsonObject{{"epg_listings", listings}}).toJson();
            return ScriptedReply{httpResponse(200, body)};
        });
        LiveSection& section = openWith(world, 4);
        LiveViewsWindow w;
        w.buildWide(section);
        QVERIFY(w.show());
        GuideStrip* strip = w.preview->guideStrip();
        section.channelState().channelList().selectListIndex(1);
        pump();
        // The guide is requested once the focus has rested on a channel for this long. The fake
        // clock skips the wait.
        world.advance(LiveSection::kGuideSettle);
        QCOMPARE(w.preview->titleRow()->nameText(), QStringLiteral("Channel 1001"));
        // The reply crosses a real socket while the section's timers run on the fake clock, so
        // each poll settles the world as well as waiting.
        QVERIFY(QTest::qWaitFor(
            [&] {
                world.settle();
                return strip->pair().has_value();
            },
            10000));
        QCOMPARE(strip->nowTitleText(), QStringLiteral("News at ten"));
        QCOMPARE(strip->nextTitleText(), QStringLiteral("Weather"));
        QCOMPARE(strip->timeLeftText(), QStringLiteral("20 min left"));
        // The short text still takes the number of lines the layout reserves, so the strip is
        // compared with the layout and not with the text.
        QCOMPARE(strip->shownDescriptionLines(), w.preview->previewLayout().descriptionLines);
        QVERIFY(!strip->showsUnavailable());

        // The next channel's guide answers with nothing: the unavailable card.
        pressKey(Qt::Key_Down);
        world.advance(LiveSection::kGuideSettle);
        QVERIFY(QTest::qWaitFor(
            [&] {
                world.settle();
                return strip->showsUnavailable();
            },
            10000));
        QCOMPARE(w.preview->titleRow()->nameText(), QStringLiteral("Channel 1002"));
        // An empty list is a real answer, so the reason given is that the channel has no guide.
        QCOMPARE(strip->unavailableReasonText(), translate(u"live.no_guide"));

        // A guide that could not be had is not said to be missing at the provider.
        pressKey(Qt::Key_Down);
        world.advance(LiveSection::kGuideSettle);
        // The card of the previous channel is still showing at first, so the name is checked too.
        // Without it the wait could end before channel 1003 had its turn.
        QVERIFY(QTest::qWaitFor(
            [&] {
                world.settle();
                return w.preview->titleRow()->nameText() == u"Channel 1003" && strip->showsUnavailable();
            },
            10000));
        QCOMPARE(strip->unavailableReasonText(), translate(u"pl.unreachable_title"));
    }

    // Ten tiles in four columns make the rows 0 to 3, 4 to 7 and 8 to 9. Sideways neighbours are
    // one index away and vertical ones four. An empty string means there is no neighbour on that
    // side.
    void theGridOfTenInFourColumns_data() {
        QTest::addColumn<int>("tile");
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("right");
        QTest::addColumn<QString>("up");
        QTest::addColumn<QString>("down");
        // In the first column Left goes to the selected category's row, and in the first row Up
        // goes to the tab bar.
        QTest::newRow("tile 0") << 0 << "live_cat_2" << "live_stream_1" << "tab_1" << "live_stream_4";
        QTest::newRow("tile 1") << 1 << "live_stream_0" << "live_stream_2" << "tab_1" << "live_stream_5";
        QTest::newRow("tile 3") << 3 << "live_stream_2" << "" << "tab_1" << "live_stream_7";
        QTest::newRow("tile 4") << 4 << "live_cat_2" << "live_stream_5" << "live_stream_0" << "live_stream_8";
        // Below tile 7 would be index 11, past the last index 9. There is no jump to the nearest
        // tile of the shorter row.
        QTest::newRow("tile 7") << 7 << "live_stream_6" << "" << "live_stream_3" << "";
        QTest::newRow("tile 9") << 9 << "live_stream_8" << "" << "live_stream_5" << "";
    }
    void theGridOfTenInFourColumns() {
        QFETCH(int, tile);
        LiveWorld world;
        LiveSection& section = openWith(world, 10);
        LiveViewsWindow w;
        w.buildGrid(section);
        QVERIFY(w.show());
        pump();
        // The expected neighbours hold for four columns alone, so the width of the test window has
        // to give exactly that.
        QCOMPARE(w.grid->columns(), 4);
        LiveGridTile* t = w.grid->tileAt(tile);
        QVERIFY(t);
        QCOMPARE(t->focusKey(), QStringLiteral("live_stream_%1").arg(tile));
        const LiveGridNeighbours& n = t->neighbours();
        QTEST(n.left.value_or(QString()), "left");
        QTEST(n.right.value_or(QString()), "right");
        QTEST(n.up.value_or(QString()), "up");
        QTEST(n.down.value_or(QString()), "down");
    }

    void rightStopsAtTheRowsEndAndOnTheLastTile_data() {
        QTest::addColumn<int>("tile");
        QTest::newRow("end of the first row") << 3;
        QTest::newRow("end of a full row") << 7;
        QTest::newRow("the last tile") << 9;
    }
    // The window moves the focus by position when a tile leaves an arrow unhandled. A tile without
    // a right neighbour therefore has to consume the key itself, or the button placed below would
    // take the focus.
    void rightStopsAtTheRowsEndAndOnTheLastTile() {
        QFETCH(int, tile);
        LiveWorld world;
        LiveSection& section = openWith(world, 10);
        LiveViewsWindow w;
        w.buildGrid(section);
        // Something to the right, as the top bar's buttons are on the main screen.
        auto* profile =
            new FocusButton({.focusKey = QStringLiteral("profile"), .label = QStringLiteral("Profile")}, &w.window);
        profile->setGeometry(w.window.width() - 60, 0, 60, 60);
        QVERIFY(w.show());
        const QString key = QStringLiteral("live_stream_%1").arg(tile);
        QVERIFY(focusByKey(key));
        pump();
        // Tile 3 must not wrap to tile 4 either, although that is the next index.
        pressKey(Qt::Key_Right);
        QCOMPARE(focusedKey(), key);
    }

    void theFirstColumnGoesLeftToTheCategorysPlaceInTheFilteredList() {
        LiveWorld world;
        LiveSection& section = openWith(world, 10);
        // "news" matches both "News" and "World News" but not "Sport" or "Kids", so the filtered
        // list is shorter and category "1" can change its place.
        section.categoryState().setCategorySearchText("news");
        section.categoryState().filterLiveCategories();
        world.settle();
        int position = -1;
        // The place is looked up in the filtered list, so the test does not depend on which other
        // rows the filter keeps.
        for (int i = 0; i < section.categoryState().categories().size(); ++i) {
            if (section.categoryState().categories()[i].value("id").toString() == QLatin1String("1")) {
                position = i;
            }
        }
        QVERIFY(position >= 0);
        // If both indexes were equal, the last check could not tell the filtered place from the
        // unfiltered one.
        QVERIFY(position != section.channelState().selectedCategoryIndex());
        LiveViewsWindow w;
        w.buildGrid(section);
        QVERIFY(w.show());
        pump();
        // Tile 4 begins the second row, so its left neighbour is a category row.
        QCOMPARE(w.grid->tileAt(4)->neighbours().left, std::optional<QString>(QStringLiteral("live_cat_%1").arg(position)));
    }

    void keysMoveThroughTheGrid() {
        LiveWorld world;
        LiveSection& section = openWith(world, 10);
        LiveViewsWindow w;
        w.buildGrid(section);
        QVERIFY(w.show());
        focusByKey("live_stream_5");
        pump();
        // One row down from 5 is 5 + 4 = 9. Going up twice then passes 5 and ends on 1.
        pressKey(Qt::Key_Down);
        QCOMPARE(focusedKey(), QStringLiteral("live_stream_9"));
        pressKey(Qt::Key_Up);
        pressKey(Qt::Key_Up);
        QCOMPARE(focusedKey(), QStringLiteral("live_stream_1"));
        pressKey(Qt::Key_Left);
        QCOMPARE(focusedKey(), QStringLiteral("live_stream_0"));
        // Gaining the focus in the grid leaves the list's index alone.
        QCOMPARE(section.channelState().channelList().selectedIndex(), 0);
        pressKey(Qt::Key_Up);
        QCOMPARE(focusedKey(), QStringLiteral("tab_1"));

        // While the banner shows, the first row goes up to its retry.
        world.failLastLoad();
        // The banner appearing makes the window place the grid lower and reload it. That has to be
        // over before the keys are tried.
        pump();
        QVERIFY(!w.banner->isHidden());
        focusByKey("live_stream_2");
        pump();
        pressKey(Qt::Key_Up);
        QCOMPARE(focusedKey(), QStringLiteral("live_refresh_retry"));
    }

    void aLongGridKeepsItsTilesFewAndRevealsTheFocus() {
        LiveWorld world;
        LiveSection& section = openWith(world, 2000);
        LiveViewsWindow w;
        w.buildGrid(section);
        QVERIFY(w.show());
        focusByKey("live_stream_0");
        pump();
        // Counted before scrolling, as the measure for the count at the end.
        const int tiles = w.grid->tileWidgetCount();
        // Forty rows of four tiles lead from tile 0 to tile 160. Many of the tiles on the way do
        // not exist yet when the key is pressed.
        for (int i = 0; i < 40; ++i) {
            pressKey(Qt::Key_Down);
        }
        // Quick presses run ahead of the scrolling: none is lost.
        QVERIFY(QTest::qWaitFor([] { return focusedKey() == QLatin1String("live_stream_160"); }, 2000));
        LiveGridTile* tile = w.grid->tileAt(160);
        QVERIFY(tile);
        // The focus can arrive before the scrolling is finished, so the tile is given time to come
        // fully into view.
        QVERIFY(QTest::qWaitFor([&] { return w.grid->view()->viewport()->rect().contains(tile->geometry()); }, 2000));
        // Two more rows and one tile are allowed on top of the first count, that is 2 x 4 + 1 = 9,
        // however far the grid has scrolled.
        QVERIFY2(w.grid->tileWidgetCount() <= tiles + 2 * w.grid->columns() + 1, qPrintable(QStringLiteral("%1 %2 %3").arg(tiles).arg(w.grid->tileWidgetCount()).arg(w.grid->view()->boundCount())));
    }

    void theContentStackShowsTheStateOfTheLoad() {
        LiveWorld world;
        // Opened without an answer, so the load of category "1" is still waiting and the loading
        // state can be examined.
        LiveSection& section = world.open();
        LiveViewsWindow w;
        w.buildGrid(section);
        QVERIFY(w.show());
        // Loading: a spinner over an invisible grid.
        QVERIFY(section.channelState().loading());
        QVERIFY(w.stack->spinnerShown());
        QVERIFY(w.stack->channelsInvisible());
        QVERIFY(!w.stack->emptyView());

        // An empty answer is a successful load and leads to the empty view, not to the error.
        world.rows.answer("1", {});
        world.settle();
        QVERIFY(!w.stack->spinnerShown());
        QVERIFY(qobject_cast<EmptyCategoryState*>(w.stack->emptyView()));

        // The last argument is the category's place in the panel, which is why Left from the retry
        // button asks for live_cat_3 further down.
        section.categoryState().selectLiveCategory("2", "Sport", 3);
        world.settle();
        // The failure answers the load that the selection has just started; there has to be one
        // waiting.
        world.rows.fail("2");
        world.settle();
        QVERIFY(w.stack->errorShown());
        QVERIFY(!w.stack->spinnerShown());
        QVERIFY(!w.stack->channelsInvisible());
        // The panel shows the category: Left goes back to its row.
        focusByKey("live_retry");
        pump();
        QCOMPARE(focusedKey(), QStringLiteral("live_retry"));
        pressKey(Qt::Key_Left);
        QCOMPARE(world.pendingFocus(), QStringLiteral("live_cat_3"));
        focusByKey("live_retry");
        pump();
        // Up has no target from here and must leave the focus on the button, although the tab bar
        // lies above it.
        pressKey(Qt::Key_Up);
        QCOMPARE(focusedKey(), QStringLiteral("live_retry"));
        // Without the panel it goes to the tab bar.
        section.layoutCategorySection(500, 112, false);
        // The narrower width takes the panel away. The refresh lets the stack work out the
        // button's neighbours again before Left is pressed.
        w.stack->refresh();
        pressKey(Qt::Key_Left);
        QCOMPARE(focusedKey(), QStringLiteral("tab_1"));

        focusByKey("live_retry");
        pump();
        pressKey(Qt::Key_Return);
        world.settle();
        // The failed load was removed when it was answered, so one waiting load means the retry
        // asked exactly once.
        QCOMPARE(world.rows.waiting("2"), 1);
        QVERIFY(w.stack->spinnerShown());
    }

    void anEmptyFavouritesCategoryHasItsOwnEmptyView() {
        LiveWorld world;
        // The favourites bring their channels along in the item itself, here none. No load is
        // answered in this test, and still loading must be over.
        LiveSection& section = world.open(favoritesItem(0));
        LiveViewsWindow w;
        w.buildGrid(section);
        QVERIFY(w.show());
        world.settle();
        QVERIFY(section.channelState().channels().isEmpty());
        QVERIFY(!section.channelState().loading());
        // The view differs from the one of an ordinary empty category, so its type is checked and
        // not just its presence.
        QVERIFY(qobject_cast<NoFavoritesState*>(w.stack->emptyView()));
    }

    void twoQuickRetriesOfTheBannerRunOne() {
        LiveWorld world;
        LiveSection& section = openWith(world, 5);
        // Puts the bulk list into back-off. A retry the user asks for has to clear that record, or
        // it would be held back like an automatic one.
        world.catalog.repo->noteBulkFailure("get_live_streams");
        QVERIFY(world.catalog.repo->isBulkBackedOff("get_live_streams"));
        world.catalog.repo->setLastFailureNotifier(CatalogFailure(QStringLiteral("server"), 500));
        // The retry refreshes the categories as well, and this gives it a valid answer.
        world.catalog.provider.answer("get_live_categories", 200, R"([{"category_id":"1","category_name":"News"}])");
        world.settle();
        LiveViewsWindow w;
        w.buildWide(section);
        QVERIFY(w.show());
        // Loads asked for so far; the retry may add one to this, not two.
        const int asked = int(world.rows.asked.size());
        auto first = startTask(retryLiveRefresh(section));
        auto second = startTask(retryLiveRefresh(section));
        // The first task runs up to its first wait and marks the retry as busy. The second finds
        // that mark and ends at once, without waiting for anything.
        QVERIFY(second->done);
        QVERIFY(section.channelState().refreshRetryBusy());
        // The channel load comes after requests to the provider, so it shows up only after some
        // real time.
        QVERIFY(QTest::qWaitFor([&] { return world.rows.waiting("1") > 0; }, 10000));
        // Back-off records no longer hold the lists back.
        QVERIFY(!world.catalog.repo->isBulkBackedOff("get_live_streams"));
        // Six channels in place of five, so the check below can tell the new list from the old
        // one.
        world.rows.answer("1", channelsFrom(1000, 6));
        QVERIFY(QTest::qWaitFor([&] { return first->done; }, 5000));
        QCOMPARE(int(world.rows.asked.size()), asked + 1);
        // The mark has to be cleared at the end, or later retries would be turned away.
        QVERIFY(!section.channelState().refreshRetryBusy());
        QVERIFY(world.toasts.isEmpty());
        QCOMPARE(section.channelState().channels().size(), 6);
        // The banner went with the failure.
        world.settle();
        pump();
        QVERIFY(w.column->banner()->isHidden());
        // The retry's background refresh of the other lists ends before the catalogue goes.
        QVERIFY(QTest::qWaitFor([&] { return !world.catalog.repo->refresher().refreshRunning(); }, 20000));
    }

    void aFailedRetryOfTheBannerSaysSo() {
        LiveWorld world;
        LiveSection& section = openWith(world, 5);
        world.catalog.repo->setLastFailureNotifier(CatalogFailure(QStringLiteral("server"), 500));
        // Both the categories and the channels fail, so no part of the refresh can succeed.
        world.catalog.provider.answer("get_live_categories", 500, "");
        world.catalog.provider.answer("get_live_streams", 500, "");
        world.settle();
        LiveViewsWindow w;
        w.buildWide(section);
        QVERIFY(w.show());
        pump();
        QVERIFY(!w.column->banner()->isHidden());
        focusByKey("live_refresh_retry");
        pump();
        // This retry goes through the banner's own button, where the previous test calls the task
        // directly.
        pressKey(Qt::Key_Return);
        QVERIFY(QTest::qWaitFor([&] { return !world.toasts.isEmpty(); }, 20000));
        QCOMPARE(world.toasts, QStringList{translate(u"refresh.failed")});
        // The busy mark is cleared after a failure too, so the user can try again.
        QVERIFY(QTest::qWaitFor([&] { return !section.channelState().refreshRetryBusy(); }, 5000));
        // The list stays as it was, the banner too.
        QCOMPARE(section.channelState().channels().size(), 5);
        QVERIFY(!w.column->banner()->isHidden());
        // The background refresh still uses the catalogue, which the world destroys at the end of
        // the test, so it has to finish first.
        QVERIFY(QTest::qWaitFor([&] { return !world.catalog.repo->refresher().refreshRunning(); }, 20000));
    }
};

KVIO_WIDGET_TEST_MAIN(LiveChannelViewsTest)
#include "test_live_channel_views.moc"
