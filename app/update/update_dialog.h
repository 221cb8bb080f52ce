#pragma once

#include "ui_kit/modal_queue.h"
#include "update/update_decision.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace kvio {

class UpdateDialogBody;
class UpdateInstallController;
class UpdateManager;

// The modal that offers an optional update.
class UpdateDialogWidget : public QWidget {
    Q_OBJECT

public:
    UpdateDialogWidget(UpdateManager* manager, UpdateDecision decision, ModalClose close, QWidget* parent = nullptr);
    ~UpdateDialogWidget() override;

    UpdateInstallController* controller() const { return m_controller; }
    UpdateDialogBody* body() const { return m_body; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void later();
    void onBack();
    void layoutBody();

    QPointer<UpdateManager> m_manager;
    UpdateDecision m_decision;
    UpdateInstallController* m_controller;
    ModalClose m_close;
    UpdateDialogBody* m_body = nullptr;
    bool m_closed = false;
};

// Shows the dialog for an optional decision (once per version while it is
// shown or waiting) or raises the gate for a required one.
QCoro::Task<> presentUpdateDecision(QWidget* context, UpdateManager* manager, UpdateDecision decision);

// The main screen's check: scheduled (6 h, or forced), then offered while
// the screen is still shown and on top.
QCoro::Task<> checkForUpdateOnHome(UpdateManager* manager, QPointer<QWidget> screen, std::function<bool()> isCurrent);

} // namespace kvio
