/*
 * Brings the process from its entry call to a root widget with its routes, in one coroutine of
 * ordered steps. Stores come first, then the network, the hooks and session that build on it, the
 * player, the window and the image cache; the root is attached last. Steps run through
 * guardedStep, and the player's, log a failure and let the start go on, while an exception from
 * another step ends the sequence. Work that has to wait for the first frame is queued and run by a
 * callback on the view. State shared between the steps sits in one process-wide struct, and
 * finished steps leave their names in the start-up trace.
 */
#include "startup/startup_sequence.h"

#include "catalog/catalog_decoding.h"
#include "core/app_paths.h"
#include "core/debug_log.h"
#include "core/detached.h"
#include "core/event_logger.h"
#include "core/parental_store.h"
#include "core/redactor.h"
#include "core/secure_store.h"
#include "core/settings_store.h"
#include "net/dns_settings.h"
#include "net/http_overrides.h"
#include "net/network_core.h"
#include "net/origin_guard.h"
#include "player/mpv_player.h"
#include "player/video_output_policy.h"
#include "session/process_wiring.h"
#include "screens/settings/settings_screens.h"
#include "session/session_device_backend.h"
#include "startup/app_engine.h"
#include "startup/app_services.h"
#include "startup/image_cache_store.h"
#include "startup/platform_channels.h"
#include "startup/start_screen.h"
#include "startup/startup_services.h"
#include "startup/startup_trace.h"
#include "ui_kit/app_logo.h"
#include "ui_kit/app_root.h"
#include "ui_kit/back_key_observer.h"
#include "ui_kit/card_panels.h"
#include "ui_kit/input_mode_tracker.h"
#include "ui_kit/key_repeat_joiner.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/route_wrapper.h"
#include "ui_kit/update_gate_observer.h"

#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QVBoxLayout>


#include <cmath>
#include <cstdio>
#include <cxxabi.h>
#include <memory>
#include <stdexcept>

namespace kvio {

namespace {

// The single instance comes from globals(). resetStartupForTests clears only part of it.
struct StartupGlobals {
    QList<std::function<void()>> firstFrameActions;
    bool displayReportSent = false;
    bool playerLibraryReady = false;
    // Live until the process ends: the network worker outlives every screen.
    NetworkCore* networkCore = nullptr;
    // Made together with the core, which it is given, so either both pointers are set or neither
    // is.
    OriginGuard* originGuard = nullptr;
    QPointer<AppRoot> root;
};
StartupGlobals& globals() {
    // Built on first use, so it does not depend on the order in which other static objects are set
    // up.
    static StartupGlobals g;
    return g;
}

QtMessageHandler& previousHandler() {
    // Null until the guard is installed. The guard is active a moment before this is stored, so
    // guardedMessage has to cope with null.
    static QtMessageHandler handler = nullptr;
    return handler;
}

void guardedMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    // Debug and info messages are dropped altogether; warnings and worse go on.
    if (type == QtDebugMsg || type == QtInfoMsg) {
        return;
    }
    // Masked before it goes either way, so the earlier handler does not get the raw text either.
    const QString masked = redactSecrets(text);
    if (previousHandler()) {
        previousHandler()(type, context, masked);
        return;
    }
    const QByteArray line = (qFormatLogMessage(type, context, masked) + QLatin1Char('\n')).toUtf8();
    std::fputs(line.constData(), stderr);
}

// A step whose failure would leave an empty window is logged and passed over.
void reportStepFailure(const QString& step, const std::exception_ptr& error) {
    // Written straight to stderr and not through Qt's messages, so guardedMessage does not see it
    // and the error text has to be masked here.
    const QByteArray line =
        QStringLiteral("Start-up step %1 failed: %2\n").arg(step, redactSecrets(errorText(error))).toUtf8();
    std::fputs(line.constData(), stderr);
    std::fflush(stderr);
}

double round2(double value) {
    // For example 1.3333 becomes 1.33.
    return std::round(value * 100.0) / 100.0;
}

} // namespace

