/*
 * Checks the arithmetic that lays out a category section, meaning the number of grid columns and
 * the width of the panel beside them, and the state that sections share. The tables give widths on
 * both sides of each limit; layout() runs the section on them and compares its columns with
 * gridColumnCount(), which columns() checks by itself. The hidden flag and the source of the chip
 * keys lie in a BrowseTabsShared object, so sections given the same one affect each other. No
 * window is shown.
 */
#include "screens/browse/category_section_base.h"
#include "support/test_env.h"

#include <QtTest>

using namespace kvio;

class CategorySectionBaseTest : public QObject {
    Q_OBJECT

private slots:
    void columns_data() {
        QTest::addColumn<int>("max");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("cell");
        QTest::addColumn<int>("columns");
        // 100 / 112 is below one column and is raised to 2.
        QTest::newRow("never below 2") << 8 << 100.0 << 112.0 << 2;
        QTest::newRow("capped") << 8 << 2000.0 << 112.0 << 8;
        // 447.9 / 112 is just under 4, and a column that does not fit whole is not counted.
        QTest::newRow("floor") << 8 << 447.9 << 112.0 << 3;
        QTest::newRow("episode grid") << 5 << 1100.0 << 200.0 << 5;
    }
    void columns() {
        QFETCH(int, max);
        QFETCH(double, width);
        QFETCH(double, cell);
        QFETCH(int, columns);
        QCOMPARE(gridColumnCount(max, width, cell), columns);
    }

    void layout_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("shortScreen");
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<bool>("narrow");
        QTest::addColumn<double>("panel");
        QTest::addColumn<double>("scale");
        QTest::newRow("599: chips") << 599.0 << false << false << true << 0.0 << 0.0;
        // From 600 on there is a panel. Its share of 0.24 would be 144, so the lower limit of 180
        // applies.
        QTest::newRow("600: panel") << 600.0 << false << false << false << 180.0 << 0.0;
        // 0.24 of 1500 is 360, which the upper limit cuts to 280.
        QTest::newRow("wide") << 1500.0 << false << false << false << 280.0 << 0.0;
        // A short screen gives the panel 0.22 of the width, from 150 to 200: 681 gives 149.8 and
        // is raised, 910 gives 200.2 and is cut.
        QTest::newRow("short, up to 681.8") << 681.0 << true << false << false << 150.0 << 0.0;
        QTest::newRow("short, from 909.1") << 910.0 << true << false << false << 200.0 << 0.0;
        QTest::newRow("short and hidden") << 910.0 << true << true << false << 0.0 << 0.0;
        QTest::newRow("tall: hiding has no effect") << 910.0 << false << true << false << 218.4 << 0.0;
        // Sized by the UI scale, the panel grows with it on a tall screen
        // (to 400 design units), never below the fixed rule.
        QTest::newRow("1920 at scale 1") << 1920.0 << false << false << false << 400.0 << 1.0;
        // 0.24 of 2560 is 614.4, over the limit of 400 x 4/3 = 533.3.
        QTest::newRow("2560 at scale 4/3") << 2560.0 << false << false << false << 533.3 << 4.0 / 3;
        // The scaled limit would be 400 x 0.5 = 200, but the fixed rule gives 0.24 x 960 = 230.4,
        // and the larger one holds.
        QTest::newRow("960 at scale 0.5") << 960.0 << false << false << false << 230.4 << 0.5;
        QTest::newRow("short at scale 1") << 910.0 << true << false << false << 200.0 << 1.0;
    }
    void layout() {
        QFETCH(double, width);
        QFETCH(bool, shortScreen);
        QFETCH(bool, hidden);
        QFETCH(bool, narrow);
        QFETCH(double, panel);
        QFETCH(double, scale);
        auto tabs = std::make_shared<BrowseTabsShared>();
        // The flag can only be flipped, not set, so it is flipped just when it differs from the
        // row.
        if (tabs->categoriesHidden() != hidden) {
            QCOMPARE(tabs->toggleCategoriesHidden(), hidden);
        }
        CategorySectionBase base(tabs);
        // The values a section has before its first layout.
        QCOMPARE(base.panelWidth(), 200.0);
        QCOMPARE(base.gridColumns(), 4);
        base.layoutCategorySection(width, 112, shortScreen, scale);
        QCOMPARE(base.narrowLayout(), narrow);
        QVERIFY2(qAbs(base.panelWidth() - panel) < 0.05, qPrintable(QString::number(base.panelWidth())));
        // The grid gets the width less the panel and 32. At 600 that is 388, and 388 / 112 gives 3
        // columns.
        QCOMPARE(base.gridColumns(), gridColumnCount(8, width - panel - 32, 112));
        // The key of an index must stay the same between calls, or a chip would lose its identity
        // when the bar is built again.
        QCOMPARE(base.chipKey(3), base.chipKey(3));
        QVERIFY(base.chipKey(3) != base.chipKey(4));
        base.disposeCategoryScroll();
        QVERIFY(!base.chipScroll());
    }

    // The tabs over one shared part see one hidden flag and never hand out
    // one chip key twice; a section made without one has its own.
    void tabsOverOnePartShareIt() {
        auto shared = std::make_shared<BrowseTabsShared>();
        CategorySectionBase one(shared);
        CategorySectionBase two(shared);
        CategorySectionBase alone;
        QVERIFY(one.tabs().toggleCategoriesHidden());
        QVERIFY(two.tabs().categoriesHidden());
        QVERIFY(!alone.tabs().categoriesHidden());
        // Both ask for index 0 and must still get different keys, since the two tabs can exist
        // side by side.
        QVERIFY(one.chipKey(0) != two.chipKey(0));
    }
};

KVIO_TEST_MAIN(CategorySectionBaseTest)
#include "test_category_section_base.moc"
