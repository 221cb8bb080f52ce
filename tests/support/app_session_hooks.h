#pragma once

#include "session/service_session.h"
#include "startup/app_services.h"
#include "startup/startup_services.h"

namespace kvio::test {

// The session a test made, as the program's start-up hooks reach it.
inline ServiceSession*& installedTestSession() {
    static ServiceSession* session = nullptr;
    return session;
}

// Gives the program's start-up hooks the test's own session (null when it goes).
inline void installTestSession(ServiceSession* session) {
    installedTestSession() = session;
    if (session) {
        installAppServices(startupServices(), []() -> ServiceSession& { return *installedTestSession(); });
    }
}

} // namespace kvio::test
