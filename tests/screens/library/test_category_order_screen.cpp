// The Order Bouquet page over the real controller, against the fake category
// order service and the fake provider, driven by real keys and the mouse.

#include "screens/library/category_order_screen.h"

#include "support/category_order_world.h"
#include "support/screen_shots.h"
#include "ui_kit/focus_button.h"
#include "ui_kit/input_mode_tracker.h"
#include "ui_kit/lazy_focus_view.h"
#include "ui_kit/modal_queue.h"
#include "ui_kit/toast.h"

#include <QScrollBar>

using namespace kvio;
using namespace kvio::test;

namespace {

// The page as a route of a real root, over a world's controller.
struct EditorWindow {
    std::unique_ptr<RootWindow> root;
    // A QPointer turns null when the page is deleted, which can happen once its route is closed.
    // The waits below therefore test it before they read the editor.
    QPointer<CategoryOrderScreen> screen;
    RouteView* route = nullptr;
    int savedCalls = 0;
    CategoryIdLists saved;

    explicit EditorWindow(std::function<std::unique_ptr<CategoryOrderController>()> make, QSize size = {1920, 1080}) {
        root = std::make_unique<RootWindow>();
        root->navigator.resize(size);
        CategoryOrderScreenArgs args;
        // The callback writes into this object, so the window has to stay where it was built; the
        // tests keep it as a local. The count tells one save from two, and the lists are what the
        // main screen would be given.
        args.onSaved = [this](const CategoryIdLists& orders) {
            ++savedCalls;
            saved = orders;
        };
        args.makeController = std::move(make);
        screen = new CategoryOrderScreen(args);
        route = root->navigator.pushRoute(screen, QStringLiteral("/category_order"));
        InputModeTracker::instance().setKeyboardNavigation(true);
        waitLoaded();
    }
    ~EditorWindow() {
        // The page goes first and the events it leaves behind are run next, while the world is
        // still there: the tests declare the world before the window, so it is destroyed after it.
        root.reset();
        pump();
    }
    bool waitLoaded() {
        pump();
        // A page that has gone counts as done, so a close does not cost the full 10 s. The result
        // is true only if some entry also has the focus afterwards, since a key sent before that
        // would have no target.
        const bool done = QTest::qWaitFor(
            [this] { return !screen || (!screen->editor().loading && !screen->editor().saving); }, 10000);
        // The focus step runs after the next frame.
        pump();
        return done && QTest::qWaitFor([] { return !focusedKey().isEmpty(); }, 2000);
    }
    bool waitIdle() {
        // Unlike waitLoaded(), this asks nothing about the focus and ignores loading, so it fits
        // right after a save.
        return QTest::qWaitFor([this] { return !screen || !screen->editor().saving; }, 10000);
    }
    void key(Qt::Key k) {
        click(k);
        pump();
    }
    // OK picks the focused row up, Down moves it one place, OK drops it.
    void moveFocusedRowDown() {
        // With the first of 1 2 3 4 focused this leaves 2 1 3 4, and the focus goes along with the
        // moved row. It is the shortest way to unsaved edits.
        key(Qt::Key_Return);
        key(Qt::Key_Down);
        key(Qt::Key_Return);
    }
    // Back with edits: the unsaved-changes dialog, on Keep editing.
    bool openUnsavedDialog() {
        // No row may be held at this point: Back would then only put the row back, and no dialog
        // would open.
        key(Qt::Key_Escape);
        return QTest::qWaitFor([] { return focusedKey() == QStringLiteral("bq_stay"); }, 5000);
    }
    // Gives the list as it stands on the page, unsaved edits included. The page must still exist,
    // as the pointer is not tested here.
    QList<qint64> working(const QString& type) const { return idsOfRows(screen->editor().rows(type)); }
    // The order of the two tests matters: the route is asked only while the page still exists.
    bool closed() const { return !screen || route->isPopped(); }
};

QString toastText() {
    ToastView* toast = currentToast();
    return toast ? toast->request().text : QString();
}

FocusButton* buttonOf(const QString& key) {
    // The cast gives null both for an unknown key and for an entry that is no FocusButton, so
    // callers check the result before they use it.
    return qobject_cast<FocusButton*>(focusRegistry().findFocusEntry(key));
}

} // namespace

