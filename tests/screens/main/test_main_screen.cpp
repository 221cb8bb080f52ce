#include "main_screen_host.h"
#include "main_screen_window.h"

#include "core/ui_texts.h"
#include "screens/main/profile_menu.h"
#include "support/memory_secure_storage.h"
#include "support/screen_shots.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/input_mode_tracker.h"
#include "ui_kit/modal_queue.h"
#include "ui_kit/toast.h"

using namespace kvio;
using namespace kvio::test;

namespace {

QString toastText() {
    ToastView* toast = currentToast();
    return toast ? toast->request().text : QString();
}

// OK on the account button: the profile menu, its first select allowed once
// its delay has passed.
void pressAccountButton(ScreenWindow& w) {
    QCOMPARE(focusedKey(), ProfileMenuController::kButtonKey);
    w.key(Qt::Key_Return);
    QTRY_COMPARE(focusedKey(), QStringLiteral("menu_item_0"));
    w.clock.advance(ProfileMenuController::kSelectDelay);
    w.settle();
}

// From the first tab along the top bar to the account button, and its menu.
void openProfileMenuByKeys(ScreenWindow& w) {
    for (int i = 0; i < 5; ++i) {
        w.key(Qt::Key_Right);
    }
    pressAccountButton(w);
}

} // namespace

