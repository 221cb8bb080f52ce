// Self-update as the composition root wires it: the gate the kit's observer
// follows, the manager of the program's session, and a required decision
// stored by an earlier run raising the gate over the routes at start.
#include "player/keep_awake_service.h"
#include "startup/app_services.h"
#include "startup/startup_services.h"
#include "ui_kit/input_mode_tracker.h"
#include "ui_kit/kit_test_helpers.h"
#include "ui_kit/update_gate_observer.h"
#include "update/update_gate.h"
#include "update/update_manager.h"
#include "support/fake_clock.h"
#include "support/fake_update_service.h"
#include "support/memory_secure_storage.h"
#include "support/service_session_world.h"
#include "support/test_env.h"

#include <QTest>

using namespace kvio;
using namespace kvio::test;

namespace {

ServiceSession* g_session = nullptr;
ServiceSession& currentSession() {
    return *g_session;
}

class SilentWakeLock : public WakeLockPlatform {
public:
    QCoro::Task<> setWakeLock(bool) override { co_return; }
};

} // namespace

class TestUpdateWiring : public QObject {
    Q_OBJECT

    TestSigner m_signer;
    std::unique_ptr<ServiceSessionWorld> m_world;
    MemorySecureStorage m_storage;

    ServiceSessionEnvironment environment(Clock& clock, bool managed) {
        ServiceSessionEnvironment env = m_world->environment(&m_storage, clock, managed);
        env.build.configKeyX = m_signer.x;
        env.build.configKeyY = m_signer.y;
        env.installProcessHooks = false;
        return env;
    }

private slots:
    void initTestCase() {
        m_world = std::make_unique<ServiceSessionWorld>();
        installInputModeTracker();
        KeepAwakeService::instance().setWakeLockPlatform(std::make_shared<SilentWakeLock>());
    }

    void sessionWithoutServiceHasNoManager() {
        ScopedFakeClock clock;
        auto session = createServiceSession(environment(*clock, false));
        g_session = session.get();
        StartupServices services;
        installUpdateServices(services, currentSession);
        QCOMPARE(services.updateGateSource, &UpdateGateHost::instance());
        QVERIFY(!session->apiClient());
        QVERIFY(!services.hasUpdateManager());
        QVERIFY(!existingUpdateManager(*session));
        await(services.restoreRequiredGate());
        QVERIFY(!UpdateGateHost::instance().isGateRaised());
        g_session = nullptr;
    }

    void storedRequiredDecisionRaisesTheGateAtStart() {
        ScopedFakeClock clock;
        auto session = createServiceSession(environment(*clock, true));
        QVERIFY(session->apiClient());
        g_session = session.get();

        // What an earlier run stored for a required release.
        OrderedJson payload = updatePayload(clock->now().toSecsSinceEpoch(), QStringLiteral("required"), installerRelease());
        const OrderedJson record{
            {"payload", payload}, {"signature", m_signer.signJson(payload).toStdString()}, {"host", "dl.kestrivio.app"}};
        await(KeyValueStore().writeStoredString(UpdateManager::kRequiredKey, QString::fromStdString(record.dump())));

        StartupServices services;
        installUpdateServices(services, currentSession);
        installUpdateGateObserver(services.updateGateSource);
        QVERIFY(services.hasUpdateManager());
        UpdateManager* manager = existingUpdateManager(*session);
        QVERIFY(manager);
        QCOMPARE(updateManagerFor(*session), manager);
        await(services.restoreRequiredGate());
        QVERIFY(manager->requiredDecision().has_value());
        QVERIFY(UpdateGateHost::instance().isGateRaised());
        QVERIFY(UpdateGateObserver::instance().gateActive());

        // The routes made afterwards stand under the gate, which takes the keys.
        RootWindow window;
        pump();
        QTRY_COMPARE(focusedKey(), QStringLiteral("upd_gate_now"));
        click(Qt::Key_Escape);
        QCOMPARE(focusedKey(), QStringLiteral("upd_gate_exit"));
        QCOMPARE(window.navigator.routes().size(), 1);

        // A later check that clears the decision lowers it; focus goes back below.
        await(manager->clearRequiredDecision());
        pump();
        QVERIFY(!UpdateGateObserver::instance().gateActive());
        QTRY_COMPARE(focusedKey(), QStringLiteral("base_btn"));

        // Another session of the same process gets no manager of its own.
        auto other = createServiceSession(environment(*clock, true));
        QVERIFY(!existingUpdateManager(*other));
        QVERIFY(!updateManagerFor(*other));
        UpdateGateHost::instance().setManager(nullptr);
        g_session = nullptr;
    }
};

KVIO_WIDGET_TEST_MAIN(TestUpdateWiring)
#include "test_update_wiring.moc"
