/*
 * Checks the main screen's navigation rules in two ways: some tests call plain functions and
 * compare their results, while the others start a MainStateFixture and drive its state without a
 * window. Table tests come in pairs, where the _data function names the columns and the test
 * function fetches them by those names. Fixture tests put their hooks or catalogue script in place
 * before start(), then move time with advance(), so a delay can be checked to the millisecond.
 * Focus goes through the fixture's record: requests are read from rec.focused, and rec.currentKey
 * says where the focus stands.
 */
#include "main_state_fixture.h"
#include "screens/home/home_test_support.h"

#include "core/ui_texts.h"
#include "library/favorites_store.h"
#include "screens/main/main_nav.h"

using namespace kvio;
using namespace kvio::test;

// The frame's rules without a window: layouts by size, the clock text, the
// neighbour table, the category order and favourites as items, and the
// state's tab change with its focus step.
class MainNavTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init before every test function and again before every data row, so each row
    // starts from a reset and not from what the row before it left.
    void init() { resetMainStateWorld(); }

    // Most rows sit on either side of a width where something changes: at 560 the bar leaves the
    // bottom, at 760 the word mark returns, at 800 the clock appears, at 900 the form turns large
    // and at 1100 the gaps widen. Moving a limit by one pixel fails one of the pair.
    void shapesBySize_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("layout");
        QTest::addColumn<int>("form");
        QTest::addColumn<bool>("wordMark");
        QTest::addColumn<bool>("clock");
        QTest::addColumn<bool>("labelled");
        QTest::addColumn<bool>("wideGaps");
        // The enums travel through the table as int, so a failed compare prints two plain numbers.
        const int top = int(NavLayout::top), bottom = int(NavLayout::bottom);
        const int large = int(TopBarForm::large), compact = int(TopBarForm::compact), slim = int(TopBarForm::slim);
        // The word mark does not simply follow the width: the slim form shows it at 559, the
        // compact form drops it from 560 to 759, and it is back at 760.
        QTest::newRow("559") << QSize(559, 900) << bottom << slim << true << false << false << false;
        QTest::newRow("560") << QSize(560, 900) << top << compact << false << false << false << false;
        QTest::newRow("759") << QSize(759, 900) << top << compact << false << false << false << false;
        QTest::newRow("760") << QSize(760, 900) << top << compact << true << false << false << false;
        QTest::newRow("799") << QSize(799, 900) << top << compact << true << false << false << false;
        QTest::newRow("800") << QSize(800, 900) << top << compact << true << true << false << false;
        QTest::newRow("899") << QSize(899, 900) << top << compact << true << true << false << false;
        QTest::newRow("900") << QSize(900, 900) << top << large << true << true << false << false;
        // Height counts too: 1099x500 stays compact although 900x900 is already large. Labelled
        // playlists need both the compact form and the width, so 1100x500 has them while 1100x900
        // does not.
        QTest::newRow("1099 short") << QSize(1099, 500) << top << compact << true << true << false << false;
        QTest::newRow("1100 short") << QSize(1100, 500) << top << compact << true << true << true << true;
        QTest::newRow("1100 tall") << QSize(1100, 900) << top << large << true << true << false << true;
        QTest::newRow("1920") << QSize(1920, 1080) << top << large << true << true << false << true;
    }
    void shapesBySize() {
        QFETCH(QSize, size);
        QFETCH(int, layout);
        QFETCH(int, form);
        QFETCH(bool, wordMark);
        QFETCH(bool, clock);
        QFETCH(bool, labelled);
        QFETCH(bool, wideGaps);
        // Layout and bar shape come from two separate functions given the same size, so each row
        // also holds them in step: bottom goes with slim, and top with compact or large.
        QCOMPARE(int(chooseNavLayout(size)), layout);
        const TopBarShape shape = topBarShapeOf(size);
        QCOMPARE(int(shape.form), form);
        QCOMPARE(shape.wordMark, wordMark);
        QCOMPARE(shape.clock, clock);
        QCOMPARE(shape.labelledPlaylists, labelled);
        QCOMPARE(shape.wideGaps, wideGaps);
    }

    void clockText_data() {
        QTest::addColumn<QTime>("time");
        QTest::addColumn<bool>("twelveHour");
        QTest::addColumn<QString>("text");
        // The table stream turns a plain char literal into a QString, so the column has to be
        // declared as QString to match.
        QTest::newRow("00:05 24h") << QTime(0, 5) << false << "00:05";
        QTest::newRow("13:40 24h") << QTime(13, 40) << false << "13:40";
        QTest::newRow("00:05 12h") << QTime(0, 5) << true << "12:05 AM";
        QTest::newRow("13:40 12h") << QTime(13, 40) << true << "1:40 PM";
        // Noon and midnight both print 12, and only the suffix differs: hour 12 gives 12:00 PM and
        // hour 0 gives 12:05 AM. A bare hour % 12 would print 0 for both.
        QTest::newRow("12:00 12h") << QTime(12, 0) << true << "12:00 PM";
        QTest::newRow("11:59 12h") << QTime(11, 59) << true << "11:59 AM";
    }
    void clockText() {
        QFETCH(QTime, time);
        QFETCH(bool, twelveHour);
        QFETCH(QString, text);
        QCOMPARE(headerClockText(time, twelveHour), text);
    }

    // A key that names itself means the focus stays put, as left from tab_0 does; "-" means no
    // neighbour is given at all. In every row up is the key itself and down is "-".
    void neighbours_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("onHome");
        QTest::addColumn<bool>("bottom");
        QTest::addColumn<QStringList>("expected"); // left, right, up, down; "-" for none
        QTest::newRow("tab_0") << "tab_0" << true << false << QStringList{"tab_0", "tab_1", "tab_0", "-"};
        QTest::newRow("tab_2") << "tab_2" << false << false << QStringList{"tab_1", "tab_3", "tab_2", "-"};
        QTest::newRow("tab_3 home") << "tab_3" << true << false
                                    << QStringList{"tab_2", "btn_top_playlists", "tab_3", "-"};
        // The search button is a stop only away from Home: there tab_3 leads right to
        // search_button, while on Home it goes straight to btn_top_playlists. The way back to the
        // left has to mirror this.
        QTest::newRow("tab_3 live") << "tab_3" << false << false << QStringList{"tab_2", "search_button", "tab_3", "-"};
        QTest::newRow("search top") << "search_button" << false << false
                                    << QStringList{"tab_3", "btn_top_playlists", "search_button", "-"};
        QTest::newRow("search bottom") << "search_button" << false << true
                                       << QStringList{"-", "btn_top_playlists", "search_button", "-"};
        QTest::newRow("playlists home") << "btn_top_playlists" << true << false
                                        << QStringList{"tab_3", "account_button", "btn_top_playlists", "-"};
        QTest::newRow("playlists live") << "btn_top_playlists" << false << false
                                        << QStringList{"search_button", "account_button", "btn_top_playlists", "-"};
        // With the bottom bar the tabs are not neighbours in the top bar, so on Home nothing is
        // left of the playlists button, where the top layout gives tab_3.
        QTest::newRow("playlists home bottom") << "btn_top_playlists" << true << true
                                               << QStringList{"-", "account_button", "btn_top_playlists", "-"};
        QTest::newRow("playlists live bottom") << "btn_top_playlists" << false << true
                                               << QStringList{"search_button", "account_button", "btn_top_playlists", "-"};
        QTest::newRow("account") << "account_button" << false << false
                                 << QStringList{"btn_top_playlists", "account_button", "account_button", "-"};
    }
    void neighbours() {
        QFETCH(QString, key);
        QFETCH(bool, onHome);
        QFETCH(bool, bottom);
        QFETCH(QStringList, expected);
        const BarNeighbours n = topBarNeighbours(key, onHome, bottom);
        auto text = [](const std::optional<QString>& k) { return k.value_or("-"); };
        // The order left, right, up, down matches the expected column, so the index in a failed
        // list compare tells the direction. The extra parentheses keep the macro from splitting
        // the braced list at its commas.
        QCOMPARE((QStringList{text(n.left), text(n.right), text(n.up), text(n.down)}), expected);
    }

    // Listed ids come first in the order given, and the remaining categories keep their own order
    // behind them: with A to D numbered from 1, the ids 3 and 1 give C, A, then B, D.
    void categoryOrder_data() {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("no ids") << QStringList{} << QStringList{"A", "B", "C", "D"};
        QTest::newRow("two first") << QStringList{"3", "1"} << QStringList{"C", "A", "B", "D"};
        // An id without a category takes no place, so 9 and 4 give just D in front.
        QTest::newRow("unknown skipped") << QStringList{"9", "4"} << QStringList{"D", "A", "B", "C"};
        QTest::newRow("all reversed") << QStringList{"4", "3", "2", "1"} << QStringList{"D", "C", "B", "A"};
        // A repeated id must not put its row in twice: B appears once and the list still has four
        // entries.
        QTest::newRow("repeated id once") << QStringList{"2", "2"} << QStringList{"B", "A", "C", "D"};
    }
    void categoryOrder() {
        QFETCH(QStringList, ids);
        QFETCH(QStringList, names);
        const RowList ordered = reorderCategories(categoriesNamed({"A", "B", "C", "D"}), ids);
        QStringList got;
        for (const RowPtr& row : *ordered) {
            got << row->value(u"category_name").toText();
        }
        QCOMPARE(got, names);
        // The result is dereferenced directly, so an empty input must return an empty list and not
        // a null pointer.
        QVERIFY(reorderCategories(std::make_shared<RowVector>(), {"1"})->isEmpty());
    }

    void favouriteAsItem_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QVariantMap>("expected");
        const QVariantMap common{{"title", "Night Shift"}, {"name", "Night Shift"}};
        // Each call fills its own copy of the common keys, so what one row adds does not show up
        // in the next.
        auto with = [&common](QVariantMap extra) {
            QVariantMap out = common;
            out.insert(extra);
            return out;
        };
        // An episode favourite becomes its series: the id is 77 from serieId, not the content id
        // 501. The category and year set on the favourite are left out.
        QTest::newRow("episode") << "episode"
                                 << with({{"type", "series"}, {"id", "77"}, {"serie_id", "77"}, {"series_id", "77"},
                                          {"icon", "http://img/e.png"}, {"cover", "http://img/e.png"}});
        // The live map has no year although the favourite carries one; whole maps are compared, so
        // an extra key fails as surely as a missing one.
        QTest::newRow("live") << "live"
                              << with({{"type", "live"}, {"id", "501"}, {"stream_id", "501"},
                                       {"icon", "http://img/e.png"}, {"stream_icon", "http://img/e.png"},
                                       {"category_id", "12"}});
        // A series takes its ids from contentId, so serie_id and series_id are both 501 and the
        // favourite's serieId of 77 goes unused.
        QTest::newRow("series") << "series"
                                << with({{"type", "series"}, {"id", "501"}, {"serie_id", "501"}, {"series_id", "501"},
                                         {"icon", "http://img/e.png"}, {"cover", "http://img/e.png"},
                                         {"year", "2021"}, {"category_id", "12"}});
        // The stored type "vod" becomes "movie" in the item.
        QTest::newRow("vod") << "vod"
                             << with({{"type", "movie"}, {"id", "501"}, {"stream_id", "501"},
                                      {"icon", "http://img/e.png"}, {"stream_icon", "http://img/e.png"},
                                      {"year", "2021"}, {"category_id", "12"}});
    }
    void favouriteAsItem() {
        QFETCH(QString, type);
        QFETCH(QVariantMap, expected);
        // One favourite serves all four types. Its contentId and serieId differ on purpose, so the
        // expected map shows which of them each type uses.
        FavoriteItem favorite;
        favorite.type = type;
        favorite.contentId = "501";
        favorite.serieId = 77;
        favorite.streamName = "Night Shift";
        favorite.streamIcon = "http://img/e.png";
        favorite.categoryId = 12;
        favorite.year = "2021";
        QCOMPARE(favoriteItemToContent(favorite), expected);
        // Without a category, an icon or a series id those keys stay out or empty.
        FavoriteItem bare;
        bare.type = type;
        bare.contentId = "501";
        const QVariantMap item = favoriteItemToContent(bare);
        // These two keys must be truly absent. The checks below read through value(), which gives
        // an empty string for a missing key as well, so they accept either form.
        QVERIFY(!item.contains("category_id") && !item.contains("year"));
        QCOMPARE(item.value("icon").toString(), QString());
        if (type == "episode") {
            QCOMPARE(item.value("series_id").toString(), QString());
        }
    }

    void timeAgo() {
        const QDateTime now(QDate(2026, 3, 14), QTime(12, 0));
        // The limit is exact: 59 seconds still reads as just now, 60 is the first full minute.
        QCOMPARE(formatTimeAgo(now.addSecs(-59), now), translate(u"time.just_now"));
        QCOMPARE(formatTimeAgo(now.addSecs(-60), now), translate(u"time.minutes", {{"n", "1"}}));
        // The count is rounded down: 10805 seconds are 3 hours and 5 seconds, shown as 3.
        QCOMPARE(formatTimeAgo(now.addSecs(-3 * 3600 - 5), now), translate(u"time.hours", {{"n", "3"}}));
        QCOMPARE(formatTimeAgo(now.addDays(-2), now), translate(u"time.days", {{"n", "2"}}));
    }

    // The tab change: the current tab does nothing; another one clears the
    // category and closes search, and its content takes the focus 200 ms
    // later unless the focus moved away from the tab meanwhile.
    void changeTabStep_data() {
        // focusMeanwhile is where the focus stands when the delayed step runs, empty for nowhere;
        // entryTaken is what the focusTabEntry hook answers; focused lists the keys then asked for
        // as a fallback.
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("focusMeanwhile");
        QTest::addColumn<bool>("entryTaken");
        QTest::addColumn<QStringList>("focused");
        QTest::newRow("movies fallback") << 2 << "tab_2" << false << QStringList{"movies_search"};
        QTest::newRow("series fallback") << 3 << "" << false << QStringList{"series_search"};
        QTest::newRow("live fallback") << 1 << "tab_1" << false << QStringList{"live_search"};
        QTest::newRow("entry taken") << 2 << "tab_2" << true << QStringList{};
        // Focus on a category means the user has moved on, so neither the hook nor the fallback
        // may run.
        QTest::newRow("moved away") << 2 << "main_category_3" << false << QStringList{};
        QTest::newRow("bottom bar tile") << 3 << "bottom_tab_3" << false << QStringList{"series_search"};
    }
    void changeTabStep() {
        QFETCH(int, tab);
        QFETCH(QString, focusMeanwhile);
        QFETCH(bool, entryTaken);
        QFETCH(QStringList, focused);
        MainStateFixture f;
        QList<int> entries;
        int hiddenToasts = 0;
        f.adjustHooks = [&](MainScreenHooks& hooks) {
            hooks.focusTabEntry = [&entries, entryTaken](int t) {
                entries << t;
                return entryTaken;
            };
            hooks.hideToast = [&hiddenToasts] { ++hiddenToasts; };
        };
        f.start();
        f.advance(Millis(400));
        f.state->tabs().setSearchOpen(true);
        // Search and a category are both open before the change, otherwise the checks that they
        // are closed would pass without proving anything.
        await(f.state->content().openCategoryItem(f.state->content().categoriesOfTab(0).value(0)));
        // Drops the focus requests made so far, so the list below holds only those of the tab
        // change.
        f.rec.focused.clear();
        f.state->tabs().changeTab(tab);
        QCOMPARE(f.state->tabs().selectedTabIndex(), tab);
        // No time has passed yet: the category, search, opened tabs and toast change at once, and
        // only the focus waits.
        QVERIFY(!f.state->content().selectedCategory());
        QVERIFY(!f.state->tabs().searchOpen());
        QVERIFY(f.state->tabs().openedTabs().contains(tab));
        QCOMPARE(hiddenToasts, 1);
        // Set after changeTab and before time moves, because the step must judge the focus at the
        // moment it runs.
        f.rec.currentKey = focusMeanwhile.isEmpty() ? std::nullopt : std::optional<QString>(focusMeanwhile);
        f.advance(Millis(199));
        // One millisecond short of the delay nothing has happened; the next advance reaches
        // exactly 200 ms.
        QVERIFY(entries.isEmpty());
        f.advance(Millis(1));
        QCOMPARE(f.rec.focused, focused);
        // The hook is asked once with the new tab even when it declines; only the moved-away row,
        // the one key starting with "main_", leaves it uncalled.
        QCOMPARE(entries, focusMeanwhile.startsWith("main_") ? QList<int>{} : QList<int>{tab});
        // The current tab again: nothing at all.
        f.state->tabs().setSearchOpen(true);
        f.state->tabs().changeTab(tab);
        f.advance(Millis(300));
        QVERIFY(f.state->tabs().searchOpen());
        // The count is still 1 from the first change, so choosing the current tab does not hide
        // the toast again.
        QCOMPARE(hiddenToasts, 1);
    }

    // A second tab change before the step: only the latest tab's step runs.
    void aLaterTabChangeDropsTheStep() {
        MainStateFixture f;
        QList<int> entries;
        f.adjustHooks = [&](MainScreenHooks& hooks) {
            hooks.focusTabEntry = [&entries](int t) {
                entries << t;
                return true;
            };
        };
        f.start();
        f.advance(Millis(400));
        f.rec.currentKey.reset();
        f.state->tabs().changeTab(1);
        f.advance(Millis(100));
        f.state->tabs().changeTab(3);
        // The first step was due at 200 ms and the second is due at 300. This runs to 400, past
        // both, so a lone 3 shows that the first was dropped and not merely late.
        f.advance(Millis(300));
        QCOMPARE(entries, QList<int>{3});
    }

    // Back: the category, then Home, then the caller asks to exit.
    void backLeavesCategoryThenTab() {
        MainStateFixture f;
        f.start();
        f.state->tabs().changeTab(2);
        await(f.state->content().openCategoryItem(f.state->content().categoriesOfTab(2).value(1)));
        QVERIFY(f.state->content().selectedCategory());
        // True means the press was used up. The first press closes the category and keeps tab 2,
        // the second goes to Home, and the third finds nothing to leave and returns false.
        QVERIFY(f.state->leaveCategoryOrTab());
        QVERIFY(!f.state->content().selectedCategory());
        QCOMPARE(f.state->tabs().selectedTabIndex(), 2);
        QVERIFY(f.state->leaveCategoryOrTab());
        QCOMPARE(f.state->tabs().selectedTabIndex(), 0);
        QVERIFY(!f.state->leaveCategoryOrTab());
    }

    void categoryOrderReachesTheTabs() {
        MainStateFixture f;
        f.configure = [](ScriptedCatalog& c) { c.live = categoriesNamed({"News", "Sport", "Kids"}); };
        f.start();
        // The order is given for three lists at once; an empty list, or one with only an unknown
        // id such as 404, changes nothing.
        f.state->content().applyCategoryOrder({"3", "1"}, {}, {"404"});
        QStringList titles;
        for (const UiRow& row : f.state->content().categoriesOfTab(1)) {
            titles << row.value("title").toString();
        }
        // The first entry of a tab is not one of the catalogue's categories, so the compare starts
        // at index 1.
        QCOMPARE(titles.mid(1), (QStringList{"Kids", "News", "Sport"}));
        QCOMPARE(f.state->content().categoriesOfTab(3).value(1).value("title").toString(), QString("Shows"));
        // Reordering must neither lose nor double a live category.
        QCOMPARE(f.state->content().liveCategories()->size(), 3);
    }

    void favouriteOpensThroughTheHomeOpener() {
        MainStateFixture f;
        QList<std::pair<QVariantMap, bool>> opened;
        f.adjustHooks = [&opened](MainScreenHooks& hooks) {
            hooks.openHomeItem = [&opened](QVariantMap item, bool playNow) { opened.append({item, playNow}); };
        };
        f.start();
        FavoriteItem episode;
        episode.type = "episode";
        episode.contentId = "9001";
        episode.serieId = 42;
        f.state->openFavoriteItem(episode);
        QCOMPARE(opened.size(), 1);
        // The hook receives the series (42) and not the episode (9001), and playNow is false, so
        // the item is opened without starting playback.
        QCOMPARE(opened[0].first.value("series_id").toString(), QString("42"));
        QCOMPARE(opened[0].first.value("type").toString(), QString("series"));
        QVERIFY(!opened[0].second);
    }

    void lastRefreshText() {
        MainStateFixture f;
        f.start();
        // Straight after start the text is an empty string, not a placeholder.
        QCOMPARE(f.state->loads().lastRefreshText(), QString());
    }

    // Only the Movies and Series rows in error without items ask for their list again.
    void retryFailedHomeSections_data() {
        QTest::addColumn<bool>("moviesFail");
        QTest::addColumn<bool>("seriesFail");
        QTest::newRow("movies") << true << false;
        QTest::newRow("both") << true << true;
        QTest::newRow("none") << false << false;
    }
    void retryFailedHomeSections() {
        QFETCH(bool, moviesFail);
        QFETCH(bool, seriesFail);
        MainStateFixture f;
        f.start();
        f.advance(Millis(400));
        FakeFeed feed;
        for (auto [source, fails] : {std::pair{&feed.movies, moviesFail}, std::pair{&feed.series, seriesFail}}) {
            if (fails) {
                source->fail(catalogFailure("server"));
            } else {
                auto rows = std::make_shared<RowVector>();
                // The row carries both stream_id and series_id, so the same data can answer for
                // either source.
                rows->append(makeRow({{"stream_id", 7}, {"series_id", 7}, {"name", "A film"}, {"added", "1700000000"}}));
                source->answer(rows);
            }
        }
        // The curated source fails in every row, yet it is never among the expected requests: only
        // the two lists may be asked for again.
        feed.curated.fail(catalogFailure("server"));
        // The sources have their answers before the refresh starts, so the await returns with the
        // shelves already settled.
        await(homeFeedOf(*f.state)->shelves()->refreshShelves(homeFeedOf(*f.state)->homeFeedScope(), feed.sources(),
                                                              false));
        QCOMPARE(homeFeedOf(*f.state)->shelves()->value().movies.state == ShelfState::error, moviesFail);
        // Forgets the lists requested during start, so only those of the retry are compared.
        f.catalog->ensuredLists.clear();
        const int refreshes = homeFeedOf(*f.state)->homeRefreshCount();
        homeFeedOf(*f.state)->retryFailedHomeSections();
        // How a failed series reload merges is the shelves' rule: the row as it stands decides.
        const HomeShelf& series = homeFeedOf(*f.state)->shelves()->value().series;
        QStringList expected;
        if (moviesFail) {
            expected << "vod";
        }
        if (seriesFail && series.state == ShelfState::error && series.items.isEmpty()) {
            expected << "series";
        }
        QCOMPARE(f.catalog->ensuredLists, expected);
        // The retry counts as exactly one home refresh, whether two sections failed or neither
        // did.
        QCOMPARE(homeFeedOf(*f.state)->homeRefreshCount(), refreshes + 1);
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so its generated moc code has to be included
// at the end of that same file.
KVIO_WIDGET_TEST_MAIN(MainNavTest)
#include "test_main_nav.moc"