class CategoryOrderScreenTest : public QObject {
    Q_OBJECT

private slots:
    // Labels and toasts are compared as English text in several tests, so the language is fixed
    // before the first of them.
    void initTestCase() { useLanguage(QStringLiteral("en")); }
    // The focus registry and the toast are shared by all windows. A toast left by the test before
    // would be read by toastText() as if this one had raised it.
    void init() {
        startFreshLineRun();
        focusRegistry().resetForTests();
        hideToast();
    }

    void withoutAServiceOnlyBackIsOffered() {
        // Empty links mean that there is no service to load from, so the page goes to its off
        // state. A retry could change nothing there, which is why its key must be absent.
        EditorWindow w([] { return std::make_unique<CategoryOrderController>(CategoryOrderLinks{}); });
        QCOMPARE(w.screen->editor().phase, OrderPhase::off);
        QCOMPARE(focusedKey(), QStringLiteral("bq_back"));
        QVERIFY(!focusRegistry().hasFocusKey(QStringLiteral("bq_retry")));
        // Every arrow keeps the focus on Back; Back closes the page.
        for (Qt::Key k : {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down}) {
            w.key(k);
            QCOMPARE(focusedKey(), QStringLiteral("bq_back"));
        }
        w.key(Qt::Key_Return);
        QTRY_VERIFY(w.closed());
    }

    void theTabsStopAtTheirEnds() {
        OrderWorld world;
        EditorWindow w([&] { return world.controller(); });
        QCOMPARE(focusedKey(), QStringLiteral("bq_live_0"));
        w.key(Qt::Key_Up);
        QCOMPARE(focusedKey(), QStringLiteral("bq_tab_live"));
        w.key(Qt::Key_Left);
        QCOMPARE(focusedKey(), QStringLiteral("bq_tab_live"));
        // The arrows switch the tab as they move, with no OK needed: the index follows the focus
        // from 0 for live to 2 for series and stops at both ends.
        QCOMPARE(w.screen->editor().currentTab, 0);
        w.key(Qt::Key_Right);
        w.key(Qt::Key_Right);
        QCOMPARE(focusedKey(), QStringLiteral("bq_tab_series"));
        w.key(Qt::Key_Right);
        QCOMPARE(focusedKey(), QStringLiteral("bq_tab_series"));
        QCOMPARE(w.screen->editor().currentTab, 2);
        w.key(Qt::Key_Down);
        QCOMPARE(focusedKey(), QStringLiteral("bq_series_0"));
        // Down from the last row reaches Save; Up from the footer the row again.
        w.key(Qt::Key_Down);
        QCOMPARE(focusedKey(), QStringLiteral("btn_save_bouquet"));
        w.key(Qt::Key_Up);
        QCOMPARE(focusedKey(), QStringLiteral("bq_series_0"));
    }

    void aFailedTypeWithoutRowsOffersItsRetry() {
        OrderWorld world;
        world.providerReplies["get_vod_categories"] = "HTTP 500 []";
        // The provider's failure alone is not the case wanted here. The service's own list of
        // movie categories is emptied as well, so no rows are left to show and the retry takes
        // their place.
        world.service.playlists[kPlaylist].categories["vod"] = {};
        EditorWindow w([&] { return world.controller(); });
        QCOMPARE(w.screen->editor().failedTypes, QSet<QString>({"vod"}));
        QVERIFY(w.screen->editor().rows("vod").isEmpty());
        w.key(Qt::Key_Up);
        w.key(Qt::Key_Right);
        QCOMPARE(focusedKey(), QStringLiteral("bq_tab_vod"));
        w.key(Qt::Key_Down);
        QCOMPARE(focusedKey(), QStringLiteral("bq_type_retry"));
        w.key(Qt::Key_Down);
        QCOMPARE(focusedKey(), QStringLiteral("btn_save_bouquet"));
        w.key(Qt::Key_Up);
        QCOMPARE(focusedKey(), QStringLiteral("bq_type_retry"));
        w.key(Qt::Key_Up);
        QCOMPARE(focusedKey(), QStringLiteral("bq_tab_vod"));
        // The provider answers again: the retry loads the movies' categories.
        world.providerReplies["get_vod_categories"] = providerList({{"10", "Action"}, {"11", "Drama"}});
        w.key(Qt::Key_Down);
        w.key(Qt::Key_Return);
        QVERIFY(w.waitLoaded());
        QVERIFY(w.screen->editor().failedTypes.isEmpty());
        QCOMPARE(w.working("vod"), QList<qint64>({10, 11}));
        // The retry button had the focus and is gone once the rows are there, so the focus has to
        // move: it goes to the tab of the type that was loaded.
        QCOMPARE(focusedKey(), QStringLiteral("bq_tab_vod"));
    }

