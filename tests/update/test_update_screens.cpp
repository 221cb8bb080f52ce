/*
 * Drives the update dialog and the required-update gate with key clicks against a fixture of
 * manager, download server and installer opener, then checks texts, focus, dialog count and the
 * stored snooze. An optional decision is presented as a task that ends when its dialog closes; a
 * required one goes through the manager to a gate host, which the observer singleton follows.
 * Settings, stored keys, the keep-awake service and the observer outlive a single test, so init()
 * resets part of that state and the gate tests detach their own host at the end.
 */
#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "player/keep_awake_service.h"
#include "ui_kit/focus_button.h"
#include "ui_kit/input_mode_tracker.h"
#include "ui_kit/kit_test_helpers.h"
#include "ui_kit/modal_queue.h"
#include "ui_kit/route_view.h"
#include "ui_kit/toast.h"
#include "ui_kit/update_gate_observer.h"
#include "update/installer_bridge.h"
#include "update/update_dialog.h"
#include "update/update_dialog_body.h"
#include "update/update_gate.h"
#include "update/update_install_controller.h"
#include "support/screen_shots.h"
#include "support/update_world.h"

#include <QSignalSpy>
#include <QTest>

using namespace kvio;
using namespace kvio::test;

namespace {

class SilentWakeLock : public WakeLockPlatform {
public:
    QCoro::Task<> setWakeLock(bool) override { co_return; }
};

void setLanguage(const QString& language) {
    await(SettingsStore::instance().writeSetting(QStringLiteral("ui_language"), language));
}

// Takes the first match in route order and gives null while no route holds a dialog, so callers
// can poll it with QTRY_VERIFY until the presenting task has pushed one.
UpdateDialogWidget* shownDialog(AppNavigator& navigator) {
    for (RouteView* route : navigator.routes()) {
        if (auto* dialog = route->findChild<UpdateDialogWidget*>()) {
            return dialog;
        }
    }
    return nullptr;
}

} // namespace

class TestUpdateScreens : public QObject {
    Q_OBJECT

    std::unique_ptr<TestSigner> m_signer;

private slots:
    // Runs once for the whole class. init() does not write reduce_motion again, so the value set
    // here has to serve every test.
    void initTestCase() {
        m_signer = std::make_unique<TestSigner>();
        installInputModeTracker();
        KeepAwakeService::instance().setWakeLockPlatform(std::make_shared<SilentWakeLock>());
        await(SettingsStore::instance().writeSetting(QStringLiteral("reduce_motion"), true));
    }
    // Qt Test calls this before each test and also before each data row of shots(), whose rows
    // change the language.
    void init() {
        FocusRegistry::instance().resetForTests();
        dismissPendingChoiceSheets();
        KeepAwakeService::instance().resetForTests();
        setLanguage(QStringLiteral("en"));
        // The dialog tests end with the release snoozed. A leftover entry could break the check in
        // dialogClosesWhenTheInstallerTookOver that an install leaves no snooze.
        await(KeyValueStore().removeStoredValue(UpdateManager::kSnoozeKey));
    }

    void noteLines() {
        const QMap<QString, QString> notes{{"fr", "   "}, {"en", "- Faster guide\n\n* New player\u2028\u2022 Fixes\nMore\nLast"}};
        // The French text is only spaces, so English is used. The empty line is skipped, U+2028
        // separates lines like a newline, and the "-", "*" and U+2022 markers are stripped. The
        // result stops at three lines, so "More" and "Last" drop out.
        QCOMPARE(updateNoteLines(notes, "fr"), (QStringList{"Faster guide", "New player", "Fixes"}));
        // Lines that hold nothing but a marker count as empty.
        QCOMPARE(updateNoteLines({{"en", "- \n*  \n"}}, "en"), QStringList());
        QCOMPARE(updateNoteLines({{"fr", "Plus rapide"}, {"en", "Faster"}}, "fr"), QStringList{"Plus rapide"});
        // The fallback goes to English only: notes in some third language give an empty list.
        QCOMPARE(updateNoteLines({{"de", "x"}}, "fr"), QStringList());
    }

