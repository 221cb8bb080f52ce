// The category panel, the chip bar and the header row shared by the browsing
// tabs, driven by real keys in an active window.

#include "core/settings_store.h"
#include "screens/browse/category_chip_bar.h"
#include "screens/browse/category_search_field.h"
#include "screens/browse/category_section_base.h"
#include "screens/browse/category_sidebar.h"
#include "screens/browse/section_header_row.h"
#include "support/test_env.h"
#include "ui_kit/focus_list_controller.h"
#include "ui_kit/kit_test_helpers.h"
#include "ui_kit/lazy_focus_view.h"

#include <QLineEdit>
#include <QtTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// A window with the tab bar's entry above a category panel of n rows.
struct PanelWindow {
    QWidget window;
    // Stands for the tab bar. Its key is the exitKey given in inputs(), so this is where Up from
    // the search field must land.
    FocusTile* tab = new FocusTile(QStringLiteral("tab_2"), &window);
    // Names the rows by their index. The tests read these names back with focusedKey() to see
    // which row has the focus.
    FocusListController list{[](int i) { return QStringLiteral("movies_cat_%1").arg(i); }};
    CategorySidebar* sidebar = new CategorySidebar(&window);
    // Its length is also the number of rows, since inputs() takes both counts from it.
    QStringList labels;
    int selected = -1;
    // What the panel's callbacks reported: the rows chosen, the last search text and how often a
    // search was submitted.
    QList<int> chosen;
    QString search;
    int submits = 0;

    // The labels must be there before build(), which counts them. The window is shown last and
    // made active, since real keys need an active window to move the focus.
    explicit PanelWindow(int n, QSize size = QSize(1920, 1080)) {
        for (int i = 0; i < n; ++i) {
            labels << QStringLiteral("Category %1").arg(i);
        }
        tab->setGeometry(0, 0, 200, 40);
        tab->setFocusPolicy(Qt::StrongFocus);
        sidebar->setGeometry(0, 50, 300, size.height() - 60);
        build();
        showActive(window, size);
        pump();
    }
    // Put together anew from the present fields on each call. A test that changes the labels or
    // the selection has to call build() again before the panel shows it.
    CategorySidebarInputs inputs() {
        CategorySidebarInputs in;
        in.width = 300;
        in.keyPrefix = QStringLiteral("movies");
        in.exitKey = QStringLiteral("tab_2");
        in.categoryCount = int(labels.size());
        in.realCategoryCount = int(labels.size());
        in.entryAt = [this](int i) {
            CategoryRailEntry e;
            e.label = labels.value(i);
            e.selected = i == selected;
            // Only row 1 has a count, so a single panel shows a row with a badge and rows without
            // one.
            e.count = i == 1 ? std::optional<qint64>(1250) : std::nullopt;
            return e;
        };
        in.onSelect = [this](int i) { chosen << i; };
        in.rightKeyFor = [](int) { return std::optional<QString>(); };
        in.searchText = search;
        in.onSearchChanged = [this](const QString& text) { search = text; };
        in.onSearchSubmitted = [this] { ++submits; };
        in.listController = &list;
        return in;
    }
    void build() { sidebar->setInputs(inputs()); }
    // The events are worked off after each key, so the focus has settled before the test looks at
    // it or sends the next key.
    void key(Qt::Key k) {
        click(k);
        pump();
    }
};

} // namespace

class CategorySidebarTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        SettingsStore::instance().resetForTests();
        // Each test makes a new window with the same keys, such as movies_search; keys left over
        // from the window before must not be found.
        FocusRegistry::instance().resetForTests();
    }

    void metrics_data() {
        QTest::addColumn<bool>("scaledLayout");
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("searchHeight");
        QTest::addColumn<double>("searchPaddingV");
        QTest::addColumn<double>("focusBorder");
        QTest::addColumn<double>("rowExtent");
        // Two label lines: ceil(28 x 2.4) + 2 x 10.4, then the margins.
        QTest::newRow("1920 wide") << true << 1.0 << 72.0 << 19.4 << 4.0 << 97.0;
        // The ring is 4 times the scale: 8 at scale 2, held at 6, and 1.6 at scale 0.4 in the next
        // row, raised to 2. The height of the search field simply follows the scale, 72 x 2 = 144.
        QTest::newRow("scale 2: ring capped") << true << 2.0 << 144.0 << 39.8 << 6.0 << 193.0;
        QTest::newRow("scale 0.4: ring floor") << true << 0.4 << 28.8 << 7.16 << 2.0 << 39.0;
        // The compact layout has measures of its own: the scaled rule would make the search field
        // 72 x 0.5 = 36 high, not 40.
        QTest::newRow("compact") << false << 0.5 << 40.0 << 10.6 << 2.0 << 51.0;
    }
    void metrics() {
        QFETCH(bool, scaledLayout);
        QFETCH(double, scale);
        QFETCH(double, searchHeight);
        QFETCH(double, searchPaddingV);
        QFETCH(double, focusBorder);
        QFETCH(double, rowExtent);
        const SidebarMetrics m(scaledLayout, scale);
        // The heights and paddings are products of decimal fractions, so they are compared with a
        // small tolerance.
        QVERIFY(qAbs(m.searchHeight() - searchHeight) < 1e-9);
        QVERIFY(qAbs(m.searchPaddingV() - searchPaddingV) < 1e-9);
        QCOMPARE(m.focusBorder(), focusBorder);
        QCOMPARE(m.rowExtent(), rowExtent);
    }

    // Moving over the rows: held Up stops on the first row, Down stops on the last.
    void row_keys() {
        PanelWindow w(3);
        // Puts the focus on the middle of three rows, so one Down reaches the last row and the
        // second has nowhere to go.
        w.list.selectListIndex(1);
        w.key(Qt::Key_Down);
        QCOMPARE(focusedKey(), QStringLiteral("movies_cat_2"));
        w.key(Qt::Key_Down);
        QCOMPARE(focusedKey(), QStringLiteral("movies_cat_2"));
        w.key(Qt::Key_Up);
        w.key(Qt::Key_Up);
        QCOMPARE(focusedKey(), QStringLiteral("movies_cat_0"));
        // A repeat, as a held key sends it, must not leave the list. Only the fresh press after it
        // goes on to the search field, so holding Up cannot run past the first row.
        repeatPress(Qt::Key_Up);
        pump();
        QCOMPARE(focusedKey(), QStringLiteral("movies_cat_0"));
        w.key(Qt::Key_Up);
        QCOMPARE(focusedKey(), QStringLiteral("movies_search"));
        w.key(Qt::Key_Up);
        QCOMPARE(focusedKey(), QStringLiteral("tab_2"));
        // The focus had left the list for the tab bar; this brings it back to row 1 so that OK has
        // a row to choose.
        w.list.selectListIndex(1);
        pump();
        w.key(Qt::Key_Return);
        QCOMPARE(w.chosen, QList<int>{1});
        QCOMPARE(w.list.selectedIndex(), 1);
    }

    // The search field: OK types, Up from the input leaves for the tab bar,
    // Left and Right stay in the input, Down from the tile goes to row 0.
    void search_field() {
        PanelWindow w(2);
        QVERIFY(focusByKey(QStringLiteral("movies_search")));
        pump();
        w.key(Qt::Key_Down);
        QCOMPARE(focusedKey(), QStringLiteral("movies_cat_0"));
        QVERIFY(focusByKey(QStringLiteral("movies_search")));
        pump();
        // The tile and the input inside it take the focus separately: the tile is what the keys
        // move over, and OK hands the focus on to the input.
        w.key(Qt::Key_Return);
        QLineEdit* input = w.sidebar->searchInput();
        QVERIFY(input->hasFocus());
        QTest::keyClicks(input, QStringLiteral("ab"));
        QCOMPARE(w.search, QStringLiteral("ab"));
        w.key(Qt::Key_Left);
        w.key(Qt::Key_Right);
        QVERIFY(input->hasFocus());
        // Typing "ab" leaves the cursor at 2, and Left followed by Right ends there again without
        // handing the focus to a neighbour.
        QCOMPARE(input->cursorPosition(), 2);
        w.key(Qt::Key_Return);
        // OK in the input submits once and gives the focus back to the tile, from which another OK
        // opens the input again.
        QCOMPARE(w.submits, 1);
        QCOMPARE(focusedKey(), QStringLiteral("movies_search"));
        QVERIFY(!input->hasFocus());
        w.key(Qt::Key_Return);
        QVERIFY(input->hasFocus());
        w.key(Qt::Key_Up);
        QVERIFY(!input->hasFocus());
        // Up from the input goes straight to the tab bar; it does not stop at the tile on the way.
        QCOMPARE(focusedKey(), QStringLiteral("tab_2"));
    }

    // Typing while the field's tile or a row holds the focus goes into the
    // field at once (no OK first); a shortcut chord types nothing.
    void typing_goes_into_the_field_data() {
        QTest::addColumn<QString>("from");
        QTest::newRow("search tile") << "movies_search";
        QTest::newRow("first row") << "movies_cat_0";
        QTest::newRow("another row") << "movies_cat_2";
    }
    void typing_goes_into_the_field() {
        QFETCH(QString, from);
        PanelWindow w(3);
        QVERIFY(focusByKey(from));
        pump();
        // Sent to the tile or row that has the focus. A plain D would start a search there, so the
        // held Control key must keep it out of the field.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_D, Qt::ControlModifier);
        pump();
        QCOMPARE(focusedKey(), from);
        QCOMPARE(w.search, QString());
        for (QChar c : QStringLiteral("Dr")) {
            // The focused widget is asked for again with each letter: the D still goes to the tile
            // or row and moves the focus, so the r is already typed into the input itself.
            QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
            pump();
        }
        QLineEdit* input = w.sidebar->searchInput();
        QVERIFY(input->hasFocus());
        // Both letters must be there. If the input selected its text on getting the focus, the r
        // would replace the D.
        QCOMPARE(input->text(), QStringLiteral("Dr"));
        QCOMPARE(w.search, QStringLiteral("Dr"));
        QCOMPARE(input->cursorPosition(), 2);
    }

    // Without rows: the empty state's text, and Down on the field goes nowhere.
    void empty_panel_data() {
        QTest::addColumn<QString>("emptyText");
        QTest::addColumn<QString>("shown");
        QTest::newRow("default") << QString() << "No categories";
        QTest::newRow("a filter") << "No results" << "No results";
    }
    void empty_panel() {
        QFETCH(QString, emptyText);
        QFETCH(QString, shown);
        PanelWindow w(0);
        CategorySidebarInputs in = w.inputs();
        // An empty text in the table leaves the inputs as they are, so the panel's default text is
        // the one checked.
        if (!emptyText.isEmpty()) {
            in.emptyText = emptyText;
        }
        w.sidebar->setInputs(in);
        QVERIFY(w.sidebar->showsEmptyState());
        QCOMPARE(w.sidebar->emptyStateText(), shown);
        QVERIFY(!w.sidebar->list()->isVisible());
        QVERIFY(focusByKey(QStringLiteral("movies_search")));
        pump();
        w.key(Qt::Key_Down);
        // With no row to go to, the focus must stay on the field and not get lost.
        QCOMPARE(focusedKey(), QStringLiteral("movies_search"));
    }

    // The row that asks for the focus, and what the rows show.
    void rows_shown_data() {
        QTest::addColumn<int>("selected");
        QTest::addColumn<int>("autofocusRow");
        QTest::newRow("nothing selected: row 0") << -1 << 0;
        QTest::newRow("the selected row") << 2 << 2;
    }
    void rows_shown() {
        QFETCH(int, selected);
        QFETCH(int, autofocusRow);
        PanelWindow w(4);
        // A label far too long for two lines. The height check below shows that it does not make
        // its row taller than the others.
        w.labels[3] = QString(400, QLatin1Char('x'));
        w.selected = selected;
        w.build();
        pump();
        for (int i = 0; i < 4; ++i) {
            // Exactly one row asks for the focus. With -1 no row is selected, and row 0 takes that
            // part.
            QCOMPARE(w.sidebar->rowAt(i)->autofocus(), i == autofocusRow);
            QCOMPARE(w.sidebar->rowAt(i)->height(), int(w.sidebar->metrics().rowExtent()));
        }
        QCOMPARE(w.sidebar->rowAt(1)->countText(), QStringLiteral("1,250"));
        QCOMPARE(w.sidebar->rowAt(0)->countText(), QString());
        QCOMPARE(w.sidebar->objectName(), QStringLiteral("movies_categories"));
        QCOMPARE(w.sidebar->list()->accessibleName(), QStringLiteral("4 categories"));
    }

    void count_badge_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << "en" << qint64(0) << "0";
        QTest::newRow("a million") << "en" << qint64(1234567) << "1,234,567";
        // French groups its digits with the narrow no-break space U+202F, so a check against plain
        // spaces would fail.
        QTest::newRow("French") << "fr" << qint64(1234567) << QStringLiteral("1\u202F234\u202F567");
    }
    void count_badge() {
        QFETCH(QString, language);
        QFETCH(qint64, count);
        QFETCH(QString, text);
        // The language has to be stored before the row is bound, because the text is read straight
        // after binding.
        await(SettingsStore::instance().writeSetting(QStringLiteral("ui_language"), language));
        CategoryRowTile row;
        CategoryRailEntry entry;
        entry.count = count;
        row.bindRow(0, entry, SidebarMetrics(true, 1));
        QCOMPARE(row.countText(), text);
    }

    // The chip bar: a tap selects; closing the search with text brings the
    // whole list back, closing it empty changes nothing else.
    void chip_bar_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("afterClose");
        // One call with an empty text, which the callback below records as two entries: the text
        // itself and the word "filter".
        QTest::newRow("text") << "spo" << QStringList{"", "filter"};
        QTest::newRow("empty") << "" << QStringList{};
    }
    void chip_bar() {
        QFETCH(QString, typed);
        QFETCH(QStringList, afterClose);
        QWidget window;
        CategorySectionBase base;
        auto* bar = new CategoryChipBar(&window);
        UiRows categories;
        for (int i = 0; i < 30; ++i) {
            categories << UiRow{{"id", QString::number(i)}, {"title", QStringLiteral("Chip %1").arg(i)}};
        }
        QStringList events;
        QString selected;
        int rebuilds = 0;
        CategoryChipBarInputs in;
        in.keyPrefix = QStringLiteral("live");
        in.exitKey = QStringLiteral("tab_1");
        in.categories = categories;
        in.selectedId = QStringLiteral("0");
        in.onSelect = [&](const QString& id, const QString& title, int index) {
            selected = QStringLiteral("%1 %2 %3").arg(id, title).arg(index);
        };
        // Adds two entries for each call, so the list shows both the text and that the filter was
        // applied again.
        in.onSearchChanged = [&](const QString& text) { events << text << "filter"; };
        in.base = &base;
        in.rebuild = [&] { ++rebuilds; };
        bar->setInputs(in);
        bar->setGeometry(0, 0, 560, bar->preferredHeight());
        QVERIFY(showActive(window, QSize(560, 600)));
        pump();
        QCOMPARE(bar->chipCount(), 30);
        QVERIFY(bar->chipAt(0)->isSelected());
        QVERIFY(!bar->chipAt(1)->isSelected());

        bar->chipAt(20)->pressSelect();
        // Id, title and index in the order of the callback. All three are compared, so a chip that
        // passes on its neighbour's data is noticed.
        QCOMPARE(selected, QStringLiteral("20 Chip 20 20"));
        QVERIFY(bar->stripOffset() >= 0);

        const int closedHeight = bar->preferredHeight();
        bar->toggleSearch();
        // Whether the search is open is kept in the section and not in the bar.
        QVERIFY(base.chipSearchOpen());
        QVERIFY(bar->preferredHeight() > closedHeight);
        QVERIFY(bar->searchInput()->hasFocus());
        QTest::keyClicks(bar->searchInput(), typed);
        // Plays the tab's part: the typed text goes back to the bar as its searchText before the
        // search is closed.
        in.searchText = typed;
        bar->setInputs(in);
        // Typing has recorded its own entries; they are dropped so that only what closing adds is
        // compared.
        events.clear();
        bar->toggleSearch();
        QVERIFY(!base.chipSearchOpen());
        QCOMPARE(events, afterClose);
        QCOMPARE(bar->searchInput()->text(), QString());
        // One rebuild for opening and one for closing, since the height of the bar changes both
        // times. Typing and new inputs ask for none.
        QCOMPARE(rebuilds, 2);
    }

    // The header's toggle: only on a short screen that is not narrow; it
    // hides the panel there and nowhere else.
    void header_toggle_data() {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<bool>("toggle");
        QTest::addColumn<double>("panelAfter");
        // 499 is the last height that counts as short. The expected width is 0 because the test
        // presses the toggle and so hides the panel.
        QTest::newRow("499 high") << QSize(1000, 499) << true << 0.0;
        QTest::newRow("500 high") << QSize(1000, 500) << false << 240.0;
        // Below 600 wide the categories are chips, so there is no panel to hide and no toggle,
        // however low the window is.
        QTest::newRow("short and narrow") << QSize(560, 499) << false << 0.0;
    }
    void header_toggle() {
        QFETCH(QSize, window);
        QFETCH(bool, toggle);
        QFETCH(double, panelAfter);
        QWidget host;
        CategorySectionBase base;
        // Every row must begin with the panel shown, whatever state the new section starts in.
        if (base.tabs().categoriesHidden()) {
            base.tabs().toggleCategoriesHidden();
        }
        const bool shortScreen = window.height() < 500;
        // The section is laid out before the header gets it, so that it already knows whether the
        // screen is short or narrow.
        base.layoutCategorySection(window.width(), 112, shortScreen);
        auto* header = new SectionHeaderRow(QStringLiteral("live_categories_toggle"), &host);
        int toggled = 0;
        header->setHeader(QStringLiteral("News"), QStringLiteral("12 channels"), &base, [&] {
            ++toggled;
            // Lays out again as a tab would. The toggle flips the flag, but the panel's width
            // changes only with the next layout.
            base.layoutCategorySection(window.width(), 112, shortScreen);
        });
        QVERIFY(showActive(host, window));
        header->setGeometry(0, 0, window.width(), header->preferredHeight());
        pump();
        QCOMPARE(header->hasToggle(), toggle);
        QCOMPARE(header->toggle()->isVisible(), toggle);
        QVERIFY(header->preferredHeight() >= (toggle ? 44 : 40));
        if (toggle) {
            QCOMPARE(header->toggle()->toolTip(), QStringLiteral("Hide categories"));
            // Before the press the panel has its short screen width: 0.22 x 1000 is 220, cut to
            // 200. The tall row expects 0.24 x 1000 = 240.
            QCOMPARE(base.panelWidth(), 200.0);
            QVERIFY(header->toggle()->pressSelect());
            QCOMPARE(toggled, 1);
            QVERIFY(base.tabs().categoriesHidden());
            QCOMPARE(header->toggle()->toolTip(), QStringLiteral("Show categories"));
            // Puts the flag back without a new layout, so the check below still sees the width of
            // 0 that the press led to.
            base.tabs().toggleCategoriesHidden();
        }
        QCOMPARE(base.panelWidth(), panelAfter);
    }
};

KVIO_WIDGET_TEST_MAIN(CategorySidebarTest)
#include "test_category_sidebar.moc"