    void keysAndTheMouseMoveRowsAlike() {
        OrderWorld world;
        EditorWindow w([&] { return world.controller(); });
        QCOMPARE(w.working("live"), QList<qint64>({1, 2, 3, 4}));
        // OK picks News up, two Downs carry it below Kids, OK drops it.
        w.key(Qt::Key_Return);
        // The value is the index of the held row, not its id: News has id 1 and stands at index 0.
        QCOMPARE(w.screen->heldRow(), std::optional<int>(0));
        w.key(Qt::Key_Down);
        w.key(Qt::Key_Down);
        QCOMPARE(focusedKey(), QStringLiteral("bq_live_2"));
        w.key(Qt::Key_Return);
        QCOMPARE(w.screen->heldRow(), std::nullopt);
        const QList<qint64> byKeys = w.working("live");
        // Traced step by step: 1 2 3 4 becomes 2 1 3 4 after the first Down and 2 3 1 4 after the
        // second. The pointer has to reach the same list further down.
        QCOMPARE(byKeys, QList<qint64>({2, 3, 1, 4}));
        QVERIFY(w.screen->editor().dirty);
        w.screen->resetCategoryOrder();
        QCOMPARE(w.working("live"), QList<qint64>({1, 2, 3, 4}));

        // The same with the pointer: News pressed, dragged below Kids, released.
        LazyFocusView* list = w.screen->list();
        FocusTile* news = list->tileAt(0);
        QVERIFY(news);
        // Distances are measured in rows, not pixels, so the drag does not depend on the size of
        // the tiles. A move of 2.6 rows takes News two places down, to index 2.
        const double extent = list->itemGeometry().rowExtent;
        const QPoint start = news->rect().center();
        QTest::mousePress(news, Qt::LeftButton, {}, start);
        QTest::mouseMove(news, start + QPoint(0, int(extent)));
        QTest::mouseMove(news, start + QPoint(0, int(2.6 * extent)));
        QTest::mouseRelease(news, Qt::LeftButton, {}, start + QPoint(0, int(2.6 * extent)));
        pump();
        QCOMPARE(w.working("live"), byKeys);
        QCOMPARE(w.screen->heldRow(), std::nullopt);

        // Away and back: nothing changed.
        w.screen->resetCategoryOrder();
        focusByKey(QStringLiteral("bq_live_1"));
        w.key(Qt::Key_Return);
        w.key(Qt::Key_Down);
        w.key(Qt::Key_Up);
        w.key(Qt::Key_Return);
        QCOMPARE(w.working("live"), QList<qint64>({1, 2, 3, 4}));
        // The order went through 1 3 2 4 and back. What counts is whether the list differs from
        // the one loaded, not whether a row was ever moved.
        QVERIFY(!w.screen->editor().dirty);
        QVERIFY(!w.screen->editor().savedMarker);

        // Back while a row is held puts it back and keeps the page.
        w.key(Qt::Key_Return);
        w.key(Qt::Key_Up);
        QCOMPARE(w.working("live"), QList<qint64>({2, 1, 3, 4}));
        w.key(Qt::Key_Escape);
        QCOMPARE(w.working("live"), QList<qint64>({1, 2, 3, 4}));
        // The focus goes back with the row: category 2 was picked up at index 1, moved to index 0,
        // and returns to index 1.
        QCOMPARE(focusedKey(), QStringLiteral("bq_live_1"));
        QVERIFY(!w.closed());
        QVERIFY(!w.screen->editor().dirty);
    }

    void aSaveWithoutChangesOrWithoutARevisionSendsNothing() {
        OrderWorld world;
        {
            EditorWindow w([&] { return world.controller(); });
            focusByKey(QStringLiteral("btn_save_bouquet"));
            w.key(Qt::Key_Return);
            QCOMPARE(toastText(), QStringLiteral("No Changes"));
            QVERIFY(world.puts().isEmpty());
        }
        // Both of the service's domains have to fail, or the second would supply the order that
        // the first could not. The replies are queued after the first window has closed, so the
        // next load is the one to meet them.
        for (int domain : {0, 1}) {
            world.service.queue(domain, "GET", "/api/v1/playlists/pl-1/category-order", 503, "{}");
        }
        EditorWindow w([&] { return world.controller(); });
        QVERIFY(!w.screen->editor().revisionKnown);
        const QString unreachable = translate(u"bq.panel_unreachable");
        QCOMPARE(w.screen->editor().message, std::optional<QString>(unreachable));
        w.moveFocusedRowDown();
        QVERIFY(w.screen->editor().dirty);
        // The toast is cleared so that the text read below can only come from the save.
        hideToast();
        focusByKey(QStringLiteral("btn_save_bouquet"));
        w.key(Qt::Key_Return);
        QCOMPARE(toastText(), unreachable);
        QCOMPARE(currentToast()->request().tone, KvToastTone::error);
        // An edit exists, yet nothing is sent: without a known revision the page refuses the save
        // itself and names the service as unreachable.
        QVERIFY(world.puts().isEmpty());
    }

