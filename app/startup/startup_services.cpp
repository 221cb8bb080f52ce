/*
 * Holds one process-wide set of services, default-built on the first call.
 */
#include "startup/startup_services.h"

namespace kvio {

StartupServices& startupServices() {
    static StartupServices services;
    return services;
}

} // namespace kvio
