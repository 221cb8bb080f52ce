/*
 * Wraps a screen's content and passes key events that reach the scope to one handler, then decides
 * whether they travel on to the parent. It can also take the focus once, after the first show.
 */
#include "ui_kit/key_handler_scope.h"

#include "ui_kit/back_key_handler.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>

namespace kvio {

KeyHandlerScope::KeyHandlerScope(QWidget* content, Handler handler, bool autofocus, QWidget* parent)
    : QWidget(parent), m_handler(std::move(handler)), m_autofocus(autofocus) {
    setFocusPolicy(Qt::NoFocus);
    fillWith(this, content);
}

bool KeyHandlerScope::event(QEvent* event) {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) {
        return QWidget::event(event);
    }
    auto* key = static_cast<QKeyEvent*>(event);
    const KitKeyEvent kit = kitKeyEventOf(*key);
    const bool back = kit.key == KitKey::back;
    if (!(back && kit.isRepeat()) && m_handler) {
        // The handler may delete this scope, for example by closing its screen, so no member is
        // touched after that.
        QPointer<KeyHandlerScope> self(this);
        m_handler(kit);
        if (!self) {
            return true;
        }
    }
    if (back) {
        key->accept();
        return true;
    }
    // Other keys start out ignored, so the parent gets them unless the base class accepts them.
    key->ignore();
    return QWidget::event(event) && key->isAccepted();
}

void KeyHandlerScope::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_autofocus && !m_autofocusDone) {
        m_autofocusDone = true;
        QPointer<KeyHandlerScope> self(this);
        afterFrame(this, [self] {
            if (self && self->isVisible()) {
                QWidget* focus = QApplication::focusWidget();
                // Focus already inside the content is kept.
                if (!focus || !self->isAncestorOf(focus)) {
                    self->setFocus(Qt::OtherFocusReason);
                }
            }
        });
    }
}

} // namespace kvio

#include "moc_key_handler_scope.cpp"
