/*
 * Keeps one set of service pointers in a function-local static; the setter replaces the whole set.
 */
#include "ui_kit/platform_services.h"

namespace kvio {

namespace {
PlatformServices& slot() {
    static PlatformServices services;
    return services;
}
} // namespace

void setPlatformServices(PlatformServices services) {
    slot() = services;
}

const PlatformServices& platformServices() {
    return slot();
}

} // namespace kvio
