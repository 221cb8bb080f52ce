/*
 * Remembers whether the update gate is raised and, while it is, keeps platform back requests from
 * popping a route. The source's signal feeds setGateActive, which announces only real changes, and
 * the back observer reads the same state.
 */
#include "ui_kit/update_gate_observer.h"

#include "ui_kit/app_navigator.h"
#include "ui_kit/focus_registry.h"

namespace kvio {

UpdateGateObserver& UpdateGateObserver::instance() {
    // Never deleted, so the reference stays valid during shutdown too.
    static auto* observer = new UpdateGateObserver();
    return *observer;
}

void UpdateGateObserver::install(UpdateGateSource* source) {
    if (source) {
        setSource(source);
    }
    // A repeated install may still replace the source, but the back observer is added only once.
    if (m_installed) {
        return;
    }
    m_installed = true;
    AppNavigator::addPlatformBackObserver([this] { return onPlatformBackRequest(); });
}

void UpdateGateObserver::setSource(UpdateGateSource* source) {
    if (m_source) {
        disconnect(m_source, nullptr, this, nullptr);
    }
    m_source = source;
    if (source) {
        connect(source, &UpdateGateSource::gateChanged, this, &UpdateGateObserver::setGateActive);
        // A gate raised before the connection was made sends no further signal, so its state is
        // read here.
        setGateActive(source->isGateRaised());
    }
}

void UpdateGateObserver::setGateActive(bool active) {
    if (active == m_gateActive) {
        return;
    }
    m_gateActive = active;
    emit gateActiveChanged(active);
}

bool UpdateGateObserver::onPlatformBackRequest() {
    if (!m_gateActive) {
        return false;
    }
    FocusRegistry::instance().focusByKey(QString::fromLatin1(kExitFocusKey));
    return true;
}

void installUpdateGateObserver(UpdateGateSource* source) {
    UpdateGateObserver::instance().install(source);
}

} // namespace kvio

#include "moc_update_gate_observer.cpp"
