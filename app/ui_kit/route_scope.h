#pragma once

class QWidget;

namespace kvio {

// What a widget can ask of the route it stands in (the navigator's route
// views implement it). Found by walking up the parent chain.
class RouteScope {
public:
    virtual ~RouteScope() = default;
    virtual bool isTopmostRoute() const = 0;
    // False while another route or the update gate covers this one:
    // animations pause.
    virtual bool tickersEnabled() const = 0;
};

RouteScope* routeScopeOf(const QWidget* widget);
// Animations of a widget run only while its route (if any) is uncovered.
bool tickersEnabledFor(const QWidget* widget);

} // namespace kvio