void installStartupErrorGuard() {
    static bool installed = false;
    // A second installation would store guardedMessage as its own predecessor, and every warning
    // would then call itself without end.
    if (!installed) {
        installed = true;
        previousHandler() = qInstallMessageHandler(guardedMessage);
    }
}

void kvioMain(const QStringList& arguments) {
    kvioMain(arguments, appStartupServices());
}

// The arguments are not used. Returns as soon as the sequence first suspends, so the rest of the
// start runs from the event loop. The services move into a shared pointer because the sequence and
// the start screen's builder both need them after this call.
void kvioMain(const QStringList&, StartupServices services) {
    installStartupErrorGuard();
    startDetached(runStartupSequence(std::make_shared<StartupServices>(std::move(services))));
}

// Finds the "MemTotal:" line and turns its first number from kilobytes into megabytes. A missing
// file, line or number gives nullopt, so callers can tell "unknown" from a small value.
std::optional<int> readTotalMemoryMb(const QString& path) {
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return std::nullopt;
    }
    static const QRegularExpression digits(QStringLiteral("[0-9]+"));
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine());
        if (!line.startsWith(QLatin1String("MemTotal:"))) {
            continue;
        }
        const auto match = digits.match(line);
        if (!match.hasMatch()) {
            return std::nullopt;
        }
        bool ok = false;
        const qint64 kilobytes = match.captured().toLongLong(&ok);
        // Digits too long for 64 bits fail here and do not come out as a wrong size.
        if (!ok) {
            return std::nullopt;
        }
        // Whole division rounds down: "MemTotal: 2048000 kB" gives 2000.
        return int(kilobytes / 1024);
    }
    return std::nullopt;
}

void setLowMemoryDevice(bool low) {
    setLowMemoryMode(low);
}
bool lowMemoryDevice() {
    return lowMemoryMode();
}
QSet<QString> strippedItemFields() {
    return heavyItemFields();
}

// Makes a short lower-case code from a type name. "_HomeScreen2Page<int>" loses its template part
// and leading underscore, gets an underscore before a capital that follows a small letter or
// digit, and ends as "home_screen2_page". Capitals in a row stay together: "TVScreen" becomes
// "tvscreen".
QString buildErrorTypeCode(const QString& typeName) {
    QString text = typeName.section(QLatin1Char('<'), 0, 0);
    while (text.startsWith(QLatin1Char('_'))) {
        text.remove(0, 1);
    }
    QString snake;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (i > 0 && c.isUpper()) {
            const QChar before = text.at(i - 1);
            if (before.isLower() || before.isDigit()) {
                snake += QLatin1Char('_');
            }
        }
        snake += c;
    }
    snake = snake.toLower();
    QString code;
    for (const QChar c : std::as_const(snake)) {
        // Only ASCII letters, digits and underscores survive, so other letters are dropped, not
        // replaced.
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
            c == QLatin1Char('_')) {
            code += c;
        }
    }
    // Reached by an empty name, or by one of nothing but underscores or dropped characters.
    if (code.isEmpty()) {
        return QStringLiteral("unknown");
    }
    return code.left(32);
}

QString unqualifiedTypeName(const std::type_info& type) {
    int status = 0;
    // The demangler allocates its result with malloc, so it has to be released with free, not
    // delete. If it fails, the raw name is used.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                     std::free);
    QString name = QString::fromUtf8(status == 0 && demangled ? demangled.get() : type.name());
    // The namespace goes, and so do template arguments (whose own "::" must not count).
    const QString head = name.section(QLatin1Char('<'), 0, 0);
    // "kvio::Foo<kvio::Bar>" is first cut to "kvio::Foo" and then to "Foo"; taking the last "::"
    // of the full name would give "Bar>".
    return head.section(QStringLiteral("::"), -1);
}

