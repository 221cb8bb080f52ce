/*
 * Checks the category panel, the channel list and the guide requests of the live section, without
 * playing anything. Picking a category records a request in world.rows.asked, and the test decides
 * when and in what order it is answered or failed. A settle then lets the section take the answer
 * in before the state is read. Favourites take another way: the main screen hands them over
 * through replaceInputs. Wanted focus moves are read as keys from world.pendingFocus.
 */
#include "screens/live/live_rows.h"
#include "screens/live/live_world.h"

#include <QtTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// A row without a title gives an empty entry, so the result keeps the length and order of the
// rows.
QStringList titlesOf(const UiRows& rows) {
    QStringList titles;
    for (const UiRow& row : rows) {
        titles << row.value("title").toString();
    }
    return titles;
}

QStringList idsOf(const UiRows& rows) {
    QStringList ids;
    for (const UiRow& row : rows) {
        ids << channelIdOf(row);
    }
    return ids;
}

} // namespace

class LiveSectionTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        await(SettingsStore::instance().loadSettings());
        // Category titles such as "All channels" are compared in English.
        await(SettingsStore::instance().writeSetting("ui_language", "en"));
    }
    void init() { resetLiveWorld(); }

    void theFirstProviderCategoryIsPickedAloneAndMovesNoFocus() {
        LiveWorld world;
        LiveSection& section = world.open();
        QCOMPARE(titlesOf(section.categoryState().categories()),
                 (QStringList{"My favorites", "All channels", "News", "Sport", "World News", "Kids"}));
        QCOMPARE(section.channelState().selectedCategoryId(), std::optional<QString>("1"));
        // Rows 0 and 1 are the favourites and all channels, so the first provider category, News
        // with id 1, is at 2.
        QCOMPARE(section.channelState().selectedCategoryIndex(), 2);
        QVERIFY(section.channelState().loading());
        // The whole list is compared, which also proves that no second category was asked for.
        QCOMPARE(world.rows.asked, QStringList{"1"});
        world.rows.answer("1", channelsFrom(100, 3));
        world.settle();
        QVERIFY(!section.channelState().loading());
        QCOMPARE(idsOf(section.channelState().channels()), (QStringList{"100", "101", "102"}));
        // Settled at once: the first channel's guide is asked for first.
        QCOMPARE(section.channelState().focusedChannel()->value("id").toString(), QStringLiteral("100"));
        // A pick made by the section itself must not pull the focus away; a pick by the user does,
        // as the late-answer test shows.
        QVERIFY(world.pendingFocus().isEmpty());
    }

    void withOnlyTheFavouritesEntryNothingIsPicked() {
        LiveWorld world;
        // Set before open(), which makes the automatic pick from these categories.
        world.categories = {favoritesCategoryRow("live")};
        LiveSection& section = world.open();
        QVERIFY(!section.channelState().selectedCategoryId());
        QVERIFY(world.rows.asked.isEmpty());
    }

    void aLateAnswerOfAnEarlierPickIsDropped() {
        LiveWorld world;
        LiveSection& section = world.open();
        section.categoryState().onLiveCategoryRowSelected(3); // Sport, while News still loads
        // Row 3 is Sport, whose id is 2. The request for News is not taken back, so both are still
        // waiting.
        QCOMPARE(world.rows.asked, (QStringList{"1", "2"}));
        world.rows.answer("2", channelsFrom(200, 2));
        // The older answer comes last on purpose. Were it taken, the list would hold the five rows
        // from 100 instead of 200 and 201.
        world.rows.answer("1", channelsFrom(100, 5));
        world.settle();
        QCOMPARE(idsOf(section.channelState().channels()), (QStringList{"200", "201"}));
        QCOMPARE(section.channelState().selectedCategoryTitle(), std::optional<QString>("Sport"));
        QCOMPARE(world.pendingFocus(), QStringLiteral("live_stream_0"));

        // The selected category again: no load; in the preview layout OK moves into the list.
        section.categoryState().onLiveCategoryRowSelected(3);
        section.context().setPreviewLayout(true);
        section.categoryState().onLiveCategoryRowSelected(3);
        QCOMPARE(world.rows.asked.size(), 2);
        // Right gives no key in the preview layout and the first channel's key outside it, so the
        // layout has to be set before each check.
        QCOMPARE(section.channelState().liveCategoryRightKey(3), std::nullopt);
        section.context().setPreviewLayout(false);
        QCOMPARE(section.channelState().liveCategoryRightKey(3), std::optional<QString>("live_stream_0"));
    }

    void aFailedLoadShowsItsErrorUntilARetry() {
        LiveWorld world;
        LiveSection& section = world.open();
        world.rows.fail("1");
        world.settle();
        QVERIFY(section.channelState().loadFailed() && !section.channelState().loading());
        // OK on the failed row retries; Right goes to the retry button.
        QVERIFY(section.channelState().moveRightFromCategories());
        QCOMPARE(world.pendingFocus(), QStringLiteral("live_retry"));
        // Picking the selected category normally loads nothing; a failed load lifts that rule, so
        // "1" is asked for a second time.
        section.categoryState().onLiveCategoryRowSelected(2);
        QCOMPARE(world.rows.asked, (QStringList{"1", "1"}));
        QVERIFY(section.channelState().loading() && !section.channelState().loadFailed());
        world.rows.answer("1", channelsFrom(100, 1));
        world.settle();
        QCOMPARE(section.channelState().channels().size(), 1);
    }

    void theSearchFiltersTitlesInAnyCase() {
        LiveWorld world;
        LiveSection& section = world.open();
        // Row 4 is World News. The filtered list has just two rows, so this index cannot be kept
        // and the selection starts again at 0.
        section.categoryState().categoryList().setFocusListIndex(4);
        // The spaces around the text and its case are ignored, and a match inside a title counts,
        // so "World News" is found too.
        section.categoryState().setCategorySearchText("  NEWS ");
        QVERIFY(section.categoryState().filterActive());
        QCOMPARE(titlesOf(section.categoryState().categories()), (QStringList{"News", "World News"}));
        QCOMPARE(section.categoryState().categoryList().selectedIndex(), 0);
        section.categoryState().setCategorySearchText("");
        QVERIFY(!section.categoryState().filterActive());
        QCOMPARE(section.categoryState().categories().size(), 6);

        // The main screen's search picks a category the filter hides: no row is revealed.
        section.categoryState().setCategorySearchText("sport");
        section.categoryState().selectLiveCategoryById("4", "Kids");
        QCOMPARE(section.channelState().selectedCategoryId(), std::optional<QString>("4"));
        QCOMPARE(section.channelState().selectedCategoryIndex(), 4);
        QCOMPARE(section.categoryState().categoryList().selectedIndex(), 0);
        // An id that no category has is ignored, and the earlier pick stays.
        section.categoryState().selectLiveCategoryById("99", "Gone");
        QCOMPARE(section.channelState().selectedCategoryId(), std::optional<QString>("4"));
    }

    void aRebuildWithTheSameCountLeavesThePanel() {
        LiveWorld world;
        LiveSection& section = world.open();
        LiveSectionInputs renamed = world.inputs();
        // The inputs lack the panel's row for all channels, so index 1 here is row 2 of the panel.
        renamed.sectionCategories[1] = liveCategory("1", "Renamed");
        section.replaceInputs(renamed);
        // The count is what triggers a rebuild: a new title alone leaves the old rows in place.
        QVERIFY(titlesOf(section.categoryState().categories()).contains("News"));
        renamed.sectionCategories.append(liveCategory("5", "Music"));
        section.replaceInputs(renamed);
        // The added category changes the count, and the rebuild then brings in the earlier rename
        // as well.
        QCOMPARE(titlesOf(section.categoryState().categories()).mid(2, 1), QStringList{"Renamed"});
    }

    void theFavouritesListShrinksWithTheFocusInside() {
        LiveWorld world;
        LiveSection& section = world.open();
        world.rows.answer("1", channelsFrom(100, 3));
        world.settle();
        // Row 0 asks the main screen to open the favourites, and the channels come back later
        // through replaceInputs.
        section.categoryState().onLiveCategoryRowSelected(0);
        world.settle();
        QCOMPARE(world.opened.size(), 1);
        QCOMPARE(world.opened[0].value("contentType").toString(), QStringLiteral("live"));
        // The rows stay until the main screen hands the favourites over.
        QCOMPARE(section.channelState().channels().size(), 3);

        section.replaceInputs(world.inputs(favoritesItem(10)));
        world.settle();
        QCOMPARE(section.channelState().selectedCategoryId(), std::optional<QString>("favorites_live"));
        QCOMPARE(section.channelState().channels().size(), 10);
        QCOMPARE(section.channelState().channels()[0].value("stream_id").toString(), QStringLiteral("900"));
        QCOMPARE(world.pendingFocus(), QStringLiteral("live_stream_0"));

        // Stands for a focus on the last of ten rows, a place that is gone once five are left.
        FocusRegistry::instance().setLastFocusedKey(QStringLiteral("live_stream_9"));
        const int generation = section.context().guideLoader().generation();
        section.replaceInputs(world.inputs(favoritesItem(5, true)));
        world.settle();
        QCOMPARE(section.channelState().channels().size(), 5);
        QCOMPARE(section.channelState().selectedCategoryTitle(), std::optional<QString>("Favorites (5)"));
        // Row 9 is clamped to the last of five rows, 5 - 1 = 4.
        QCOMPARE(world.pendingFocus(), QStringLiteral("live_stream_4"));
        // An unchanged generation shows that a shorter list does not make the guide loader start
        // over.
        QCOMPARE(section.context().guideLoader().generation(), generation);

        // Emptied: the focus goes to the favourites row of the panel.
        FocusRegistry::instance().setLastFocusedKey(QStringLiteral("live_stream_4"));
        // With no rows left there is no index to clamp to, so the focus has to leave the list.
        section.replaceInputs(world.inputs(favoritesItem(0, true)));
        world.settle();
        QVERIFY(section.channelState().channels().isEmpty());
        QCOMPARE(world.pendingFocus(), QStringLiteral("live_cat_0"));

        // Another category leaves the favourites in the main screen.
        section.categoryState().onLiveCategoryRowSelected(3);
        QCOMPARE(world.leaves, 1);
        QVERIFY(!section.categoryState().favoritesMode());
    }

    void aCatalogueRevisionReloadsQuietlyKeepingTheChannelById() {
        LiveWorld world;
        world.loadBulkLive();
        LiveSection& section = world.open();
        world.rows.answer("1", channelsFrom(100, 3));
        world.settle();
        // Puts the selection on channel 102; the settle time that follows makes it the focused
        // channel as well.
        section.channelState().channelList().selectListIndexQuietly(2);
        world.advance(LiveSection::kGuideSettle);

        world.catalog.repo->raiseRefreshRevision();
        QCOMPARE(world.rows.asked, (QStringList{"1", "1"}));
        // The old rows stay in view during this reload, so the section must not report that it is
        // loading.
        QVERIFY(!section.channelState().loading());
        // Channel 102 moves from row 2 to row 0 and 101 is gone. The selection follows the id to
        // row 0; keeping the index would point past the end.
        world.rows.answer("1", UiRows{channelsFrom(102, 1)[0], channelsFrom(100, 1)[0]});
        world.settle();
        QCOMPARE(idsOf(section.channelState().channels()), (QStringList{"102", "100"}));
        QCOMPARE(section.channelState().channelList().selectedIndex(), 0);
        QCOMPARE(section.channelState().focusedChannel()->value("id").toString(), QStringLiteral("102"));
        // The focus was not in the list, so the reload must not claim it.
        QVERIFY(world.pendingFocus().isEmpty());

        // A quiet reload that fails keeps the rows and shows no error.
        world.catalog.repo->raiseRefreshRevision();
        // Unlike a failed first load, this one has rows to fall back on.
        world.rows.fail("1");
        world.settle();
        QCOMPARE(section.channelState().channels().size(), 2);
        QVERIFY(!section.channelState().loadFailed());

        // The channel is gone while the focus was in the list: same place, clamped.
        section.channelState().channelList().selectListIndexQuietly(1);
        FocusRegistry::instance().setLastFocusedKey(QStringLiteral("live_stream_1"));
        world.catalog.repo->raiseRefreshRevision();
        // Neither old channel is in the answer, so the id cannot be followed and index 1 is
        // clamped to 0. The focus key set above is why a focus move is expected this time.
        world.rows.answer("1", channelsFrom(300, 1));
        world.settle();
        QCOMPARE(section.channelState().channelList().selectedIndex(), 0);
        QCOMPARE(world.pendingFocus(), QStringLiteral("live_stream_0"));
    }

    void aDataLoadedEventStartsOneNewLoadOfTheWaitingCategory() {
        LiveWorld world;
        world.loadBulkLive();
        LiveSection& section = world.open();
        QCOMPARE(world.rows.asked.size(), 1);
        // The category still waits for its rows, so the event replaces the running load with a new
        // one for the same id.
        world.catalog.repo->signalCatalogChanged();
        QCOMPARE(world.rows.asked.size(), 2);
        world.rows.answer("1", channelsFrom(100, 9));
        world.settle();
        // The first answer belongs to the replaced load, so its nine rows are dropped and the
        // section goes on waiting for the second.
        QVERIFY(section.channelState().loading());
        world.rows.answer("1", channelsFrom(100, 2));
        world.settle();
        QCOMPARE(section.channelState().channels().size(), 2);
        // Nothing waits now: a further event starts nothing.
        world.catalog.repo->signalCatalogChanged();
        QCOMPARE(world.rows.asked.size(), 2);
    }

    void countsOfTheCategoryRows() {
        // The PIN's age is measured on this clock, so eleven minutes can pass at once.
        ScopedFakeClock appTime;
        LiveWorld world;
        world.loadBulkLive();
        LiveSection& section = world.open();
        // The favourites row shows a heart and has no count.
        QCOMPARE(section.categoryState().liveCategoryEntry(0).count, std::nullopt);
        QVERIFY(section.categoryState().liveCategoryEntry(0).heart);
        // News has 3 channels and Sport 2, which make up these 5.
        QCOMPARE(section.categoryState().liveCategoryEntry(1).count, std::optional<int>(5));
        QCOMPARE(section.categoryState().liveCategoryEntry(2).count, std::optional<int>(3));
        QVERIFY(section.categoryState().liveCategoryEntry(2).selected);
        // A category known to be empty counts 0, which differs from the missing count of the
        // favourites row.
        QCOMPARE(section.categoryState().liveCategoryEntry(5).count, std::optional<int>(0));

        // A PIN not entered lately hides the count of all channels.
        setCurrentCatalogScope(QStringLiteral("l:test"));
        await(ParentalStore::instance().setParentalPin("1234", std::nullopt));
        // Setting the PIN counts as entering it, so the total is still shown.
        QCOMPARE(section.categoryState().liveCategoryEntry(1).count, std::optional<int>(5));
        appTime->advance(Millis(11 * 60 * 1000));
        QVERIFY(section.categoryState().isParentalFilterActive());
        QCOMPARE(section.categoryState().liveCategoryEntry(1).count, std::nullopt);
        // The filter hides the total alone here; Sport keeps its own count of 2.
        QCOMPARE(section.categoryState().liveCategoryEntry(3).count, std::optional<int>(2));
    }

    void guideRequestsWaitUntilTheFocusSettles() {
        LiveWorld world;
        LiveSection& section = world.open();
        world.rows.answer("1", channelsFrom(100, 5));
        world.settle();
        NowNextLoader& loader = section.context().guideLoader();
        // The first channel's guide, asked for when the list arrived, has come back.
        QTRY_VERIFY(loader.guideEntryFor("100")->programmes().has_value());
        // Counted only after the first guide has come back, so that request cannot be mistaken for
        // one made while browsing.
        const int asked = world.catalog.provider.requests("get_short_epg");
        // Each move comes 100 ms after the last, which is too soon for the focus to settle, so the
        // loader stays paused and holds the requests.
        for (int i = 1; i <= 3; ++i) {
            section.channelState().channelList().setFocusListIndex(i);
            loader.requestNowNext(QString::number(100 + i));
            world.advance(Millis(100));
        }
        QVERIFY(loader.isPaused());
        QCOMPARE(world.catalog.provider.requests("get_short_epg"), asked);
        // With the 100 ms at the end of the loop, the focus has now rested on channel 103 for 300
        // ms.
        world.advance(Millis(200));
        QVERIFY(!loader.isPaused());
        QCOMPARE(section.channelState().focusedChannel()->value("id").toString(), QStringLiteral("103"));
        // The answer comes in real time, so it is polled and not read at once.
        QTRY_VERIFY(loader.guideEntryFor("103")->programmes().has_value());
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so its moc output has to be included in this
// same file, below the class.
KVIO_WIDGET_TEST_MAIN(LiveSectionTest)
#include "test_live_section.moc"
