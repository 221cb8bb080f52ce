#pragma once

#include "core/async_state.h"
#include "ui_kit/focus_traversal.h"
#include "ui_kit/route_scope.h"

#include <QPointer>
#include <QVariant>

#include <functional>

namespace kvio {

class AppNavigator;

enum class RouteKind { page, dialog };

// One route of the navigator: fills the navigator; a dialog route is drawn
// above the route below with its dim barrier. Completes its result with the
// value it is popped with.
class RouteView : public FocusTraversalScope, public RouteScope {
    Q_OBJECT

public:
    RouteView(AppNavigator* navigator, QString name, RouteKind kind, QWidget* content);
    ~RouteView() override;

    QString name() const { return m_name; }
    RouteKind kind() const { return m_kind; }
    QWidget* content() const { return m_content; }
    AppNavigator* navigator() const;

    bool isTopmostRoute() const override;
    bool tickersEnabled() const override;

    // A guard answers true when it handled a pop request itself (the route stays).
    void addPopGuard(const void* owner, std::function<bool()> guard);
    void removePopGuard(const void* owner);
    bool hasPopGuards() const { return !m_guards.isEmpty(); }
    bool runPopGuards(const void* skip);

    // The dim of a dialog route's barrier (0.72 unless a modal asks otherwise).
    void setBarrierOpacity(double opacity);

    QCoro::Task<QVariant> result();
    bool isPopped() const { return m_result->isDone(); }

    // Called by the navigator.
    void complete(const QVariant& value);
    void saveFocus();
    void restoreFocus();
    void focusContent();
    void updateTickers();

signals:
    void tickersChanged(bool enabled);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QPointer<AppNavigator> m_navigator;
    QString m_name;
    RouteKind m_kind;
    QWidget* m_content;
    QWidget* m_wrapper;
    struct Guard {
        const void* owner;
        std::function<bool()> guard;
    };
    QList<Guard> m_guards;
    AsyncStatePtr<QVariant> m_result = makeAsyncState<QVariant>();
    QPointer<QWidget> m_savedFocus;
    bool m_tickers = true;
    double m_barrier = 0.72;
};

RouteView* routeViewOf(const QWidget* widget);
// A widget that still exists and whose route (if any) has not been popped.
bool isMountedWidget(const QWidget* widget);
// Runs update(enabled) whenever the tickers of widget's route turn on or off.
void onTickersChanged(QWidget* widget, QObject* context, std::function<void(bool)> update);

} // namespace kvio
