/*
 * Checks the parts of the program's start one by one (memory size, low-memory mode, error codes,
 * display report), then runs the whole start through the engine's entry functions. The start notes
 * its steps in startupTrace(), and the last test compares that list as a whole, so a moved, added
 * or dropped step fails it. Much of the state belongs to the process, so init() and the tests
 * reset it before use. Tests of logged events read them from m_events, which captureEvents()
 * fills.
 */
#include "catalog/catalog_decoding.h"
#include "core/event_logger.h"
#include "session/process_wiring.h"
#include "startup/app_engine.h"
#include "startup/app_services.h"
#include "startup/engine_entry.h"
#include "startup/image_cache_store.h"
#include "startup/platform_channels.h"
#include "startup/startup_sequence.h"
#include "startup/startup_services.h"
#include "startup/startup_trace.h"
#include "support/fake_clock.h"
#include "support/test_env.h"
#include "ui_kit/app_root.h"
#include "ui_kit/card_panels.h"
#include "ui_kit/platform_services.h"

#include <QFile>
#include <QTest>

#include <stdexcept>

using namespace kvio;
using namespace kvio::test;

namespace kvio::sample {
// A template inside a nested namespace, so that its type name has both a qualifier and arguments
// to strip.
template <typename T> class TileGrid : public QWidget {};
} // namespace kvio::sample

namespace {

// One call of the event sink, copied whole so that it can be checked after the logging call has
// returned.
struct LoggedEvent {
    QString category;
    QString name;
    EventData data;
};

// Gives the first match. A missing key gives an invalid QVariant, which reads as an empty string
// or 0.
QVariant valueOf(const LoggedEvent& event, const QString& key) {
    for (const auto& [k, v] : event.data) {
        if (k == key) {
            return v;
        }
    }
    return {};
}

// Keeps the order of the data, so a test can check the order of the fields as well as their names.
QStringList keysOf(const LoggedEvent& event) {
    QStringList keys;
    for (const auto& pair : event.data) {
        keys << pair.first;
    }
    return keys;
}

// Writes the text to a fresh folder and returns its path. The QFile closes on return, so the
// content is on disk before the caller reads it.
QString fixture(const QByteArray& text) {
    const QString path = freshFolder(QStringLiteral("meminfo")) + QStringLiteral("/meminfo");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(text);
    return path;
}

} // namespace

// The slots share one process, so the low-memory flag, the event logger and the registered plugins
// would carry over from one test to the next.
class StartupSequenceTest : public QObject {
    Q_OBJECT

    QList<LoggedEvent> m_events;

    // The logger holds events that come before a sink, so it is reset first; otherwise older ones
    // could land in m_events. The sink refers to this object, which outlives its slots.
    void captureEvents() {
        resetEventLoggerForTests();
        m_events.clear();
        installEventSink([this](const QString& category, const QString& name, const EventData& data) {
            m_events.append({category, name, data});
        });
    }

private slots:
    void initTestCase() {
        // The real session stays store-only: nothing here may reach the service.
        qputenv("KESTRIVIO_MANAGED_SERVICE", "off");
    }
    // Empties the trace before each test; the last test compares it from its first entry.
    void init() { resetStartupForTests(); }

