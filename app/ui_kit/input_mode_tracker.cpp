/*
 * Listens to the application's events through one filter and reduces key, mouse, wheel and touch
 * input to two flags, each with its own change signal. Every event is handed on through the base
 * class, so the filter observes input without consuming it. Until install() has run with an
 * application object present, the flags change only through their setters.
 */
#include "ui_kit/input_mode_tracker.h"

#include "ui_kit/kit_keys.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

namespace kvio {

InputModeTracker& InputModeTracker::instance() {
    static auto* tracker = new InputModeTracker();
    return *tracker;
}

void InputModeTracker::setKeyboardNavigation(bool value) {
    if (m_keyboardNavigation == value) {
        return;
    }
    m_keyboardNavigation = value;
    emit keyboardNavigationChanged(value);
}

void InputModeTracker::setTouchHighlight(bool value) {
    if (m_touchHighlight == value) {
        return;
    }
    m_touchHighlight = value;
    emit highlightModeChanged(value);
}

void InputModeTracker::install() {
    // A call made before the application object exists leaves m_installed false, so a later call
    // can still install the filter.
    if (m_installed || !QCoreApplication::instance()) {
        return;
    }
    m_installed = true;
    QCoreApplication::instance()->installEventFilter(this);
}

bool InputModeTracker::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        // Typing letters leaves the navigation flag as it is, while any key press, repeats
        // included, ends the touch state.
        if (!key->isAutoRepeat() && isNavigationKey(key->key())) {
            setKeyboardNavigation(true);
        }
        setTouchHighlight(false);
        break;
    }
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::Wheel: {
        auto* pointer = static_cast<QSinglePointEvent*>(event);
        if (pointer->device() && pointer->device()->type() != QInputDevice::DeviceType::Mouse) {
            break;
        }
        if (event->type() != QEvent::Wheel) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->source() == Qt::MouseEventSynthesizedBySystem) {
                break;
            }
            // A move with a button held is a drag and changes nothing here; the press before it
            // has its own pass through this case.
            if (event->type() == QEvent::MouseMove && mouse->buttons() != Qt::NoButton) {
                break;
            }
        }
        setKeyboardNavigation(false);
        setTouchHighlight(false);
        break;
    }
    case QEvent::TouchBegin:
        setTouchHighlight(true);
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void installInputModeTracker() {
    InputModeTracker::instance().install();
}
bool keyboardNavigation() {
    return InputModeTracker::instance().keyboardNavigation();
}

} // namespace kvio

#include "moc_input_mode_tracker.cpp"