    void bodyShowsWhatIsGiven() {
        UpdateWorld w(*m_signer);
        UpdateDecision decision = w.decision();
        UpdateDialogBody body({.decision = decision, .isGate = false, .backHint = "Later"});
        QCOMPARE(body.shownText("title"), translate(u"upd.available_title"));
        QCOMPARE(body.shownText("main"), translate(u"upd.ready", {{"v", "1.6.0"}}));
        QCOMPARE(body.shownText("heading"), QStringLiteral("WHAT’S NEW"));
        QVERIFY(body.shownText("notes").contains(QStringLiteral("New player controls")));
        QVERIFY(!body.shownText("notes").contains(QLatin1Char('*')));
        QVERIFY(body.shownText("verify").endsWith(translate(u"upd.signed_size", {{"size", formatUpdateSize(*decision.size)}})));
        // During the download the notes give way to the progress.
        body.setInputs({.decision = decision, .progress = 0.429, .received = 429, .total = 1000});
        QCOMPARE(body.shownText("notes"), QString());
        QCOMPARE(body.shownText("downloading"), translate(u"upd.downloading"));
        // The body rounds to the nearest percent: 0.429 becomes 43. The dialog's button label
        // rounds down instead and would say 42.
        QVERIFY(body.shownText("progress").endsWith(QStringLiteral("43 %")));
        QVERIFY(body.shownText("verify").contains(translate(u"upd.file_checked")));
        // Without a total only the bar and its label show.
        body.setInputs({.decision = decision, .progress = 0.0, .received = 10});
        // A progress of 0.0 still counts as a running download, so the label below stays although
        // no figures can be given.
        QCOMPARE(body.shownText("progress"), QString());
        QCOMPARE(body.shownText("downloading"), translate(u"upd.downloading"));
        // The gate's texts, a version-less decision.
        decision.versionName.reset();
        body.setInputs({.decision = decision, .isGate = true, .helpText = QStringLiteral("help")});
        // With no version name the sentence is filled with the translated upd.latest text instead
        // of a number.
        QCOMPARE(body.shownText("main"), translate(u"upd.required", {{"v", translate(u"upd.latest")}}));
        QCOMPARE(body.shownText("help"), QStringLiteral("help"));
        QCOMPARE(body.shownText("notes"), QString());
    }

    void dialogBackCancelsThenSnoozes() {
        UpdateWorld w(*m_signer);
        // A stalled server keeps the download unfinished after its first bytes, which leaves time
        // to look at the progress and cancel it.
        w.packages.mode = UpdateDownloadServer::Mode::stall;
        RootWindow window;
        // Started without waiting, because the task ends only once the dialog closes, and the keys
        // that close it come later.
        auto shown = startTask(presentUpdateDecision(window.screen, w.manager.get(), w.decision()));
        // A second request for the same version joins the first.
        auto again = startTask(presentUpdateDecision(window.screen, w.manager.get(), w.decision()));
        QTRY_VERIFY(shownDialog(window.navigator));
        pump();
        QCOMPARE(window.dialogCount(), 1);
        QCOMPARE(focusedKey(), QStringLiteral("upd_now"));
        click(Qt::Key_Return);
        UpdateDialogWidget* dialog = shownDialog(window.navigator);
        QTRY_VERIFY(dialog->controller()->received() > 0);
        pump();
        QVERIFY(dialog->body()->action("upd_cancel"));
        // Read after pump(), so the label and this fraction stem from the same byte count. The
        // label rounds down: 0.999 would show 99, and 100 appears only when everything has
        // arrived.
        const int pct = int(std::floor(dialog->controller()->progressFraction().value() * 100));
        QCOMPARE(dialog->body()->action("upd_now")->config().label,
                 translate(u"upd.in_progress", {{"pct", pct}}));
        // The first Escape only stops the download: the phase returns to idle and the same dialog
        // stays open with a message. The second one closes it and stores the snooze.
        click(Qt::Key_Escape);
        QTRY_COMPARE(dialog->controller()->phase(), UpdatePhase::idle);
        pump();
        QCOMPARE(dialog->controller()->message(), translate(u"upd.cancelled"));
        QCOMPARE(window.dialogCount(), 1);
        QVERIFY(dialog->body()->action("upd_later"));
        click(Qt::Key_Escape);
        QTRY_VERIFY(shown->done);
        // Both callers are released by the one close, so a joined request does not hang.
        QTRY_VERIFY(again->done);
        pump();
        QCOMPARE(window.dialogCount(), 0);
        QVERIFY(await(w.manager->isDecisionSnoozed(w.decision())));
    }

