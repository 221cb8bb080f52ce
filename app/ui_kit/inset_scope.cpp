/*
 * Finds how much of the window is free of system padding and lets one ancestor widget apply that
 * padding for everything inside it. A scope takes its padding from outerSafePadding(), which is
 * zero when another scope encloses it, so nested scopes don't pad twice. Resize, show and
 * reparenting all lead to updatePadding().
 */
#include "ui_kit/inset_scope.h"

#include "ui_kit/back_key_handler.h"
#include "ui_kit/kit_keys.h"

#include <QEvent>
#include <QLayout>

namespace kvio {

QMargins systemPadding(const QWidget*) {
    return {};
}

InsetScope* findInsetScope(const QWidget* widget) {
    // The search starts at the parent, so a scope doesn't find itself; otherwise usableSize()
    // would call itself without end.
    return widget ? findAncestor<InsetScope>(widget->parentWidget()) : nullptr;
}

QMargins outerSafePadding(const QWidget* widget) {
    return findInsetScope(widget) ? QMargins() : systemPadding(widget);
}

QSize usableScreenSize(const QWidget* widget) {
    if (auto* scope = findAncestor<InsetScope>(widget)) {
        return scope->usableSize();
    }
    const QMargins pad = systemPadding(widget);
    const QSize screen = widget ? widget->window()->size() : QSize();
    return screen.shrunkBy(pad);
}

InsetScope::InsetScope(QWidget* child, QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    fillWith(this, child);
}

QSize InsetScope::usableSize() const {
    const QSize outer = findInsetScope(this) ? findInsetScope(this)->usableSize() : window()->size();
    return outer.shrunkBy(m_padding);
}

void InsetScope::updatePadding() {
    m_padding = outerSafePadding(this);
    layout()->setContentsMargins(m_padding);
    const QSize usable = usableSize();
    // Listeners hear only real changes of size, however often the padding is recomputed.
    if (usable != m_lastUsable) {
        m_lastUsable = usable;
        emit usableSizeChanged(usable);
    }
}

void InsetScope::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updatePadding();
}

bool InsetScope::event(QEvent* event) {
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) {
        updatePadding();
    }
    return QWidget::event(event);
}

} // namespace kvio

#include "moc_inset_scope.cpp"
