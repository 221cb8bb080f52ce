#include "startup/app_engine.h"
#include "startup/engine_entry.h"
#include "startup/platform_channels.h"
#include "startup/startup_sequence.h"
#include "startup/startup_services.h"
#include "startup/startup_trace.h"
#include "support/app_session_hooks.h"
#include "support/fake_clock.h"
#include "support/service_session_world.h"
#include "support/test_env.h"
#include "ui_kit/app_root.h"
#include "update/update_manager.h"

#include <QTest>

using namespace kvio;
using namespace kvio::test;

// Start-up failures that would otherwise leave an empty window.
class StartupMendsTest : public QObject {
    Q_OBJECT

private slots:
    void aMissingWindowServiceDoesNotStopTheStartUp() {
        // The program's session, against the fake service on loopback.
        ServiceSessionWorld world;
        // Its lines check their servers with the process's guard, as the program's session does.
        ServiceSessionEnvironment env = world.environment(nullptr, appClock());
        env.originGuard = &startupOriginGuard();
        const std::unique_ptr<ServiceSession> session = createServiceSession(std::move(env));
        StartupServices services = testSessionServices(*session);
        services.restoreLineSession = [](LineSession&) -> QCoro::Task<bool> { co_return false; };
        KvioEngine* engine = kvio_engine_create(1280, 720, nullptr);
        // Before the loop turns: the entry point runs on the test's services.
        AppEngine::current()->setStartupServices(std::move(services));
        kvio_engine_next_frame(
            engine, [](void* view) { static_cast<QWidget*>(view)->show(); }, kvio_engine_view(engine));
        // Every plugin but window management.
        kvio_register_secure_storage(kvio_engine_registrar(engine, "secure_storage"));
        kvio_register_screen_info(kvio_engine_registrar(engine, "screen_info"));
        QVERIFY(!PlatformChannels::instance().windowManager());
        kvio_engine_force_redraw(engine);

        QTRY_VERIFY_WITH_TIMEOUT(startupTrace().contains(QStringLiteral("frame_action_3")), 20000);
        for (const char* step : {"window_init", "window_min_size", "window_title", "image_cache", "root_attached"}) {
            QVERIFY2(startupTrace().contains(QString::fromLatin1(step)), step);
        }
        auto* root = qobject_cast<AppRoot*>(currentEngineView()->root());
        QVERIFY(root);
        QTRY_COMPARE(root->navigator()->topRoute()->name(), QStringLiteral("/login"));
        // The start-up's update check ends before the session goes (on a
        // loaded machine it can still wait for the device's registration).
        UpdateManager* updates = updateManagerFor(*session);
        QVERIFY(updates);
        QTRY_VERIFY_WITH_TIMEOUT(!updates->isStartupCheckRunning(), 30000);
        kvio_engine_destroy(engine);
        flushEvents();
    }
};

KVIO_WIDGET_TEST_MAIN(StartupMendsTest)
#include "test_startup_mends.moc"
