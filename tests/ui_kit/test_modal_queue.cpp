/*
 * Drives the modal queue through real key events in a window and checks what is on screen, where
 * the focus lies and what each caller gets back. A request starts as a task; pump() lets the queue
 * show it, a key or a stored ModalClose ends it, and another pump() lets the result reach the
 * caller and the next modal appear. Assertions therefore follow a pump. The focus registry and the
 * queue are shared by all tests, so init() clears them before each one.
 */
#include "core/detached.h"
#include "core/settings_store.h"
#include "kit_test_helpers.h"
#include "support/test_env.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/dialog_frame.h"
#include "ui_kit/dialogs.h"
#include "ui_kit/focus_button.h"
#include "ui_kit/input_mode_tracker.h"
#include "ui_kit/modal_queue.h"
#include "ui_kit/route_view.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>
#include <utility>
#include <stdexcept>

using namespace kvio;
using namespace kvio::test;

namespace {

using ModalWindow = RootWindow;

// The id doubles as the title and as the stem of the button keys: "a" gives a_ok, and a_cancel too
// when danger is set. Yes answers true; cancel and back answer false.
QCoro::Task<bool> ask(QWidget* requester, const QString& id, bool danger = false) {
    return showConfirmDialog(requester,
                             {.confirmLabel = QStringLiteral("Yes"), .id = id, .title = id, .danger = danger});
}

// A modal with one button that closes with the given value.
ModalBuilder valueModal(const QString& id, QVariant value) {
    // The id and value are captured by copy because the builder runs only when the modal's turn
    // comes, long after valueModal() has returned.
    return [id, value](ModalClose close) -> QWidget* {
        auto* button = new FocusButton({.focusKey = id + QStringLiteral("_ok"),
                                        .label = QStringLiteral("OK"),
                                        .action = [close, value]() -> QCoro::Task<> {
                                            close(value);
                                            co_return;
                                        },
                                        .autofocus = true});
        // Back closes with an invalid QVariant, so a caller can tell "no answer" from any real
        // value by isValid().
        return new DialogFrame({.title = id, .buttons = {button}, .backAction = [close] { close(QVariant()); }});
    };
}

// A screen that asks its question when it first shows.
class AskingScreen : public QWidget {
public:
    explicit AskingScreen(std::function<void(QWidget*)> onShown) : m_onShown(std::move(onShown)) {
        // A plain QWidget child paints no background of its own; filling it makes this screen
        // cover what lies below, as a real one would.
        setAutoFillBackground(true);
    }

protected:
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        // The callback is taken out of the member before it is called. A widget can get several
        // show events, also while the callback runs, and the question must be asked once.
        if (auto onShown = std::exchange(m_onShown, nullptr)) {
            onShown(this);
        }
    }

private:
    std::function<void(QWidget*)> m_onShown;
};

} // namespace

// Sees the closing modal's picture appear and follows its opacity.
struct FadeWatch : QObject {
    bool shown = false;
    bool sawPartlyFaded = false;
    FadeWatch() { qApp->installEventFilter(this); }
    ~FadeWatch() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* obj, QEvent* event) override {
        // The widget is known by its object name alone, so the name and the opacity effect must be
        // set before it is shown; otherwise the fade goes unseen.
        if (event->type() == QEvent::Show && obj->objectName() == QLatin1String("modal_fade_out")) {
            shown = true;
            auto* ghost = qobject_cast<QWidget*>(obj);
            if (auto* effect = ghost ? qobject_cast<QGraphicsOpacityEffect*>(ghost->graphicsEffect()) : nullptr) {
                // With this as the context object the connection ends with the watch, even if the
                // effect outlives it.
                connect(effect, &QGraphicsOpacityEffect::opacityChanged, this, [this](qreal opacity) {
                    // Only values strictly between 0 and 1 count, so a jump straight from 1 to 0
                    // is not taken for a fade.
                    sawPartlyFaded = sawPartlyFaded || (opacity > 0.0 && opacity < 1.0);
                });
            }
        }
        // False lets every event go on to its receiver; the watch must not change what it
        // observes.
        return false;
    }
};

class ModalQueueTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { installInputModeTracker(); }
    // Qt Test calls this before each test function and each data row. Without it, a pending focus
    // key or a request still waiting from a failed test would leak into the next one.
    void init() {
        FocusRegistry::instance().resetForTests();
        dismissPendingChoiceSheets();
    }

    // Three requests are made before the event loop turns, yet one dialog shows and two wait in
    // order. Return answers a with true, Escape answers b with false, and each close brings up the
    // next with the focus on its own button.
    void showsOneAtATimeInCallOrder() {
        ModalWindow w;
        auto a = startTask(ask(w.screen, QStringLiteral("a")));
        auto b = startTask(ask(w.screen, QStringLiteral("b")));
        auto c = startTask(ask(w.screen, QStringLiteral("c")));
        pump();
        QCOMPARE(w.dialogCount(), 1);
        QCOMPARE(currentModalId(), QStringLiteral("a"));
        QCOMPARE(pendingModalIds(), QStringList({QStringLiteral("b"), QStringLiteral("c")}));
        QCOMPARE(focusedKey(), QStringLiteral("a_ok"));
        click(Qt::Key_Return);
        pump();
        QVERIFY(a->done && *a->value);
        QCOMPARE(w.dialogCount(), 1);
        QCOMPARE(currentModalId(), QStringLiteral("b"));
        QCOMPARE(focusedKey(), QStringLiteral("b_ok"));
        click(Qt::Key_Escape);
        pump();
        QVERIFY(b->done && !*b->value);
        QCOMPARE(currentModalId(), QStringLiteral("c"));
        click(Qt::Key_Return);
        pump();
        QVERIFY(c->done && *c->value);
        QCOMPARE(w.dialogCount(), 0);
        QCOMPARE(currentModalId(), std::nullopt);
        // The key focused when the last one was asked for (its own modal's) is
        // pending; base_btn had the focus before the first.
    }

    // Requests with an id already in the queue join it, whether that modal is on screen ("m") or
    // still waiting ("other"). Four calls thus make two dialogs, and each pair is settled by one
    // key press.
    void sameIdGetsTheSameResult() {
        ModalWindow w;
        auto first = startTask(showQueuedModal(w.screen, valueModal(QStringLiteral("m"), 7), QStringLiteral("m")));
        auto other = startTask(ask(w.screen, QStringLiteral("other")));
        // The second builder would answer 9; getting 7 below proves that it was dropped and the
        // first modal's result shared.
        auto again = startTask(showQueuedModal(w.screen, valueModal(QStringLiteral("m"), 9), QStringLiteral("m")));
        auto waitingAgain = startTask(ask(w.screen, QStringLiteral("other")));
        pump();
        QCOMPARE(w.dialogCount(), 1);
        QCOMPARE(pendingModalIds(), QStringList({QStringLiteral("other")}));
        click(Qt::Key_Return);
        pump();
        QVERIFY(first->done && again->done);
        QCOMPARE(first->value->toInt(), 7);
        QCOMPARE(again->value->toInt(), 7);
        click(Qt::Key_Return);
        pump();
        QVERIFY(other->done && waitingAgain->done);
        QVERIFY(*other->value && *waitingAgain->value);
    }

    // A screen that asks its question while it is being made (before it
    // starts playing) has no route yet; the question must still lie above it
    // and wait for a key pressed after it showed.
    void aQuestionAskedWhileItsScreenIsMadeShowsAboveIt() {
        ModalWindow w;
        std::shared_ptr<Outcome<bool>> answer;
        // QPointer, because the navigator takes the screen over and the test must notice if it is
        // gone.
        QPointer<QWidget> player;
        // Made, then pushed; it asks as it first shows, as the movie player does.
        const auto makePlayer = [&answer, &player] {
            // The task starts inside showEvent, that is, while pushRoute() is still at work on
            // this screen.
            auto* screen = new AskingScreen([&answer](QWidget* self) { answer = startTask(ask(self, QStringLiteral("resume"))); });
            player = screen;
            return screen;
        };
        auto* play = new FocusButton({.focusKey = QStringLiteral("play"),
                                      .label = QStringLiteral("Play"),
                                      .action = [&w, makePlayer]() -> QCoro::Task<> {
                                          w.navigator.pushRoute(makePlayer(), QStringLiteral("player"));
                                          co_return;
                                      }},
                                     w.screen);
        play->show();
        play->setFocus();
        pump();
        // No pump between press and release: the release may arrive when the question is already
        // up, and it must not count as an answer to it.
        press(Qt::Key_Return);
        release(Qt::Key_Return);
        pump();
        QVERIFY(player && answer);
        QCOMPARE(w.dialogCount(), 1);
        RouteView* top = w.navigator.topRoute();
        QCOMPARE(top->kind(), RouteKind::dialog);
        // The last route is the dialog, so size() - 2 is the one directly below it, which must be
        // the player's.
        QCOMPARE(routeViewOf(player), w.navigator.routes().at(w.navigator.routes().size() - 2));
        // Drawn above the player: the widget on top in the middle of the window is the dialog's.
        QWidget* shown = w.navigator.childAt(w.navigator.rect().center());
        QVERIFY(shown && routeViewOf(shown) == top);
        QVERIFY(top->isAncestorOf(QApplication::focusWidget()));
        // Nothing else answers it: not the release that ended the press on Play, nor a later turn.
        pump();
        QVERIFY(!answer->done);
        click(Qt::Key_Return);
        pump();
        QVERIFY(answer->done && *answer->value);
        QCOMPARE(w.dialogCount(), 0);
    }

    // The window grows under an open question (its player goes full screen),
    // then a key drops the auto-continue line: title and buttons stay whole in the card.
    void aQuestionKeepsItsCardWholeAsTheWindowGrowsAndALineGoes() {
        ModalWindow w;
        w.navigator.resize(1280, 720);
        pump();
        // The builder fills this in when the modal is shown, and it turns null when the dialog is
        // deleted.
        QPointer<DialogFrame> frame;
        auto shown = startTask(showQueuedModal(
            w.screen,
            [&frame](ModalClose close) -> QWidget* {
                auto* button = new FocusButton({.focusKey = QStringLiteral("go"),
                                                .label = QStringLiteral("Go"),
                                                .action = [close]() -> QCoro::Task<> {
                                                    close(true);
                                                    co_return;
                                                },
                                                .autofocus = true});
                frame = new DialogFrame({.title = QStringLiteral("Resume watching?"),
                                         .message = QStringLiteral("Resume from 1:30, or start over?"),
                                         .extraText = QStringLiteral("If you press nothing, it goes on by itself."),
                                         .buttons = {button}});
                return frame;
            },
            QStringLiteral("extra")));
        pump();
        QVERIFY(frame);
        // Checks the visible labels and buttons against the card. Their positions are mapped to
        // the frame first, because the card's rectangle is given in frame coordinates while a part
        // may sit several parents deep. Hidden parts are skipped, so a line that was taken away
        // cannot fail the check.
        const auto wholeInCard = [&frame] {
            const QRect card = frame->cardGeometry();
            for (QWidget* part : frame->findChildren<QWidget*>()) {
                if ((qobject_cast<QLabel*>(part) || qobject_cast<FocusButton*>(part)) && part->isVisible() &&
                    !card.contains(QRect(part->mapTo(frame.data(), QPoint(0, 0)), part->size()))) {
                    return false;
                }
            }
            return true;
        };
        QVERIFY(wholeInCard());
        w.navigator.resize(1920, 1080);
        pump();
        QVERIFY(wholeInCard());
        // An empty optional removes the line altogether, so the card has to be laid out again with
        // less text.
        frame->setExtraText(std::nullopt);
        pump();
        QVERIFY(wholeInCard());
        click(Qt::Key_Return);
        pump();
        QVERIFY(shown->done);
    }

    // The focus key is noted when the modal is asked for and given back after it closes. A danger
    // question starts on cancel, so a plain Return answers false here.
    void focusCapturedAtRequestIsRestored() {
        ModalWindow w;
        QCOMPARE(focusedKey(), QStringLiteral("base_btn"));
        auto a = startTask(ask(w.screen, QStringLiteral("a"), true));
        pump();
        QCOMPARE(focusedKey(), QStringLiteral("a_cancel"));
        click(Qt::Key_Return);
        pump();
        QVERIFY(a->done && !*a->value);
        QCOMPARE(focusedKey(), QStringLiteral("base_btn"));
        // A key that is not registered yet stays pending in the registry.
        auto b = startTask(showConfirmDialog(w.screen, {.confirmLabel = QStringLiteral("OK"),
                                                        .id = QStringLiteral("b"),
                                                        .title = QStringLiteral("b"),
                                                        .restoreFocusKey = QStringLiteral("later_btn")}));
        pump();
        click(Qt::Key_Return);
        pump();
        QVERIFY(b->done);
        // The focus cannot go to a button that does not exist, so the registry keeps the key and
        // hands over the focus once a button registers under it, as later_btn does below.
        QCOMPARE(FocusRegistry::instance().pendingKey(), QStringLiteral("later_btn"));
        auto* later =
            new FocusButton({.focusKey = QStringLiteral("later_btn"), .label = QStringLiteral("L")}, w.screen);
        later->show();
        pump();
        QCOMPARE(focusedKey(), QStringLiteral("later_btn"));
    }

    // A cancel button exists when the question is dangerous or has a cancel label, and then it
    // takes the focus by default. A named choice overrides that only if its button is there:
    // naming cancel in a plain question still leaves the focus on q_ok.
    void confirmButtons_data() {
        QTest::addColumn<bool>("danger");
        QTest::addColumn<bool>("cancelLabel");
        QTest::addColumn<std::optional<ConfirmChoice>>("named");
        QTest::addColumn<QString>("focused");
        QTest::addColumn<int>("buttons");
        // Left empty, it means that the caller names no button and the dialog picks one.
        const std::optional<ConfirmChoice> kit;
        QTest::newRow("plain") << false << false << kit << "q_ok" << 1;
        QTest::newRow("cancel label") << false << true << kit << "q_cancel" << 2;
        QTest::newRow("danger") << true << false << kit << "q_cancel" << 2;
        QTest::newRow("cancel label, confirm named") << false << true << std::optional(ConfirmChoice::confirm)
                                                     << "q_ok" << 2;
        QTest::newRow("danger, cancel named") << true << false << std::optional(ConfirmChoice::cancel) << "q_cancel"
                                              << 2;
        QTest::newRow("plain, cancel named: there is none") << false << false << std::optional(ConfirmChoice::cancel)
                                                            << "q_ok" << 1;
    }
    void confirmButtons() {
        QFETCH(bool, danger);
        QFETCH(bool, cancelLabel);
        QFETCH(std::optional<ConfirmChoice>, named);
        QFETCH(QString, focused);
        QFETCH(int, buttons);
        ModalWindow w;
        ConfirmDialogRequest request{.confirmLabel = QStringLiteral("Go"),
                                     .id = QStringLiteral("q"),
                                     .title = QStringLiteral("Question"),
                                     .danger = danger,
                                     .focused = named};
        if (cancelLabel) {
            request.cancelLabel = QStringLiteral("No");
        }
        auto answer = startTask(showConfirmDialog(w.screen, request));
        pump();
        QCOMPARE(focusedKey(), focused);
        auto* dialog = w.navigator.topRoute();
        int found = 0;
        for (auto* b : dialog->findChildren<FocusButton*>()) {
            // Counting by key prefix keeps out any button of the dialog that is not one of its
            // answers.
            found += b->focusKey().startsWith(QStringLiteral("q_")) ? 1 : 0;
        }
        QCOMPARE(found, buttons);
        QVERIFY(!dialog->findChild<DialogFrame*>()->closeButton());
        if (buttons == 2) {
            // Cancel stands to the left of confirm. Rows that start on q_ok step left first, so
            // that each two-button row then proves the step right from q_cancel.
            if (focused == QLatin1String("q_ok")) {
                click(Qt::Key_Left);
                pump();
                QCOMPARE(focusedKey(), QStringLiteral("q_cancel"));
            }
            click(Qt::Key_Right);
            pump();
            QCOMPARE(focusedKey(), QStringLiteral("q_ok"));
            auto* ok = qobject_cast<FocusButton*>(FocusRegistry::instance().findFocusEntry(QStringLiteral("q_ok")));
            QCOMPARE(ok->config().tone, danger ? KvTone::danger : KvTone::primary);
        }
        // By now the focus is on q_ok in every row: moved there with two buttons, there from the
        // start with one. So the answer is true throughout.
        click(Qt::Key_Return);
        pump();
        QVERIFY(answer->done && *answer->value);
    }

    void okDialogAndBack() {
        ModalWindow w;
        auto ok = startTask(showOkDialog(w.screen, QStringLiteral("info"), QStringLiteral("Done")));
        pump();
        QCOMPARE(focusedKey(), QStringLiteral("info_ok"));
        // Holding back (repeats) closes it once and leaves the screen below.
        press(Qt::Key_Escape);
        repeatPress(Qt::Key_Escape);
        release(Qt::Key_Escape);
        pump();
        QVERIFY(ok->done && !*ok->value);
        // One route left means that the dialog went and the base screen stayed; a repeat taken as
        // a second back would have reached that screen.
        QCOMPARE(w.navigator.routes().size(), 1);
    }

    // A modal fades out as it faded in; its answer and the focus do not wait
    // for the fade, and with reduce_motion on nothing fades.
    void aClosedModalFadesOut_data() {
        QTest::addColumn<bool>("reduceMotion");
        QTest::newRow("motion") << false;
        QTest::newRow("reduce_motion") << true;
    }
    void aClosedModalFadesOut() {
        QFETCH(bool, reduceMotion);
        // Written before the window and dialog exist, so the fade in and the fade out follow the
        // same setting.
        await(SettingsStore::instance().writeSetting("reduce_motion", reduceMotion));
        ModalWindow w;
        auto ok = startTask(showOkDialog(w.screen, QStringLiteral("info"), QStringLiteral("Done")));
        pump();
        QTest::qWait(200); // faded in
        QCOMPARE(focusedKey(), QStringLiteral("info_ok"));
        // The fade is watched as it happens: on a loaded machine it can be over
        // before the test looks again.
        FadeWatch watch;
        click(Qt::Key_Return);
        pump();
        QVERIFY(ok->done && *ok->value);
        // The dialog's route is gone at once; the fading picture is a separate widget under the
        // navigator and no route.
        QCOMPARE(w.navigator.routes().size(), 1);
        QCOMPARE(watch.shown, !reduceMotion);
        if (!reduceMotion) {
            QTRY_VERIFY(watch.sawPartlyFaded);
            // The picture must also be removed at the end, or each closed modal would leave an
            // invisible widget over the screen.
            QTRY_VERIFY(!w.navigator.findChild<QWidget*>(QStringLiteral("modal_fade_out")));
        }
        // The setting is shared by the tests that follow, so motion is turned back on.
        await(SettingsStore::instance().writeSetting("reduce_motion", false));
    }

    // No id is given, so one is derived from the title and the message. The same texts give the
    // same id, and the second call joins the first instead of queueing a copy.
    void confirmActionMergesTheSameQuestion() {
        ModalWindow w;
        auto one =
            startTask(confirmAction(w.screen, {.message = QStringLiteral("Sure?"), .title = QStringLiteral("T")}));
        auto two =
            startTask(confirmAction(w.screen, {.message = QStringLiteral("Sure?"), .title = QStringLiteral("T")}));
        pump();
        QCOMPARE(w.dialogCount(), 1);
        QCOMPARE(currentModalId(), defaultConfirmId(QStringLiteral("T"), QStringLiteral("Sure?")));
        click(Qt::Key_Return);
        pump();
        QVERIFY(*one->value && *two->value);
    }

    void exitConfirmation() {
        ModalWindow w;
        // The spy lives through both rounds: it must still be at 0 after the refusal and at
        // exactly 1 after the consent.
        QSignalSpy exits(&w.navigator, &AppNavigator::exitRequested);
        auto stay = startTask(confirmExit(w.screen));
        pump();
        QCOMPARE(focusedKey(), QStringLiteral("exit_cancel"));
        // Backing out settles the question as false and frees its id, so the second confirmExit()
        // opens a new dialog instead of joining the old one.
        click(Qt::Key_Escape);
        pump();
        QVERIFY(stay->done && !*stay->value);
        QCOMPARE(exits.count(), 0);
        auto leave = startTask(confirmExit(w.screen));
        pump();
        // The exit question starts on cancel, so it takes a deliberate step to the right before
        // Return can leave.
        click(Qt::Key_Right);
        click(Qt::Key_Return);
        pump();
        QVERIFY(leave->done && *leave->value);
        QCOMPARE(exits.count(), 1);
    }

    // A request belongs to the widget that made it. When that widget dies while its request waits,
    // the caller still gets an answer, false, and the queue goes from a straight to c without
    // showing b.
    void waitingRequestOfAClosedScreenIsSkipped() {
        ModalWindow w;
        auto* other = new QWidget(w.screen);
        auto a = startTask(ask(w.screen, QStringLiteral("a")));
        auto b = startTask(ask(other, QStringLiteral("b")));
        auto c = startTask(ask(w.screen, QStringLiteral("c")));
        pump();
        // Deleted while a is still on screen, so b is dropped from the waiting requests and not
        // from the display.
        delete other;
        click(Qt::Key_Return);
        pump();
        QVERIFY(a->done && b->done);
        QVERIFY(!*b->value);
        QCOMPARE(currentModalId(), QStringLiteral("c"));
        click(Qt::Key_Return);
        pump();
        QVERIFY(*c->value);
    }

    // The screen of the modal on screen closes: the next request is shown
    // above it; the old modal's later close settles only its own result.
    void staleModalClosingLateTouchesNothingElse() {
        ModalWindow w;
        auto* gone = new QWidget(w.screen);
        // Holds on to the modal's close function, so that the test can call it after the queue has
        // moved on. It is declared before the builder that fills it by reference.
        ModalClose staleClose;
        auto stale = startTask(showQueuedModal(
            gone,
            [&](ModalClose close) {
                staleClose = close;
                return valueModal(QStringLiteral("s"), 1)(close);
            },
            QStringLiteral("s")));
        pump();
        delete gone;
        auto fresh = startTask(ask(w.screen, QStringLiteral("f")));
        auto waiting = startTask(ask(w.screen, QStringLiteral("w")));
        pump();
        // Deleting the requester settles the result at once with an invalid QVariant, before
        // anything closes the modal itself.
        QVERIFY(stale->done && !stale->value->isValid());
        QCOMPARE(currentModalId(), QStringLiteral("f"));
        // The old dialog is still a route, with f above it: two dialogs, though the queue counts
        // only f as current.
        QCOMPARE(w.dialogCount(), 2);
        QCOMPARE(pendingModalIds(), QStringList({QStringLiteral("w")}));
        FocusRegistry::instance().focusByKey(QStringLiteral("f_ok"));
        // Takes away the old dialog's own route from beneath f. If a late close acted on the top
        // route or the current modal instead, f would vanish or w would be shown too early.
        staleClose(5);
        staleClose(5); // twice: still only its own route
        pump();
        QCOMPARE(w.dialogCount(), 1);
        QCOMPARE(currentModalId(), QStringLiteral("f"));
        QCOMPARE(pendingModalIds(), QStringList({QStringLiteral("w")}));
        // What remains is the base screen and f.
        QCOMPARE(w.navigator.routes().size(), 2);
        // Return goes to whatever has the focus, so f_ok is focused again after the route below it
        // was removed.
        FocusRegistry::instance().focusByKey(QStringLiteral("f_ok"));
        pump();
        click(Qt::Key_Return);
        pump();
        QVERIFY(fresh->done && *fresh->value);
        QCOMPARE(currentModalId(), QStringLiteral("w"));
        click(Qt::Key_Return);
        pump();
        QVERIFY(waiting->done && *waiting->value);
        QCOMPARE(w.navigator.routes().size(), 1);
    }

    // Dismissing settles the waiting requests with false, so their callers do not hang, and leaves
    // the one on screen to the user. Once a is answered nothing follows, hence no dialog at the
    // end.
    void dismissPendingLeavesTheShownModal() {
        ModalWindow w;
        auto a = startTask(ask(w.screen, QStringLiteral("a")));
        auto b = startTask(ask(w.screen, QStringLiteral("b")));
        auto c = startTask(ask(w.screen, QStringLiteral("c")));
        pump();
        dismissPendingChoiceSheets();
        pump();
        QVERIFY(b->done && c->done && !*b->value && !*c->value);
        QVERIFY(!a->done);
        click(Qt::Key_Return);
        pump();
        QVERIFY(*a->value);
        QCOMPARE(w.dialogCount(), 0);
    }

    void aModalThatCannotBeShownGoesToUncaught() {
        ModalWindow w;
        QString seen;
        // Takes the reported text so that the test can look at it. The filter refers to a local
        // variable, so it is cleared again as soon as the queue has run.
        setUncaughtFilter([&](const QString& text) { return seen = text; });
        auto broken = startTask(showQueuedModal(
            w.screen, [](ModalClose) -> QWidget* { throw std::runtime_error("no card"); }, QStringLiteral("x")));
        auto next = startTask(ask(w.screen, QStringLiteral("next")));
        pump();
        setUncaughtFilter({});
        // The caller of a modal that failed to build gets an invalid QVariant and not the
        // exception; that goes to the uncaught handler.
        QVERIFY(broken->done && !broken->value->isValid());
        QVERIFY2(seen.contains(QStringLiteral("no card")), qPrintable(seen));
        // The failure must not block the queue: the next request is shown in the same pump.
        QCOMPARE(currentModalId(), QStringLiteral("next"));
        click(Qt::Key_Return);
        pump();
        QVERIFY(*next->value);
    }
};

KVIO_WIDGET_TEST_MAIN(ModalQueueTest)
#include "test_modal_queue.moc"
