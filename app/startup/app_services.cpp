#include "startup/app_services.h"

#include "core/detached.h"
#include "identity/device_identity_manager.h"
#include "screens/live/live_tab_body.h"
#include "screens/vod/vod_tab_body.h"
#include "screens/home/home_section.h"
#include "screens/library/library_screens.h"
#include "screens/main/item_screens.h"
#include "screens/main/main_screen.h"
#include "screens/players/live/live_player_screen.h"
#include "screens/players/trailer/trailer_embed.h"
#include "screens/players/trailer/trailer_module.h"
#include "screens/players/trailer/trailer_screen.h"
#include "screens/players/vod/vod_player_screen.h"
#include "screens/settings/licences_page.h"
#include "screens/settings/settings_screens.h"
#include "screens/vod/detail_openers.h"
#include "screens/vod/movie_detail_screen.h"
#include "screens/vod/series_detail_screen.h"
#include "signin/signin_screen.h"
#include "lines/playlist_store.h"
#include "service/app_content_store.h"
#include "session/client_facts.h"
#include "service/diagnostics_queue.h"
#include "session/process_wiring.h"
#include "session/service_session.h"
#include "startup/image_cache_store.h"
#include "startup/platform_channels.h"
#include "startup/session_signin_backend.h"
#include "startup/startup_sequence.h"
#include "startup/startup_services.h"
#include "update/update_gate.h"
#include "update/update_manager.h"