// The main screen's tab area driven by real keys, under its start-up cover.
class MainScreenTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { installInputModeTracker(); }
    void init() {
        resetMainStateWorld();
        FocusRegistry::instance().resetForTests();
        InputModeTracker::instance().setKeyboardNavigation(true);
    }

    void keysOpenACategory_data() { addShotRows("main-live-category"); }
    void keysOpenACategory() {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        await(SettingsStore::instance().writeSetting("ui_language", language));
        ScreenWindow w;
        w.configure = [](ScriptedCatalog& c) {
            auto items = std::make_shared<RowVector>();
            for (int i = 1; i <= 12; ++i) {
                items->append(makeRow({{"stream_id", i}, {"name", QString("Channel %1").arg(i)}}));
            }
            c.items.value = items;
        };
        w.open(size);
        QVERIFY(!w.screen->state().startup().overlayShown());
        QCOMPARE(focusedKey(), QString("tab_0"));
        w.key(Qt::Key_Right);
        QCOMPARE(focusedKey(), QString("tab_1"));
        w.key(Qt::Key_Return);
        QCOMPARE(w.screen->state().tabs().selectedTabIndex(), 1);
        w.key(Qt::Key_Down);
        QCOMPARE(focusedKey(), QString("main_category_0"));
        w.key(Qt::Key_Down);
        QCOMPARE(focusedKey(), QString("main_category_1"));
        w.key(Qt::Key_Return);
        QCOMPARE(w.catalog->itemRequests, QStringList{"live:1"});
        QVERIFY(w.contentText().contains("Channel 12"));
        QVERIFY(saveShot(w.root->navigator, "screens_main", language, size, "main-live-category"));
        w.key(Qt::Key_Up);
        w.key(Qt::Key_Up);
        QCOMPARE(focusedKey(), QString("tab_1"));
    }

    // Sign-out shows the sign-in screen at once, while the stored line is
    // still being removed, and says so there when it could not be.
    void signOutShowsTheSignInScreenAtOnce_data() {
        QTest::addColumn<bool>("removalFails");
        QTest::newRow("the line is removed") << false;
        QTest::newRow("the line cannot be removed") << true;
    }
    void signOutShowsTheSignInScreenAtOnce() {
        QFETCH(bool, removalFails);
        await(SettingsStore::instance().writeSetting("ui_language", "en"));
        MemorySecureStorage storage;
        setPlatformSecureStorage(&storage);
        storage.removeGate = makeAsyncState<void>();
        {
            // The line the program plays on follows the screen's; the sign-in
            // screen restores that one first.
            LineSession played(LineServices{});
            ScreenWindow w;
            w.playedLine = &played;
            w.open();
            w.root->navigator.setRouteBuilder(MainAccountNotices::kSignInRoute, [] { return namedPage("signin"); });
            QPointer<LineSession> line = w.screen->state().lineSession();
            QVERIFY(line && line->signedIn && played.signedIn);
            openProfileMenuByKeys(w);
            w.key(Qt::Key_Up);
            QCOMPARE(focusedKey(), ProfileMenu::kSignOutKey);
            w.key(Qt::Key_Return);
            QTRY_COMPARE(focusedKey(), QStringLiteral("sign_out_cancel"));
            w.key(Qt::Key_Right);
            w.key(Qt::Key_Return);
            // The stored line is still held: the sign-in screen is there all the same.
            QTRY_COMPARE(routeNamesOf(w.root->navigator), QStringList{MainAccountNotices::kSignInRoute});
            QVERIFY(storage.someoneWaits());
            QVERIFY(!w.root->navigator.canPop());
            // Neither line is signed in any more, in memory, while the stored keys go.
            QVERIFY(!played.signedIn && !played.username && !played.userInfo);
            if (removalFails) {
                storage.removeGate->setError(
                    std::make_exception_ptr(SecureStoreUnavailable(QStringLiteral("test: store unreachable"))));
                QTRY_COMPARE(toastText(), translate(u"signout.incomplete"));
                QCOMPARE(currentToast()->request().tone, KvToastTone::error);
            } else {
                storage.removeGate->setValue();
                QTRY_COMPARE(storage.waitingAtGate, 0);
                w.settle();
                QVERIFY(toastText() != translate(u"signout.incomplete"));
                QVERIFY(!await(played.restoreLineSession()));
            }
            // The screen went with its route, its catalogue with it.
            w.screen = nullptr;
            w.catalog = nullptr;
        }
        hideToast();
        setPlatformSecureStorage(nullptr);
    }

    // A refresh asked for in the profile menu runs without holding the menu:
    // the account button opens it again at once, the focus is never left on
    // nothing, and a toast tells how the refresh ended.
    void aManualRefreshLeavesTheMenuUsable() {
        await(SettingsStore::instance().writeSetting("ui_language", "en"));
        ScreenWindow w;
        w.open();
        w.catalog->manual.holding = true;
        openProfileMenuByKeys(w);
        w.key(Qt::Key_Return);
        QTRY_COMPARE(focusedKey(), QStringLiteral("menu_refresh_cancel"));
        w.key(Qt::Key_Right);
        w.key(Qt::Key_Return);
        QTRY_COMPARE(w.catalog->manual.calls, 1);
        QCOMPARE(toastText(), translate(u"refresh.running"));
        QTRY_COMPARE(focusedKey(), ProfileMenuController::kButtonKey);
        pressAccountButton(w);
        w.key(Qt::Key_Escape);
        QTRY_COMPARE(focusedKey(), ProfileMenuController::kButtonKey);
        // A second refresh while one runs asks nothing more of the catalogue.
        pressAccountButton(w);
        w.key(Qt::Key_Return);
        QTRY_COMPARE(focusedKey(), QStringLiteral("menu_refresh_cancel"));
        w.key(Qt::Key_Right);
        w.key(Qt::Key_Return);
        QTRY_COMPARE(focusedKey(), ProfileMenuController::kButtonKey);
        QCOMPARE(w.catalog->manual.calls, 1);
        w.catalog->manual.open(true);
        w.settle();
        QTRY_COMPARE(toastText(), translate(u"refresh.done"));
        QCOMPARE(focusedKey(), ProfileMenuController::kButtonKey);
        hideToast();
    }

    void theCoverHoldsTheFocusUntilContinue_data() { addShotRows("main-startup-cover"); }
    void theCoverHoldsTheFocusUntilContinue() {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        await(SettingsStore::instance().writeSetting("ui_language", language));
        ScreenWindow w;
        w.configure = [](ScriptedCatalog& c) {
            c.cache.value = CacheFreshness{true, true, true};
            c.prep.holding = true;
        };
        w.open(size);
        QVERIFY(w.screen->state().startup().overlayShown());
        QVERIFY(w.screen->startupOverlay() && w.screen->startupOverlay()->isVisible());
        // The tabs under the cover cannot be reached while it is up.
        for (Qt::Key k : {Qt::Key_Right, Qt::Key_Down, Qt::Key_Left}) {
            w.key(k);
            QVERIFY2(!focusedKey().startsWith("tab_"), qPrintable(focusedKey()));
        }
        // Continue and Retry come with the overlay's time limit; Continue takes the focus.
        w.clock.advance(Millis(20000));
        w.settle();
        QCOMPARE(focusedKey(), QString("startup_continue"));
        QVERIFY(saveShot(w.root->navigator, "screens_main", language, size, "main-startup-cover"));
        for (Qt::Key k : {Qt::Key_Up, Qt::Key_Left, Qt::Key_Down, Qt::Key_Up}) {
            w.key(k);
            QVERIFY2(focusedKey().startsWith("startup_"), qPrintable(focusedKey()));
        }
        w.key(Qt::Key_Up);
        QCOMPARE(focusedKey(), QString("startup_continue"));
        w.key(Qt::Key_Return);
        QVERIFY(!w.screen->state().startup().overlayShown());
        QCOMPARE(w.screen->state().startup().lastOverlayCloseReason(), QString("continue"));
        QTRY_COMPARE(focusedKey(), QString("tab_0"));
    }
};

KVIO_WIDGET_TEST_MAIN(MainScreenTest)
#include "test_main_screen.moc"
