#pragma once

#include "session/service_session.h"
#include "startup/app_services.h"
#include "startup/startup_services.h"

namespace kvio::test {

// The program's start-up services over the test's own session, which must
// outlive every part the services reach it from.
inline StartupServices testSessionServices(ServiceSession& session) {
    return appStartupServices([&session]() -> ServiceSession& { return session; });
}

} // namespace kvio::test