QWidget* reportBuildError(const QString& typeName) {
    // The type goes out in the short form of buildErrorTypeCode, so at most 32 plain characters
    // reach the event.
    logEvent(QStringLiteral("ui"), QStringLiteral("build_error"),
             {{QStringLiteral("type"), EventEnum{buildErrorTypeCode(typeName)}}});
    return new BuildErrorPanel();
}

AppNavigator::RouteBuilder guardedRouteBuilder(QString typeName, AppNavigator::RouteBuilder builder) {
    // Name and builder are copied into the closure, which can therefore be called again each time
    // the route opens. An exception from the builder becomes a panel in place of the screen and
    // does not reach the navigator.
    return [typeName, builder]() -> QWidget* {
        try {
            return builder();
        } catch (...) {
            return reportBuildError(typeName);
        }
    };
}

// Actions run in the order they were added. One added after runFirstFrameActions has run stays in
// the list until that function is called again.
void addFirstFrameAction(std::function<void()> action) {
    globals().firstFrameActions.append(std::move(action));
}

void runFirstFrameActions() {
    // The list is taken out before it is run, so an action may add another without changing the
    // list being walked; the new one is kept for a later run.
    const auto actions = std::move(globals().firstFrameActions);
    globals().firstFrameActions.clear();
    for (const auto& action : actions) {
        action();
    }
}

void reportDisplayMetrics(QWidget* view, const QVariantMap& extras) {
    auto& g = globals();
    // Sent once per process. A null view returns before the flag is set, so a later call with a
    // view can still send the report.
    if (g.displayReportSent || !view) {
        return;
    }
    g.displayReportSent = true;
    // The view's size is in logical units; times this ratio it gives pixels, so 960 at 1.5 is
    // reported as 1440.
    const double dpr = view->devicePixelRatioF();
    const QSizeF logical = view->size();
    EventAttributes metrics{
        {QStringLiteral("w_dp"), round2(logical.width())},
        {QStringLiteral("h_dp"), round2(logical.height())},
        {QStringLiteral("dpr"), round2(dpr)},
        {QStringLiteral("text_scale"), round2(routeTextScale() * 100.0 / 100.0)},
        {QStringLiteral("tv"), false},
        {QStringLiteral("view_w_px"), qint64(std::lround(logical.width() * dpr))},
        {QStringLiteral("view_h_px"), qint64(std::lround(logical.height() * dpr))},
    };
    const auto facts = PlatformChannels::instance().screenFacts();
    // A value in extras wins over the screen's own facts, even when it is 0; with neither, the
    // value is 0.
    const double displayW = extras.contains(QStringLiteral("display_w"))
                                ? extras.value(QStringLiteral("display_w")).toDouble()
                                : (facts ? facts->physicalSize.width() : 0.0);
    const double displayH = extras.contains(QStringLiteral("display_h"))
                                ? extras.value(QStringLiteral("display_h")).toDouble()
                                : (facts ? facts->physicalSize.height() : 0.0);
    const double refresh = extras.contains(QStringLiteral("refresh_hz"))
                               ? extras.value(QStringLiteral("refresh_hz")).toDouble()
                               : (facts ? facts->refreshRate : 0.0);
    // An unknown size or rate is left out of the event and not sent as 0.
    if (displayW > 0) {
        metrics.append({QStringLiteral("display_w_px"), qint64(displayW)});
    }
    if (displayH > 0) {
        metrics.append({QStringLiteral("display_h_px"), qint64(displayH)});
    }
    if (refresh > 0) {
        metrics.append({QStringLiteral("refresh_hz"), round2(refresh)});
    }
    // A desktop window has no system bars: every inset is 0.
    EventAttributes insets;
    for (const char* key : {"pad_l", "pad_t", "pad_r", "pad_b", "vpad_l", "vpad_t", "vpad_r", "vpad_b"}) {
        insets.append({QString::fromLatin1(key), 0.0});
    }
    EventAttributes window;
    for (const char* key :
         {"window_left", "window_top", "window_w", "window_h", "decor_left", "decor_top", "decor_w", "decor_h"}) {
        const QString name = QString::fromLatin1(key);
        // Only keys found in extras are copied, so with none of them the list stays empty and no
        // window event is sent.
        if (extras.contains(name)) {
            window.append({name, qint64(extras.value(name).toDouble())});
        }
    }
    logEvent(QStringLiteral("display"), QStringLiteral("metrics"), metrics);
    logEvent(QStringLiteral("display"), QStringLiteral("insets"), insets);
    if (!window.isEmpty()) {
        logEvent(QStringLiteral("display"), QStringLiteral("window"), window);
    }
}

