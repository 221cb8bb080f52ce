#pragma once

// The composition root: what the program is made of and which session it
// runs on. Only kvioMain and the start-up sequence call these (a test stands
// in for them with a session of its own); screens and parts below never do.

#include <functional>

namespace kvio {

struct DetailOpeners;
class ServiceSession;
struct StartupServices;

// The program's one service session, built over the start-up's network core
// and origin guard the first time it is asked for.
ServiceSession& appServiceSession();

// How the program's parts reach the session they run on.
using SessionReach = std::function<ServiceSession&()>;

// The start-up's services over the session, its identity and the screens
// (the program's one session unless a test gives another). A test replaces
// the members it fakes in the set it gets.
StartupServices appStartupServices(const SessionReach& session = appServiceSession);
// Self-update's part of it: the gate, the manager's restore and its start-up check.
void installUpdateServices(StartupServices& services, const SessionReach& session = appServiceSession);

// Wires the program over the start-up's network core, origin guard, posters,
// platform services and the services' session.
void wireProgram(const StartupServices& services);

// What the program's detail pages open above themselves: the movie and
// episode player and the trailer page.
DetailOpeners programDetailOpeners();

} // namespace kvio
