#pragma once

#include <QObject>
#include <QPointer>

namespace kvio {

// The required-update gate as the kit sees it; the self-update side
// implements it.
class UpdateGateSource : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    virtual bool isGateRaised() const = 0;

signals:
    void gateChanged(bool raised);
};

// While the gate is shown, a platform back request focuses the gate's exit
// control instead of popping a route, and routes below take no focus.
class UpdateGateObserver : public QObject {
    Q_OBJECT

public:
    static UpdateGateObserver& instance();
    static constexpr const char* kExitFocusKey = "upd_gate_exit";

    bool isInstalled() const { return m_installed; }
    void install(UpdateGateSource* source = nullptr);
    void setSource(UpdateGateSource* source);
    bool gateActive() const { return m_gateActive; }
    void setGateActive(bool active);
    // The navigator's platform back observer.
    bool onPlatformBackRequest();

signals:
    void gateActiveChanged(bool active);

private:
    UpdateGateObserver() = default;
    bool m_installed = false;
    bool m_gateActive = false;
    QPointer<UpdateGateSource> m_source;
};

void installUpdateGateObserver(UpdateGateSource* source = nullptr);

} // namespace kvio