// Makes the core and its guard on the first call and gives the same core to later callers. Making
// it does not start it; startNetwork does that.
NetworkCore& startupNetworkCore() {
    auto& g = globals();
    if (!g.networkCore) {
        g.networkCore = new NetworkCore();
        g.originGuard = new OriginGuard(g.networkCore);
    }
    return *g.networkCore;
}

void shutDownStartupNetwork() {
    // Read directly and not through startupNetworkCore, which would create a core just to shut it
    // down. The HTTP clients are shut down even if there never was a core.
    if (auto* core = globals().networkCore) {
        core->shutDown();
    }
    shutDownHttpClients();
}

OriginGuard& startupOriginGuard() {
    // Called for its effect: it makes sure the guard exists before the pointer is dereferenced.
    startupNetworkCore();
    return *globals().originGuard;
}

void initPlayerLibrary() {
    auto& g = globals();
    if (g.playerLibraryReady) {
        return;
    }
    // libmpv expects the numeric locale to be "C", so this is put right before the library is
    // asked for anything.
    ensureMpvNumericLocale();
    if (!mpvClientApiSupported()) {
        throw std::runtime_error("The player library is too old");
    }
    // Set only on success, so after a failure the next call checks again.
    g.playerLibraryReady = true;
}

namespace {

// Awaits one step and turns an exception into a log line. The step is copied into this coroutine's
// frame, so its captures last while it is awaited. The name is only a reference, so callers should
// await the call in the same expression that makes the name.
template <typename Step> QCoro::Task<> guardedStep(const QString& name, Step step) {
    std::exception_ptr failure;
    try {
        co_await step();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        reportStepFailure(name, failure);
    }
}

// ---- The steps, in the order runStartupSequence takes them. Each records
// its name in the start-up trace once done.

void requireApplication() {
    // The toolkit's bindings exist once the application object does.
    if (!qApp) {
        // Not guarded: without the application object the sequence ends here, before a step has
        // run.
        throw std::runtime_error("No application object");
    }
    recordStartupStep(QStringLiteral("bindings"));
}

// The process-wide state that stores and screens made from now on rely on.
void installProcessObservers(StartupServices& services) {
    // Set before loadStores, so the first loads of the stores already fall under it.
    setSecureStoreSerialised(true);
    recordStartupStep(QStringLiteral("secure_store_serialised"));
    installBackKeyObserver();
    recordStartupStep(QStringLiteral("back_key_observer"));
    installUpdateGateObserver(services.updateGateSource);
    recordStartupStep(QStringLiteral("update_gate_observer"));
}

void registerLicenceNotices(StartupServices& services) {
    if (services.registerLicenceNotices) {
        services.registerLicenceNotices();
    }
    // Recorded with or without a hook, so the trace names the same step either way.
    recordStartupStep(QStringLiteral("licence_notices"));
}

void readDeviceFacts(StartupServices& services) {
    // This desktop has no platform facts to look up.
    recordStartupStep(QStringLiteral("platform_lookup"));
    const auto memory = readTotalMemoryMb();
    // Unknown memory counts as enough. The limit itself counts as low: 1572864 kB is exactly 1536
    // and sets the mode, 2048000 kB is 2000 and does not.
    setLowMemoryDevice(memory && *memory <= 1536);
    recordStartupStep(QStringLiteral("memory"));
    // A home that cannot be written (read-only) still starts on what it holds;
    // one clear line says why nothing changed from now on will be kept.
    if (const auto problem = dataFolderWriteProblem()) {
        const QByteArray line =
            QStringLiteral("Storage: the data folder %1; changes will not be kept\n").arg(*problem).toUtf8();
        std::fputs(line.constData(), stderr);
        std::fflush(stderr);
        traceMark(QStringLiteral("storage_read_only"));
    }
    if (services.deviceInfoFuture) {
        services.deviceInfoFuture();
    }
    recordStartupStep(QStringLiteral("device_info"));
}

// The root's screens, each behind the build-error panel. The start screen's
// builder keeps the services, so they live as long as the root.
AppRoot::Screens rootScreens(const std::shared_ptr<StartupServices>& shared) {
    // A route without a builder shows the plain logo page, and that page is guarded like a real
    // screen.
    const auto plain = [](const AppNavigator::RouteBuilder& builder, const QString& type) {
        return guardedRouteBuilder(type, builder ? builder : AppNavigator::RouteBuilder(createPlainLogoPage));
    };
    const StartupServices& services = *shared;
    AppRoot::Screens screens{
        {QStringLiteral("/"), guardedScreen<StartScreen>([shared] { return new StartScreen(*shared); })},
        {QStringLiteral("/login"), plain(services.loginScreen, services.loginScreenType)},
        {QStringLiteral("/home"), plain(services.homeScreen, services.homeScreenType)},
    };
    recordStartupStep(QStringLiteral("build_error_reporter"));
    return screens;
}

void markFirstFrame() {
    // Two names are recorded: "frame_action_1" when the first frame comes, and the one below right
    // away, to show that the action was queued.
    addFirstFrameAction([] { recordStartupStep(QStringLiteral("frame_action_1")); });
    recordStartupStep(QStringLiteral("first_frame_action_1"));
}

QCoro::Task<> loadStores() {
    {
        SettingsStore& settings = SettingsStore::instance();
        ParentalStore& parental = ParentalStore::instance();
        // QCoro tasks begin when they are called, so both loads are under way before the first is
        // awaited and may overlap.
        auto settingsLoad = settings.loadSettings();
        auto parentalLoad = parental.loadParentalStore();
        co_await settingsLoad;
        co_await parentalLoad;
    }
    recordStartupStep(QStringLiteral("stores"));
    // After the settings: the policy starts from the stored video output.
    co_await VideoOutputPolicy::instance().startVideoOutputPolicy(SettingsStore::instance());
    recordStartupStep(QStringLiteral("surface_view_guard"));
    // The policy above listens itself: nothing more to do here.
    recordStartupStep(QStringLiteral("video_output_listener"));
}

QCoro::Task<> startNetwork() {
    DnsSettings& dns = DnsSettings::instance();
    // Loaded before the core starts, because the policy it starts with is worked out from these
    // settings.
    co_await dns.loadDnsSettings();
    recordStartupStep(QStringLiteral("dns_settings"));
    NetworkCore& core = startupNetworkCore();
    // A core that fails to start is logged and the start goes on. The object exists all the same,
    // so the steps below can refer to it, and the step's name is recorded in both cases.
    co_await guardedStep(QStringLiteral("network_core"),
                         [&core, &dns] { return core.startNetworkCore(dns.effectiveDnsPolicy()); });
    recordStartupStep(QStringLiteral("network_core"));
}

void wireProcessHooks(const StartupServices& services) {
    wireProgram(services);
    // Without its guards the program would open every server it is given.
    requireSecurityHooks(services.session ? &services.session() : nullptr);
    recordStartupStep(QStringLiteral("http_overrides"));
    DnsSettings& dns = DnsSettings::instance();
    NetworkCore& core = startupNetworkCore();
    // The core starts with the policy of that moment; this passes on later changes. With the core
    // as the receiver, the connection ends when the core does.
    QObject::connect(&dns, &DnsSettings::changed, &core,
                     [&core, &dns] { core.updatePolicy(dns.effectiveDnsPolicy()); });
    recordStartupStep(QStringLiteral("dns_policy_listener"));
}

// Events logged so far (and from now on) go to the session's diagnostics
// queue, while the services live (the root keeps them).
void sendEventsToSession(const std::shared_ptr<StartupServices>& shared) {
    installEventSink(
        [weak = std::weak_ptr(shared)](const QString& category, const QString& name, const EventData& data) {
            const std::shared_ptr<StartupServices> services = weak.lock();
            if (!services) {
                return;
            }
            // This runs before each event and startSession calls it too, so the hook has to accept
            // being called again when a session already exists.
            if (services->createServiceSession) {
                services->createServiceSession();
            }
            if (services->enqueueDiagnostic) {
                // Logging code does not wait for the queue; the task runs on by itself.
                startDetached(services->enqueueDiagnostic(category, name, data));
            }
        });
    recordStartupStep(QStringLiteral("event_sink"));
}

void startSession(StartupServices& services) {
    if (services.createServiceSession) {
        services.createServiceSession();
    }
    if (services.loadAppContentCache) {
        services.loadAppContentCache();
    }
    recordStartupStep(QStringLiteral("service_session"));
}

void preparePlayer() {
    try {
        // A player library that cannot be used does not stop the start. The ready flag stays
        // false, so a later initPlayerLibrary checks again and throws to its own caller.
        initPlayerLibrary();
    } catch (...) {
        reportStepFailure(QStringLiteral("player_library"), std::current_exception());
    }
    recordStartupStep(QStringLiteral("player_library"));
}

QCoro::Task<> prepareWindow(EngineView* view) {
    WindowManagerChannel* window = PlatformChannels::instance().windowManager();
    // Turns a missing window manager into an exception, so each guarded step below reports it
    // under its own name and the start still goes on.
    const auto windowCall = [window](auto call) -> QCoro::Task<> {
        if (!window) {
            throw std::runtime_error("The window manager is not registered");
        }
        co_await call(*window);
    };
    co_await guardedStep(QStringLiteral("window_init"),
                         [&] { return windowCall([](WindowManagerChannel& w) { return w.ensureInitialized(); }); });
    recordStartupStep(QStringLiteral("window_init"));
    // Installed even if the window's initialisation failed, since that failure has only been
    // logged.
    installInputModeTracker();
    installKeyRepeatJoiner();
    recordStartupStep(QStringLiteral("input_mode_tracker"));
    // Without a view the ratio is taken as 1, so logical units and pixels are the same.
    const double ratio = view ? view->devicePixelRatioF() : 1.0;
    co_await guardedStep(QStringLiteral("window_min_size"), [&] {
        // The minimum is 960 by 600 logical units; at a ratio of 1.5 that is 1440 by 900 device
        // pixels.
        return windowCall([ratio](WindowManagerChannel& w) { return w.setMinimumSize(QSizeF(960, 600), ratio); });
    });
    recordStartupStep(QStringLiteral("window_min_size"));
    co_await guardedStep(QStringLiteral("window_title"), [&] {
        return windowCall([](WindowManagerChannel& w) { return w.setTitle(QStringLiteral("Kestrivio")); });
    });
    recordStartupStep(QStringLiteral("window_title"));
}

QCoro::Task<> prepareImageCache() {
    // Awaited here so that the cache is set up before attachRoot builds a screen that may load
    // images.
    co_await setUpImageCache();
    recordStartupStep(QStringLiteral("image_cache"));
    addFirstFrameAction([] {
        recordStartupStep(QStringLiteral("frame_action_2"));
        // The migration starts only with the first frame and runs detached, so the window does not
        // wait for it.
        startDetached(migrateImageCacheOnce());
    });
    recordStartupStep(QStringLiteral("first_frame_action_2"));
}

// The platform's preparation, which the root runs again on every resume:
// this desktop has nothing to prepare.
void preparePlatform() {}

void runPlatformPreparation() {
    preparePlatform();
    recordStartupStep(QStringLiteral("prepare_hook"));
    recordStartupStep(QStringLiteral("prepare_hook"));
}

QCoro::Task<> restoreUpdateGate(StartupServices& services) {
    if (services.hasUpdateManager && services.hasUpdateManager()) {
        if (services.restoreRequiredGate) {
            // Awaited, so the stored gate is back before attachRoot builds the first screen. The
            // check that follows is only started, and the start does not wait for its result.
            co_await services.restoreRequiredGate();
        }
        if (services.startStartupCheck) {
            services.startStartupCheck();
        }
    }
    recordStartupStep(QStringLiteral("update_gate"));
}

// The display report waits for the first frame: the window has its size then.
void reportDisplayOnFirstFrame() {
    addFirstFrameAction([] {
        recordStartupStep(QStringLiteral("frame_action_3"));
        // The view is looked up when the frame comes. If there is none, reportDisplayMetrics
        // returns without using up its single report.
        reportDisplayMetrics(currentEngineView());
    });
    recordStartupStep(QStringLiteral("first_frame_action_3"));
}

// Without a view the screens are dropped, no root is made and the queued first-frame actions stay
// where they are; only the step's name is recorded.
void attachRoot(EngineView* view, AppRoot::Screens screens, const std::function<ServiceSession&()>& session) {
    if (view) {
        auto* root = new AppRoot(std::move(screens));
        globals().root = root;
        root->setResumeHook(preparePlatform);
        // The device screens first: the wiring puts plain pages only where no screen is built.
        installDeviceRoutes(*root->navigator(), session);
        // Help for the screens that open it by name.
        installHelpRoute(*root->navigator(), session);
        wireRoutes(*root->navigator(), session);
        // Leaving the app closes the window when a window manager is registered and otherwise
        // quits the event loop. The root as receiver ends the connection with it.
        QObject::connect(root->navigator(), &AppNavigator::exitRequested, root, [] {
            if (auto* w = PlatformChannels::instance().windowManager()) {
                w->close();
            } else {
                QCoreApplication::quit();
            }
        });
        // Set before the root is attached, so the root's first frame cannot slip past it. The
        // frame is marked before the queued actions run, which keeps their time out of that mark.
        view->addNextFrameCallback([] {
            traceMark(QStringLiteral("first_frame"));
            startLoopBlockTrace();
            runFirstFrameActions();
        });
        // The root was made without a parent and is handed to the view here, after its routes and
        // signals are in place.
        view->attachRoot(root);
    }
    recordStartupStep(QStringLiteral("root_attached"));
}

} // namespace