    void aConfirmedSaveWithAdjustmentsReachesTheMainScreen() {
        OrderWorld world;
        // The service changes what it was sent: the page asks for 2 3 1 4, and the reply confirms
        // 2 1 3 4 and lists live among the adjusted types.
        world.service.queue(0, "PUT", "/api/v1/playlists/pl-1/category-order", 200,
                            R"({"status":"confirmed","request_id":"req-1","confirmed_revision":8,)"
                            R"("confirmed_categories":{"live":[2,1,3,4]},"adjusted_types":["live"]})");
        EditorWindow w([&] { return world.controller(); });
        w.key(Qt::Key_Return);
        w.key(Qt::Key_Down);
        w.key(Qt::Key_Down);
        w.key(Qt::Key_Return);
        focusByKey(QStringLiteral("btn_save_bouquet"));
        w.key(Qt::Key_Return);
        QVERIFY(w.waitIdle());
        const QString text = toastText();
        // "Order saved." has 12 characters, so a length above 13 means that more text follows, the
        // note about the adjustment.
        QVERIFY2(text.startsWith(QStringLiteral("Order saved.")) && text.size() > 13, qPrintable(text));
        QCOMPARE(currentToast()->request().tone, KvToastTone::success);
        QCOMPARE(w.savedCalls, 1);
        QCOMPARE(w.saved.value("live"), QList<qint64>({2, 1, 3, 4}));
        // The reply speaks of live alone; the main screen is still given the movies' order,
        // unchanged.
        QCOMPARE(w.saved.value("vod"), QList<qint64>({10, 11}));
        // The service's order is the new baseline and the working list.
        QCOMPARE(w.working("live"), QList<qint64>({2, 1, 3, 4}));
        QVERIFY(!w.screen->editor().dirty);
        QVERIFY(w.screen->editor().savedMarker);
        QCOMPARE(w.screen->editor().saveResult.state, SaveUiState::idle);
    }

    void editsMadeWhileSavingAreKept() {
        OrderWorld world;
        EditorWindow w([&] { return world.controller(); });
        w.moveFocusedRowDown();
        QCOMPARE(w.working("live"), QList<qint64>({2, 1, 3, 4}));
        // The save is started without waiting for it, so that the keys below reach the page while
        // the request is out.
        startDetached(w.screen->saveFromCategoryOrderScreen());
        QVERIFY(w.screen->editor().saving);
        // While the request is out, Kids moves to the top.
        focusByKey(QStringLiteral("bq_live_2"));
        w.key(Qt::Key_Return);
        w.key(Qt::Key_Up);
        w.key(Qt::Key_Up);
        w.key(Qt::Key_Return);
        QVERIFY(w.waitIdle());
        QCOMPARE(world.puts().size(), 1);
        QCOMPARE(w.savedCalls, 1);
        QCOMPARE(w.saved.value("live"), QList<qint64>({2, 1, 3, 4}));
        // Two lists have to be kept apart: the one sent, 2 1 3 4, goes to the main screen as
        // saved, while Kids moved up twice makes the working list 3 2 1 4. That difference keeps
        // the page dirty.
        QCOMPARE(w.working("live"), QList<qint64>({3, 2, 1, 4}));
        QVERIFY(w.screen->editor().dirty);
        QVERIFY(!w.screen->editor().savedMarker);
    }

