/*
 * Puts a cover over a route and disables its content while the update gate is active. The gate's
 * change signal drives updateGate, which builds the cover through a factory shared by all wrappers
 * and drops it when the gate lowers. The factory is read as the gate rises, so it has to be set
 * before then for a cover to appear.
 */
#include "ui_kit/route_wrapper.h"

#include "ui_kit/back_key_handler.h"
#include "ui_kit/update_gate_observer.h"

#include <algorithm>

namespace kvio {

namespace {
RouteWrapper::LayerFactory& layerFactory() {
    static RouteWrapper::LayerFactory factory;
    return factory;
}
} // namespace

double clampTextScale(double factor) {
    return std::clamp(factor, 0.85, 2.0);
}
double routeTextScale() {
    return clampTextScale(1.0);
}

RouteWrapper::RouteWrapper(QWidget* child, QWidget* parent) : QWidget(parent), m_child(child) {
    setFocusPolicy(Qt::NoFocus);
    fillWith(this, child);
    auto& gate = UpdateGateObserver::instance();
    connect(&gate, &UpdateGateObserver::gateActiveChanged, this, &RouteWrapper::updateGate);
    // A gate raised before this wrapper existed sends it no signal, so the current state is
    // applied here.
    if (gate.gateActive()) {
        updateGate(true);
    }
}

void RouteWrapper::setGateLayerFactory(LayerFactory factory) {
    layerFactory() = std::move(factory);
}

void RouteWrapper::updateGate(bool raised) {
    m_covered = raised;
    // Disabled, the route keeps its widgets and state but cannot hold focus.
    m_child->setEnabled(!raised);
    if (raised && !m_layer && layerFactory()) {
        m_layer = layerFactory()(this);
        if (m_layer) {
            m_layer->setGeometry(rect());
            m_layer->show();
            m_layer->raise();
        }
    } else if (!raised && m_layer) {
        m_layer->deleteLater();
        m_layer = nullptr;
    }
}

void RouteWrapper::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_layer) {
        m_layer->setGeometry(rect());
    }
}

} // namespace kvio

#include "moc_route_wrapper.cpp"
