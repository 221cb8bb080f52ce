#pragma once

namespace kvio {

class ServiceSession;

// The program's one service session, built over the start-up's network core
// and origin guard the first time it is asked for.
ServiceSession& appServiceSession();

// Points the start-up's hooks at the real session, identity and screens.
void installAppServices();

} // namespace kvio
