#include "lines/line_services.h"

#include "net/origin_guard.h"

namespace kvio {

namespace {
LineServices& services() {
    static LineServices value;
    return value;
}
} // namespace

void setLineServices(LineServices value) {
    services() = std::move(value);
}

const LineServices& lineServices() {
    return services();
}

QCoro::Task<bool> isLineOriginAllowed(QString origin, QString purpose, int index) {
    OriginGuard* guard = services().guard;
    // Fails closed: a program that forgot its guard must not reach any server.
    if (!guard) {
        co_return false;
    }
    co_return co_await guard->isOriginAllowed(std::move(origin), std::move(purpose), index);
}

} // namespace kvio
