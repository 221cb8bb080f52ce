/*
 * Runs a back action on two paths: a back key arriving as an event, and a pop request reaching the
 * route through a guard. updateGuard keeps that guard on the route the widget currently stands in,
 * and the destructor takes it away again.
 */
#include "ui_kit/back_scope.h"

#include "ui_kit/app_navigator.h"
#include "ui_kit/back_key_handler.h"
#include "ui_kit/kit_keys.h"

namespace kvio {

BackScope::BackScope(QWidget* child, BackAction action, QWidget* parent)
    : QWidget(parent), m_action(std::move(action)) {
    setFocusPolicy(Qt::NoFocus);
    fillWith(this, child);
}

BackScope::~BackScope() {
    if (m_route) {
        m_route->removePopGuard(this);
    }
}

void BackScope::setBackAction(BackAction action) {
    m_action = std::move(action);
    updateGuard();
}

void BackScope::updateGuard() {
    RouteView* route = routeViewOf(this);
    if (m_route && m_route != route) {
        m_route->removePopGuard(this);
    }
    m_route = route;
    if (!route) {
        return;
    }
    if (m_action) {
        QPointer<BackScope> self(this);
        route->addPopGuard(this, [self] { return self && self->m_action && self->m_action(); });
    } else {
        route->removePopGuard(this);
    }
}

bool BackScope::event(QEvent* event) {
    if (event->type() == QEvent::Show || event->type() == QEvent::ParentChange) {
        updateGuard();
    }
    const auto press = takeBackKey(event);
    if (!press) {
        return QWidget::event(event);
    }
    if (!*press) {
        return true;
    }
    // The action may delete this widget, so self is checked before any member is touched again.
    QPointer<BackScope> self(this);
    if (m_action && m_action()) {
        return true;
    }
    if (self) {
        if (auto* navigator = navigatorOf(this)) {
            // Passing this leaves out the scope's own guard, whose action has just run and
            // declined.
            navigator->maybePopLater(this);
        }
    }
    return true;
}

} // namespace kvio

#include "moc_back_scope.cpp"
