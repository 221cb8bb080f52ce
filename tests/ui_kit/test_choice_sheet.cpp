/*
 * Checks the choice sheet from the user's side: each sheet test opens one over a window with a
 * focused button, sends real keys and looks at the focused row and the result. startTask runs the
 * sheet's coroutine while the test goes on, and pump() after the keys lets the sheet open, move or
 * close before anything is compared. Rows are found by focus key, the given prefix plus the row's
 * index. The last test uses bare rows without a sheet.
 */
#include "kit_test_helpers.h"
#include "support/test_env.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/choice_sheet.h"
#include "ui_kit/dialog_frame.h"
#include "ui_kit/focus_button.h"
#include "ui_kit/input_mode_tracker.h"
#include "ui_kit/sheet_row.h"

#include <QTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// The base button has the key "movies_sort", which is where the focus must return when a sheet
// closes.
struct SheetWindow : RootWindow {
    SheetWindow() : RootWindow(QStringLiteral("movies_sort")) {}
};

// The order gives the row keys: with the prefix "sort", "year" is "sort_1" and "rating" is
// "sort_2".
const ChoiceOptions kSorts{{QStringLiteral("az"), QStringLiteral("A to Z")},
                           {QStringLiteral("year"), QStringLiteral("Year")},
                           {QStringLiteral("rating"), QStringLiteral("Rating")}};
} // namespace

class ChoiceSheetTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { installInputModeTracker(); }
    // The registry is shared by the whole process and the tests reuse their keys, so each one
    // starts with it emptied.
    void init() { FocusRegistry::instance().resetForTests(); }

    void choosesAValue() {
        SheetWindow w;
        auto chosen = startTask(
            showChoiceSheet(w.screen, QStringLiteral("Sort"), kSorts, QStringLiteral("year"), QStringLiteral("sort")));
        pump();
        QCOMPARE(focusedKey(), QStringLiteral("sort_1"));
        auto* row = qobject_cast<SheetRow*>(FocusRegistry::instance().findFocusEntry(QStringLiteral("sort_1")));
        QVERIFY(row && row->config().selected);
        QCOMPARE(row->config().kind, KvSheetRowKind::radio);
        click(Qt::Key_Down);
        pump();
        QCOMPARE(focusedKey(), QStringLiteral("sort_2"));
        // Down at the end must not wrap round, and Left and Right must not leave the list.
        click(Qt::Key_Down); // the last row keeps the focus
        click(Qt::Key_Left);
        click(Qt::Key_Right);
        pump();
        QCOMPARE(focusedKey(), QStringLiteral("sort_2"));
        click(Qt::Key_Return);
        pump();
        QVERIFY(chosen->done);
        // There are two layers: the outer value is there once the task is done, the inner one only
        // if a row was chosen.
        QCOMPARE(chosen->value->value(), QVariant(QStringLiteral("rating")));
        QCOMPARE(focusedKey(), QStringLiteral("movies_sort"));
    }

    void backGivesNone() {
        SheetWindow w;
        auto chosen = startTask(
            showChoiceSheet(w.screen, QStringLiteral("Sort"), kSorts, QStringLiteral("az"), QStringLiteral("sort")));
        pump();
        click(Qt::Key_Up); // the first row keeps the focus
        pump();
        QCOMPARE(focusedKey(), QStringLiteral("sort_0"));
        click(Qt::Key_Escape);
        pump();
        // Leaving with Escape finishes the task with no choice inside, and only the base screen's
        // route remains.
        QVERIFY(chosen->done && !chosen->value->has_value());
        QCOMPARE(w.navigator.routes().size(), 1);
    }

    void unknownSelectionFocusesTheFirstRow() {
        SheetWindow w;
        ChoiceOptions options = kSorts;
        options.append({QStringLiteral("az"), QStringLiteral("Again A to Z")});
        // "za" matches no option, so no row is marked and the focus starts on row 0.
        auto chosen = startTask(
            showChoiceSheet(w.screen, QStringLiteral("Sort"), options, QStringLiteral("za"), QStringLiteral("s")));
        pump();
        QCOMPARE(focusedKey(), QStringLiteral("s_0"));
        for (auto* row : w.navigator.topRoute()->findChildren<SheetRow*>()) {
            QVERIFY(!row->config().selected);
        }
        // Choosing the selected value again gives it back; a null value is a value.
        click(Qt::Key_Return);
        pump();
        QCOMPARE(chosen->value->value(), QVariant(QStringLiteral("az")));
        auto nullChoice =
            startTask(showChoiceSheet(w.screen, QStringLiteral("Pick"), {{QVariant(), QStringLiteral("None")}},
                                      QStringLiteral("x"), QStringLiteral("n")));
        pump();
        click(Qt::Key_Return);
        pump();
        // A chosen null has to differ from leaving the sheet: the optional is filled, but the
        // QVariant in it is invalid.
        QVERIFY(nullChoice->done && nullChoice->value->has_value());
        QVERIFY(!nullChoice->value->value().isValid());
    }

    void duplicateValuesMarkTheFirst() {
        SheetWindow w;
        ChoiceOptions options{{1, QStringLiteral("one")}, {2, QStringLiteral("two")}, {2, QStringLiteral("two again")}};
        // The value 2 stands at rows 1 and 2. Only the first match is marked and focused.
        auto chosen = startTask(showChoiceSheet(w.screen, QStringLiteral("T"), options, 2, QStringLiteral("d")));
        pump();
        QCOMPARE(focusedKey(), QStringLiteral("d_1"));
        auto* third = qobject_cast<SheetRow*>(FocusRegistry::instance().findFocusEntry(QStringLiteral("d_2")));
        QVERIFY(!third->config().selected);
        QVERIFY(w.navigator.topRoute()->findChild<DialogFrame*>()->closeButton());
        click(Qt::Key_Escape);
        pump();
        QVERIFY(chosen->done);
    }

    void inertRowTakesFocusOnly() {
        QWidget window;
        bool chosen = false;
        // This row has no action. Return on it must do nothing and must not reach the row below,
        // whose action sets the flag.
        auto* inert = new SheetRow({.key = QStringLiteral("r0"), .label = QStringLiteral("Inert")}, &window);
        auto* menu = new SheetRow({.key = QStringLiteral("r1"),
                                   .label = QStringLiteral("More"),
                                   .kind = KvSheetRowKind::menu,
                                   .action = [&] { chosen = true; }},
                                  &window);
        inert->setGeometry(0, 0, 800, inert->sizeHint().height());
        menu->setGeometry(0, 200, 800, menu->sizeHint().height());
        QVERIFY(showActive(window, QSize(1920, 1080)));
        inert->setFocus();
        click(Qt::Key_Return);
        QVERIFY(!chosen);
        menu->setFocus();
        click(Qt::Key_Return);
        QVERIFY(chosen);
        // At a width of 800 the row has to be at least 96 high.
        QVERIFY(menu->heightForWidth(800) >= 96);
    }
};

KVIO_WIDGET_TEST_MAIN(ChoiceSheetTest)
#include "test_choice_sheet.moc"