QCoro::Task<> runStartupSequence(std::shared_ptr<StartupServices> shared) {
    // This reference stays good across the awaits because the shared pointer is a by-value
    // parameter and lives in the coroutine's frame.
    StartupServices& services = *shared;
    requireApplication();
    installProcessObservers(services);
    registerLicenceNotices(services);
    readDeviceFacts(services);
    // Only the builders are made this early; they are not called until the root is attached, when
    // the stores and the session are ready.
    AppRoot::Screens screens = rootScreens(shared);
    markFirstFrame();
    co_await loadStores();
    co_await startNetwork();
    // Once the core runs: every client made from here on resolves through it.
    wireProcessHooks(services);
    sendEventsToSession(shared);
    startSession(services);
    preparePlayer();
    // Looked up once and used for both the window and the root, so both steps agree on whether
    // there is a view.
    EngineView* view = currentEngineView();
    co_await prepareWindow(view);
    co_await prepareImageCache();
    runPlatformPreparation();
    co_await restoreUpdateGate(services);
    reportDisplayOnFirstFrame();
    // Last: the root builds its first screen at once, over all of the above.
    attachRoot(view, std::move(screens), services.session);
}

// Clears the queued actions, the display flag and the trace. The network core, the player's ready
// flag and the message handler stay as they are, so a repeated start uses them again.
void resetStartupForTests() {
    auto& g = globals();
    g.firstFrameActions.clear();
    g.displayReportSent = false;
    startupTrace().clear();
}

} // namespace kvio