namespace kvio {

ServiceSession& appServiceSession() {
    static bool environmentSet = false;
    if (!environmentSet) {
        environmentSet = true;
        ServiceSessionEnvironment environment;
        environment.networkCore = &startupNetworkCore();
        environment.originGuard = &startupOriginGuard();
        // The start-up's wiring installs the HTTP override and the DNS listener itself.
        environment.pushDnsPolicy = false;
        // "off" runs the program without the service (store-only), e.g. on a
        // machine that must not reach it.
        if (qEnvironmentVariableIsSet("KESTRIVIO_MANAGED_SERVICE")) {
            environment.build.managedService = qEnvironmentVariable("KESTRIVIO_MANAGED_SERVICE");
        }
        setServiceSessionEnvironment(std::move(environment));
    }
    return serviceSession();
}

namespace {

QCoro::Task<> awaitRestore(AsyncStatePtr<void> state) {
    co_await awaitState(state);
}

} // namespace

StartupServices appStartupServices(const SessionReach& session) {
    StartupServices s;
    s.session = session;
    s.activeLineSession = [session] { return session().activeLineSession(); };
    s.deviceInfoFuture = [] { startDetached(deviceInfoFuture()); };
    s.createServiceSession = [session] { session(); };
    s.enqueueDiagnostic = [session](QString category, QString name, EventData data) -> QCoro::Task<> {
        co_await session().diagnostics()->enqueueDiagnostic(std::move(category), std::move(name), std::move(data));
    };
    s.loadAppContentCache = [session] { startDetached(session().appContent()->loadAppContentCache()); };

    s.startServiceSession = [session]() -> QCoro::Task<> { co_await session().startServiceSession(); };
    s.hasStoredPlaylists = [session]() -> QCoro::Task<bool> {
        const auto playlists = co_await session().playlistStore()->listPlaylists();
        co_return !playlists.isEmpty();
    };
    s.hasIdentityManager = [session] { return session().identityManager() != nullptr; };
    s.firstLaunchProbe = [session]() -> QCoro::Task<std::optional<FirstLaunchDecision>> {
        DeviceIdentityManager* manager = session().identityManager();
        if (!manager) {
            co_return std::nullopt;
        }
        co_return co_await manager->firstLaunchDecision();
    };
    s.saveFirstLaunchChoice = [session](QString choice) -> QCoro::Task<> {
        if (DeviceIdentityManager* manager = session().identityManager()) {
            co_await manager->saveFirstLaunchChoice(std::move(choice));
        }
    };
    s.recoveredMac = [session]() -> std::optional<QString> {
        ServiceSession& current = session();
        if (DeviceIdentityManager* manager = current.identityManager(); manager && manager->recoveryStatus().mac) {
            return manager->recoveryStatus().mac;
        }
        return current.identity() ? current.identity()->virtualMac : std::nullopt;
    };
    s.finishRecoveryRestore = [session]() -> std::optional<QCoro::Task<>> {
        if (AsyncStatePtr<void> pending = session().recoveryRestore()) {
            return awaitRestore(pending);
        }
        return std::nullopt;
    };
    // Each opening of "/login" gets a backend of its own over the one session.
    s.loginScreen = signInRouteBuilder([session] { return std::make_shared<SessionSignInBackend>(session()); });
    s.loginScreenType = QStringLiteral("SignInScreen");
    // Each opening of "/home" gets a main screen of its own over the one session.
    // The tab bodies, the Home opener, search and the profile menu plug in here.
    MainScreenSections sections = defaultMainScreenSections();
    installHomeSections(sections);
    installLiveSections(sections);
    installVodSections(sections);
    // The profile menu's favourites and category order pages.
    installLibraryScreens(sections, [session] { return session().apiClient() != nullptr; });
    // The profile menu's settings page, over the session's network core,
    // DNS settings, playlists and update manager.
    installSettingsScreens(
        sections,
        [session] {
            ServiceSession& current = session();
            SettingsScreenServices services;
            services.network.core = current.networkCore();
            services.network.dns = current.dnsSettings();
            services.network.apiDomain = [session]() -> std::optional<QString> {
                const QStringList domains = session().apiDomainsSnapshot();
                return domains.isEmpty() ? std::nullopt : std::optional(domains.first());
            };
            services.playlists = current.playlistStore();
            return services;
        },
        [session] { return updateManagerFor(session()); });
    // The Live tab and Home open channels in the full-screen player.
    sections.itemScreens.livePlayer = [](const LivePlayerArgs& args) -> QWidget* { return new LivePlayerScreen(args); };
    // Home, search and the tabs open titles on their detail pages, whose
    // Play opens the movie and episode player and Trailer the trailer page.
    const DetailOpeners openers = programDetailOpeners();
    sections.itemScreens.movieDetail = [openers](const MovieDetailArgs& args) -> QWidget* {
        return new MovieDetailScreen(args, openers);
    };
    sections.itemScreens.seriesDetail = [openers](const SeriesDetailArgs& args) -> QWidget* {
        return new SeriesDetailScreen(args, openers);
    };
    // The profile menu's About and help pages.
    installSettingsMenuScreens(
        sections.menuScreens, [session]() -> ServiceSession& { return session(); },
        [session] { return updateManagerFor(session()); });
    s.homeScreen = mainScreenRouteBuilder([session] { return &session(); }, std::move(sections));
    s.homeScreenType = QStringLiteral("MainScreen");
    installUpdateServices(s, session);
    // The first-run screen is never shown on this desktop: decideFirstRunMode and
    // runFirstRunScreen stay empty.

    // The licences page's notices: the linked libraries' and the player components'.
    s.registerLicenceNotices = [] { registerLicenceNotices(); };
    return s;
}

void installUpdateServices(StartupServices& s, const SessionReach& session) {
    // The one gate: the kit's observer follows it and every route wrapper shows
    // its layer. It gets the manager once the session exists.
    UpdateGateHost& gate = UpdateGateHost::instance();
    gate.installLayerFactory();
    s.updateGateSource = &gate;
    s.hasUpdateManager = [session] { return updateManagerFor(session()) != nullptr; };
    s.restoreRequiredGate = [session]() -> QCoro::Task<> {
        UpdateManager* manager = updateManagerFor(session());
        UpdateGateHost::instance().setManager(manager);
        if (manager) {
            co_await manager->restoreRequiredGate();
        }
    };
    s.startStartupCheck = [session] {
        if (UpdateManager* manager = updateManagerFor(session())) {
            startDetached(manager->startStartupCheck());
        }
    };
}

void wireProgram(const StartupServices& services) {
    static ImageCachePosterSource posters;
    static ChannelAddressOpener opener;
    static StoreImageCacheControl imageCache;
    ProcessParts parts;
    parts.networkCore = &startupNetworkCore();
    parts.originGuard = &startupOriginGuard();
    parts.posters = &posters;
    parts.platform.window = PlatformChannels::instance().windowManager();
    parts.platform.opener = &opener;
    parts.platform.imageCache = &imageCache;
    parts.session = services.session;
    wireProcess(parts);
    // The detail pages' trailer page: the site's embedded player in the web
    // engine's module, loaded when the first page opens. A run against a
    // loopback page points the embed origin there.
    if (qEnvironmentVariableIsSet("KESTRIVIO_TRAILER_EMBED_ORIGIN")) {
        setTrailerEmbedOrigin(qEnvironmentVariable("KESTRIVIO_TRAILER_EMBED_ORIGIN"));
    }
    if (!trailerPlayback()) {
        setTrailerPlayback(&moduleTrailerPlayback());
    }
}

DetailOpeners programDetailOpeners() {
    // Play on a movie or an episode: the full-screen movie and episode player;
    // Trailer: the trailer page.
    return DetailOpeners{&openVodPlayerScreen, &openTrailerScreen};
}

} // namespace kvio
