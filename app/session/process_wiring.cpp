/*
 * Sets the hooks through which the network, player, line and screen code reach the process's
 * shared objects and the session. wireProcess covers what the process shares, installSessionHooks
 * and addLoginTelemetry add what belongs to one session, and removeSessionHooks clears the
 * login-server predicate again. Several hooks hold plain pointers or ask for the session when they
 * are called, so the order of set-up and the lifetime of the objects matter. requireSecurityHooks
 * checks that the guards and the stream line are in place.
 */
#include "session/process_wiring.h"

#include "core/origin_text.h"
#include "lines/failover_runner.h"
#include "lines/line_services.h"
#include "lines/line_session.h"
#include "lines/playlist_records.h"
#include "lines/playlist_screen_services.h"
#include "lines/playlist_store.h"
#include "lines/playlists_routes.h"
#include "net/http_overrides.h"
#include "net/network_core.h"
#include "net/origin_guard.h"
#include "player/player_engine.h"
#include "player/session_playback_line.h"
#include "player/stream_origin_resolver.h"
#include "service/domain_telemetry.h"
#include "service/signed_config.h"
#include "session/service_session.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/app_logo.h"
#include "ui_kit/poster_image.h"

#include <QPointer>

namespace kvio {

namespace {

// Compares the host with the host part of each login server in the config, then falls back to the
// built-in servers. A host that the config does not list can therefore still count as the maker's.
bool isMakerHost(SignedConfig* config, const QString& host) {
    if (const auto servers = config->configLoginServers()) {
        for (const QString& server : *servers) {
            if (hostOfUrl(server) == host) {
                return true;
            }
        }
    }
    return isBuiltInLoginServerUrl(host);
}

} // namespace

MissingHookError::MissingHookError(const char* hook)
    : std::runtime_error(std::string("The program was started without its ") + hook) {}

void wireProcess(const ProcessParts& parts) {
    // Before the first client is made: every connection resolves through the
    // network core and passes the origin guard.
    if (parts.networkCore) {
        installHttpOverrides(std::make_shared<NetworkHttpOverrides>(parts.networkCore, parts.originGuard));
    }
    StreamOriginResolver& resolver = StreamOriginResolver::instance();
    resolver.setOriginGuard(parts.originGuard);
    if (parts.session) {
        // The session getter is copied into the lambda and called when a line is asked for, so the
        // wiring itself does not make the session. Without an active line the source gives null.
        resolver.setActiveLineSource([session = parts.session]() -> std::shared_ptr<PlaybackLine> {
            LineSession* line = session().activeLineSession();
            return line ? std::make_shared<SessionPlaybackLine>(line) : nullptr;
        });
    }
    if (parts.posters) {
        setPosterImageSource(parts.posters);
    }
    setPlatformServices(parts.platform);
    // Streams go through the core's media proxy (unless a test gave its own).
    if (NetworkCore* core = parts.networkCore; core && !playerEnvironment().proxyUrl) {
        // The proxy address is asked for at each call and not fixed here. The lambda keeps a plain
        // pointer, so the core must outlive its use.
        playerEnvironment().proxyUrl = [core] { return core->playerProxyUrl(); };
    }
}

PlaylistScreenServices playlistScreenServicesOf(ServiceSession& session) {
    PlaylistScreenServices services;
    services.store = session.playlistStore();
    services.sync = session.playlistSync();
    services.lastPlaylistSync = session.lastSyncStatus();
    services.lines = session.lineServices();
    return services;
}

void wireRoutes(AppNavigator& navigator, const std::function<ServiceSession&()>& session) {
    // Stays an empty function without a session and is passed on as such.
    PlaylistScreenServicesProvider services;
    if (session) {
        services = [session] { return playlistScreenServicesOf(session()); };
    }
    installPlaylistsRoutes(navigator, std::move(services));
    // Screens that come later show the plain page until then.
    for (const QString& route : {QStringLiteral("/help"), QStringLiteral("/restore")}) {
        // A route that already has a builder keeps it, so a real screen wins when it is installed
        // before this point.
        if (!navigator.hasRoute(route)) {
            navigator.setRouteBuilder(route, createPlainLogoPage);
        }
    }
}

void addLoginTelemetry(LineServices& lines, ServiceSession& session, bool processWide) {
    // The early return leaves reportProviderAttempt as it was.
    if (!processWide || !session.signedConfig()) {
        return;
    }
    // The lines may outlive the session: its telemetry then hears nothing more.
    QPointer<DomainTelemetry> telemetry = session.telemetry();
    lines.reportProviderAttempt = [telemetry](const QString& origin, const QString& detail, qint64 ms) {
        if (telemetry) {
            telemetry->recordLoginOutcome(origin, detail, ms);
        }
    };
}

// The store hooks and the sync's active hook are set for any session. The login-server hooks are
// global, so a second session would replace them; they are left to the process-wide one.
void installSessionHooks(ServiceSession& session, bool processWide) {
    PlaylistStore& store = *session.playlistStore();
    installLineSessionHooks(store, session.lineServices().guard);
    if (PlaylistSyncService* sync = session.playlistSync()) {
        sync->installActiveHook();
    }
    if (!processWide) {
        return;
    }
    setBuiltInLoginServersText(session.buildValues().loginServers);
    if (SignedConfig* config = session.signedConfig()) {
        // The predicate keeps a plain pointer to the config, so removeSessionHooks must run before
        // the config is destroyed. The session's destructor calls it while its members still
        // exist.
        setMakerLoginServerPredicate([config](const QString& host) { return isMakerHost(config, host); });
    } else {
        setMakerLoginServerPredicate([](const QString& host) { return isBuiltInLoginServerUrl(host); });
    }
}

void removeSessionHooks() {
    setMakerLoginServerPredicate({});
}

// The checks run in turn and the first gap throws, so a later gap shows up once the earlier one is
// closed. A null session counts as a missing line guard.
void requireSecurityHooks(const ServiceSession* session) {
    if (!session || !session->lineServices().originGuard()) {
        throw MissingHookError("origin guard for its lines");
    }
    if (!StreamOriginResolver::instance().originGuard()) {
        throw MissingHookError("origin guard for its streams");
    }
    if (!StreamOriginResolver::instance().hasActiveLineSource()) {
        throw MissingHookError("active line for its streams");
    }
}

} // namespace kvio
