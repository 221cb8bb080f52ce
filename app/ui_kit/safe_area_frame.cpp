/*
 * Wraps content in an InsetScope and, on each resize, recomputes the insets from the view size and
 * the system padding and gives the scope the rectangle that remains.
 */
#include "ui_kit/safe_area_frame.h"

#include "ui_kit/inset_scope.h"
#include "ui_kit/layout_scale.h"

#include <cmath>

namespace kvio {

SafeAreaFrame::SafeAreaFrame(QWidget* content, QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    m_scope = new InsetScope(content, this);
}

void SafeAreaFrame::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const QMarginsF insets = safeAreaInsets(viewSizeOf(this), QMarginsF(systemPadding(this)));
    m_scope->setGeometry(QRectF(rect()).marginsRemoved(insets).toRect());
}

} // namespace kvio

#include "moc_safe_area_frame.cpp"
