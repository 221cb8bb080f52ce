/*
 * Filters the events of the whole application to remember when a back key was last pressed and to
 * turn the mouse's back button into handlePlatformBack. install registers both the event filter
 * and the callback that compares the stored time with the clock when a platform request comes in.
 */
#include "ui_kit/back_key_observer.h"

#include "core/clock.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/kit_keys.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>

namespace kvio {

BackKeyObserver& BackKeyObserver::instance() {
    static auto* observer = new BackKeyObserver();
    return *observer;
}

void BackKeyObserver::install() {
    if (m_installed || !QCoreApplication::instance()) {
        return;
    }
    m_installed = true;
    QCoreApplication::instance()->installEventFilter(this);
    AppNavigator::addPlatformBackObserver([this] { return onPlatformBackRequest(); });
}

bool BackKeyObserver::onPlatformBackRequest() {
    const auto pressedAt = m_lastBackPress;
    // Cleared before the check, so one key press can swallow one request at most.
    m_lastBackPress.reset();
    if (!pressedAt) {
        return false;
    }
    const qint64 age = appClock().elapsedMs() - *pressedAt;
    // A press at 5000 swallows a request at 6999 but not one at 7000; a negative age swallows
    // nothing.
    return age >= 0 && age < kSwallowWindowMs;
}

bool BackKeyObserver::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (isBackKey(*key) && !key->isAutoRepeat() && watched->isWidgetType()) {
            m_lastBackPress = appClock().elapsedMs();
        }
    } else if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::BackButton) {
            if (auto* navigator = appNavigatorKey().currentState()) {
                navigator->handlePlatformBack();
            }
            // Consumed here so the press does not travel on to parent widgets and ask again.
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void installBackKeyObserver() {
    BackKeyObserver::instance().install();
}

} // namespace kvio

#include "moc_back_key_observer.cpp"
