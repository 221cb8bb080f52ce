#include "ui_kit/app_navigator.h"

#include "ui_kit/focus_traversal.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>

namespace kvio {

namespace {
QList<AppNavigator::PlatformBackObserver>& platformBackObservers() {
    static QList<AppNavigator::PlatformBackObserver> observers;
    return observers;
}

// Keys belong to the top route. Arrows passed on by a control inside a scroll
// area go past it to the route. A key whose receiver stands in a covered
// route (the focus slipped under a page or a modal) never reaches it: the
// top route takes the focus back instead. A key that reaches the window
// while nothing holds the focus gives the top route its default control.
class CoveredRouteKeyGuard : public QObject {
public:
    static void install() {
        static CoveredRouteKeyGuard* guard = nullptr;
        if (!guard && QCoreApplication::instance()) {
            guard = new CoveredRouteKeyGuard(QCoreApplication::instance());
            QCoreApplication::instance()->installEventFilter(guard);
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) {
            return false;
        }
        auto* widget = qobject_cast<QWidget*>(watched);
        QWidget* focus = QApplication::focusWidget();
        auto* key = static_cast<QKeyEvent*>(event);
        if (auto* area = qobject_cast<QAbstractScrollArea*>(widget);
            area && focus && focus != area && area->isAncestorOf(focus) && kitKeyOf(key->key()) <= KitKey::right) {
            // An arrow that a control inside passed on moves the focus (the
            // route's directional move), not the scroll area: controls reveal
            // themselves when focused.
            key->ignore();
            return true;
        }
        if (!widget || (widget != focus && !(widget->isWindow() && !focus))) {
            return false; // only the first receiver is looked at
        }
        const bool press = event->type() == QEvent::KeyPress && !key->isAutoRepeat();
        if (RouteView* route = routeViewOf(widget)) {
            AppNavigator* navigator = route->navigator();
            RouteView* top = navigator ? navigator->topRoute() : nullptr;
            if (top == route && qobject_cast<QAbstractScrollArea*>(widget)) {
                // A scroll area that took the focus by itself is no control:
                // the first arrow or OK lands on the route's default instead.
                const KitKey kit = kitKeyOf(key->key());
                if (!(kit <= KitKey::right || kit == KitKey::ok)) {
                    return false;
                }
                if (press) {
                    top->focusDefaultControl();
                }
                return true;
            }
            if (!top || top == route || route->isPopped()) {
                return false;
            }
            if (press) {
                top->restoreFocus();
            }
            return true;
        }
        // Outside every route: nothing focused, or a frame around the root
        // (the program's view takes the focus whenever its window is
        // activated) or another container that is no control.
        AppNavigator* navigator = appNavigatorKey().currentState();
        if (!navigator || !navigator->topRoute() || widget->window() != navigator->window() ||
            (focus && isFocusableControl(focus) && !focus->isAncestorOf(navigator))) {
            return false;
        }
        const KitKey kit = kitKeyOf(key->key());
        if (!(kit <= KitKey::right || kit == KitKey::ok || key->key() == Qt::Key_Tab ||
              key->key() == Qt::Key_Backtab)) {
            return false;
        }
        if (press && !navigator->topRoute()->focusDefaultControl()) {
            navigator->topRoute()->focusContent();
        }
        return true;
    }

private:
    using QObject::QObject;
};
} // namespace

AppNavigatorKey& appNavigatorKey() {
    static AppNavigatorKey key;
    return key;
}

AppNavigator* navigatorOf(const QWidget* widget) {
    if (auto* route = routeViewOf(widget)) {
        return route->navigator();
    }
    return appNavigatorKey().currentState();
}

AppNavigator::AppNavigator(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    CoveredRouteKeyGuard::install();
    if (!appNavigatorKey().currentState()) {
        appNavigatorKey().attach(this);
    }
}

AppNavigator::~AppNavigator() {
    const auto routes = m_routes;
    m_routes.clear();
    for (auto* route : routes) {
        route->complete(QVariant());
    }
}

void AppNavigator::setRouteBuilder(const QString& name, RouteBuilder builder) {
    m_builders[name] = std::move(builder);
}

QList<RouteView*> AppNavigator::routes() const {
    return m_routes;
}

RouteView* AppNavigator::pushNamed(const QString& name) {
    auto builder = m_builders.value(name);
    QWidget* content = builder ? builder() : nullptr;
    if (!content) {
        // A route without a screen yet shows an empty page.
        content = new QWidget();
    }
    return pushRoute(content, name);
}

RouteView* AppNavigator::pushRoute(QWidget* content, const QString& name, RouteKind kind) {
    return insertRoute(new RouteView(this, name, kind, content));
}

RouteView* AppNavigator::pushDialog(QWidget* content, const QString& name) {
    return pushRoute(content, name, RouteKind::dialog);
}

QCoro::Task<QVariant> AppNavigator::push(const QString& name) {
    RouteView* route = pushNamed(name);
    co_return co_await route->result();
}

RouteView* AppNavigator::insertRoute(RouteView* route) {
    RouteView* previous = topRoute();
    if (previous) {
        previous->saveFocus();
    }
    m_routes.append(route);
    route->setGeometry(rect());
    // Raised before it shows: a screen that asks a question as it first shows
    // (before it starts playing) pushes that dialog from its show event, and
    // the dialog must lie above it, not be covered by it while taking the keys.
    route->raise();
    route->show();
    for (auto* r : m_routes) {
        r->updateTickers();
    }
    if (route == topRoute()) {
        focusRoute(route);
    }
    for (auto* observer : m_observers) {
        observer->didPush(route, previous);
    }
    emit stackChanged();
    return route;
}

void AppNavigator::focusRoute(RouteView* route) {
    // Keys go to the new route at once; its autofocus tile takes over after
    // the frame.
    QWidget* focus = QApplication::focusWidget();
    if (!focus || !route->isAncestorOf(focus)) {
        route->focusContent();
    }
}

RouteView* AppNavigator::replaceNamed(const QString& name, const QVariant& result) {
    RouteView* old = topRoute();
    RouteView* route = pushNamed(name);
    if (old) {
        finishRemoval(old, result);
    }
    return route;
}

RouteView* AppNavigator::pushNamedAndRemoveAll(const QString& name) {
    const auto old = m_routes;
    RouteView* route = pushNamed(name);
    for (auto* r : old) {
        finishRemoval(r, QVariant());
    }
    return route;
}

void AppNavigator::pop(const QVariant& result) {
    if (!canPop()) {
        return;
    }
    removeRoute(topRoute(), result);
}

bool AppNavigator::maybePop(const QVariant& result, const void* skipGuard) {
    RouteView* top = topRoute();
    if (!top || !canPop()) {
        return false;
    }
    if (top->runPopGuards(skipGuard)) {
        return false;
    }
    if (top != topRoute() || top->isPopped()) {
        return false; // a guard moved the stack itself
    }
    pop(result);
    return true;
}

void AppNavigator::maybePopLater(const void* skipGuard) {
    QMetaObject::invokeMethod(
        this, [this, skipGuard] { maybePop(QVariant(), skipGuard); }, Qt::QueuedConnection);
}

void AppNavigator::removeRoute(RouteView* route, const QVariant& result) {
    if (!route || !m_routes.contains(route)) {
        return;
    }
    const bool wasTop = route == topRoute();
    finishRemoval(route, result);
    if (wasTop && topRoute()) {
        topRoute()->restoreFocus();
    }
}

void AppNavigator::finishRemoval(RouteView* route, const QVariant& result) {
    const int index = int(m_routes.indexOf(route));
    if (index < 0) {
        return;
    }
    m_routes.removeAt(index);
    RouteView* below = topRoute();
    route->complete(result);
    // Hidden at once (its tiles no longer answer), deleted after the event
    // that popped it has been handled.
    route->hide();
    route->deleteLater();
    for (auto* r : m_routes) {
        r->updateTickers();
    }
    route->updateTickers();
    for (auto* observer : m_observers) {
        observer->didPop(route, below);
    }
    emit stackChanged();
}

bool AppNavigator::handlePlatformBack() {
    bool handled = false;
    // Every observer gives its answer, whatever the order they are asked in.
    for (const auto& observer : platformBackObservers()) {
        handled = observer() || handled;
    }
    if (handled) {
        return true;
    }
    if (canPop()) {
        maybePop();
        return true;
    }
    emit exitRequested();
    return false;
}

void AppNavigator::addPlatformBackObserver(PlatformBackObserver observer) {
    platformBackObservers().append(std::move(observer));
}

void AppNavigator::addObserver(NavigatorObserver* observer) {
    if (!m_observers.contains(observer)) {
        m_observers.append(observer);
    }
}

void AppNavigator::removeObserver(NavigatorObserver* observer) {
    m_observers.removeAll(observer);
}

void AppNavigator::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    for (auto* route : m_routes) {
        route->setGeometry(rect());
    }
}

} // namespace kvio

#include "moc_app_navigator.cpp"
