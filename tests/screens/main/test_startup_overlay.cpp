/*
 * Tests the overlay that covers the main screen during startup: the text of its rows, the actions
 * it offers, where the focus goes and how it is laid out. An OverlayWindow holds a focused tab
 * button with the overlay on top and hands the overlay a fake clock. Tests change the step states
 * or advance that clock, pump the event loop and then read the rows, the buttons and the focused
 * key. The actions appear when a step fails or when 20 seconds have passed, and since the clock is
 * fake that limit is checked to the millisecond.
 */
#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "screens/main/startup_overlay.h"
#include "support/fake_clock.h"
#include "support/screen_shots.h"
#include "support/test_env.h"
#include "ui_kit/app_root.h"
#include "ui_kit/input_mode_tracker.h"
#include "ui_kit/kit_test_helpers.h"

#include <QSignalSpy>

using namespace kvio;
using namespace kvio::test;

namespace {

using States = QMap<QString, QString>;

// The main screen's area: a tab button behind the overlay, which fills it.
struct OverlayWindow {
    // Declared before the window, so it is destroyed after it. The overlay is a child of the
    // window and holds a pointer to the clock, on which its timer runs.
    FakeClock clock;
    QWidget window;
    // The initializer uses the window's address, so this member has to stay below it. The window
    // owns the button.
    FocusButton* tab = new FocusButton({.focusKey = QStringLiteral("tab_0"), .label = QStringLiteral("Home")}, &window);
    StartupOverlay* overlay = nullptr;

    // The tab gets the focus before the overlay exists, which lets a test see whether the overlay
    // took it away.
    explicit OverlayWindow(States states, std::optional<QString> detail = std::nullopt, QSize size = {1920, 1080}) {
        window.setPalette(kitPalette());
        tab->setGeometry(10, 10, 200, 60);
        showActive(window, size);
        tab->setFocus();
        pump();
        overlay = show(0, std::move(states), std::move(detail));
    }
    // The main screen shows an overlay of this generation over its area.
    StartupOverlay* show(int generation, States states, std::optional<QString> detail = std::nullopt) {
        auto* shown = new StartupOverlay(
            {.generation = generation, .stepStates = std::move(states), .detailText = detail, .clock = &clock},
            &window);
        // No layout manages the overlay; it gets the window's size once and would not follow a
        // later resize.
        shown->setGeometry(window.rect());
        shown->show();
        pump();
        // Only the constructor stores the result in the overlay member. The helpers below read
        // that member, so they must not be used once a test has deleted the first overlay.
        return shown;
    }
    void advance(Millis step) {
        clock.advance(step);
        pump();
    }
    // Searches the overlay's own children, so the tab behind it is never found; null when no
    // button has the key.
    FocusButton* button(const QString& key) const {
        for (auto* b : overlay->findChildren<FocusButton*>()) {
            if (b->focusKey() == key) {
                return b;
            }
        }
        return nullptr;
    }
    // Both buttons must exist even while they are hidden, as the pointers are used unchecked.
    // isVisible() is also false when the overlay itself is hidden.
    bool buttonsShown() const {
        return button(startup_keys::kContinue)->isVisible() && button(startup_keys::kRetry)->isVisible();
    }
    // Builds the texts from the overlay's steps, not from its painted labels, so it checks the
    // state of the rows and not their drawing.
    QStringList rowTexts() const {
        QStringList out;
        for (const StartupStep& step : overlay->steps()) {
            out << translate(startupStepTextKey(step));
        }
        return out;
    }
};

// One step is still loading and none has failed, so with these states the actions can come only
// from the time limit.
const States kSlow{{"home", "ready"}, {"live", "loading"}};

} // namespace

class StartupOverlayTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { installInputModeTracker(); }
    void init() {
        FocusRegistry::instance().resetForTests();
        await(SettingsStore::instance().writeSetting(QStringLiteral("ui_language"), QStringLiteral("en")));
    }

    // The first of the three rows is ready whatever the states say, so the count starts at 1 and
    // "home" and "live" add to it. A missing or unknown state reads as waiting. The actions appear
    // only in the row with a failed step.
    void rowsFollowTheStates_data() {
        QTest::addColumn<States>("states");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<int>("ready");
        QTest::addColumn<bool>("actions");
        QTest::newRow("nothing known yet") << States{} << QStringList{"Ready", "Waiting", "Waiting"} << 1 << false;
        QTest::newRow("home ready, live loading") << kSlow << QStringList{"Ready", "Ready", "Loading…"} << 2 << false;
        QTest::newRow("live failed") << States{{"home", "loading"}, {"live", "failed"}}
                                     << QStringList{"Ready", "Loading…", "Not available"} << 1 << true;
        QTest::newRow("an unknown state waits") << States{{"home", "stale"}, {"live", "ready"}}
                                                << QStringList{"Ready", "Waiting", "Ready"} << 2 << false;
        QTest::newRow("all ready") << States{{"home", "ready"}, {"live", "ready"}}
                                   << QStringList{"Ready", "Ready", "Ready"} << 3 << false;
    }
    void rowsFollowTheStates() {
        QFETCH(States, states);
        QFETCH(QStringList, texts);
        QFETCH(int, ready);
        QFETCH(bool, actions);
        // Starts without states and sets them afterwards, so the rows have to follow a change and
        // not just the constructor's values.
        OverlayWindow w(States{});
        w.overlay->setStepStates(states);
        pump();
        QCOMPARE(w.rowTexts(), texts);
        QCOMPARE(w.overlay->readyCount(), ready);
        QCOMPARE(w.buttonsShown(), actions);
        QCOMPARE(focusedKey(), actions ? startup_keys::kContinue : QStringLiteral("tab_0"));
    }

    void timeLimitOffersTheActions() {
        OverlayWindow w(kSlow);
        QSignalSpy continued(w.overlay, &StartupOverlay::continueRequested);
        QSignalSpy retried(w.overlay, &StartupOverlay::retryRequested);
        w.advance(Millis(5000));
        // Progress counts ready steps, here 2 of 3; the 5 seconds that have passed do not enter
        // into it.
        QCOMPARE(w.overlay->progress(), 2.0 / 3.0);
        QVERIFY(!w.buttonsShown());
        QVERIFY(!w.overlay->isTimedOut());
        QCOMPARE(focusedKey(), QStringLiteral("tab_0"));

        // 5000 and 14999 make 19999 ms, one short of the limit. The next single millisecond
        // reaches 20000.
        w.advance(Millis(14999));
        QVERIFY(!w.buttonsShown());
        w.advance(Millis(1));
        QVERIFY(w.overlay->isTimedOut());
        QVERIFY(w.buttonsShown());
        QCOMPARE(focusedKey(), startup_keys::kContinue);

        // The neighbours: left and up keep Continue, right is Retry, down is Help.
        click(Qt::Key_Left);
        click(Qt::Key_Up);
        QCOMPARE(focusedKey(), startup_keys::kContinue);
        click(Qt::Key_Right);
        QCOMPARE(focusedKey(), startup_keys::kRetry);
        click(Qt::Key_Right);
        click(Qt::Key_Up);
        QCOMPARE(focusedKey(), startup_keys::kRetry);
        click(Qt::Key_Down);
        QCOMPARE(focusedKey(), startup_keys::kHelp);
        click(Qt::Key_Left);
        click(Qt::Key_Down);
        QCOMPARE(focusedKey(), startup_keys::kHelp);
        // Up from Help leads to Continue although the focus had come down from Retry: the
        // neighbour is fixed, not remembered.
        click(Qt::Key_Up);
        QCOMPARE(focusedKey(), startup_keys::kContinue);

        // Pressing a button only emits its signal. The overlay stays up with its actions, so Retry
        // can still be pressed after Continue, and neither press raises the other's count.
        click(Qt::Key_Return);
        pump();
        QCOMPARE(continued.size(), 1);
        QCOMPARE(retried.size(), 0);
        click(Qt::Key_Right);
        click(Qt::Key_Return);
        pump();
        QCOMPARE(retried.size(), 1);
        QCOMPARE(continued.size(), 1);
    }

    void failureOffersTheActionsAtOnce() {
        OverlayWindow w(kSlow);
        w.advance(Millis(1000));
        w.overlay->setStepStates({{"home", "ready"}, {"live", "failed"}});
        pump();
        QVERIFY(w.buttonsShown());
        // Only 1000 ms have passed, so the failure alone brought up the actions.
        QVERIFY(!w.overlay->isTimedOut());
        QCOMPARE(w.rowTexts().last(), QStringLiteral("Not available"));
        QCOMPARE(focusedKey(), startup_keys::kContinue);
    }

    // Here the actions are present from the start. Continue takes the focus when they first appear
    // and does not claim it again, so a later change of states cannot pull the user off another
    // button.
    void focusTakenOnce() {
        OverlayWindow w({{"home", "loading"}, {"live", "failed"}});
        QCOMPARE(focusedKey(), startup_keys::kContinue);
        QVERIFY(w.overlay->continueFocused());

        // On Retry, a change of the states leaves the focus there.
        click(Qt::Key_Right);
        w.overlay->setStepStates({{"home", "ready"}, {"live", "failed"}});
        pump();
        QCOMPARE(focusedKey(), startup_keys::kRetry);
        // Continue had it once: on Help it stays too.
        click(Qt::Key_Down);
        w.overlay->setStepStates({{"home", "failed"}, {"live", "failed"}});
        pump();
        QCOMPARE(focusedKey(), startup_keys::kHelp);
        // The limit passing changes nothing either.
        w.advance(Millis(20000));
        QCOMPARE(focusedKey(), startup_keys::kHelp);
    }

    void helpBeforeTheActionsYieldsToContinue() {
        OverlayWindow w(kSlow);
        QSignalSpy help(w.overlay, &StartupOverlay::helpRequested);
        QVERIFY(focusByKey(startup_keys::kHelp));
        pump();
        // No actions: up stays on Help.
        click(Qt::Key_Up);
        QCOMPARE(focusedKey(), startup_keys::kHelp);
        click(Qt::Key_Return);
        pump();
        QCOMPARE(help.size(), 1);
        // The limit moves the focus from Help to Continue because Continue has not had it yet,
        // unlike in focusTakenOnce().
        w.advance(Millis(20000));
        QCOMPARE(focusedKey(), startup_keys::kContinue);
    }

    // The rows sit on both sides of the switch: a width of 760 still stacks brand and card, 761
    // sets them side by side.
    void compositionByWidth_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("sideBySide");
        QTest::newRow("760 stacks") << 760 << false;
        QTest::newRow("761 side by side") << 761 << true;
        QTest::newRow("1920 side by side") << 1920 << true;
    }
    void compositionByWidth() {
        QFETCH(int, width);
        QFETCH(bool, sideBySide);
        OverlayWindow w(kSlow, QStringLiteral("Living room"), QSize(width, 1080));
        QWidget* brand = w.overlay->findChild<QWidget*>(QStringLiteral("startup_brand"));
        QWidget* card = w.overlay->findChild<QWidget*>(QStringLiteral("startup_card"));
        QVERIFY(brand && card);
        QCOMPARE(w.overlay->isSideBySide(), sideBySide);
        const QRect b = brand->geometry();
        const QRect c = card->geometry();
        if (sideBySide) {
            QVERIFY2(b.right() < c.left(), qPrintable(QStringLiteral("%1 %2").arg(b.right()).arg(c.left())));
        } else {
            QVERIFY2(b.bottom() < c.top(), qPrintable(QStringLiteral("%1 %2").arg(b.bottom()).arg(c.top())));
        }
        // The card is at most 560 design units wide at this scale and stands inside the width.
        QVERIFY(c.width() <= 560 && c.left() >= 0 && c.right() < width);
    }

    void detailTakesRoomOnlyWithText() {
        OverlayWindow none(kSlow);
        // The height without any detail is the measure for what follows: blank text must leave it
        // unchanged, real text must raise it.
        const int bare = none.overlay->findChild<QWidget*>(QStringLiteral("startup_brand"))->height();
        none.overlay->setDetailText(QStringLiteral("  "));
        pump();
        QCOMPARE(none.overlay->findChild<QWidget*>(QStringLiteral("startup_brand"))->height(), bare);
        none.overlay->setDetailText(QStringLiteral("Living room, a playlist name far too long to stand on one line of "
                                                   "the brand column without being cut short by an ellipsis"));
        pump();
        const int withDetail = none.overlay->findChild<QWidget*>(QStringLiteral("startup_brand"))->height();
        QVERIFY(withDetail > bare);
        // One line, however long.
        QVERIFY(withDetail - bare < 80);
    }

    void timerAfterRemovalDoesNothing() {
        OverlayWindow w(kSlow);
        QCOMPARE(w.clock.activeTimers(), 1);
        // Hiding is enough: the 20 seconds pass, yet the hidden overlay neither times out nor
        // takes the focus.
        w.overlay->hide();
        w.advance(Millis(20000));
        QVERIFY(!w.overlay->isTimedOut());
        QCOMPARE(focusedKey(), QStringLiteral("tab_0"));

        // A fresh generation starts its own limit; removing it stops that limit.
        delete w.overlay;
        StartupOverlay* fresh = w.show(1, kSlow);
        QCOMPARE(fresh->identityKey(), QStringLiteral("startup_1"));
        QCOMPARE(w.clock.activeTimers(), 1);
        // The clock already stood at 20000 when the new overlay came, but its limit counts from
        // its own start, so 19000 more do not reach it.
        w.advance(Millis(19000));
        QCOMPARE(focusedKey(), QStringLiteral("tab_0"));
        delete fresh;
        // Deleting the overlay must also remove its timer from the clock, which would otherwise
        // still hold one for a destroyed object.
        QCOMPARE(w.clock.activeTimers(), 0);
        w.advance(Millis(5000));
        QCOMPARE(focusedKey(), QStringLiteral("tab_0"));
    }

    void screenshots_data() { addShotRows("startup"); }
    void screenshots() {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        await(SettingsStore::instance().writeSetting(QStringLiteral("ui_language"), language));
        OverlayWindow w(kSlow, QStringLiteral("Living room"), size);
        QVERIFY(saveShot(w.window, "screens-main-gallery", language, size, "startup_loading"));
        // The second picture reuses the same overlay, so it shows the change from loading to
        // failed with the actions present.
        w.overlay->setStepStates({{"home", "ready"}, {"live", "failed"}});
        pump();
        QVERIFY(saveShot(w.window, "screens-main-gallery", language, size, "startup_failed"));
    }
};

KVIO_WIDGET_TEST_MAIN(StartupOverlayTest)
#include "test_startup_overlay.moc"
