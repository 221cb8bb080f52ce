/*
 * Shows an AppRoot over hand-made start-up services and checks where the start screen leads, which
 * toast appears above the first route and how the fake clock moves it on. A test fills m_services
 * with the hooks it needs, calls showRoot() and then polls the navigator, since the start runs in
 * coroutines. A hook that has to stay pending waits on a Gate, which is settled by the test or by
 * cleanup(). Counters tell how often the probe and the line restore were asked.
 */
#include "core/async_state.h"
#include "core/secure_store.h"
#include "core/secure_vault.h"
#include "core/storage_notices.h"
#include "core/ui_texts.h"
#include "core/settings_store.h"
#include "startup/start_screen.h"
#include "startup/startup_sequence.h"
#include "startup/startup_services.h"
#include "support/fake_clock.h"
#include "support/start_root.h"
#include "support/test_env.h"
#include "ui_kit/app_root.h"
#include "ui_kit/toast.h"

#include <QFile>
#include <QScopeGuard>
#include <QTest>

#include <memory>
#include <stdexcept>

using namespace kvio;
using namespace kvio::test;

namespace {

// A wait the test settles; cleanup settles whatever is left.
struct Gate {
    // Held jointly by the waiting coroutine and the test: the value set here is what wait()
    // returns.
    AsyncStatePtr<bool> state = makeAsyncState<bool>();
    QCoro::Task<bool> wait() {
        // The coroutine frame takes its own copy of the pointer, so after it is suspended it no
        // longer reads the Gate, which may be dropped first.
        auto s = state;
        co_return co_await awaitState(s);
    }
};

// Empty when the navigator has no route, so a poll during a change of routes compares unequal
// instead of following a null pointer.
QString topRoute(AppRoot& root) {
    auto* top = root.navigator()->topRoute();
    return top ? top->name() : QString();
}

// Null once the screen is deleted; the tests use it both to wait for the screen and to see it go.
StartScreen* startScreenOf(AppRoot& root) {
    return root.findChild<StartScreen*>();
}

} // namespace

// Qt Test runs all slots on one object, so what a row leaves in these members would reach the next
// row if cleanup() did not reset it.
class StartScreenTest : public QObject {
    Q_OBJECT

    // The test's own start-up services; the root's start screen reads them.
    StartupServices m_services;
    // Held by pointer so that cleanup() can destroy the root before it empties the services.
    std::unique_ptr<AppRoot> m_root;
    // Keeps the gates handed out by gate(), so that cleanup() can reach those a test left pending.
    QList<std::shared_ptr<Gate>> m_gates;
    // Calls of the first-launch probe.
    int m_probes = 0;
    // Calls of the line restore, and with that the index of the next answer in restoresInTurn().
    int m_restores = 0;

    // Registers the gate before handing it out. Hooks hold the returned shared pointer too, so
    // clearing m_gates does not pull it from under them.
    std::shared_ptr<Gate> gate() {
        m_gates << std::make_shared<Gate>();
        return m_gates.last();
    }

    // Hooks are set before this call, because the start begins with the root. The reference holds
    // until cleanup() or the next call.
    AppRoot& showRoot() {
        m_root = std::make_unique<AppRoot>(startRootScreens(m_services));
        m_root->resize(1280, 720);
        m_root->show();
        return *m_root;
    }

    // Stands in for a session with an identity manager. The probe is asked when no playlist is
    // stored, and m_probes shows whether that happened. None of these coroutines suspends, so
    // their captures are read while the hook object is certainly alive.
    void withIdentity(bool storedPlaylists, std::optional<FirstLaunchDecision> probe) {
        auto& s = m_services;
        s.hasIdentityManager = [] { return true; };
        s.hasStoredPlaylists = [storedPlaylists]() -> QCoro::Task<bool> { co_return storedPlaylists; };
        s.firstLaunchProbe = [this, probe]() -> QCoro::Task<std::optional<FirstLaunchDecision>> {
            ++m_probes;
            co_return probe;
        };
    }

