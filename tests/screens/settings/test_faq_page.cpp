// The FAQ page read with real keys: the built-in answers and a long answer
// that is read in steps before the focus moves on.

#include "screens/settings/faq_page.h"
#include "screens/settings/settings_pages_world.h"

#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "support/fake_clock.h"
#include "support/screen_shots.h"
#include "support/test_env.h"
#include "ui_kit/app_root.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/input_mode_tracker.h"
#include "ui_kit/key_hint_bar.h"
#include "ui_kit/layout_scale.h"
#include "ui_kit/screen_frame.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

using namespace kvio;
using namespace kvio::test;
using namespace std::chrono_literals;

namespace {

// Fills in the question and answer with their second, optional text left unset.
FaqItem item(const QString& question, const QString& answer) {
    return {QStringLiteral("other"), {question, std::nullopt}, {answer, std::nullopt}};
}

// Four questions; the second answer is far taller than the screen.
AppContent longAnswerContent() {
    QStringList steps;
    for (int i = 1; i <= 40; ++i) {
        // arg() replaces both places of %1, giving "1. Step number 1 of a long procedure…". The
        // lines start as numbered steps, so the page builds them with a number label, as it does
        // for a real procedure.
        steps << QStringLiteral("%1. Step number %1 of a long procedure that the user reads with the remote.").arg(i);
    }
    AppContent content;
    content.version = 3;
    content.faq = {item(QStringLiteral("Short one"), QStringLiteral("A short answer.")),
                   item(QStringLiteral("The long one"), steps.join(u'\n')),
                   item(QStringLiteral("Short two"), QStringLiteral("Another short answer.")),
                   item(QStringLiteral("Short three"), QStringLiteral("The last short answer."))};
    return content;
}

// One FAQ page in its own window, on a clock that moves when the test says so. open() must run
// before the other methods, which read the page and the window. Offsets and entry positions are in
// pixels of the list's content, so they can be compared with each other directly.
struct FaqWorld {
    // Declared first and so destroyed last: the window and the destructor's settle() still need
    // it.
    ScopedFakeClock clock;
    std::unique_ptr<RootWindow> root;
    QPointer<FaqPage> page;

    // The window is taken down before the last settle(), so that whatever its end leaves pending
    // is handled while the fake clock is still in place.
    ~FaqWorld() {
        root.reset();
        settle();
    }
    void open(const AppContent& content, QSize size = {1920, 1080}) {
        root = std::make_unique<RootWindow>();
        root->navigator.setPalette(kitPalette());
        // The size is set before the route is pushed, so the page picks its wide or compact layout
        // for the size under test.
        root->navigator.resize(size);
        // The tests steer with keys, so keyboard mode is set before the page takes the focus.
        InputModeTracker::instance().setKeyboardNavigation(true);
        page = new FaqPage({.content = content});
        root->navigator.pushRoute(page, QStringLiteral("/help/faq"));
        settle();
    }
    void settle() { settlePagesOn(*clock); }
    // A key, then time for the scroll it started to end.
    void key(Qt::Key k) {
        // The first settle lets the key take effect and start its scroll, the clock then jumps 400
        // ms past the scroll's end, and the second settle applies the final position. Offsets read
        // afterwards are at rest.
        click(k);
        settle();
        clock->advance(400ms);
        settle();
    }
    double offset() const { return page->list()->verticalScrollBar()->value(); }
    double viewport() const { return page->list()->viewport()->height(); }
    // Where entry i ends in the list's content.
    double entryEnd(int i) const {
        FaqEntry* e = page->entry(i);
        // Mapped to the content widget and not to the viewport, so the value does not change with
        // scrolling. An end at 3000 with an offset of 2000 lies 1000 pixels below the top edge of
        // the view.
        return e->mapTo(page->list()->widget(), QPoint(0, e->height())).y();
    }
    double entryStart(int i) const {
        return page->entry(i)->mapTo(page->list()->widget(), QPoint(0, 0)).y();
    }
    // The space kept below an answer read to its end, 16 units times the page's scale: 16 pixels
    // at scale 1, 24 at scale 1.5.
    double margin() const { return 16 * uiScaleOf(page.data()); }
    // Labels alone, in bar order. They depend on the focused entry and on whether its answer is
    // open, so read them after the key has settled.
    QStringList hints() const {
        QStringList out;
        for (const IconHint& hint : page->faqKeyHints()) {
            out << hint.label;
        }
        return out;
    }
};

} // namespace

