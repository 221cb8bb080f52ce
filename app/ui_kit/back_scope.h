#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

namespace kvio {

class RouteView;

// Back handling around a dialog card or a screen frame: a back key press
// from below runs the back action, and unless it answers true the route is
// popped if it may. While it has an action, a pop request that reaches its
// route (a platform back request) runs the action first.
class BackScope : public QWidget {
    Q_OBJECT

public:
    using BackAction = std::function<bool()>;

    explicit BackScope(QWidget* child, BackAction action = {}, QWidget* parent = nullptr);
    ~BackScope() override;
    void setBackAction(BackAction action);

protected:
    bool event(QEvent* event) override;

private:
    void updateGuard();

    BackAction m_action;
    QPointer<RouteView> m_route;
};

} // namespace kvio