    // Kilobytes are divided by 1024 and rounded down: 1572864 / 1024 is 1536, 1573887 still gives
    // 1536, and 1573888 is the first value to give 1537. -1 stands for no result.
    void totalMemoryFromTheFile_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("megabytes");
        QTest::newRow("exactly 1536 MB") << QByteArray("MemTotal:        1572864 kB\n") << 1536;
        QTest::newRow("remainder dropped") << QByteArray("MemTotal: 1573887 kB\n") << 1536;
        QTest::newRow("one more MB") << QByteArray("MemTotal: 1573888 kB\n") << 1537;
        // The first MemTotal line counts wherever it stands: 16318464 / 1024 is 15936, and the
        // second total of 1 kB is ignored.
        QTest::newRow("later line") << QByteArray("MemFree: 10 kB\nMemTotal: 16318464 kB\nMemTotal: 1 kB\n") << 15936;
        QTest::newRow("no digits") << QByteArray("MemTotal: lots\n") << -1;
        QTest::newRow("no total") << QByteArray("MemFree: 2048 kB\n") << -1;
        // One leading space is enough for the line not to count.
        QTest::newRow("total not at line start") << QByteArray(" MemTotal: 2048 kB\n") << -1;
        QTest::newRow("empty") << QByteArray() << -1;
    }
    void totalMemoryFromTheFile() {
        QFETCH(QByteArray, text);
        QFETCH(int, megabytes);
        // value_or(-1) turns a missing result into a number the table can hold; a real size is not
        // negative.
        QCOMPARE(readTotalMemoryMb(fixture(text)).value_or(-1), megabytes);
    }

    void aMissingFileGivesNone() { QVERIFY(!readTotalMemoryMb(QStringLiteral("/nonexistent/meminfo")).has_value()); }

    // The start's flag and the catalogue's mode are one setting: switching the first on makes the
    // catalogue strip its heavy fields, and switching it off leaves nothing stripped.
    void lowMemoryIsOnePairWithTheCatalogue() {
        setLowMemoryDevice(true);
        QVERIFY(lowMemoryMode());
        // The number is fixed on purpose of the comparison below: that one alone would still pass
        // if both lists lost the same field.
        QCOMPARE(strippedItemFields().size(), 13);
        QCOMPARE(strippedItemFields(), heavyItemFields());
        QVERIFY(strippedItemFields().contains(QStringLiteral("kinopoisk_url")));
        // Also puts the process-wide flag back for the tests that follow.
        setLowMemoryDevice(false);
        QVERIFY(strippedItemFields().isEmpty());
    }

    // An underscore goes before a capital that follows a small letter or a digit. MainScreen has
    // one such place and becomes main_screen.
    void buildErrorTypeCodes_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("code");
        QTest::newRow("camel") << "MainScreen"
                               << "main_screen";
        // Everything from the first angle bracket on is dropped before the name is converted.
        QTest::newRow("generic arguments") << "FocusGrid<MovieItem>"
                                           << "focus_grid";
        QTest::newRow("leading underscores") << "__PrivateTile"
                                             << "private_tile";
        // Inside a run of capitals there is no break, so HTTPStatus stays together and the one
        // underscore comes before View.
        QTest::newRow("run of capitals") << "HTTPStatusView"
                                         << "httpstatus_view";
        QTest::newRow("digit before capital") << "Grid2Row"
                                              << "grid2_row";
        // The S after $ gets no underscore, because the character before it is neither a small
        // letter nor a digit. The other characters are removed, but the words they parted stay
        // joined.
        QTest::newRow("other characters") << "Screen$State-x"
                                          << "screenstatex";
        QTest::newRow("empty") << ""
                               << "unknown";
        // Nothing is left once the arguments are dropped, so it ends like the empty name.
        QTest::newRow("only removed characters") << "<int>"
                                                 << "unknown";
        QTest::newRow("exactly 32") << "abcdefghijklmnopqrstuvwxyzabcdef"
                                    << "abcdefghijklmnopqrstuvwxyzabcdef";
        // The limit counts the finished code, underscores included: very_long_component_name_that_
        // has 30 characters, which leaves room for "ke".
        QTest::newRow("cut to 32") << "VeryLongComponentNameThatKeepsGoing"
                                   << "very_long_component_name_that_ke";
    }
    void buildErrorTypeCodes() {
        QFETCH(QString, type);
        QFETCH(QString, code);
        QCOMPARE(buildErrorTypeCode(type), code);
    }

    void typeNamesLoseNamespaceAndArguments() {
        // The arguments hold qualified names of their own, so cutting at the last "::" of the full
        // name would return a piece of an argument.
        QCOMPARE(unqualifiedTypeName(typeid(kvio::sample::TileGrid<std::pair<int, kvio::AppRoot>>)),
                 QStringLiteral("TileGrid"));
        QCOMPARE(unqualifiedTypeName(typeid(AppRoot)), QStringLiteral("AppRoot"));
    }

    // Follows a throwing screen from its type to the event: the name is reduced to TileGrid, then
    // turned into the code tile_grid. The exception does not leave the builder, which returns a
    // panel in place of the screen.
    void aFailingBuildGivesThePanelAndTheEvent() {
        captureEvents();
        const auto builder = guardedScreen<kvio::sample::TileGrid<int>>(
            []() -> kvio::sample::TileGrid<int>* { throw std::runtime_error("broken"); });
        // The built widget has no parent here, so the test owns it.
        std::unique_ptr<QWidget> built(builder());
        QVERIFY(qobject_cast<BuildErrorPanel*>(built.get()));
        QCOMPARE(m_events.size(), 1);
        QCOMPARE(m_events[0].category, QStringLiteral("ui"));
        QCOMPARE(m_events[0].name, QStringLiteral("build_error"));
        QCOMPARE(valueOf(m_events[0], QStringLiteral("type")).toString(), QStringLiteral("tile_grid"));
    }

    // A group named "window" is added when there are window extras. The values have fractions to
    // show that they are cut, not rounded: 1280.7 is logged as 1280 and 3840.9 as 3840.
    void displayReportGroups_data() {
        QTest::addColumn<QVariantMap>("extras");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("no extras") << QVariantMap() << QStringList{"metrics", "insets"};
        QTest::newRow("window extras") << QVariantMap{{"window_w", 1280.7}, {"decor_top", 31.2}, {"display_w", 3840.9}}
                                       << QStringList{"metrics", "insets", "window"};
    }
    void displayReportGroups() {
        QFETCH(QVariantMap, extras);
        QFETCH(QStringList, names);
        captureEvents();
        QWidget view;
        view.resize(1280, 720);
        // Reported twice on purpose: the names below appear once, so a repeated report logs
        // nothing more.
        reportDisplayMetrics(&view, extras);
        reportDisplayMetrics(&view, extras);
        QStringList logged;
        for (const auto& e : m_events) {
            QCOMPARE(e.category, QStringLiteral("display"));
            logged << e.name;
        }
        QCOMPARE(logged, names);
        const auto& metrics = m_events[0];
        QCOMPARE(valueOf(metrics, QStringLiteral("w_dp")).toDouble(), 1280.0);
        QCOMPARE(valueOf(metrics, QStringLiteral("view_h_px")).toLongLong(), 720);
        QCOMPARE(valueOf(metrics, QStringLiteral("tv")).toBool(), false);
        QCOMPARE(valueOf(metrics, QStringLiteral("text_scale")).toDouble(), 1.0);
        // Pins the number of fields in the "insets" group, which is logged second.
        QCOMPARE(keysOf(m_events[1]).size(), 8);
        // display_w moves into "metrics" as display_w_px, so the window group keeps just window_w
        // and decor_top, in that order.
        if (extras.contains(QStringLiteral("display_w"))) {
            QCOMPARE(valueOf(metrics, QStringLiteral("display_w_px")).toLongLong(), 3840);
            QCOMPARE(keysOf(m_events[2]), (QStringList{"window_w", "decor_top"}));
            QCOMPARE(valueOf(m_events[2], QStringLiteral("window_w")).toLongLong(), 1280);
        }
    }

    // Runs the start as the program's runner does: create the engine, hand over the services, ask
    // for the first frame, register the plugins, then let the event loop turn.
    void theWholeSequenceInItsOrder() {
        resetEventLoggerForTests();
        // Drops plugins registered earlier, so the list compared below holds this test's
        // registrations alone.
        PlatformChannels::instance().resetForTests();
        QStringList calls;
        QList<LoggedEvent> forwarded;
        // The program's services, with fakes for what the sequence reports.
        StartupServices s = appStartupServices();
        // A note has the form "name@step", where step is the last trace entry at that moment.
        // "device_info@memory" says the hook ran after "memory" was noted and before its own step
        // was.
        s.registerLicenceNotices = [&] { calls << "licences@" + startupTrace().last(); };
        s.deviceInfoFuture = [&] { calls << "device_info@" + startupTrace().last(); };
        // The hook may be called more than once; the first call is noted, so the expected list
        // does not depend on how often it is asked.
        s.createServiceSession = [&] {
            if (!calls.contains(QStringLiteral("session"))) {
                calls << QStringLiteral("session");
            }
        };
        // Takes the place of the diagnostics queue, so forwarded events end up in the test's list.
        s.enqueueDiagnostic = [&](QString category, QString name, EventData data) -> QCoro::Task<> {
            forwarded.append({category, name, data});
            co_return;
        };
        s.loadAppContentCache = [&] { calls << "app_content@" + startupTrace().last(); };
        s.hasUpdateManager = [] { return true; };
        s.restoreRequiredGate = [&]() -> QCoro::Task<> {
            calls << "restore_gate@" + startupTrace().last();
            co_return;
        };
        s.startStartupCheck = [&] { calls << QStringLiteral("startup_check"); };
        // No usable line, so the start has to end on /login.
        s.restoreLineSession = [](LineSession&) -> QCoro::Task<bool> { co_return false; };
        // Events from before the sink reach the queue in their order.
        for (int i = 0; i < 22; ++i) {
            // Two more than get through: early_0 to early_19 are forwarded, early_20 and early_21
            // are not.
            logEvent(QStringLiteral("ui"), QStringLiteral("early_%1").arg(i));
        }

        KvioEngine* engine = kvio_engine_create(1280, 720, nullptr);
        QVERIFY(engine);
        // Copied out now because s is moved away in the next statement; the check of the security
        // hooks needs it later.
        const std::function<ServiceSession&()> session = s.session;
        // Must come before the event loop turns, because the entry point takes its services from
        // the engine then.
        AppEngine::current()->setStartupServices(std::move(s));
        // As the runner does: the window shows on the first frame.
        kvio_engine_next_frame(
            engine, [](void* view) { static_cast<QWidget*>(view)->show(); }, kvio_engine_view(engine));
        // The order of these calls matters to the test: registered() is compared as a list in the
        // order of registration.
        kvio_register_secure_storage(kvio_engine_registrar(engine, "secure_storage"));
        kvio_register_media_libraries(kvio_engine_registrar(engine, "media_libraries"));
        kvio_register_video_output(kvio_engine_registrar(engine, "video_output"));
        kvio_register_screen_info(kvio_engine_registrar(engine, "screen_info"));
        kvio_register_url_opening(kvio_engine_registrar(engine, "url_opening"));
        kvio_register_volume_control(kvio_engine_registrar(engine, "volume_control"));
        // A registrar of another plugin registers nothing.
        kvio_register_window_manager(kvio_engine_registrar(engine, "volume_control"));
        QVERIFY(!PlatformChannels::instance().windowManager());
        kvio_register_window_manager(kvio_engine_registrar(engine, "window_manager"));
        QCOMPARE(
            PlatformChannels::instance().registered(),
            (QList<PlatformPlugin>{PlatformPlugin::secureStorage, PlatformPlugin::mediaLibraries,
                                   PlatformPlugin::videoOutput, PlatformPlugin::screenInfo, PlatformPlugin::urlOpening,
                                   PlatformPlugin::volumeControl, PlatformPlugin::windowManager}));

        // Waits for the last entry, so the comparison below sees a finished trace. The long limit
        // is for slow machines and does not slow a passing run.
        QTRY_VERIFY_WITH_TIMEOUT(startupTrace().contains(QStringLiteral("frame_action_3")), 20000);
        // Repeats are kept, which is why prepare_hook stands here twice. The window is set up
        // before root_attached, and the three frame actions follow it.
        const QStringList expected{"bindings",
                                   "secure_store_serialised",
                                   "back_key_observer",
                                   "update_gate_observer",
                                   "licence_notices",
                                   "platform_lookup",
                                   "memory",
                                   "device_info",
                                   "build_error_reporter",
                                   "first_frame_action_1",
                                   "stores",
                                   "surface_view_guard",
                                   "video_output_listener",
                                   "dns_settings",
                                   "network_core",
                                   "http_overrides",
                                   "dns_policy_listener",
                                   "event_sink",
                                   "service_session",
                                   "player_library",
                                   "window_init",
                                   "input_mode_tracker",
                                   "window_min_size",
                                   "window_title",
                                   "image_cache",
                                   "first_frame_action_2",
                                   "prepare_hook",
                                   "prepare_hook",
                                   "update_gate",
                                   "first_frame_action_3",
                                   "root_attached",
                                   "frame_action_1",
                                   "frame_action_2",
                                   "frame_action_3"};
        QCOMPARE(startupTrace(), expected);
        // Ties the hooks to the steps around them: the gate is restored after the prepare hooks
        // and before "update_gate" is noted.
        QCOMPARE(calls, (QStringList{"licences@update_gate_observer", "device_info@memory", "session",
                                     "app_content@event_sink", "restore_gate@prepare_hook", "startup_check"}));
        // This machine has far more than 1536 MB.
        QVERIFY(!lowMemoryDevice());

        EngineView* view = currentEngineView();
        QCOMPARE(view->window()->windowTitle(), QStringLiteral("Kestrivio"));
        QCOMPARE(view->window()->minimumSize(), QSize(960, 600));
        QVERIFY(imageCacheStore().has_value());
        QVERIFY(qobject_cast<AppRoot*>(view->root()));
        // The wiring left no guard unset and gave screens the platform's services.
        requireSecurityHooks(&session());
        const PlatformServices& platform = platformServices();
        QVERIFY(platform.opener && platform.imageCache);
        // The screens must get the very object registered as window manager, not a second one
        // controlling the same window.
        QCOMPARE(platform.window, static_cast<WindowControl*>(PlatformChannels::instance().windowManager()));
        // The window system applies the change later, so the window's state is polled. It is
        // switched back so that the rest runs in a normal window.
        platform.window->setFullScreen(true);
        QTRY_VERIFY(view->window()->isFullScreen());
        QVERIFY(platform.window->isFullScreen());
        platform.window->setFullScreen(false);
        QTRY_VERIFY(!view->window()->isFullScreen());

        // The first 20 early events, in order, then the display report after the first frame.
        QTRY_VERIFY(forwarded.size() >= 22);
        // Forwarding is asynchronous, hence the wait for 22 entries: 20 early events and the two
        // groups of the display report, at index 20 and 21.
        for (int i = 0; i < 20; ++i) {
            QCOMPARE(forwarded[i].name, QStringLiteral("early_%1").arg(i));
        }
        QCOMPARE(forwarded[20].name, QStringLiteral("metrics"));
        QCOMPARE(forwarded[21].name, QStringLiteral("insets"));

        // More frames run no first-frame action again.
        const int frames = view->framesDrawn();
        // Waits until the counter has passed its old value, so a frame was really drawn before the
        // trace is checked for a second frame_action_1.
        view->scheduleFrame();
        QTRY_VERIFY(view->framesDrawn() > frames);
        flushEvents();
        QCOMPARE(startupTrace().count(QStringLiteral("frame_action_1")), 1);
        QTRY_COMPARE(static_cast<AppRoot*>(view->root())->navigator()->topRoute()->name(), QStringLiteral("/login"));

        // The hooks refer to calls and forwarded, which are locals of this test, so the engine has
        // to go before they do.
        kvio_engine_destroy(engine);
        // The image cache belongs to the process, not to the engine, and is reset separately.
        resetImageCacheForTests();
        flushEvents();
    }
};

// The moc file is included below because the Q_OBJECT class is defined in this source file and not
// in a header.
KVIO_WIDGET_TEST_MAIN(StartupSequenceTest)
#include "test_startup_sequence.moc"