// The tests press real keys through FaqWorld and read the outcome from the focused key, the page
// state and the scroll offset. Parsing and answer building are tested first, without a window; the
// tests after them share the same two sets of content, the built-in answers and the one with a
// long entry.
class FaqPageTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        installInputModeTracker();
        // The language is a stored setting, so it is fixed once for the whole run; shots() changes
        // it and puts it back.
        await(writeSetting(QStringLiteral("ui_language"), QStringLiteral("en")));
    }
    // The registry is shared by the whole process. Keys such as "faq_0" come back in test after
    // test, so entries of an earlier page must not be found again.
    void init() { focusRegistry().resetForTests(); }

    void answerLines_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<FaqAnswerLine>>("lines");
        using L = QList<FaqAnswerLine>;
        QTest::newRow("numbered with a point") << "1. Open Settings" << L{{QStringLiteral("1"), QStringLiteral("Open Settings")}};
        QTest::newRow("numbered with a bracket") << "2) Choose Playback" << L{{QStringLiteral("2"), QStringLiteral("Choose Playback")}};
        // Spaces before the number and after its point are dropped, and the number may have more
        // than one digit.
        QTest::newRow("indented number") << "  12.  Last step" << L{{QStringLiteral("12"), QStringLiteral("Last step")}};
        // A number counts as a step when a space follows its point; otherwise a version such as
        // "3.x" would lose its first part.
        QTest::newRow("no space after the point") << "3.x is plain" << L{{std::nullopt, QStringLiteral("3.x is plain")}};
        QTest::newRow("blank lines and spaces go") << "First\n\n   \nSecond"
                                                   << L{{std::nullopt, QStringLiteral("First")},
                                                        {std::nullopt, QStringLiteral("Second")}};
        // An unnumbered line keeps its leading spaces, so an indented continuation still looks
        // indented. The last line break adds no empty line.
        QTest::newRow("carriage returns go, leading space stays")
            << "1. One\r\n  indented\r\n" << L{{QStringLiteral("1"), QStringLiteral("One")}, {std::nullopt, QStringLiteral("  indented")}};
        QTest::newRow("empty") << "" << L{};
    }
    void answerLines() {
        QFETCH(QString, text);
        QFETCH(QList<FaqAnswerLine>, lines);
        QCOMPARE(faqAnswerLines(text), lines);
    }

    void numberedStepsShowTheirNumberWithAPoint() {
        // The answer has no parent widget, so the unique_ptr is what frees it.
        std::unique_ptr<QWidget> answer(buildFaqAnswer(QStringLiteral("1. One\n2) Two\nPlain"), QSizeF(1920, 1080)));
        QStringList numbers;
        for (auto* label : answer->findChildren<QLabel*>(QStringLiteral("faq_step_number"))) {
            numbers << label->text();
        }
        // The page writes the number with a point whatever the source used: "2)" is shown as "2.".
        QCOMPARE(numbers, (QStringList{QStringLiteral("1."), QStringLiteral("2.")}));
        // Two number labels and three text labels make five; the plain line has no number label,
        // not even an empty one.
        QCOMPARE(answer->findChildren<QLabel*>().size(), 5);
        for (auto* label : answer->findChildren<QLabel*>()) {
            // Plain text keeps any markup in an answer from being rendered, since answers can come
            // from the service.
            QCOMPARE(label->textFormat(), Qt::PlainText);
        }
    }

    void okOpensOneAnswerAtATime() {
        FaqWorld w;
        w.open(builtInAppContent());
        QCOMPARE(w.page->subtitleText(), translate(u"help.faq_offline"));
        QCOMPARE(w.page->entryCount(), 8);
        QCOMPARE(focusedKey(), QStringLiteral("faq_0"));
        QCOMPARE(w.hints(), (QStringList{translate(u"hint.navigate"), translate(u"hint.open"), translate(u"hint.back")}));
        w.key(Qt::Key_Down);
        w.key(Qt::Key_Down);
        w.key(Qt::Key_Return);
        // The state holds the index of one open entry or nothing, which is why opening another
        // closes the first.
        QCOMPARE(w.page->state().expanded, std::optional<int>(2));
        QVERIFY(w.page->entry(2)->isOpen());
        QVERIFY(w.page->entry(2)->answer()->isVisible());
        // With the answer open the same keys mean something else: the arrows read, OK collapses,
        // and Back closes the answer before it leaves the page.
        QCOMPARE(w.hints(),
                 (QStringList{translate(u"hint.read"), translate(u"hint.collapse"), translate(u"hint.collapse_answer")}));
        // The short answer is in view: Down moves on, and OK there swaps the open answer.
        w.key(Qt::Key_Down);
        QCOMPARE(focusedKey(), QStringLiteral("faq_3"));
        QCOMPARE(w.hints().first(), translate(u"hint.navigate"));
        w.key(Qt::Key_Return);
        QCOMPARE(w.page->state().expanded, std::optional<int>(3));
        QVERIFY(!w.page->entry(2)->isOpen());
        QVERIFY(w.page->entry(3)->isOpen());
        w.key(Qt::Key_Return);
        // OK on the open entry closes it, and the focus stays where it was.
        QCOMPARE(w.page->state().expanded, std::nullopt);
        QCOMPARE(focusedKey(), QStringLiteral("faq_3"));
        // Left does nothing on an entry.
        w.key(Qt::Key_Left);
        QCOMPARE(focusedKey(), QStringLiteral("faq_3"));
    }

    void serviceAnswersHaveTheHelpSubtitle() {
        FaqWorld w;
        w.open(longAnswerContent());
        // The built-in content gets the offline subtitle, as okOpensOneAnswerAtATime shows;
        // content made here counts as coming from the service and gets the help title.
        QCOMPARE(w.page->subtitleText(), translate(u"help.title"));
        QCOMPARE(w.page->entry(1)->question(), QStringLiteral("The long one"));
    }

    void longAnswerIsReadInSteps() {
        FaqWorld w;
        w.open(longAnswerContent());
        w.key(Qt::Key_Down);
        w.key(Qt::Key_Return);
        QVERIFY(w.page->entry(1)->isOpen());
        // Guards the test itself: an entry that fits into two viewports would give too few steps
        // to compare.
        QVERIFY(w.entryEnd(1) - w.entryStart(1) > 2 * w.viewport());
        const double maxOffset = w.page->list()->verticalScrollBar()->maximum();
        // The furthest offset a Down may reach while the entry keeps the focus. With an end at
        // 3000, a viewport of 1000 and scale 1 it is 2016, or the scroll bar's maximum if that is
        // less.
        const double limit = std::min(w.entryEnd(1) - w.viewport() + w.margin(), maxOffset);
        int steps = 0;
        double before = w.offset();
        // The count ends the loop if the focus gets stuck on the entry, so the test fails on a
        // comparison and does not hang.
        while (focusedKey() == u"faq_1" && steps < 40) {
            w.key(Qt::Key_Down);
            // The key that moves the focus on is not a reading step. Leaving here keeps `before`
            // at the last offset inside the answer, which is compared with the limit afterwards.
            if (focusedKey() != u"faq_1") {
                break;
            }
            ++steps;
            // One step is 0.6 of the viewport, so part of what was just read stays visible. From
            // offset 0 with a viewport of 1000 and a limit of 2016 the stops are 600, 1200, 1800
            // and 2016, the last one cut short by the limit.
            const double expected = std::min(before + 0.6 * w.viewport(), limit);
            // The scroll bar holds whole pixels while the expected value is a fraction, hence the
            // tolerance.
            QVERIFY2(std::abs(w.offset() - expected) <= 1.5,
                     qPrintable(QStringLiteral("step %1: %2, expected %3").arg(steps).arg(w.offset()).arg(expected)));
            before = w.offset();
        }
        QVERIFY(steps >= 3);
        QCOMPARE(focusedKey(), QStringLiteral("faq_2"));
        // The focus left only once the answer's end and the margin were in view.
        QVERIFY(std::abs(before - limit) <= 1.5);

        // Up: back onto the long entry, then in steps toward its start, then on.
        w.key(Qt::Key_Up);
        QCOMPARE(focusedKey(), QStringLiteral("faq_1"));
        int upSteps = 0;
        while (focusedKey() == u"faq_1" && upSteps < 40) {
            w.key(Qt::Key_Up);
            ++upSteps;
        }
        // The count includes the key that moved the focus away, so two means at least one step of
        // scrolling up before it.
        QVERIFY(upSteps >= 2);
        QCOMPARE(focusedKey(), QStringLiteral("faq_0"));
        // Back on the first entry, the list has scrolled far enough up for its top edge to be in
        // view.
        QVERIFY(w.offset() <= w.entryStart(0) + 1);
    }

    void theEndsKeepTheFocus() {
        FaqWorld w;
        w.open(longAnswerContent());
        w.key(Qt::Key_Up);
        QCOMPARE(focusedKey(), QStringLiteral("faq_0"));
        // Four entries need three moves; the last two keys find nothing below and must not wrap
        // round to the first.
        for (int i = 0; i < 5; ++i) {
            w.key(Qt::Key_Down);
        }
        QCOMPARE(focusedKey(), QStringLiteral("faq_3"));
    }

    void sidePanelOnWideLayoutsOnly() {
        FaqWorld w;
        w.open(longAnswerContent());
        w.key(Qt::Key_Down);
        w.key(Qt::Key_Down);
        w.key(Qt::Key_Right);
        QCOMPARE(focusedKey(), QStringLiteral("faq_check"));
        w.key(Qt::Key_Right);
        QCOMPARE(focusedKey(), QStringLiteral("faq_check"));
        w.key(Qt::Key_Down);
        QCOMPARE(focusedKey(), QStringLiteral("faq_contact"));
        // Left goes back to the entry the focus came from, the third one, and not to the top of
        // the list.
        w.key(Qt::Key_Left);
        QCOMPARE(focusedKey(), QStringLiteral("faq_2"));

        // A second world beside the first. It takes the focus when it opens, so focusedKey() now
        // speaks of the small window, and it is destroyed before the first.
        FaqWorld small;
        small.open(longAnswerContent(), QSize(800, 560));
        QVERIFY(isCompactLayout(small.page.data()));
        QVERIFY(!small.page->sidePanel()->isVisible());
        // The panel is hidden in this layout, so Right has no target and the focus must not slip
        // onto an invisible button.
        small.key(Qt::Key_Right);
        QCOMPARE(focusedKey(), QStringLiteral("faq_0"));
    }

    void backClosesTheAnswerThenLeaves() {
        FaqWorld w;
        w.open(builtInAppContent());
        w.key(Qt::Key_Down);
        w.key(Qt::Key_Return);
        QVERIFY(w.page->entry(1)->isOpen());
        w.key(Qt::Key_Escape);
        QCOMPARE(w.page->state().expanded, std::nullopt);
        QCOMPARE(focusedKey(), QStringLiteral("faq_1"));
        // Two routes are the root and the FAQ. The first Escape closed the answer and left both in
        // place; the second one removes the page.
        QCOMPARE(w.root->navigator.routes().size(), 2);
        w.key(Qt::Key_Escape);
        QCOMPARE(w.root->navigator.routes().size(), 1);
    }

    void anEmptyListKeepsThePanel() {
        AppContent content;
        content.version = 4;
        FaqWorld w;
        w.open(content);
        QCOMPARE(w.page->entryCount(), 0);
        // There is no entry to start from, so the panel's button is focused by its key. Left then
        // has no list entry to go to and must leave the focus there.
        focusByKey(QStringLiteral("faq_check"));
        w.settle();
        w.key(Qt::Key_Left);
        QCOMPARE(focusedKey(), QStringLiteral("faq_check"));
    }

    void shots_data() { addShotRows("faq"); }
    void shots() {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        // Written before the page is built, since the texts are read while it is being created.
        await(writeSetting(QStringLiteral("ui_language"), language));
        {
            // The inner block destroys the window before the language is set back, so no open page
            // sees that change.
            FaqWorld w;
            w.open(builtInAppContent(), size);
            w.key(Qt::Key_Return);
            QVERIFY(saveShot(w.root->navigator, "screens-settings", language, size, "faq-open"));
        }
        await(writeSetting(QStringLiteral("ui_language"), QStringLiteral("en")));
    }
};

KVIO_WIDGET_TEST_MAIN(FaqPageTest)
#include "test_faq_page.moc"
