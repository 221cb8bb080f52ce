#pragma once

#include "ui_kit/platform_services.h"

#include <functional>
#include <stdexcept>

// The session layer's half of the composition root. Only the start-up
// sequence (startup/startup_sequence.cpp) and a session's own constructor and
// destructor call these; a test calls them to stand in for the start-up.

namespace kvio {

class AppNavigator;
class NetworkCore;
class OriginGuard;
class PosterImageSource;
class ServiceSession;
struct LineServices;
struct PlaylistScreenServices;

// What the start-up made before the program is wired: the network core and
// the process's origin guard over it, the poster source and the platform's
// services for screens, and the way to the one service session.
struct ProcessParts {
    NetworkCore* networkCore = nullptr;
    OriginGuard* originGuard = nullptr;
    PosterImageSource* posters = nullptr;
    PlatformServices platform;
    // The program's service session, made at its first use.
    std::function<ServiceSession&()> session;
};

// The process-wide hooks over the network and the session: the HTTP override
// (resolution and the origin guard for every client), the stream resolver's
// line and guard, the posters, the platform services and the players' media
// proxy. A session adds its
// own share when it is made (installSessionHooks). Call once, after the
// network core started.
void wireProcess(const ProcessParts& parts);

// What the playlist screens take of a session.
PlaylistScreenServices playlistScreenServicesOf(ServiceSession& session);

// The routes the root opens for screens of the layers below: the playlists
// screens (over the session, made at their first use; none without one) and
// their opener, and the plain page of routes not built yet.
void wireRoutes(AppNavigator& navigator, const std::function<ServiceSession&()>& session);

// The session's lines report their provider attempts to its login telemetry
// (only the program's one session, processWide, with the service's config).
void addLoginTelemetry(LineServices& lines, ServiceSession& session, bool processWide);

// The hooks that point at one session's objects: the maker's login servers,
// the store's credential and active-line hooks (a session's
// lines take its guard, store and synchronisation from the session itself).
// removeSessionHooks undoes the process-wide ones when that session goes.
void installSessionHooks(ServiceSession& session, bool processWide);
void removeSessionHooks();

// A hook that guards something was never set: the program would allow what it
// must refuse.
class MissingHookError : public std::runtime_error {
public:
    explicit MissingHookError(const char* hook);
};

// Throws MissingHookError for the first guarding hook that is not set, the
// guard of the session's lines first (none without a session).
void requireSecurityHooks(const ServiceSession* session);

} // namespace kvio
