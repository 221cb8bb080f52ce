#pragma once

#include "screens/main/main_account_notices.h"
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
class MainScreen : public QWidget, public MainAccountHost {
    Q_OBJECT

public:
    explicit MainScreen(ServiceSession* session, QWidget* parent = nullptr, MainScreenLinks links = {});
    ~MainScreen() override;

    MainScreenState& state() const { return *m_state; }
    MainAccountNotices& accountNotices() const { return *m_notices; }

    // MainAccountHost.
    bool isScreenShown() const override;
    bool isRouteCurrent() const override;
    LineSession* lineSession() const override;
    ServiceSession* serviceSession() const override;
    QWidget* dialogRequester() const override { return const_cast<MainScreen*>(this); }
    AppNavigator* navigator() const override { return navigatorOf(this); }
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

    QPointer<ServiceSession> m_session;
    std::unique_ptr<MainScreenState> m_state;
    MainAccountNotices* m_notices = nullptr;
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
