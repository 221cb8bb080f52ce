/*
 * Wraps a child widget and, on each show or change of parent, looks up the enclosing route and
 * passes it to the callback.
 */
#include "ui_kit/route_reporter.h"

#include "ui_kit/back_key_handler.h"
#include "ui_kit/route_view.h"

namespace kvio {

RouteReporter::RouteReporter(QWidget* child, std::function<void(RouteView*)> callback, QWidget* parent)
    : QWidget(parent), m_callback(std::move(callback)) {
    setFocusPolicy(Qt::NoFocus);
    fillWith(this, child);
}

bool RouteReporter::event(QEvent* event) {
    if ((event->type() == QEvent::Show || event->type() == QEvent::ParentChange) && m_callback) {
        // The route is null when none encloses the widget.
        m_callback(routeViewOf(this));
    }
    return QWidget::event(event);
}

} // namespace kvio

#include "moc_route_reporter.cpp"
