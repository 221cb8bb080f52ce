// The Movies and Series tabs over a real catalogue on loopback: choosing and
// loading categories, refreshes that keep the focused title, sorting, the
// category search, favourites, opening titles and the Series tab's panels.

#include "vod_world.h"

#include "catalog/catalog_decoding.h"
#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "screens/browse/category_chip_bar.h"
#include "screens/browse/category_search_field.h"
#include "screens/browse/section_header_row.h"
#include "ui_kit/content_grid.h"
#include "ui_kit/focus_button.h"
#include "ui_kit/lazy_focus_view.h"

#include <QLineEdit>

using namespace kvio;
using namespace kvio::test;

namespace {

// Parses with an empty second argument, so a test can write catalogue rows as JSON text and hand
// them straight to setBulkList.
RowList rowsOf(const QByteArray& json) {
    return readJsonArrayTolerant(json, {});
}

// Folds "nothing chosen" into an empty string, so a failed QCOMPARE prints the id that was found.
// A test that cares about the difference checks selectedCategoryId() itself.
QString selectedId(VodSection& section) {
    return section.selectedCategoryId().value_or(QString());
}

// The index counts the entries shown at this moment, favourites and virtual ones included, so it
// has to be looked up again after a search or a change of list. With the default world "1" is at 3
// and "2" at 4.
int indexOfCategory(VodSection& section, const QString& id) {
    for (int i = 0; i < section.categories().size(); ++i) {
        if (section.categories()[i].value("id").toString() == id) {
            return i;
        }
    }
    // An id that is not listed gives -1, and callers pass the result on unchecked, so ask only for
    // categories the world really has.
    return -1;
}

// Leaves one category locked behind the PIN 1234. The order matters: the scope is set first
// because the lock is stored under catalogScope(), the PIN comes before the lock, and the unlock
// is forgotten last. Call it before the section opens, since opening already picks a category. The
// section name here is "movie", while sorting and favourites use "vod".
void lockCategory(const QString& section, const QString& id) {
    setCurrentCatalogScope(QStringLiteral("l:locks"));
    ParentalStore& store = ParentalStore::instance();
    await(store.setParentalPin(QStringLiteral("1234"), std::nullopt));
    QVERIFY(store.hasPin());
    QVERIFY(await(store.setCategoryLock(catalogScope(), section, id, true)));
    // Setting the PIN unlocked for a while: the lock holds from now on.
    store.forgetUnlock();
}

} // namespace