    void aPendingRequestOffersItsStatusCheck() {
        OrderWorld world;
        world.service.holdOrders = true;
        {
            auto controller = world.controller();
            // A controller without a page makes the request and is gone before the window opens,
            // so the page can learn of it only by loading.
            const CategoryOrderLoad load = await(controller->loadCategoryOrder());
            CategoryIdLists edited = idsOf(load.categories);
            edited["live"] = {4, 3, 2, 1};
            QCOMPARE(await(controller->saveCategoryOrder(edited, idsOf(load.categories))).state,
                     SaveUiState::pendingSync);
        }
        EditorWindow w([&] { return world.controller(); });
        QCOMPARE(w.screen->editor().saveResult.state, SaveUiState::pendingSync);
        QCOMPARE(w.screen->editor().saveResult.message, translate(u"bq.pending"));
        QCOMPARE(w.screen->editor().thirdButton(), CategoryOrderEditor::ThirdButton::checkStatus);
        FocusButton* status = buttonOf(QStringLiteral("btn_order_status"));
        QVERIFY(status && status->isVisible());
        QCOMPARE(status->config().label, QStringLiteral("Check status"));
        // The panel applies it; Check status confirms it and reorders the main screen.
        world.service.confirmOrder(QStringLiteral("req-1"));
        focusByKey(QStringLiteral("btn_order_status"));
        w.key(Qt::Key_Return);
        QVERIFY(QTest::qWaitFor([&] { return w.savedCalls == 1; }, 10000));
        QCOMPARE(w.saved.value("live"), QList<qint64>({4, 3, 2, 1}));
        QCOMPARE(w.working("live"), QList<qint64>({4, 3, 2, 1}));
        QCOMPARE(w.screen->editor().saveResult.state, SaveUiState::idle);
    }

    void aConflictOffersReload() {
        OrderWorld world;
        EditorWindow w([&] { return world.controller(); });
        // The page has already loaded an older revision, so its save now names one that the
        // service has left behind.
        world.service.playlists[kPlaylist].revision = 12;
        w.moveFocusedRowDown();
        focusByKey(QStringLiteral("btn_save_bouquet"));
        w.key(Qt::Key_Return);
        QVERIFY(w.waitIdle());
        QCOMPARE(w.screen->editor().saveResult.state, SaveUiState::conflict);
        QCOMPARE(w.savedCalls, 0);
        // The edit stays on show beside the refusal.
        QCOMPARE(w.working("live"), QList<qint64>({2, 1, 3, 4}));
        // Reload and Check status share one focus key, and the label tells which of the two is
        // offered.
        FocusButton* reload = buttonOf(QStringLiteral("btn_order_status"));
        QVERIFY(reload && reload->isVisible());
        QCOMPARE(reload->config().label, QStringLiteral("Reload"));
        w.key(Qt::Key_Right);
        w.key(Qt::Key_Right);
        QCOMPARE(focusedKey(), QStringLiteral("btn_order_status"));
        w.key(Qt::Key_Return);
        QVERIFY(w.waitLoaded());
        QCOMPARE(w.screen->editor().saveResult.state, SaveUiState::idle);
        QVERIFY(!w.screen->editor().dirty);
        // Once the conflict is gone the third button goes too, so the focus falls back to Save.
        QCOMPARE(focusedKey(), QStringLiteral("btn_save_bouquet"));
    }

    void theUnsavedChangesDialog() {
        OrderWorld world;
        EditorWindow w([&] { return world.controller(); });
        w.moveFocusedRowDown();

        // Back asks; Keep editing (focused first) stays.
        w.key(Qt::Key_Escape);
        // The dialog opens and closes over several turns of the event loop, so both its id and its
        // focus are polled.
        QTRY_COMPARE(currentModalId(), std::optional<QString>(QStringLiteral("bouquet_unsaved")));
        QTRY_COMPARE(focusedKey(), QStringLiteral("bq_stay"));
        w.key(Qt::Key_Return);
        QTRY_COMPARE(currentModalId(), std::nullopt);
        QVERIFY(!w.closed());
        QVERIFY(w.screen->editor().dirty);

        // Back in the dialog stays too.
        QVERIFY(w.openUnsavedDialog());
        w.key(Qt::Key_Escape);
        QTRY_COMPARE(currentModalId(), std::nullopt);
        QVERIFY(!w.closed());

        // Save and exit with a refusal stays and shows it.
        world.service.playlists[kPlaylist].revision = 12;
        QVERIFY(w.openUnsavedDialog());
        // The dialog's buttons stand in the order Keep editing, Discard, Save and exit, so two
        // steps right from the first reach the last.
        w.key(Qt::Key_Right);
        w.key(Qt::Key_Right);
        QCOMPARE(focusedKey(), QStringLiteral("bq_save"));
        w.key(Qt::Key_Return);
        QVERIFY(QTest::qWaitFor([&] { return w.screen->editor().saveResult.state == SaveUiState::conflict; }, 10000));
        pump();
        QVERIFY(!w.closed());

        QCOMPARE(w.screen->editor().saveResult.message, translate(u"bq.conflict"));

        // Save and exit whose request is pending closes the page.
        world.service.playlists[kPlaylist].revision = 7;
        world.service.holdOrders = true;
        QVERIFY(w.openUnsavedDialog());
        w.key(Qt::Key_Right);
        w.key(Qt::Key_Right);
        w.key(Qt::Key_Return);
        QVERIFY(QTest::qWaitFor([&] { return w.closed(); }, 10000));
        // One request was refused and one is pending. Keep editing and Back in the dialog sent
        // nothing.
        QCOMPARE(world.puts().size(), 2);
    }

