#pragma once

namespace kvio {

class ServiceSession;

// The program's one service session, built over the start-up's network core
// and origin guard the first time it is asked for.
ServiceSession& appServiceSession();

// Points the start-up's hooks at the session, its identity and the screens
// (the program's one session unless a test gives another).
void installAppServices(ServiceSession& (*session)() = appServiceSession);

// Wires the program over the start-up's network core, origin guard, posters,
// platform services and the session given to installAppServices.
void wireProgram();

} // namespace kvio
