#pragma once

#include "ui_kit/app_lifecycle.h"
#include "ui_kit/app_navigator.h"

#include <QHash>
#include <QWidget>

#include <functional>

namespace kvio {

// The root view: the app's one navigator with the routes "/", "/login" and
// "/home" (starting at "/"), the dark theme, and the reactions to the
// appearance settings and to the app's lifecycle.
class AppRoot : public QWidget {
    Q_OBJECT

public:
    // The builders of the root's routes (routeNames); a route without one
    // builds nothing.
    using Screens = QHash<QString, AppNavigator::RouteBuilder>;
    static const QStringList& routeNames();

    // Opens "/" at once, so its builder must be among the screens.
    explicit AppRoot(Screens screens, QWidget* parent = nullptr);

    AppNavigator* navigator() const { return m_navigator; }
    // The platform's preparation, run again on every resume.
    void setResumeHook(std::function<void()> hook) { m_resumeHook = std::move(hook); }

signals:
    // Every shown screen takes its new texts and durations.
    void rebuildRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void onLifecycle(AppLifecycleState state);

    std::function<void()> m_resumeHook;
    AppNavigator* m_navigator;
};

// The app-wide palette of the dark theme.
QPalette kitPalette();

} // namespace kvio
