#include "lines/line_services.h"

#include "net/origin_guard.h"

namespace kvio {

QCoro::Task<bool> isLineOriginAllowed(OriginGuard* guard, QString origin, QString purpose, int index) {
    // Fails closed: a line made without a guard must not reach any server.
    if (!guard) {
        co_return false;
    }
    co_return co_await guard->isOriginAllowed(std::move(origin), std::move(purpose), index);
}

} // namespace kvio