    // Gives the answers one per call and repeats the last one: {false, true} gives false, then
    // true for the second and later calls. The list must not be empty, as last() needs an element.
    void restoresInTurn(QList<bool> answers) {
        m_services.restoreLineSession = [this, answers](LineSession&) -> QCoro::Task<bool> {
            const int i = m_restores++;
            co_return answers.value(i, answers.last());
        };
    }

private slots:
    // Runs after each data row, also after a failed check. Gates are settled first, while the root
    // and the services that waiting coroutines may use still exist; then the root goes, and the
    // services it reads go after it.
    void cleanup() {
        for (auto& g : m_gates) {
            g->state->setValue(false);
        }
        m_gates.clear();
        m_root.reset();
        hideToast();
        // Work queued by the teardown runs here, while m_services still holds its hooks.
        flushEvents();
        m_services = {};
        m_probes = 0;
        m_restores = 0;
    }

    // "usable" is the answer of the line restore. The probe count shows how far the start had to
    // ask: a usable line or a stored playlist settles it with 0 probes, and nothing stored costs
    // 1.
    void routeFollowsTheLine_data() {
        QTest::addColumn<bool>("usable");
        QTest::addColumn<bool>("playlists");
        QTest::addColumn<QString>("route");
        QTest::addColumn<int>("probes");
        QTest::newRow("usable line") << true << false << "/home" << 0;
        QTest::newRow("stored playlist only") << false << true << "/login" << 0;
        QTest::newRow("nothing stored") << false << false << "/login" << 1;
    }
    void routeFollowsTheLine() {
        QFETCH(bool, usable);
        QFETCH(bool, playlists);
        QFETCH(QString, route);
        QFETCH(int, probes);
        bool started = false;
        m_services.startServiceSession = [&started]() -> QCoro::Task<> {
            started = true;
            co_return;
        };
        // With none as the probe's answer, the "nothing stored" row goes to /login without a
        // second restore.
        withIdentity(playlists, FirstLaunchDecision::none);
        restoresInTurn({usable});
        auto& root = showRoot();
        QTRY_COMPARE(topRoute(root), route);
        QVERIFY(started);
        QCOMPARE(m_probes, probes);
        // The start screen is gone, not kept below.
        QCOMPARE(root.navigator()->routes().size(), 1);
        // The widget may outlive its route by some turns of the event loop, so its end is polled.
        QTRY_VERIFY(!startScreenOf(root));
    }

    // A vault its key no longer opens, found by the start's first read: the
    // user hears of it once, over the screen the start opens.
    void aVaultSetAsideIsSaidOverTheFirstRoute_data() {
        // The sentences are written out instead of looked up, so the test also notices a changed
        // text or a wrong language.
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("text");
        QTest::newRow("en") << "en" << "Your saved playlists could not be read and were set aside";
        QTest::newRow("fr") << "fr" << "Vos playlists enregistrées n’ont pas pu être lues et ont été mises de côté";
    }
    void aVaultSetAsideIsSaidOverTheFirstRoute() {
        QFETCH(QString, language);
        QFETCH(QString, text);
        await(writeSetting(QStringLiteral("ui_language"), language));
        // Runs on an early return from a failed check as well, so a failing French row cannot
        // change the language of later tests.
        const auto restoreLanguage =
            qScopeGuard([] { await(writeSetting(QStringLiteral("ui_language"), QJsonValue(QJsonValue::Null))); });
        const QString dir = freshFolder(QStringLiteral("start-vault"));
        {
            // The inner scope closes this vault before its file is overwritten; the write makes
            // sure there is a stored vault to damage.
            SecureVault vault(dir, false);
            await(SecureStore(vault).secureWrite(QStringLiteral("k"), QStringLiteral("v")));
        }
        // Truncate replaces the whole content, while the rest of the folder stays as the first
        // vault left it.
        QFile damaged(dir + QStringLiteral("/secure_store.kvs"));
        QVERIFY(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
        damaged.write("not a vault");
        damaged.close();
        SecureVault vault(dir, false);
        // This read is the first to touch the damaged vault, so the notice arises in the middle of
        // the start. It yields no value, the line counts as unusable and the route is /login.
        m_services.restoreLineSession = [&vault](LineSession&) -> QCoro::Task<bool> {
            co_return (co_await SecureStore(vault).secureRead(QStringLiteral("iptv_server_url"))).has_value();
        };
        auto& root = showRoot();
        QTRY_COMPARE(topRoute(root), QStringLiteral("/login"));
        QTRY_VERIFY(currentToast());
        QCOMPARE(currentToast()->request().text, text);
        // Taking a notice clears it. Finding none here shows that the start took it, so a later
        // screen cannot say it again.
        QVERIFY(!StorageNotices::instance().takeVaultSetAside());
    }

    // The preferences file was read from its backup (or reset) when the
    // store opened: said once over the first route, in the user's language.
    void aSettingsNoticeIsSaidOverTheFirstRoute_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("restored");
        QTest::newRow("restored, en") << "en" << true;
        QTest::newRow("reset, fr") << "fr" << false;
    }
    void aSettingsNoticeIsSaidOverTheFirstRoute() {
        QFETCH(QString, language);
        QFETCH(bool, restored);
        await(writeSetting(QStringLiteral("ui_language"), language));
        const auto restoreLanguage =
            qScopeGuard([] { await(writeSetting(QStringLiteral("ui_language"), QJsonValue(QJsonValue::Null))); });
        restoresInTurn({false});
        // Here the notice exists before the root is shown, unlike the vault's, which arises during
        // the start.
        if (restored) {
            StorageNotices::instance().noteSettingsRestored(QStringLiteral("test file is missing"));
        } else {
            StorageNotices::instance().noteSettingsSetAside(QStringLiteral("test file could not be read"));
        }
        auto& root = showRoot();
        QTRY_COMPARE(topRoute(root), QStringLiteral("/login"));
        QTRY_VERIFY(currentToast());
        QCOMPARE(currentToast()->request().text,
                 translate(restored ? u"storage.prefs_restored" : u"storage.prefs_set_aside"));
        // translate() follows the current language, so the check above would also pass in a wrong
        // one. This one takes the text by position, 0 for English and 1 for French: "reset, fr"
        // must show entry 1 of storage.prefs_set_aside.
        QCOMPARE(translationsOf(restored ? u"storage.prefs_restored" : u"storage.prefs_set_aside")
                     .at(language == u"fr" ? 1 : 0),
                 currentToast()->request().text);
        QVERIFY(!StorageNotices::instance().takeSettingsNotice());
    }

