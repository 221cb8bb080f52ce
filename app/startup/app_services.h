#pragma once

// The composition root: what the program is made of and which session it
// runs on. Only kvioMain and the start-up sequence call these (a test stands
// in for them with a session of its own); screens and parts below never do.

namespace kvio {

class ServiceSession;
struct StartupServices;

// The program's one service session, built over the start-up's network core
// and origin guard the first time it is asked for.
ServiceSession& appServiceSession();

// Points the start-up's hooks at the session, its identity and the screens
// (the program's one session unless a test gives another). Hooks a test set
// before are kept.
void installAppServices(StartupServices& services, ServiceSession& (*session)() = appServiceSession);
// Self-update's part of it: the gate, the manager's restore and its start-up check.
void installUpdateServices(StartupServices& services, ServiceSession& (*session)() = appServiceSession);

// Wires the program over the start-up's network core, origin guard, posters,
// platform services and the services' session.
void wireProgram(const StartupServices& services);

} // namespace kvio