    void dialogClosesWhenTheInstallerTookOver() {
        UpdateWorld w(*m_signer);
        RootWindow window;
        auto shown = startTask(presentUpdateDecision(window.screen, w.manager.get(), w.decision()));
        QTRY_VERIFY(shownDialog(window.navigator));
        pump();
        click(Qt::Key_Return);
        QTRY_VERIFY(shown->done);
        QCOMPARE(w.opener.opened.size(), 1);
        // Closing through the installer stores no snooze, unlike closing with Escape, so the same
        // decision can be presented again below.
        QVERIFY(!await(w.manager->isDecisionSnoozed(w.decision())));
        // Right moves to Later, whose OK snoozes.
        auto next = startTask(presentUpdateDecision(window.screen, w.manager.get(), w.decision()));
        QTRY_VERIFY(shownDialog(window.navigator));
        pump();
        click(Qt::Key_Right);
        QCOMPARE(focusedKey(), QStringLiteral("upd_later"));
        click(Qt::Key_Return);
        QTRY_VERIFY(next->done);
        QVERIFY(await(w.manager->isDecisionSnoozed(w.decision())));
    }

    void gateWaitsForPlaybackAndHoldsTheKeys() {
        UpdateWorld w(*m_signer);
        RootWindow window;
        // Declared after the world and the window, so it is destroyed before them and the manager
        // outlives the host that uses it.
        UpdateGateHost host;
        host.installLayerFactory();
        UpdateGateObserver::instance().install(&host);
        bool exited = false;
        host.setExitAction([&exited] { exited = true; });
        host.setManager(w.manager.get());

        // Something plays: the required decision waits.
        int player = 0;
        KeepAwakeService& awake = KeepAwakeService::instance();
        // The address of the local int is only an identity for the holder; the release below has
        // to pass the same one.
        awake.registerKeepAwakeHolder(&player);
        awake.setKeepAwakeWanted(&player, true);
        w.manager->raiseRequiredDecision(w.decision(QStringLiteral("required")));
        pump();
        QVERIFY(!host.isGateRaised());
        QVERIFY(!UpdateGateObserver::instance().gateActive());
        QCOMPARE(focusedKey(), QStringLiteral("base_btn"));

        // The decision was held back, not dropped: ending playback raises the gate without a
        // second raiseRequiredDecision().
        awake.releaseKeepAwake(&player);
        pump();
        QVERIFY(host.isGateRaised());
        QVERIFY(UpdateGateObserver::instance().gateActive());
        QTRY_COMPARE(focusedKey(), QStringLiteral("upd_gate_now"));
        QCOMPARE(w.codes().count(QStringLiteral("gate_shown")), 1);
        QVERIFY(host.screen()->isVisible());

        // Back leads to Exit and never leaves the gate.
        click(Qt::Key_Escape);
        QCOMPARE(focusedKey(), QStringLiteral("upd_gate_exit"));
        // True means the platform's back was consumed, so it does not go on to close the app.
        QVERIFY(window.navigator.handlePlatformBack());
        QCOMPARE(focusedKey(), QStringLiteral("upd_gate_exit"));
        click(Qt::Key_Right);
        QCOMPARE(focusedKey(), QStringLiteral("upd_gate_help"));
        click(Qt::Key_Return);
        pump();
        QVERIFY(host.screen()->helpShown());
        QCOMPARE(host.screen()->body()->shownText("help"), translate(u"upd.help_text"));
        // Focus is still on the help button, so a second Return hides the text again.
        click(Qt::Key_Return);
        pump();
        QVERIFY(!host.screen()->helpShown());
        click(Qt::Key_Left);
        click(Qt::Key_Return);
        QVERIFY(exited);

        // A new version replaces the controller; gate_shown stays at one.
        UpdateInstallController* first = host.controller();
        UpdateDecision v22 = w.decision(QStringLiteral("required"));
        v22.versionCode = 22;
        // The lambda is called on the spot to build the outcome. Version code 22 makes it a
        // different release while the gate is already up, so the gate is not counted as shown
        // again.
        await(w.manager->recordCheckOutcome([&] {
            UpdateCheckOutcome outcome;
            outcome.result = CheckResult::available;
            outcome.decision = v22;
            outcome.payload = OrderedJson::object();
            outcome.signature = QString();
            return outcome;
        }()));
        pump();
        QVERIFY(host.controller() != first);
        QCOMPARE(w.codes().count(QStringLiteral("gate_shown")), 1);

        // Up to date: the gate lowers and the focus goes back.
        await(w.manager->recordCheckOutcome(UpdateCheckOutcome::of(CheckResult::upToDate)));
        pump();
        QVERIFY(!host.isGateRaised());
        QVERIFY(!UpdateGateObserver::instance().gateActive());
        QTRY_COMPARE(focusedKey(), QStringLiteral("base_btn"));
        // The observer is a singleton and the host a local, so the pointer is removed before the
        // host dies. Clearing the flag keeps a raised gate from carrying over into the next test.
        UpdateGateObserver::instance().setSource(nullptr);
        UpdateGateObserver::instance().setGateActive(false);
    }

