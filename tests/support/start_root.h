#pragma once

#include "startup/start_screen.h"
#include "startup/startup_services.h"
#include "ui_kit/app_logo.h"
#include "ui_kit/app_root.h"

namespace kvio::test {

// The root's routes as the start-up tests use them: the start screen at "/",
// and the plain page for "/login" and "/home".
inline AppRoot::Screens startRootScreens() {
    return {{QStringLiteral("/"), [] { return new StartScreen(startupServices()); }},
            {QStringLiteral("/login"), createPlainLogoPage},
            {QStringLiteral("/home"), createPlainLogoPage}};
}

} // namespace kvio::test
