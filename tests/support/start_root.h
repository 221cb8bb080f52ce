#pragma once

#include "startup/start_screen.h"
#include "startup/startup_services.h"
#include "ui_kit/app_logo.h"
#include "ui_kit/app_root.h"

namespace kvio::test {

// The root's routes as the start-up tests use them: the start screen over
// the test's services (which must outlive the root) at "/", and the plain
// page for "/login" and "/home".
inline AppRoot::Screens startRootScreens(StartupServices& services) {
    return {{QStringLiteral("/"), [&services] { return new StartScreen(services); }},
            {QStringLiteral("/login"), createPlainLogoPage},
            {QStringLiteral("/home"), createPlainLogoPage}};
}

} // namespace kvio::test
