/*
 * Holds one route of the navigator: its content, its result, its pop guards and the focus to
 * return to. The content sits inside a back key handler and a wrapper that fills the view. Callers
 * await result(), which complete() or the destructor answers. Animations follow the tickers flag,
 * worked out anew from the navigator, the popped state and the update gate.
 */
#include "ui_kit/route_view.h"

#include "ui_kit/app_navigator.h"
#include "ui_kit/back_key_handler.h"
#include "ui_kit/focus_tile.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/route_wrapper.h"
#include "ui_kit/update_gate_observer.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

namespace kvio {

RouteView::RouteView(AppNavigator* navigator, QString name, RouteKind kind, QWidget* content)
    : FocusTraversalScope(navigator), m_navigator(navigator), m_name(std::move(name)), m_kind(kind),
      m_content(content) {
    // Inside out: the content, the back key handler, the update gate layer.
    m_wrapper = new RouteWrapper(new BackKeyHandler(content), this);
    // A page fills its whole area when painting, so Qt need not clear it first; a dialog's
    // translucent barrier needs what lies beneath.
    if (kind == RouteKind::page) {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    connect(&UpdateGateObserver::instance(), &UpdateGateObserver::gateActiveChanged, this, &RouteView::updateTickers);
}

RouteView::~RouteView() {
    // The content goes first, while the guards it may remove still exist.
    delete m_wrapper;
    // A route destroyed with the navigator still answers its awaiters.
    m_result->setValue(QVariant());
}

AppNavigator* RouteView::navigator() const {
    return m_navigator.data();
}

bool RouteView::isTopmostRoute() const {
    return m_navigator && m_navigator->isCurrent(this);
}

bool RouteView::tickersEnabled() const {
    return m_tickers;
}

void RouteView::updateTickers() {
    const bool enabled = isTopmostRoute() && !isPopped() && !UpdateGateObserver::instance().gateActive();
    // The signal goes out only on a real change, so listeners need not filter repeats.
    if (enabled == m_tickers) {
        return;
    }
    m_tickers = enabled;
    emit tickersChanged(enabled);
}

void RouteView::addPopGuard(const void* owner, std::function<bool()> guard) {
    // Each owner has at most one guard. Adding again moves it to the end, where it is asked first.
    removePopGuard(owner);
    m_guards.append({owner, std::move(guard)});
}

void RouteView::removePopGuard(const void* owner) {
    m_guards.removeIf([owner](const Guard& g) { return g.owner == owner; });
}

bool RouteView::runPopGuards(const void* skip) {
    // Iterates over a copy, because a guard may add or remove guards while it runs. The newest is
    // asked first, and the first to return true stops the rest.
    const auto guards = m_guards;
    for (auto it = guards.crbegin(); it != guards.crend(); ++it) {
        if (it->owner != skip && it->guard()) {
            return true;
        }
    }
    return false;
}

void RouteView::setBarrierOpacity(double opacity) {
    m_barrier = opacity;
    update();
}

QCoro::Task<QVariant> RouteView::result() {
    // The coroutine keeps its own handle to the state, so it does not read the view's member after
    // suspending.
    auto state = m_result;
    co_return co_await awaitState(state);
}

void RouteView::complete(const QVariant& value) {
    m_result->setValue(value);
}

void RouteView::saveFocus() {
    QWidget* focus = QApplication::focusWidget();
    // Focus outside this view is not remembered; restoreFocus() then picks a tile.
    m_savedFocus = focus && isAncestorOf(focus) ? focus : nullptr;
}

void RouteView::restoreFocus() {
    if (m_savedFocus && m_savedFocus->focusPolicy() != Qt::NoFocus && m_savedFocus->isVisible() &&
        m_savedFocus->isEnabled()) {
        m_savedFocus->setFocus(Qt::OtherFocusReason);
        return;
    }
    // Nothing held the focus yet: the tile that asked for it, else the first one.
    FocusTile* first = nullptr;
    for (auto* tile : findChildren<FocusTile*>()) {
        if (!tile->isVisible() || !tile->isEnabled()) {
            continue;
        }
        if (tile->autofocus()) {
            tile->setFocus(Qt::OtherFocusReason);
            return;
        }
        // Keeps the first usable tile but goes on searching, since a later tile with autofocus
        // takes precedence.
        first = first ? first : tile;
    }
    if (first) {
        first->setFocus(Qt::OtherFocusReason);
    } else {
        focusContent();
    }
}

void RouteView::focusContent() {
    // Inside the back key handler, so that keys travel through it.
    m_content->setFocus(Qt::OtherFocusReason);
}

void RouteView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (m_kind == RouteKind::dialog) {
        QColor barrier(0, 0, 0);
        barrier.setAlphaF(m_barrier);
        painter.fillRect(rect(), barrier);
    } else {
        painter.fillRect(rect(), palette::kPageBackground);
    }
}

void RouteView::resizeEvent(QResizeEvent* event) {
    FocusTraversalScope::resizeEvent(event);
    // No layout manages the wrapper, so it is resized by hand.
    m_wrapper->setGeometry(rect());
}

// The barrier takes every press that the dialog's content does not.
void RouteView::mousePressEvent(QMouseEvent* event) {
    event->accept();
}

bool isMountedWidget(const QWidget* widget) {
    if (!widget) {
        return false;
    }
    const RouteView* route = routeViewOf(widget);
    // A widget in a popped route counts as unmounted even while it still exists; one outside a
    // route counts as mounted.
    return !route || !route->isPopped();
}

RouteView* routeViewOf(const QWidget* widget) {
    return findAncestor<RouteView>(widget);
}

void onTickersChanged(QWidget* widget, QObject* context, std::function<void(bool)> update) {
    // Without a route nothing is connected and the update is never called, so the caller must set
    // the initial state itself.
    if (auto* route = routeViewOf(widget)) {
        QObject::connect(route, &RouteView::tickersChanged, context, std::move(update));
    }
}

} // namespace kvio

#include "moc_route_view.cpp"
