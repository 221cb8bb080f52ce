/*
 * Merges two sources into one state: Qt's application state signal, and window state changes seen
 * by an application-wide event filter. Both go through setState, so the latest report wins and a
 * repeated state emits nothing.
 */
#include "ui_kit/app_lifecycle.h"

#include <QApplication>
#include <QWidget>
#include <QWindowStateChangeEvent>

namespace kvio {

AppLifecycle& AppLifecycle::instance() {
    // Never deleted, so no destructor runs during static teardown, when the application object may
    // already be gone.
    static auto* lifecycle = new AppLifecycle();
    return *lifecycle;
}

AppLifecycle::AppLifecycle() {
    // The first call to instance() must come after the application object exists: otherwise
    // neither source is hooked up, and later calls do not retry.
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) {
        return;
    }
    connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        switch (state) {
        case Qt::ApplicationActive:
            setState(AppLifecycleState::resumed);
            break;
        case Qt::ApplicationInactive:
            setState(AppLifecycleState::inactive);
            break;
        case Qt::ApplicationHidden:
            setState(AppLifecycleState::hidden);
            break;
        case Qt::ApplicationSuspended:
            setState(AppLifecycleState::paused);
            break;
        }
    });
    app->installEventFilter(this);
}

void AppLifecycle::setState(AppLifecycleState state) {
    if (state == m_state) {
        return;
    }
    // Stored before the signal, so a slot that reads state() sees the new value.
    m_state = state;
    emit stateChanged(state);
}

bool AppLifecycle::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::WindowStateChange) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->isWindow() && widget->parentWidget() == nullptr) {
            if (widget->isMinimized()) {
                // Only a paused state is lifted below, so maximising a window while inactive
                // leaves inactive in place.
                setState(AppLifecycleState::paused);
            } else if (m_state == AppLifecycleState::paused) {
                setState(AppLifecycleState::resumed);
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace kvio

#include "moc_app_lifecycle.cpp"
