#pragma once

#include "ui_kit/update_gate_observer.h"
#include "update/update_decision.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace kvio {

class UpdateDialogBody;
class UpdateInstallController;
class UpdateManager;

// The required-update gate: a dark backdrop with the update card, three
// actions (update now, exit, help). Back only moves the focus to exit.
class UpdateGateScreen : public QWidget {
    Q_OBJECT

public:
    UpdateGateScreen(UpdateManager* manager, UpdateDecision decision, UpdateInstallController* controller,
                     std::function<void()> exit, QWidget* parent = nullptr);

    UpdateDialogBody* body() const { return m_body; }
    bool helpShown() const { return m_helpShown; }
    void setController(UpdateDecision decision, UpdateInstallController* controller);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void layoutBody();

    QPointer<UpdateManager> m_manager;
    UpdateDecision m_decision;
    QPointer<UpdateInstallController> m_controller;
    std::function<void()> m_exit;
    UpdateDialogBody* m_body = nullptr;
    QWidget* m_scope = nullptr;
    bool m_helpShown = false;
};

// The one gate of the program: follows the manager's required decision and
// whether something plays, and shows its screen over the top route through
// the route wrappers' gate layers. The kit's observer reads it as its source.
class UpdateGateHost : public UpdateGateSource {
    Q_OBJECT

public:
    explicit UpdateGateHost(QObject* parent = nullptr);
    ~UpdateGateHost() override;

    // The process's host, whose layer factory the route wrappers use.
    static UpdateGateHost& instance();

    void setManager(UpdateManager* manager);
    UpdateManager* manager() const { return m_manager; }
    bool isGateRaised() const override { return m_shown.has_value(); }
    const std::optional<UpdateDecision>& shownDecision() const { return m_shown; }
    UpdateInstallController* controller() const { return m_controller; }
    UpdateGateScreen* screen() const { return m_screen; }
    // The layer a route wrapper shows while the gate is raised.
    QWidget* createLayer(QWidget* parent);
    // Installs createLayer as the route wrappers' gate layer.
    void installLayerFactory();
    void setExitAction(std::function<void()> exit) { m_exit = std::move(exit); }

    void syncUpdateGate();

private:
    void placeScreen();
    void onBlockedReason();
    void restoreFocusAfterLowering();

    QPointer<UpdateManager> m_manager;
    std::optional<UpdateDecision> m_shown;
    UpdateInstallController* m_controller = nullptr;
    QPointer<UpdateGateScreen> m_screen;
    QList<QPointer<QWidget>> m_layers;
    std::optional<QString> m_savedFocus;
    std::function<void()> m_exit;
    QList<QMetaObject::Connection> m_managerConnections;
};

} // namespace kvio
