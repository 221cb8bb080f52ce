/*
 * Wraps content in a widget that turns an unhandled back key into a delayed pop on the root
 * navigator, using takeBackKey to sort the events.
 */
#include "ui_kit/back_key_handler.h"

#include "ui_kit/app_navigator.h"
#include "ui_kit/kit_keys.h"

#include <QVBoxLayout>

namespace kvio {

void fillWith(QWidget* container, QWidget* child) {
    auto* layout = new QVBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child) {
        layout->addWidget(child);
    }
}

BackKeyHandler::BackKeyHandler(QWidget* content, QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    fillWith(this, content);
}

bool BackKeyHandler::event(QEvent* event) {
    // Empty means some other event, which goes on to QWidget; false means a back key event to
    // swallow without popping.
    const auto press = takeBackKey(event);
    if (!press) {
        return QWidget::event(event);
    }
    if (*press) {
        // Not awaited: the pop may delete this handler.
        if (auto* navigator = appNavigatorKey().currentState()) {
            navigator->maybePopLater();
        }
    }
    return true;
}

} // namespace kvio

#include "moc_back_key_handler.cpp"
