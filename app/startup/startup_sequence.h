#pragma once

#include "ui_kit/app_logo.h"

#include "ui_kit/app_navigator.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <typeinfo>

class QWidget;

namespace kvio {

class NetworkCore;
class OriginGuard;

struct StartupServices;

// The app library's entry point: the composition root. It builds the
// program's start-up services (or takes a host's own, as a test's engine
// gives them) and runs the start-up over them inside its error guard. The
// arguments are not used.
void kvioMain(const QStringList& arguments);
void kvioMain(const QStringList& arguments, StartupServices services);
// The start-up, one named step after the other: every process-wide hook of
// the program is set by one of these steps (the network, the lines and the
// session's share through session/process_wiring). The root's start screen
// keeps the services for as long as the root lives.
QCoro::Task<> runStartupSequence(std::shared_ptr<StartupServices> services);

// Debug prints are dropped from here on; warnings still reach the console.
void installStartupErrorGuard();

// Whole megabytes of "MemTotal:" in the file, or none.
std::optional<int> readTotalMemoryMb(const QString& path = QStringLiteral("/proc/meminfo"));
// The catalogue reads the same pair as its low-memory mode and heavy fields.
void setLowMemoryDevice(bool low);
bool lowMemoryDevice();
QSet<QString> strippedItemFields();

// "kvio::FocusGrid<int>" -> "focus_grid": at most 32 characters, "unknown" when empty.
QString buildErrorTypeCode(const QString& typeName);
// The unqualified class name of a C++ type, without namespace or template arguments.
QString unqualifiedTypeName(const std::type_info& type);
// Logs ui/build_error for the type and answers the build-error panel.
QWidget* reportBuildError(const QString& typeName);
// A route builder whose failure gives the build-error panel.
AppNavigator::RouteBuilder guardedRouteBuilder(QString typeName, AppNavigator::RouteBuilder builder);
template <typename Screen> AppNavigator::RouteBuilder guardedScreen(std::function<Screen*()> make) {
    return guardedRouteBuilder(unqualifiedTypeName(typeid(Screen)), [make] { return make(); });
}

// Actions run once, in order, after the first frame that follows the root.
void addFirstFrameAction(std::function<void()> action);
void runFirstFrameActions();

// The display report, once per process. extras: the platform's display
// extras (none on this desktop).
void reportDisplayMetrics(QWidget* view, const QVariantMap& extras = {});

// The process's network core, made by the start-up.
NetworkCore& startupNetworkCore();
// The origin guard over that core (lines and the HTTP override share it).
OriginGuard& startupOriginGuard();
// For the program's end, before the application object goes: the network
// core's worker and every HTTP client of this thread close their connections.
void shutDownStartupNetwork();
// The player library, prepared at most once per process.
void initPlayerLibrary();

void resetStartupForTests();

} // namespace kvio
