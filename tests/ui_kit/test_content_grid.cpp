/*
 * Checks the poster grid with real key presses: how arrows move between tiles and out of the grid,
 * what a tile shows, when a long title scrolls, and how few tiles serve thousands of items. Each
 * grid test builds a window, puts the focus on a tile by its key, sends keys and compares the
 * focused key with the controller's selected index. Tiles are pooled and rebound as the grid
 * scrolls, so tests ask the view for the tile at an index. Motion is switched off in the settings
 * except in the scrolling test.
 */
#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "kit_test_helpers.h"
#include "support/fake_clock.h"
#include "support/test_env.h"
#include "ui_kit/content_grid.h"
#include "ui_kit/focus_button.h"
#include "ui_kit/focus_traversal.h"
#include "ui_kit/input_mode_tracker.h"
#include "ui_kit/lazy_focus_view.h"
#include "ui_kit/marquee_text.h"

#include <QHBoxLayout>
#include <QTest>
#include <QVBoxLayout>

using namespace kvio;
using namespace kvio::test;

namespace {

// The item's index can be read from its title and year: item 3 is "Film 3" of 2003. Odd items are
// rated 7.5 and even ones 0, which the tiles treat as no rating.
QList<QVariantMap> makeItems(int n) {
    QList<QVariantMap> items;
    for (int i = 0; i < n; ++i) {
        items.append({{QStringLiteral("name"), QStringLiteral("Film %1").arg(i)},
                      {QStringLiteral("year"), 2000 + i},
                      {QStringLiteral("rating"), i % 2 ? QVariant(7.5) : QVariant(0)}});
    }
    return items;
}

// A sort button and, at the far right, a profile button above a grid of 10
// items in 4 columns, in a scope that moves by position where a tile leaves an
// arrow unhandled, as every screen does.
struct GridWindow {
    FocusTraversalScope window;
    // The controller's name is the front of the tile keys: item 5 is "movies_content_5".
    FocusGridController controller{QStringLiteral("movies")};
    ContentGrid* grid = nullptr;
    int leftEdges = 0;
    QList<int> selected;
    explicit GridWindow(int n = 10, int columns = 4, QSize size = QSize(1920, 1080)) {
        auto* layout = new QVBoxLayout(&window);
        auto* top = new QHBoxLayout;
        top->addWidget(new FocusButton({.focusKey = QStringLiteral("movies_sort"), .label = QStringLiteral("Sort")}));
        top->addStretch(1);
        top->addWidget(
            new FocusButton({.focusKey = QStringLiteral("movies_profile"), .label = QStringLiteral("Profile")}));
        layout->addLayout(top);
        grid = new ContentGrid({.controller = &controller,
                                .items = makeItems(n),
                                .columns = columns,
                                .upKey = QStringLiteral("movies_sort"),
                                .onSelect = [this](const QVariantMap&, int index) -> QCoro::Task<> {
                                    // The selected index is recorded so that a test can tell which
                                    // tile was opened, and how often.
                                    selected.append(index);
                                    co_return;
                                },
                                .onLeftEdge =
                                    [this] {
                                        // Returning true goes with the focus staying on the tile,
                                        // as leftEdgeAndSelect checks.
                                        ++leftEdges;
                                        return true;
                                    },
                                .badgeBuilder = [](const QVariantMap& item) -> QWidget* {
                                    // Only item 3 has the year 2003, so exactly one tile carries a
                                    // badge.
                                    return item.value(QStringLiteral("year")).toInt() == 2003 ? new LiveBadge(18, true)
                                                                                              : nullptr;
                                }});
        layout->addWidget(grid, 1);
        showActive(window, size);
        pump();
    }
    QString key(int i) const { return controller.gridItemKey(i); }
    void focus(int i) {
        QVERIFY(focusByKey(key(i)));
        pump();
    }
};
} // namespace

class ContentGridTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        installInputModeTracker();
        // Stored for all the tests of this class; the one about long titles turns motion on and
        // puts this back at its end.
        await(SettingsStore::instance().writeSetting(QStringLiteral("reduce_motion"), true));
    }
    void init() { FocusRegistry::instance().resetForTests(); }

    // Ten items in four columns make the rows 0 to 3, 4 to 7 and 8 to 9, so the last row is short.
    void rowMoves_data() {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("to");
        QTest::newRow("down from 5 to 9") << 5 << int(Qt::Key_Down) << "movies_content_9";
        // Straight down from 7 would be 11, past the end, so the move lands on the last item.
        QTest::newRow("down from 7 to the last") << 7 << int(Qt::Key_Down) << "movies_content_9";
        QTest::newRow("down from 9 stays") << 9 << int(Qt::Key_Down) << "movies_content_9";
        QTest::newRow("down from 1") << 1 << int(Qt::Key_Down) << "movies_content_5";
        QTest::newRow("up from 6") << 6 << int(Qt::Key_Up) << "movies_content_2";
        // Above the first row the focus goes to the grid's upKey, though item 2 is not in the
        // first column.
        QTest::newRow("up from the first row") << 2 << int(Qt::Key_Up) << "movies_sort";
        // Right must not jump to the profile button at the far right, nor wrap to item 4 in the
        // next row.
        QTest::newRow("right at a row end") << 3 << int(Qt::Key_Right) << "movies_content_3";
        QTest::newRow("right on the last") << 9 << int(Qt::Key_Right) << "movies_content_9";
        QTest::newRow("right inside a row") << 4 << int(Qt::Key_Right) << "movies_content_5";
        QTest::newRow("left inside a row") << 6 << int(Qt::Key_Left) << "movies_content_5";
    }
    void rowMoves() {
        QFETCH(int, from);
        QFETCH(int, key);
        QFETCH(QString, to);
        GridWindow w;
        w.focus(from);
        QCOMPARE(focusedKey(), w.key(from));
        click(Qt::Key(key));
        pump();
        QCOMPARE(focusedKey(), to);
        if (to.startsWith(QStringLiteral("movies_content_"))) {
            // The prefix "movies_content_" is 15 characters long, so what follows it is the index.
            QCOMPARE(w.controller.selectedIndex(), to.mid(15).toInt());
        }
    }

    void leftEdgeAndSelect() {
        GridWindow w;
        // Item 4 is the first of the second row, so Left meets the grid's edge and must not wrap
        // back to item 3.
        w.focus(4);
        click(Qt::Key_Left);
        pump();
        QCOMPARE(w.leftEdges, 1);
        QCOMPARE(focusedKey(), w.key(4));
        click(Qt::Key_Return);
        pump();
        QCOMPARE(w.selected, QList<int>({4}));
    }

    void tilesShowTitleMetaAndBadge() {
        GridWindow w;
        auto tileAt = [&](int i) { return qobject_cast<PosterGridTile*>(w.grid->view()->tileAt(i)); };
        QCOMPARE(tileAt(0)->title(), QStringLiteral("Film 0"));
        QCOMPARE(tileAt(0)->metaText(), QStringLiteral("2000"));
        QCOMPARE(tileAt(1)->metaText(), QStringLiteral("2001  •  ★ 7.5"));
        QVERIFY(tileAt(3)->badge());
        QVERIFY(!tileAt(2)->badge());
        w.focus(1);
        QVERIFY(tileAt(1)->ringsShown());
        QVERIFY(!tileAt(0)->ringsShown());
    }

    void metaAndTitleRules() {
        QCOMPARE(posterMetaText(std::nullopt, std::nullopt), QString());
        QCOMPARE(posterMetaText(std::nullopt, 8.0), QStringLiteral("★ 8.0"));
        // A rating of 0 counts as none and leaves the year alone, without the separator.
        QCOMPARE(posterMetaText(1999, 0.0), QStringLiteral("1999"));
        QCOMPARE(ratingOf({{QStringLiteral("rating"), 7}}), std::optional<double>(7.0));
        // Ratings and years count only when they are numbers; the same digits as text give
        // nothing.
        QCOMPARE(ratingOf({{QStringLiteral("rating"), QStringLiteral("7")}}), std::nullopt);
        QCOMPARE(yearOf({{QStringLiteral("year"), QStringLiteral("2001")}}), std::nullopt);
        QCOMPARE(oneDecimal(7.46), QStringLiteral("7.5"));
        PosterGridTile tile;
        // An empty title falls back to the translated "untitled" text.
        tile.bind(nullptr, QString(), std::nullopt, std::nullopt, nullptr);
        QCOMPARE(tile.title(), translate(u"common.untitled"));
    }

    // A title longer than its tile scrolls, after the start delay, only while
    // its tile holds the focus; a short title never does.
    void longTitleScrollsOnTheFocusedTile() {
        // The test moves this clock by hand, so the start delay passes without real waiting.
        ScopedFakeClock clock;
        await(SettingsStore::instance().writeSetting(QStringLiteral("reduce_motion"), false));
        // Eight columns make the tiles narrow enough for the long title to overflow, while "Film
        // 0" still fits.
        GridWindow w(10, 8);
        QList<QVariantMap> items = makeItems(10);
        items[1].insert(QStringLiteral("name"), QStringLiteral("The Extraordinarily Long Title Of A Film That Never Ends"));
        w.grid->setItems(items);
        pump();
        auto marqueeOf = [&](int i) {
            auto* tile = qobject_cast<PosterGridTile*>(w.grid->view()->tileAt(i));
            return tile ? tile->titleText() : nullptr;
        };
        QVERIFY(marqueeOf(0) && marqueeOf(1));
        QVERIFY(marqueeOf(1)->overflow() > 0);
        QCOMPARE(marqueeOf(0)->overflow(), 0.0);
        w.focus(0);
        // The whole delay passes while tile 0 has the focus, which must not start the title of
        // tile 1.
        clock->advance(MarqueeText::kStartDelay + Millis(100));
        QVERIFY(!marqueeOf(1)->isStarted());
        w.focus(1);
        // The delay counts from the moment the tile gets the focus, so the time that went by
        // before does not help.
        QVERIFY(!marqueeOf(1)->isStarted());
        clock->advance(MarqueeText::kStartDelay + Millis(100));
        QVERIFY(marqueeOf(1)->isStarted());
        clock->advance(Millis(1500));
        QVERIFY(marqueeOf(1)->currentOffset() != 0);
        w.focus(2);
        QVERIFY(!marqueeOf(1)->isStarted());
        await(SettingsStore::instance().writeSetting(QStringLiteral("reduce_motion"), true));
    }

    void narrowCellsKeepAMinimumAndShrinkingMovesTheSelection() {
        GridWindow w(10, 8, QSize(300, 700));
        // An even split of 300 pixels into eight columns would be at most 37.5 each, so the
        // minimum of 40 applies.
        QCOMPARE(w.grid->metrics().cellWidth, 40.0);
        w.focus(9);
        QCOMPARE(w.controller.selectedIndex(), 9);
        w.grid->setItems(makeItems(3));
        pump();
        // The selected index 9 no longer exists among three items and moves to the last one, 2.
        QCOMPARE(w.controller.selectedIndex(), 2);
    }

    void manyItemsKeepASmallPool() {
        GridWindow w(5000, 5);
        // The pool must follow what is in view, not the 5000 items.
        QVERIFY(w.grid->view()->poolSize() < 60);
        w.focus(0);
        for (int i = 0; i < 6; ++i) {
            click(Qt::Key_Down);
            pump();
        }
        // Six rows down at five columns is item 30, reached with the pool no larger than the limit
        // before.
        QCOMPARE(focusedKey(), w.key(30));
        QVERIFY(w.grid->view()->poolSize() < 60);
    }

    // Down held over a long list: every repeat rebinds pooled tiles, and the
    // tile holding the focus is always the one of the selected title; the
    // tiles in view never show another tile's title.
    void aLongHeldMoveKeepsTheFocusedTitle() {
        GridWindow w(6000, 5);
        w.focus(0);
        press(Qt::Key_Down);
        pump();
        // The press above made the first move, so after round n the selection has moved n + 1
        // rows: round 40 stands at item 205.
        for (int move = 1; move < 400; ++move) {
            repeatPress(Qt::Key_Down);
            pump();
            if (move % 40 != 0) {
                continue;
            }
            const int selected = w.controller.selectedIndex();
            QCOMPARE(selected, (move + 1) * 5);
            auto* focused = qobject_cast<PosterGridTile*>(QApplication::focusWidget());
            QVERIFY(focused);
            // The tile's index, key and title must all belong to the selected item; a tile rebound
            // only in part would differ in one of them.
            QCOMPARE(focused->index, selected);
            QCOMPARE(focused->focusKey(), w.key(selected));
            QCOMPARE(focused->title(), QStringLiteral("Film %1").arg(selected));
            // Every bound tile is held against its own index, which finds tiles that kept the
            // title or key of an earlier item.
            for (FocusTile* tile : w.grid->view()->boundTiles()) {
                auto* poster = static_cast<PosterGridTile*>(tile);
                QCOMPARE(poster->title(), QStringLiteral("Film %1").arg(poster->index));
                QCOMPARE(poster->focusKey(), w.key(poster->index));
            }
        }
        release(Qt::Key_Down);
        pump();
        // One press and 399 repeats are 400 rows of five, item 2000, well inside the 6000, so the
        // end of the list never stops the move.
        QCOMPARE(focusedKey(), w.key(400 * 5));
        QVERIFY(w.grid->view()->poolSize() < 60);
    }
};

KVIO_WIDGET_TEST_MAIN(ContentGridTest)
#include "test_content_grid.moc"
