/*
 * Exercises the toasts of the UI kit: how long one lives, which one stays when several are asked
 * for, where its card lies and how its tone is drawn. Tests open a RootWindow, call showToast and
 * then look at what currentToast returns, with pump in between so that pending events are handled.
 * Neither showToast nor currentToast is given the window, so init removes a leftover toast before
 * each test. The tests of lifetime run on a fake clock and step right up to each limit.
 */
#include "core/settings_store.h"
#include "kit_test_helpers.h"
#include "support/fake_clock.h"
#include "support/test_env.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/focus_button.h"
#include "ui_kit/toast.h"

#include <QTest>

using namespace kvio;
using namespace kvio::test;

namespace {
// Waits for the write, so the setting already holds when the test body starts.
void setReduceMotion(bool on) {
    await(SettingsStore::instance().writeSetting(QStringLiteral("reduce_motion"), on));
}

using ToastWindow = RootWindow;
} // namespace

class ToastsTest : public QObject {
    Q_OBJECT

private slots:
    // Reduced motion lets a test expect full opacity after a single pump, without moving any
    // clock.
    void init() {
        hideToast();
        pump();
        setReduceMotion(true);
    }

    // A toast hides and is removed in two steps: at 2299 ms it is visible, at 2300 ms hidden but
    // still current, at 2499 ms still current, and at 2500 ms gone.
    void shownFor2300msRemovedAt2500ms() {
        // Declared before the window and so destroyed after it: the window's timers do not outlive
        // the fake time.
        ScopedFakeClock clock;
        ToastWindow w;
        // Holds the focus while the toast appears, to prove that the toast does not take it.
        auto* button = new FocusButton({.focusKey = QStringLiteral("k"), .label = QStringLiteral("K")}, w.screen);
        button->show();
        button->setFocus();
        showToast(QStringLiteral("Added to favourites"), KvToastTone::success);
        ToastView* toast = currentToast();
        QVERIFY(toast);
        QCOMPARE(toast->focusPolicy(), Qt::NoFocus);
        QVERIFY(toast->testAttribute(Qt::WA_TransparentForMouseEvents));
        pump();
        QVERIFY(toast->isToastVisible());
        QCOMPARE(toast->opacity(), 1.0);
        QCOMPARE(focusedKey(), QStringLiteral("k"));
        clock->advance(Millis(2299));
        QVERIFY(toast->isToastVisible());
        clock->advance(Millis(1));
        QVERIFY(!toast->isToastVisible());
        QCOMPARE(currentToast(), toast);
        clock->advance(Millis(199));
        QCOMPARE(currentToast(), toast);
        clock->advance(Millis(1));
        QCOMPARE(currentToast(), nullptr);
    }

    // The second toast starts at 2000 ms. At 2600 ms the first one's end (2500 ms) has passed and
    // the second is 600 ms old; 1900 ms more bring it to its own 2500 ms.
    void aNewToastReplacesTheOldAtOnce() {
        ScopedFakeClock clock;
        ToastWindow w;
        showToast(QStringLiteral("first"));
        // QPointer turns null when the toast is deleted, so the checks below never touch a dead
        // object.
        QPointer<ToastView> first = currentToast();
        pump();
        clock->advance(Millis(2000));
        showToast(QStringLiteral("second"), KvToastTone::error);
        QPointer<ToastView> second = currentToast();
        // Right after the call the old toast may still await deletion, but it must no longer be
        // visible.
        QVERIFY(first.isNull() || !first->isVisible());
        pump();
        QVERIFY(first.isNull());
        // The first one's removal time passes: the second stays.
        clock->advance(Millis(600));
        QCOMPARE(currentToast(), second.data());
        QVERIFY(second->isToastVisible());
        clock->advance(Millis(1900));
        QCOMPARE(currentToast(), nullptr);
    }

    void twoInOneGoOnlyTheLastShows() {
        ToastWindow w;
        showToast(QStringLiteral("a"));
        showToast(QStringLiteral("b"));
        pump();
        QCOMPARE(w.navigator.findChildren<ToastView*>().size(), 1);
        QCOMPARE(currentToast()->request().text, QStringLiteral("b"));
    }

    void placement() {
        ToastWindow w;
        auto* inset = new ToastBottomInset(new QWidget(), 94, w.screen);
        inset->show();
        showToast(QStringLiteral("above the bar"), KvToastTone::info, KitIcon::none, inset->findChild<QWidget*>());
        pump();
        const QRectF bottom = currentToast()->cardRect();
        // 94 for the inset plus a gap of 16: the card ends 110 above the bottom edge, at y = 970
        // of 1080.
        QCOMPARE(qRound(1080 - bottom.bottom()), 94 + 16);
        showToast(QStringLiteral("middle"), KvToastTone::info, KitIcon::none, nullptr, KvToastPlacement::middle);
        pump();
        // 0.42 * 1080 = 453.6, so the card's bottom edge lies 454 above the window's.
        QCOMPARE(qRound(1080 - currentToast()->cardRect().bottom()), qRound(0.42 * 1080));
        // Stays above a route pushed after it.
        w.navigator.pushRoute(new QWidget(), QStringLiteral("/next"));
        pump();
        // Qt paints later siblings over earlier ones, so the last child is the topmost.
        QCOMPARE(w.navigator.children().last(), currentToast());
    }

    void errorToneDrawsItsIconAndBorder() {
        ToastWindow w;
        showToast(QStringLiteral("Refresh failed"), KvToastTone::error);
        pump();
        const QImage withIcon = w.navigator.grab().toImage();
        const QRect card = currentToast()->cardRect().toRect();
        // The red of the border and the icon shows along the card.
        bool red = false;
        // Walks along the card's middle row from the left edge, for two card heights at most, and
        // stops at the first red pixel.
        for (int x = card.left(); x < card.left() + card.height() * 2 && !red; ++x) {
            const QColor c = withIcon.pixelColor(x, card.center().y());
            red = c.red() > 180 && c.green() < 120;
        }
        QVERIFY(red);
        showToast(QStringLiteral("Refresh failed"), KvToastTone::info);
        pump();
        const QImage info = w.navigator.grab().toImage();
        red = false;
        // Reads the same row over the width measured for the error toast, this time without
        // stopping early, as no pixel there may be red.
        for (int x = card.left(); x < card.right(); ++x) {
            const QColor c = info.pixelColor(x, card.center().y());
            red = red || (c.red() > 180 && c.green() < 120);
        }
        QVERIFY(!red);
        QCOMPARE(printable(KvToastTone::error), QStringLiteral("KvToastTone.error"));
    }
};

KVIO_WIDGET_TEST_MAIN(ToastsTest)
#include "test_toasts.moc"
