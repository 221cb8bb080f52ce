/*
 * Finds the route around a widget; a widget outside a route counts as having its animations
 * enabled.
 */
#include "ui_kit/route_scope.h"

#include "ui_kit/kit_keys.h"

namespace kvio {

RouteScope* routeScopeOf(const QWidget* widget) {
    return findAncestor<RouteScope>(widget);
}

bool tickersEnabledFor(const QWidget* widget) {
    auto* route = routeScopeOf(widget);
    return !route || route->tickersEnabled();
}

} // namespace kvio
