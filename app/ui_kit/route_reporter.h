#pragma once

#include <QWidget>

#include <functional>

namespace kvio {

class RouteView;

// Hands the route that encloses it to a callback whenever it is shown or
// moved, and shows its child unchanged.
class RouteReporter : public QWidget {
    Q_OBJECT

public:
    RouteReporter(QWidget* child, std::function<void(RouteView*)> callback, QWidget* parent = nullptr);

protected:
    bool event(QEvent* event) override;

private:
    std::function<void(RouteView*)> m_callback;
};

} // namespace kvio