    void blockedRequiredReleaseShowsANotice() {
        UpdateWorld w(*m_signer);
        RootWindow window;
        UpdateGateHost host;
        host.setManager(w.manager.get());
        UpdateCheckOutcome blocked = UpdateCheckOutcome::of(CheckResult::blocked, QStringLiteral("wrong_platform"));
        // The blocked outcome has no parsed decision set; that the release was required stands
        // only in the payload.
        blocked.payload = OrderedJson{{"decision", "required"}};
        await(w.manager->recordCheckOutcome(blocked));
        pump();
        QVERIFY(currentToast());
        hideToast();
    }

    void shots_data() { addShotRows("update"); }
    void shots() {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        setLanguage(language);
        UpdateWorld w(*m_signer);
        w.packages.mode = UpdateDownloadServer::Mode::stall;
        AppNavigator navigator;
        appNavigatorKey().attach(&navigator);
        auto* base = new QWidget();
        navigator.pushRoute(base, QStringLiteral("/"));
        QVERIFY(showActive(navigator, size));

        auto shown = startTask(presentUpdateDecision(base, w.manager.get(), w.decision()));
        QTRY_VERIFY(shownDialog(navigator));
        pump();
        QVERIFY(saveShot(navigator, "update-shots", language, size, "dialog"));
        click(Qt::Key_Return);
        QTRY_VERIFY(shownDialog(navigator)->controller()->received() > 0);
        pump();
        QVERIFY(saveShot(navigator, "update-shots", language, size, "dialog-downloading"));
        // One Escape cancels the stalled download, the next closes the dialog and snoozes it. The
        // gate below still rises for the required decision.
        click(Qt::Key_Escape);
        click(Qt::Key_Escape);
        QTRY_VERIFY(shown->done);
        pump();

        UpdateGateHost host;
        host.installLayerFactory();
        UpdateGateObserver::instance().setSource(&host);
        host.setManager(w.manager.get());
        w.manager->raiseRequiredDecision(w.decision(QStringLiteral("required")));
        QTRY_COMPARE(focusedKey(), QStringLiteral("upd_gate_now"));
        pump();
        QVERIFY(saveShot(navigator, "update-shots", language, size, "gate"));
        // Two steps right from upd_gate_now reach the help button, past Exit.
        click(Qt::Key_Right);
        click(Qt::Key_Right);
        click(Qt::Key_Return);
        pump();
        QVERIFY(saveShot(navigator, "update-shots", language, size, "gate-help"));
        // Lowers the gate while the host and navigator still exist, before the observer is
        // detached.
        await(w.manager->clearRequiredDecision());
        pump();
        UpdateGateObserver::instance().setSource(nullptr);
        UpdateGateObserver::instance().setGateActive(false);
    }
};

// Supplies main(). The .moc include has to come after the class, since the Q_OBJECT class is
// declared in this .cpp and not in a header.
KVIO_WIDGET_TEST_MAIN(TestUpdateScreens)
#include "test_update_screens.moc"