    // No identity manager is set up here, so the probe must stay unasked although it would answer
    // restored.
    void aStoreOnlySessionSkipsTheProbe() {
        restoresInTurn({false});
        m_services.firstLaunchProbe = [this]() -> QCoro::Task<std::optional<FirstLaunchDecision>> {
            ++m_probes;
            co_return FirstLaunchDecision::restored;
        };
        auto& root = showRoot();
        QTRY_COMPARE(topRoute(root), QStringLiteral("/login"));
        QCOMPARE(m_probes, 0);
    }

    // The restore would report a usable line, but it is not reached: a session that failed to
    // start ends at /login with m_restores still 0.
    void aFailingSessionStartLeadsToLogin() {
        m_services.startServiceSession = []() -> QCoro::Task<> {
            // The co_return after the throw makes this lambda a coroutine. The exception is then
            // kept in the task and surfaces where the start awaits it, not in the call of the
            // hook.
            throw std::runtime_error("no session");
            co_return;
        };
        restoresInTurn({true});
        auto& root = showRoot();
        QTRY_COMPARE(topRoute(root), QStringLiteral("/login"));
        QCOMPARE(m_restores, 0);
    }

    // The limit belongs to the slow side: an answer at exactly 1500 ms already finds the ring.
    void theRingAppearsAfterOneAndAHalfSeconds_data() {
        QTest::addColumn<int>("answerAfterMs");
        QTest::addColumn<bool>("slow");
        QTest::newRow("quick") << 1400 << false;
        QTest::newRow("slow") << 1500 << true;
    }
    void theRingAppearsAfterOneAndAHalfSeconds() {
        QFETCH(int, answerAfterMs);
        QFETCH(bool, slow);
        ScopedFakeClock clock;
        auto restore = gate();
        // The gate keeps the start undecided for as long as the test moves the clock.
        m_services.restoreLineSession = [restore](LineSession&) { return restore->wait(); };
        auto& root = showRoot();
        QTRY_VERIFY(startScreenOf(root));
        StartScreen* screen = startScreenOf(root);
        // Stops one millisecond short, then takes the last step: the slow row is at 1499 ms
        // without the ring and at 1500 ms with it, the quick row at 1399 and 1400 ms without it
        // both times.
        clock->advance(Millis(answerAfterMs - 1));
        QVERIFY(!screen->slowDecision());
        clock->advance(Millis(1));
        QCOMPARE(screen->slowDecision(), slow);
        if (slow) {
            QImage shot = screen->grab().toImage();
            // Somewhere on the ring the accent gold is drawn.
            bool gold = false;
            for (int y = 0; y < shot.height() && !gold; ++y) {
                for (int x = 0; x < shot.width() && !gold; ++x) {
                    const QColor c = shot.pixelColor(x, y);
                    // Wide bounds allow for blended edge pixels, yet white or grey cannot pass,
                    // because blue has to stay below 120.
                    gold = c.red() > 200 && c.green() > 150 && c.blue() < 120;
                }
            }
            QVERIFY(gold);
        }
        restore->state->setValue(true);
        QTRY_COMPARE(topRoute(root), QStringLiteral("/home"));
    }