    void discardLeavesWithoutSaving() {
        OrderWorld world;
        EditorWindow w([&] { return world.controller(); });
        w.moveFocusedRowDown();
        QVERIFY(w.openUnsavedDialog());
        w.key(Qt::Key_Right);
        // Discard stands between the other two buttons, one step right of the focused one.
        QCOMPARE(focusedKey(), QStringLiteral("bq_discard"));
        w.key(Qt::Key_Return);
        QTRY_VERIFY(w.closed());
        QVERIFY(world.puts().isEmpty());
        QCOMPARE(w.savedCalls, 0);
    }

    void aLoadThatThrowsLeavesLoading() {
        OrderWorld world;
        // A 200 answer without an order: the controller's load throws.
        world.service.queue(0, "GET", "/api/v1/playlists/pl-1/category-order", 200, "[]");
        EditorWindow w([&] { return world.controller(); });
        // The exception must not leave the page loading for ever, with no button to press: it ends
        // in the failed state, with a message and a retry.
        QVERIFY(!w.screen->editor().loading);
        QCOMPARE(w.screen->editor().phase, OrderPhase::categoriesFailed);
        QCOMPARE(w.screen->editor().message, std::optional<QString>(translate(u"bq.load_failed")));
        QCOMPARE(focusedKey(), QStringLiteral("bq_retry"));
        w.key(Qt::Key_Right);
        QCOMPARE(focusedKey(), QStringLiteral("bq_back"));
        w.key(Qt::Key_Left);
        // Only one bad reply was queued, so the retry gets the service's usual answer and the page
        // becomes ready.
        w.key(Qt::Key_Return);
        QVERIFY(w.waitLoaded());
        QCOMPARE(w.screen->editor().phase, OrderPhase::ready);
        // The retry's key is gone with the panel: the first tab takes the focus.
        QCOMPARE(focusedKey(), QStringLiteral("bq_tab_live"));
    }

    void shots_data() { addShotRows("bouquet"); }
    void shots() {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        useLanguage(language);
        OrderWorld world;
        // Held orders keep the save pending, which is the state the first picture is meant to
        // show.
        world.service.holdOrders = true;
        {
            EditorWindow w([&] { return world.controller(); }, size);
            w.key(Qt::Key_Return);
            w.key(Qt::Key_Down);
            w.key(Qt::Key_Return);
            startDetached(w.screen->saveFromCategoryOrderScreen());
            QVERIFY(w.waitIdle());
            QCOMPARE(w.screen->editor().saveResult.state, SaveUiState::pendingSync);
            focusByKey(QStringLiteral("bq_live_1"));
            // The row is picked up and stays held for the picture, so one shot shows both the
            // pending status and a held row.
            w.key(Qt::Key_Return);
            pump();
            QVERIFY(saveShot(w.root->navigator, "screens-library", language, size, "bouquet-status"));
            // The row is dropped first, one place from nowhere: had it stayed held, Back would
            // have released it and opened no dialog. The order was changed before the save, which
            // still waits for its confirmation.
            w.key(Qt::Key_Return);
            w.key(Qt::Key_Escape);
            QTRY_COMPARE(focusedKey(), QStringLiteral("bq_stay"));
            QTest::qWait(300); // the dialog fades in on real time
            QVERIFY(saveShot(w.root->navigator, "screens-library", language, size, "bouquet-unsaved"));
            w.key(Qt::Key_Return);
        }
        EditorWindow off([] { return std::make_unique<CategoryOrderController>(CategoryOrderLinks{}); }, size);
        QVERIFY(saveShot(off.root->navigator, "screens-library", language, size, "bouquet-off"));
        // The language is set once for the whole class, so a test that changes it has to set
        // English again.
        useLanguage(QStringLiteral("en"));
    }
};

KVIO_WIDGET_TEST_MAIN(CategoryOrderScreenTest)
#include "test_category_order_screen.moc"
