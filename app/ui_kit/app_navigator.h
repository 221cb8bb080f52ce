#pragma once

#include "ui_kit/route_view.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace kvio {

// Told of every push and pop (the toast presenter follows routes this way).
class NavigatorObserver {
public:
    virtual ~NavigatorObserver() = default;
    virtual void didPush(RouteView* route, RouteView* previous) = 0;
    virtual void didPop(RouteView* route, RouteView* previous) = 0;
};

// The app's one navigator: a stack of route views, each filling it.
class AppNavigator : public QWidget {
    Q_OBJECT

public:
    using RouteBuilder = std::function<QWidget*()>;
    // An answer of true swallows a platform back request.
    using PlatformBackObserver = std::function<bool()>;

    explicit AppNavigator(QWidget* parent = nullptr);
    ~AppNavigator() override;

    void setRouteBuilder(const QString& name, RouteBuilder builder);
    bool hasRoute(const QString& name) const { return m_builders.contains(name); }

    RouteView* pushNamed(const QString& name);
    RouteView* pushRoute(QWidget* content, const QString& name = {}, RouteKind kind = RouteKind::page);
    RouteView* pushDialog(QWidget* content, const QString& name = {});
    // The replaced route completes with result.
    RouteView* replaceNamed(const QString& name, const QVariant& result = {});
    RouteView* pushNamedAndRemoveAll(const QString& name);
    QCoro::Task<QVariant> push(const QString& name);

    // Pops the top route (never the last one).
    void pop(const QVariant& result = {});
    // Pops the top route unless its pop guards handle the request; false when
    // nothing was popped. skipGuard leaves out the guard of the asker.
    bool maybePop(const QVariant& result = {}, const void* skipGuard = nullptr);
    // maybePop on the next turn of the loop: the asker may be deleted by it.
    void maybePopLater(const void* skipGuard = nullptr);
    void removeRoute(RouteView* route, const QVariant& result = {});
    bool canPop() const { return m_routes.size() > 1; }

    RouteView* topRoute() const { return m_routes.isEmpty() ? nullptr : m_routes.last(); }
    QList<RouteView*> routes() const;
    bool isCurrent(const RouteView* route) const { return route && topRoute() == route; }

    // The platform asked to go back (the mouse's back button on this desktop).
    bool handlePlatformBack();
    static void addPlatformBackObserver(PlatformBackObserver observer);

    void addObserver(NavigatorObserver* observer);
    void removeObserver(NavigatorObserver* observer);

signals:
    void stackChanged();
    // A platform back request with nothing to pop: the app may close.
    void exitRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    RouteView* insertRoute(RouteView* route);
    void finishRemoval(RouteView* route, const QVariant& result);
    void focusRoute(RouteView* route);

    QHash<QString, RouteBuilder> m_builders;
    QList<RouteView*> m_routes;
    QList<NavigatorObserver*> m_observers;
};

// The key of the one root navigator: every back handler reaches it here.
class AppNavigatorKey {
public:
    AppNavigator* currentState() const { return m_navigator; }
    void attach(AppNavigator* navigator) { m_navigator = navigator; }

private:
    QPointer<AppNavigator> m_navigator;
};
AppNavigatorKey& appNavigatorKey();

// The navigator a widget stands in, else the root one.
AppNavigator* navigatorOf(const QWidget* widget);

} // namespace kvio
