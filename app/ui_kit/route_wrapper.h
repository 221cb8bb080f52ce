#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

namespace kvio {

// Between a route's back handler and the route: the layer where the
// required-update gate covers the route while it is raised. The route below
// keeps its state but takes no focus. The gate's view is supplied by
// setGateLayerFactory.
class RouteWrapper : public QWidget {
    Q_OBJECT

public:
    using LayerFactory = std::function<QWidget*(QWidget* parent)>;

    explicit RouteWrapper(QWidget* child, QWidget* parent = nullptr);
    static void setGateLayerFactory(LayerFactory factory);
    bool isCovered() const { return m_covered; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateGate(bool raised);

    QWidget* m_child;
    QPointer<QWidget> m_layer;
    bool m_covered = false;
};

// The platform's text scale (none on this desktop: 1.0) kept within 0.85..2.0.
double clampTextScale(double factor);
double routeTextScale();

} // namespace kvio
