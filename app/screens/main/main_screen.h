#pragma once

#include "screens/main/main_screen_state.h"
#include "ui_kit/app_navigator.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace kvio {

class FocusButton;
class ServiceSession;

// The screen of a signed-in user ("/home"): for now the tab area (the tabs,
// the selected tab's categories and the opened category's content) under the
// start-up overlay. Its state does the work; this widget paints it and
// forwards keys.
class MainScreen : public QWidget {
    Q_OBJECT

public:
    explicit MainScreen(ServiceSession* session, QWidget* parent = nullptr, MainScreenLinks links = {});
    ~MainScreen() override;

    MainScreenState& state() const { return *m_state; }
    QWidget* startupOverlay() const { return m_overlay; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    MainScreenHooks screenHooks(ServiceSession* session);
    void refresh();
    void rebuildCategories();
    void updateContent();
    void updateOverlay();
    void layoutOverlay();
    bool isRouteCurrent() const;

    std::unique_ptr<MainScreenState> m_state;
    bool m_startedState = false;
    QList<FocusButton*> m_tabs;
    QScrollArea* m_categoryScroll = nullptr;
    QWidget* m_categoryColumn = nullptr;
    QVBoxLayout* m_categoryLayout = nullptr;
    QList<FocusButton*> m_categoryButtons;
    QStringList m_categorySignature;
    QLabel* m_contentTitle = nullptr;
    QLabel* m_content = nullptr;
    QPointer<QWidget> m_overlay;
    int m_overlayGeneration = -1;
};

// The route builder of "/home" (and of the page the sign-in screen opens).
AppNavigator::RouteBuilder mainScreenRouteBuilder(std::function<ServiceSession*()> session);

} // namespace kvio