    void aRestoredDeviceWaitsForItsRecovery_data() {
        QTest::addColumn<QString>("mac");
        QTest::addColumn<QString>("shown");
        QTest::newRow("known address") << "02:1A:2B:3C:4D:5E"
                                       << "02:1A:2B:3C:4D:5E";
        QTest::newRow("no address") << ""
                                    << "-";
    }
    // The first restore fails, the probe answers restored, the choice is saved and the toast names
    // the device. The start then waits for the recovery and asks the line a second time, which
    // leads to /home.
    void aRestoredDeviceWaitsForItsRecovery() {
        QFETCH(QString, mac);
        QFETCH(QString, shown);
        ScopedFakeClock clock;
        withIdentity(false, FirstLaunchDecision::restored);
        restoresInTurn({false, true});
        QStringList choices;
        auto& s = m_services;
        s.saveFirstLaunchChoice = [&choices](QString choice) -> QCoro::Task<> {
            choices << choice;
            co_return;
        };
        // An empty column stands for no known address, which the toast shows as "-".
        s.recoveredMac = [mac]() -> std::optional<QString> {
            return mac.isEmpty() ? std::nullopt : std::optional<QString>(mac);
        };
        // The test leaves this gate unsettled, so the start can get past the recovery through its
        // time limit alone.
        auto recovery = gate();
        s.finishRecoveryRestore = [recovery]() -> std::optional<QCoro::Task<>> {
            // The gate is passed as a parameter because parameters live in the coroutine frame; a
            // capture would be lost with the temporary lambda.
            return [](std::shared_ptr<Gate> g) -> QCoro::Task<> { co_await g->wait(); }(recovery);
        };
        // Starts empty, so the last check also proves that the hook was called.
        std::optional<FirstLaunchDecision> asked;
        s.decideFirstRunMode = [&asked](FirstLaunchDecision d) -> QCoro::Task<std::optional<FirstLaunchMode>> {
            asked = d;
            co_return std::nullopt;
        };
        auto& root = showRoot();
        QTRY_VERIFY(currentToast());
        QCOMPARE(choices, QStringList{QStringLiteral("restored")});
        QCOMPARE(currentToast()->request().text,
                 QStringLiteral("Your previous Kestrivio device was restored (MAC %1).").arg(shown));
        // The limit is 8000 ms: at 7999 the start screen still stands, and one millisecond later
        // the start goes on.
        clock->advance(Millis(7999));
        QCOMPARE(topRoute(root), QStringLiteral("/"));
        clock->advance(Millis(1));
        QTRY_COMPARE(topRoute(root), QStringLiteral("/home"));
        QCOMPARE(m_restores, 2);
        QCOMPARE(asked, std::optional<FirstLaunchDecision>(FirstLaunchDecision::restored));
    }

    void aClosedScreenNavigatesNowhere() {
        auto restore = gate();
        m_services.restoreLineSession = [restore](LineSession&) { return restore->wait(); };
        auto& root = showRoot();
        QTRY_VERIFY(startScreenOf(root));
        // Removes the start screen while its restore is still pending.
        root.navigator()->pushNamedAndRemoveAll(QStringLiteral("/login"));
        flushEvents();
        // A usable line would lead to /home, so staying on /login shows that the late answer was
        // ignored.
        restore->state->setValue(true);
        flushEvents();
        QCOMPARE(topRoute(root), QStringLiteral("/login"));
        QCOMPARE(root.navigator()->routes().size(), 1);
    }
};

KVIO_WIDGET_TEST_MAIN(StartScreenTest)
#include "test_start_screen.moc"