// Drives a VodSection through a VodWorld, which supplies the fake provider, the manual clock and
// the answers to questions, and records what the section asked for. A test usually prepares the
// answers, calls open(), waits for loaded(), acts, and lets settle() run pending work before it
// reads focus or contents. Widget state is read through world.body and focus through focusedKey(),
// whose keys join the tab, the area and an index, as in "movies_content_3". Worlds built with a
// second argument of true hold the provider's answers until the test opens the gate.
class VodSectionTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function and again for each data row, so state kept
    // outside the world, such as the sort mode or the catalogue scope, starts afresh.
    void init() { resetVodWorld(); }

    // Opening alone must select "1", although three entries stand before it in the list:
    // favourites and the virtual ones are passed over as a starting choice.
    void theFirstProviderCategoryOpensByItself() {
        VodWorld world;
        world.answerBulk(world.bulk());
        VodSection& section = world.open();
        QVERIFY(world.loaded());
        QCOMPARE(selectedId(section), QStringLiteral("1"));
        QCOMPARE(world.shownIds(), QStringList({"100", "101", "102", "103", "104"}));
        QCOMPARE(section.headerTitle(), QStringLiteral("Drama"));
        QCOMPARE(section.countLine(), std::optional<QString>(QStringLiteral("5 titles")));
        // The list: favourites, the two virtual entries, then the provider's.
        QStringList ids;
        for (const UiRow& row : section.categories()) {
            ids << row.value("id").toString();
        }
        // The order fixes the row numbers used in focus keys elsewhere: "1" is at index 3, hence
        // "movies_cat_3".
        QCOMPARE(ids, QStringList({"favorites_vod", "__all__", "__recent__", "1", "2", "3"}));
        QVERIFY(world.body->grid()->isVisible());
        QCOMPARE(world.body->sortButton()->isVisible(), true);
    }

    // With favourites as the sole entry there is no provider category to start on. The prompt
    // appears in both the header and the empty grid, and the zero request count shows that no
    // title list is fetched without a choice.
    void onlyTheFavouritesCategoryLeavesNothingChosen() {
        VodWorld world;
        world.categories = UiRows{favoritesCategoryRow("vod")};
        world.answerBulk(world.bulk());
        VodSection& section = world.open();
        QVERIFY(!section.selectedCategoryId());
        QCOMPARE(section.headerTitle(), QStringLiteral("Choose a category"));
        QCOMPARE(world.body->emptyText(), QStringLiteral("Choose a category"));
        QCOMPARE(world.catalog.provider.requests(world.listAction()), 0);
    }

    // Covers both ways a lock acts. The automatic choice passes over the locked "1" and takes "2"
    // without asking, while an explicit pick asks for the PIN and obeys the answer.
    void aLockedFirstCategoryIsSkippedAndAskedForWhenChosen() {
        VodWorld world;
        world.answerBulk(world.bulk());
        lockCategory(QStringLiteral("movie"), QStringLiteral("1"));
        VodSection& section = world.open();
        QVERIFY(world.loaded());
        QCOMPARE(selectedId(section), QStringLiteral("2"));
        QVERIFY(world.unlockAsked.isEmpty());

        // Refused: nothing changes.
        world.pinAnswer = false;
        // The refused pick must leave the selection and the grid as they were, so the three titles
        // of "2" are still there afterwards.
        section.selectCategoryAt(indexOfCategory(section, "1"));
        world.settle();
        QCOMPARE(world.unlockAsked, QStringList({"1"}));
        QCOMPARE(selectedId(section), QStringLiteral("2"));
        QCOMPARE(world.shownIds(), QStringList({"200", "201", "202"}));

        // The right PIN: it loads.
        world.pinAnswer = true;
        section.selectCategoryAt(indexOfCategory(section, "1"));
        QVERIFY(world.loaded());
        QCOMPARE(selectedId(section), QStringLiteral("1"));
        QCOMPARE(world.shownIds().size(), 5);
        // The virtual lists ask nothing.
        section.selectCategoryAt(indexOfCategory(section, "__all__"));
        QVERIFY(world.loaded());
        // Two questions in all, one refused and one granted for "1"; opening "__all__" adds none,
        // even though a locked category exists.
        QCOMPARE(world.unlockAsked.size(), 2);
    }

    // The first pick is the automatic "1" made by open(), the second is "2", chosen while the
    // provider's answer is still held back. When the answer arrives, only the titles of "2" may
    // appear.
    void onlyTheLastOfTwoQuickPicksApplies() {
        VodWorld world(VodTabSpec::movies(), true);
        VodSection& section = world.open();
        QCOMPARE(selectedId(section), QStringLiteral("1"));
        section.selectCategoryAt(indexOfCategory(section, "2"));
        world.settle();
        QVERIFY(section.loading());
        QVERIFY(world.body->spinnerShown());
        // The gate exists only once the request has reached the provider, so the test has to wait
        // for it before opening it.
        QTRY_VERIFY(world.gated.gates.contains("get_vod_streams"));
        world.gated.open("get_vod_streams", world.bulk());
        QVERIFY(world.loaded());
        QCOMPARE(selectedId(section), QStringLiteral("2"));
        QCOMPARE(world.shownIds(), QStringList({"200", "201", "202"}));
        QCOMPARE(section.headerTitle(), QStringLiteral("Comedy"));
    }

    // The grid follows a title by its id and not by its position. Focus starts on index 3, which
    // is title 103, and has to end on whichever index 103 has after the reload.
    void aRefreshKeepsTheFocusedTitleByItsId() {
        VodWorld world;
        world.answerBulk(world.bulk());
        VodSection& section = world.open();
        QVERIFY(world.loaded());
        world.quietCatalogue();
        section.grid().selectGridIndex(3);
        world.settle();
        QCOMPARE(focusedKey(), QStringLiteral("movies_content_3"));

        // 103 moves to the second place; a revision reloads without a spinner.
        world.catalog.repo->setBulkList("get_vod_streams",
                                        rowsOf("[" + movieRows(103, 1, "1") + "," + movieRows(100, 1, "1") + "," +
                                               movieRows(110, 4, "1") + "]"));
        QSignalSpy changes(&section, &VodSection::changed);
        emit world.catalog.repo->catalogChanged(true);
        // Read directly after the signal, before events run: a reload caused by a revision must
        // not pass through the loading state.
        QVERIFY(!section.loading());
        QTRY_COMPARE(world.shownIds().value(0), QStringLiteral("103"));
        world.settle();
        QCOMPARE(section.grid().selectedIndex(), 0);
        QCOMPARE(focusedKey(), QStringLiteral("movies_content_0"));

        // A refresh that fails keeps what is shown.
        world.catalog.repo->setBulkList("get_vod_streams", rowsOf("[]"));
        world.catalog.provider.answer("get_vod_streams", 500, "");
        emit world.catalog.repo->catalogChanged(true);
        QTest::qWait(100); // proving a negative: the failed refresh has come back by now
        world.settle();
        QCOMPARE(world.shownIds().value(0), QStringLiteral("103"));
    }

    // One load is enough: a revision that arrives while the first request is held must not send a
    // second one.
    void aRevisionWhileLoadingDoesNothing() {
        VodWorld world(VodTabSpec::movies(), true);
        VodSection& section = world.open();
        QVERIFY(section.loading());
        QTRY_VERIFY(world.gated.gates.contains("get_vod_streams"));
        emit world.catalog.repo->catalogChanged(true);
        // Gives a second request the chance to be sent, otherwise the count of 1 below would prove
        // little.
        world.settle();
        QCOMPARE(world.gated.asked.count("get_vod_streams"), 1);
        world.gated.open("get_vod_streams", world.bulk());
        QVERIFY(world.loaded());
        QCOMPARE(world.shownIds().size(), 5);
    }

    // The row names the key that should take over when the focused tile disappears. In the wide
    // window that is the selected category's row, "1" at index 3.
    void aRefreshThatEmptiesTheFocusedGridSendsTheFocusOut_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("target");
        QTest::newRow("panel") << QSize(1920, 1080) << QStringLiteral("movies_cat_3");
        // Narrow: no category rows, the tab bar takes it.
        QTest::newRow("narrow") << QSize(560, 700) << QStringLiteral("tab_2");
    }
    void aRefreshThatEmptiesTheFocusedGridSendsTheFocusOut() {
        QFETCH(QSize, size);
        QFETCH(QString, target);
        VodWorld world;
        world.answerBulk(world.bulk());
        VodSection& section = world.open(size);
        QVERIFY(world.loaded());
        world.quietCatalogue();
        section.grid().selectGridIndex(2);
        world.settle();
        QCOMPARE(focusedKey(), QStringLiteral("movies_content_2"));
        // The new catalogue has titles in category "2" only, so the open category "1" becomes
        // empty under the focus.
        world.catalog.repo->setBulkList("get_vod_streams", rowsOf("[" + movieRows(200, 3, "2") + "]"));
        emit world.catalog.repo->catalogChanged(true);
        QTRY_VERIFY(world.shownIds().isEmpty());
        world.settle();
        // Without the tab bar in this window the key waits for it.
        QVERIFY2(focusedKey() == target || FocusRegistry::instance().pendingKey() == target,
                 qPrintable(focusedKey()));
        QCOMPARE(world.body->emptyText(), QStringLiteral("Choose a category"));
    }

    // The sort mode is stored per tab and belongs to the catalogue scope, not to the section: a
    // choice on "vod" leaves "series" alone, and a new scope puts both back to the provider's
    // order.
    void sortingIsPerTabAndEndsWithTheLine() {
        VodWorld world;
        world.answerBulk(world.bulk());
        // Set before open(), because a change of scope resets the modes, as the end of this test
        // shows.
        setCurrentCatalogScope(QStringLiteral("l:first"));
        VodSection& section = world.open();
        QVERIFY(world.loaded());
        // Index 4 is title 104, which the reversed order puts first, so the selection is expected
        // at index 0 after the sort.
        section.grid().selectGridIndex(4);
        world.settle();
        world.sortAnswer = CatalogSort::za;
        await(section.openSortSheet());
        world.settle();
        QCOMPARE(world.shownIds(), QStringList({"104", "103", "102", "101", "100"}));
        QCOMPARE(section.grid().selectedIndex(), 0);
        QVERIFY(world.body->sortButton()->config().label.isEmpty() == false);
        QCOMPARE(sortModeFor("vod"), CatalogSort::za);
        QCOMPARE(sortModeFor("series"), CatalogSort::provider);
        // Choosing the mode in force, or nothing, changes nothing.
        world.sortAnswer = std::nullopt;
        await(section.openSortSheet());
        QCOMPARE(sortModeFor("vod"), CatalogSort::za);
        // Another line: both tabs start from the provider's order.
        setSortModeFor("series", CatalogSort::year);
        setCurrentCatalogScope(QStringLiteral("l:second"));
        QCOMPARE(sortModeFor("vod"), CatalogSort::provider);
        QCOMPARE(sortModeFor("series"), CatalogSort::provider);
    }

    // The rail's entries keep one line beside their counts at 1920x1080, and
    // at 960x600 the counts stay.
    void railEntriesFitBesideTheirCounts_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("maxLines");
        QTest::newRow("1920x1080") << QSize(1920, 1080) << 1;
        QTest::newRow("960x600") << QSize(960, 600) << 2;
    }
    // Measures the built row widgets, not the texts: a label may take at most maxLines, and an
    // entry that has a count must still show it.
    void railEntriesFitBesideTheirCounts() {
        QFETCH(QSize, size);
        QFETCH(int, maxLines);
        VodWorld world;
        world.answerBulk(world.bulk());
        VodSection& section = world.open(size);
        QVERIFY(world.loaded());
        CategorySidebar* rail = world.body->sidebar();
        QVERIFY(rail->isVisible());
        QStringList labels;
        int counted = 0;
        for (int i = 0; i < section.categories().size(); ++i) {
            // rowAt may give null for an entry that has no row widget, so such entries are skipped
            // and not counted.
            CategoryRowTile* row = rail->rowAt(i);
            if (!row) {
                continue;
            }
            labels << row->entry().label;
            QVERIFY2(row->labelLines() <= maxLines, qPrintable(row->entry().label));
            if (row->entry().count) {
                QVERIFY(!row->countText().isEmpty());
                ++counted;
            }
        }
        // Guards the loop against passing for nothing: the "recent" entry must have been among the
        // measured rows, and at least two rows must have carried a count.
        QVERIFY2(labels.contains(translate(u"section.recent")), qPrintable(labels.join(u", ")));
        QVERIFY(counted >= 2);
    }

    // OK on "Sort by" asks; the button behind the open question shows no
    // spinner, and the choice still applies.
    void theSortButtonDoesNotSpinWhileTheQuestionIsOpen() {
        VodWorld world;
        world.answerBulk(world.bulk());
        VodSection& section = world.open();
        QVERIFY(world.loaded());
        // The open promise holds the question unanswered, so the button can be looked at in the
        // middle of the action. It has to be started before the key press and finished before the
        // choice can apply.
        world.sortGate = std::make_shared<QPromise<void>>();
        world.sortGate->start();
        world.sortAnswer = CatalogSort::za;
        QVERIFY(focusByKey(section.kind().sortKey()));
        world.settle();
        world.key(Qt::Key_Return);
        QVERIFY(!world.body->sortButton()->isBusy());
        world.sortGate->finish();
        world.sortGate.reset();
        QTRY_COMPARE(sortModeFor("vod"), CatalogSort::za);
        QVERIFY(!world.body->sortButton()->isBusy());
        // The mode is kept outside the section and would outlive this world, so it is put back.
        setSortModeFor("vod", CatalogSort::provider);
    }

    // Loading and sorting are separate stages here. While the 6000 titles are being sorted the
    // list is still empty, and the tab must show the spinner and not an empty category.
    void aLongCategorySortedInTheBackgroundShowsTheSpinnerMeanwhile() {
        VodWorld world;
        world.answerBulk("[" + movieRows(1000, 6000, "1") + "]");
        // Set before open(), so that the first load already has to sort.
        setSortModeFor("vod", CatalogSort::az);
        world.open();
        VodSection& section = world.section();
        QList<bool> spinner;
        QList<qsizetype> shown;
        // Takes a sample at each change signal, because the waiting state is too short to catch by
        // polling. The two lists grow together, so one index reads both. The connection is made
        // before the category has opened, or early samples would be lost.
        connect(&section, &VodSection::changed, &section, [&] {
            spinner << world.body->spinnerShown();
            shown << section.displayedList()->size();
        });
        // The category opens after the first frame; then the sort runs.
        QTRY_VERIFY_WITH_TIMEOUT(section.selectedCategoryId() && !section.loading() && !section.loadingShown() &&
                                     section.displayedList()->size() == 6000,
                                 30000);
        world.settle();
        QCOMPARE(section.displayedList()->size(), 6000);
        // Once loaded, the sort was still running: the spinner, no titles.
        bool waited = false;
        // One sample with the spinner on and zero titles is enough.
        for (int i = 0; i < shown.size(); ++i) {
            waited = waited || (spinner[i] && shown[i] == 0);
        }
        QVERIFY(waited);
        QVERIFY(!world.body->spinnerShown());
        // The ids run from 1000 to 6999, and all have four digits, so sorting the titles as text
        // keeps 1000 first.
        QCOMPARE(section.displayedList()->first()->value(u"id").toText(), QStringLiteral("1000"));
        // A far jump scrolls, binds and focuses in the same turn; the grid
        // keeps only the tiles in view.
        section.grid().selectGridIndex(5990);
        QCOMPARE(focusedKey(), QStringLiteral("movies_content_5990"));
        // The bound keeps tiles from being made for all 6000 titles: after a jump to index 5990
        // the pool must still be a small, reused set.
        QVERIFY(world.body->grid()->view()->poolSize() < 80);
    }

    // The filter waits for 200 ms on the manual clock: at 199 ms all six entries are still listed,
    // and one more millisecond applies it.
    void theCategorySearchFiltersAfterAPause() {
        VodWorld world;
        world.answerBulk(world.bulk());
        VodSection& section = world.open();
        QVERIFY(world.loaded());
        // The leading spaces and the capitals are deliberate input: the text has to be trimmed and
        // compared without regard to case to find "Drama" and "Drama Classics".
        section.setCategorySearchText(QStringLiteral("  DRAMA"));
        world.clock.advance(Millis(199));
        world.settle();
        QCOMPARE(section.categories().size(), 6);
        world.clock.advance(Millis(1));
        world.settle();
        QStringList titles;
        for (const UiRow& row : section.categories()) {
            titles << row.value("title").toString();
        }
        QCOMPARE(titles, QStringList({"Drama", "Drama Classics"}));
        // Cleared: everything comes back, favourites and virtual entries too.
        section.setCategorySearchText(QString());
        world.clock.advance(Millis(200));
        world.settle();
        QCOMPARE(section.categories().size(), 6);
    }

    // Walks the focus through the tab in one long chain. Most steps start from where the previous
    // one ended, so a key added in the middle shifts what follows.
    void keysInsideTheTab() {
        VodWorld world;
        world.answerBulk(world.bulk());
        VodSection& section = world.open();
        QVERIFY(world.loaded());
        section.grid().selectGridIndex(0);
        world.settle();
        QCOMPARE(focusedKey(), QStringLiteral("movies_content_0"));
        // Up from the first row: the sort button; Down comes back.
        world.key(Qt::Key_Up);
        QCOMPARE(focusedKey(), QStringLiteral("movies_sort"));
        world.key(Qt::Key_Down);
        QCOMPARE(focusedKey(), QStringLiteral("movies_content_0"));
        // Left at the first column: the selected category row; Right back into the grid.
        world.key(Qt::Key_Right);
        world.key(Qt::Key_Right);
        QCOMPARE(focusedKey(), QStringLiteral("movies_content_2"));
        // From index 2, two presses reach the first column and the third leaves the grid for the
        // row of the open category.
        world.key(Qt::Key_Left);
        world.key(Qt::Key_Left);
        world.key(Qt::Key_Left);
        QCOMPARE(focusedKey(), QStringLiteral("movies_cat_3"));
        world.key(Qt::Key_Right);
        QCOMPARE(focusedKey(), QStringLiteral("movies_content_0"));
        // S: the category search takes the focus after 100 ms.
        world.key(Qt::Key_S);
        // The input must not have the focus yet, since the clock has not moved since the key
        // press.
        QVERIFY(!world.body->categorySearchInput()->hasFocus());
        world.clock.advance(Millis(100));
        world.settle();
        QVERIFY(world.body->categorySearchInput()->hasFocus());
        // Typed text reaches the input; Escape leaves it for its tile.
        world.key(Qt::Key_C);
        QCOMPARE(world.body->categorySearchInput()->text(), QStringLiteral("c"));
        world.key(Qt::Key_Escape);
        QCOMPARE(focusedKey(), QStringLiteral("movies_search"));
        // Escape on a tile: the tab bar.
        section.grid().selectGridIndex(1);
        world.settle();
        world.key(Qt::Key_Escape);
        // This window may have no tab bar to take the focus, so a pending key is accepted first
        // and the focused one otherwise.
        QCOMPARE(FocusRegistry::instance().pendingKey().value_or(focusedKey()), QStringLiteral("tab_2"));
    }

    // Goes through three outcomes of one toggle: confirmed and stored, cancelled by the user, and
    // confirmed but impossible to store. The section's own set of ids decides the mark, and the
    // store is checked separately.
    void favouritesFlipAtOnceAndComeBackOnFailure() {
        VodWorld world;
        world.answerBulk(world.bulk());
        VodSection& section = world.open();
        QVERIFY(world.loaded());
        QVariantMap first = world.body->grid()->itemAt(0);
        QCOMPARE(first.value("id").toString(), QStringLiteral("100"));
        await(section.toggleTitleFavorite(first));
        world.settle();
        QCOMPARE(world.confirmTitles, QStringList({"Add to favorites?"}));
        QVERIFY(section.favoriteIds().contains("100"));
        QCOMPARE(world.toasts, QStringList({"added:Title 100"}));
        QTRY_VERIFY(await(world.favorites->idsOfFavoriteType("vod")).contains("100"));
        // The badge shows on the tile.
        auto* tile = qobject_cast<PosterGridTile*>(world.body->grid()->view()->tileAt(0));
        QVERIFY(tile && tile->badge());

        // Removing asks the danger question; cancelled, nothing moves.
        world.confirmAnswer = false;
        await(section.toggleTitleFavorite(first));
        QCOMPARE(world.confirmTitles.last(), QStringLiteral("Remove from favorites?"));
        QVERIFY(section.favoriteIds().contains("100"));

        // Without a store that answers, the mark comes back with an error toast.
        world.confirmAnswer = true;
        // Copies the world's inputs and removes only the store, so the confirmed toggle of title
        // 101 gets past the question and fails at the saving step.
        section.replaceInputs([&] {
            VodSectionInputs in = world.inputs();
            in.favorites = nullptr;
            return in;
        }());
        QVariantMap second = world.body->grid()->itemAt(1);
        await(section.toggleTitleFavorite(second));
        world.settle();
        QVERIFY(!section.favoriteIds().contains("101"));
        QCOMPARE(world.toasts.last(), QStringLiteral("Could not update your favorites"));
    }

    // Return on a tile has two effects, a detail page and a history entry, and popping the page
    // has to bring the focus back to index 2, the tile of title 102.
    void openingATitleRecordsItAndComesBackToItsTile() {
        VodWorld world;
        world.answerBulk(world.bulk());
        VodSection& section = world.open();
        QVERIFY(world.loaded());
        section.grid().selectGridIndex(2);
        world.settle();
        world.key(Qt::Key_Return);
        QCOMPARE(world.details.size(), 1);
        // The detail screen gets the provider's fields beside the tile's.
        const QVariantMap item = world.details.first();
        // The last two fields come from the provider's row; the container is also what the history
        // entry stores, so losing it here would show there as well.
        QCOMPARE(item.value("id").toString(), QStringLiteral("102"));
        QCOMPARE(item.value("category_id").toString(), QStringLiteral("1"));
        QCOMPARE(item.value("container_extension").toString(), QStringLiteral("mkv"));
        QCOMPARE(world.history.size(), 1);
        QCOMPARE(QString::fromStdString(world.history[0]["type"].get<std::string>()), QStringLiteral("movie"));
        QCOMPARE(QString::fromStdString(world.history[0]["stream_id"].get<std::string>()), QStringLiteral("102"));
        QCOMPARE(QString::fromStdString(world.history[0]["container"].get<std::string>()), QStringLiteral("mkv"));
        QCOMPARE(world.root->navigator.routes().size(), 3);
        world.root->navigator.pop();
        world.settle();
        QTRY_COMPARE(focusedKey(), QStringLiteral("movies_content_2"));
    }

    // The section does not load favourites itself. Choosing the category only reports it, counted
    // in world.opened, and the lists then come in from outside through world.replace().
    void theFavouritesCategoryShowsWhatTheMainScreenLoads() {
        VodWorld world;
        world.answerBulk(world.bulk());
        VodSection& section = world.open();
        QVERIFY(world.loaded());
        section.selectCategoryAt(indexOfCategory(section, "favorites_vod"));
        world.settle();
        QCOMPARE(world.opened.size(), 1);
        world.replace(vodFavoritesItem("vod", 0), true);
        QVERIFY(section.favoritesShowing());
        QVERIFY(world.body->spinnerShown());
        world.replace(vodFavoritesItem("vod", 3));
        QCOMPARE(world.shownIds(), QStringList({"900", "901", "902"}));
        QCOMPARE(section.headerTitle(), QStringLiteral("Favorites (3)"));
        QVERIFY(!section.sortEnabled());
        QVERIFY(section.isSelectedEntry(section.categories().first()));
        // A shorter list after a change: the focus stays on its last tile.
        section.grid().selectGridIndex(2);
        world.settle();
        // The focused index 2 does not exist in a list of two, so the focus has to fall back to
        // index 1.
        world.replace(vodFavoritesItem("vod", 2, true));
        QTRY_COMPARE(focusedKey(), QStringLiteral("movies_content_1"));
        world.replace(vodFavoritesItem("vod", 0, true));
        QVERIFY(world.body->noFavoritesShown());
        // Another category leaves the favourites.
        section.selectCategoryAt(indexOfCategory(section, "2"));
        QVERIFY(world.loaded());
        // Leaving is reported once, so that the owner of the favourites list knows that it is no
        // longer shown.
        QCOMPARE(world.leaves, 1);
        QCOMPARE(world.shownIds().size(), 3);
    }

    // Follows a failed load to recovery by keyboard alone: the error panel holds the focus, Return
    // retries, and the focus goes to the first tile once the panel is gone.
    void theSeriesTabShowsItsErrorAndRetries() {
        VodWorld world(VodTabSpec::seriesTab());
        world.catalog.provider.answer("get_series", 500, "");
        VodSection& section = world.open();
        QTRY_VERIFY(section.loadError());
        world.settle();
        QVERIFY(world.body->errorPanel()->isVisible());
        FocusButton* retry = world.body->errorPanel()->retryButton();
        retry->setFocus();
        world.settle();
        QCOMPARE(focusedKey(), QStringLiteral("series_retry"));
        // These directions have nowhere to go while there are no tiles, and must not lose the
        // focus from the retry button.
        for (Qt::Key k : {Qt::Key_Up, Qt::Key_Down, Qt::Key_Right}) {
            world.key(k);
            QCOMPARE(focusedKey(), QStringLiteral("series_retry"));
        }
        // The good answer is put in place before Return, because the key press starts the request.
        world.answerBulk(world.bulk());
        world.key(Qt::Key_Return);
        QTRY_VERIFY(!section.retrying());
        world.settle();
        QVERIFY(!section.loadError());
        QVERIFY(!world.body->errorPanel()->isVisible());
        QCOMPARE(world.shownIds().size(), 5);
        QTRY_COMPARE(focusedKey(), QStringLiteral("series_content_0"));
        // The history entry carries the id twice and "mp4".
        world.key(Qt::Key_Return);
        QCOMPARE(world.history.size(), 1);
        QCOMPARE(world.history[0]["stream_id"], world.history[0]["serie_id"]);
        QCOMPARE(QString::fromStdString(world.history[0]["container"].get<std::string>()), QStringLiteral("mp4"));
    }

    // An empty series list is a valid answer and not an error: the category stays chosen with its
    // empty text, and a later revision fills it without a new pick.
    void theSeriesTabWaitsForSeriesAndFillsInWhenTheyCome() {
        VodWorld world(VodTabSpec::seriesTab(), true);
        VodSection& section = world.open();
        QVERIFY(section.loading());
        QVERIFY(world.body->loadingPanel()->isVisible());
        QCOMPARE(world.body->loadingPanel()->text(), QStringLiteral("Loading the series catalog…"));
        QTRY_VERIFY(world.gated.gates.contains("get_series"));
        // The gate is opened with an empty list, so loading ends successfully with zero titles.
        world.gated.open("get_series", "[]");
        QVERIFY(world.loaded());
        QCOMPARE(world.body->emptyText(), QStringLiteral("No titles in this category"));
        // The catalogue's series arrive: the category fills in by itself.
        world.catalog.repo->setBulkList("get_series", rowsOf(world.bulk()));
        emit world.catalog.repo->catalogChanged(true);
        QTRY_COMPARE(world.shownIds().size(), 5);
        QCOMPARE(selectedId(section), QStringLiteral("1"));
    }

    // At 560 pixels wide the chips replace the side panel. They follow the same order as
    // categories(), so chip 3 is "1" and chip 4 is "2".
    void theNarrowTabUsesTheChipBar() {
        VodWorld world;
        world.answerBulk(world.bulk());
        VodSection& section = world.open(QSize(560, 700));
        QVERIFY(world.loaded());
        QVERIFY(section.narrowLayout());
        QVERIFY(world.body->chipBar()->isVisible());
        QVERIFY(!world.body->sidebar()->isVisible());
        QCOMPARE(world.body->chipBar()->chipCount(), 6);
        QVERIFY(world.body->chipBar()->chipAt(3)->isSelected());
        // A chip chooses its category.
        section.selectCategoryAt(4);
        QVERIFY(world.loaded());
        QCOMPARE(selectedId(section), QStringLiteral("2"));
        QVERIFY(world.body->chipBar()->chipAt(4)->isSelected());
    }

    // On a 480 pixel high window the header offers a toggle for the category panel. A single title
    // keeps the sort button away, which would otherwise stand between the grid and the toggle.
    void aShortScreenLeadsToTheCategoriesToggle() {
        VodWorld world;
        world.answerBulk("[" + movieRows(100, 1, "1") + "]");
        VodSection& section = world.open(QSize(1280, 480));
        QVERIFY(world.loaded());
        QVERIFY(world.body->headerRow()->hasToggle());
        // One title: no sort button, so Up from the grid reaches the toggle.
        QVERIFY(!section.sortEnabled());
        section.grid().selectGridIndex(0);
        world.settle();
        world.key(Qt::Key_Up);
        QCOMPARE(focusedKey(), QStringLiteral("movies_categories_toggle"));
        world.key(Qt::Key_Down);
        QCOMPARE(focusedKey(), QStringLiteral("movies_content_0"));
        world.key(Qt::Key_Up);
        world.key(Qt::Key_Return);
        // The hidden state is read from the shared tabs object, and the section's panel width has
        // to follow it down to zero.
        QVERIFY(VodWorld::tabs()->categoriesHidden());
        QCOMPARE(section.panelWidth(), 0.0);
        // Pressed again without moving, which works only if the toggle keeps the focus when the
        // panel disappears.
        world.key(Qt::Key_Return);
        QVERIFY(!VodWorld::tabs()->categoriesHidden());
        QVERIFY(section.panelWidth() > 0);
    }
};

// The class has Q_OBJECT inside a .cpp file, so the generated .moc has to be included here, after
// the class definition.
KVIO_WIDGET_TEST_MAIN(VodSectionTest)
#include "test_vod_section.moc"
