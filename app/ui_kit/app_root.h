#pragma once

#include "ui_kit/app_lifecycle.h"
#include "ui_kit/app_navigator.h"

#include <QWidget>

#include <functional>

namespace kvio {

// The root view: the app's one navigator with the routes "/", "/login" and
// "/home" (starting at "/"), the dark theme, and the reactions to the
// appearance settings and to the app's lifecycle.
class AppRoot : public QWidget {
    Q_OBJECT

public:
    // Screens of later subsystems plug in here before the root is built.
    static void setScreenBuilder(const QString& route, AppNavigator::RouteBuilder builder);
    // The toast presenter's observer of the navigator.
    static void setToastObserver(NavigatorObserver* observer);
    // The start-up sequence's platform preparation, run again on resume.
    static void setResumeHook(std::function<void()> hook);
    static const QStringList& routeNames();

    explicit AppRoot(QWidget* parent = nullptr);
    ~AppRoot() override;

    AppNavigator* navigator() const { return m_navigator; }

signals:
    // Every shown screen takes its new texts and durations.
    void rebuildRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void onLifecycle(AppLifecycleState state);

    AppNavigator* m_navigator;
};

// The app-wide palette of the dark theme.
QPalette kitPalette();

} // namespace kvio
