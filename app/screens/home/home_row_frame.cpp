/*
 * Draws and runs the pair of paging arrows beside a row title. The frame passes the controller's
 * flags on to its two buttons, which show, hide, enable or dim themselves accordingly. A click
 * runs the page callback with -1 or 1, and the scrolling itself is left to that callback.
 */
#include "screens/home/home_row_frame.h"

#include "core/ui_texts.h"
#include "ui_kit/kit_palette.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace kvio {

// Draws from the box centre, with dir mirroring the x offsets for the back arrow. A 30 px box
// gives a chevron 6.6 px wide that reaches 10.8 px above and below the centre.
void paintChevron(QPainter& p, const QRectF& box, bool forward, const QColor& color) {
    const double w = box.width() * 0.22;
    const double h = box.height() * 0.36;
    const QPointF c = box.center();
    const double dir = forward ? 1 : -1;
    QPainterPath path;
    path.moveTo(c.x() - dir * w / 2, c.y() - h);
    path.lineTo(c.x() + dir * w / 2, c.y());
    path.lineTo(c.x() - dir * w / 2, c.y() + h);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The stroke grows with the box but never gets thinner than 1.5 px: a 20 px box would give 1.4
    // and so takes 1.5.
    p.setPen(QPen(color, std::max(1.5, box.width() * 0.07), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    p.restore();
}

RowArrowButton::RowArrowButton(bool forward, double size, QString label, std::function<void()> action, QWidget* parent)
    : QWidget(parent), m_forward(forward), m_action(std::move(action)) {
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(int(std::lround(size)), int(std::lround(size)));
    setToolTip(label);
    setAccessibleName(label);
    setAttribute(Qt::WA_Hover);
    // Starts disabled, so a click does nothing until the frame has applied the row's flags.
    setActionEnabled(false);
}

void RowArrowButton::setActionEnabled(bool enabled) {
    m_enabled = enabled;
    setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QAccessible::State state;
    // The event names the state that changed, not its new value, so disabled is set here both when
    // enabling and when disabling.
    state.disabled = true;
    QAccessibleStateChangeEvent event(this, state);
    QAccessible::updateAccessibility(&event);
    update();
}

void RowArrowButton::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    QWidget::enterEvent(event);
}

void RowArrowButton::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    QWidget::leaveEvent(event);
}

void RowArrowButton::mousePressEvent(QMouseEvent* event) {
    // Accepting the press makes this widget receive the matching release and keeps the press from
    // the parent, even while disabled.
    event->accept();
}

void RowArrowButton::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    // Acts on release, so a press can still be called off by dragging out of the button before
    // letting go.
    if (m_enabled && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_action) {
        m_action();
    }
}

void RowArrowButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!m_enabled) {
        p.setOpacity(0.32);
    }
    // The half pixel inset keeps the 1 px outline centred on whole pixels and inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = box.width() * 9 / 34;
    const QColor tint = m_enabled && m_hovered ? palette::kAccent : palette::kTextCaption;
    p.setPen(QPen(tint, 1));
    p.setBrush(QColor(0x10, 0x12, 0x17, 230));
    p.drawRoundedRect(box, radius, radius);
    paintChevron(p, box, m_forward, m_enabled && m_hovered ? palette::kAccent : palette::kTextBody);
}

HomeRowFrame::HomeRowFrame(HomeRowController* controller, const QString& rowTitle,
                           std::function<void(int direction)> page, double arrowSize, double height, double rightInset,
                           QWidget* parent)
    : QWidget(parent), m_controller(controller), m_size(arrowSize), m_height(height), m_rightInset(rightInset) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, int(std::lround(rightInset)), 0);
    // The gap is 0.3 of an arrow, so a 34 px arrow gives 10.2, rounded to 10 px.
    layout->setSpacing(int(std::lround(arrowSize * 0.3)));
    m_back = new RowArrowButton(
        false, arrowSize, translate(u"home.row_prev", {{QStringLiteral("row"), rowTitle}}), [page] { page(-1); }, this);
    m_forward = new RowArrowButton(
        true, arrowSize, translate(u"home.row_next", {{QStringLiteral("row"), rowTitle}}), [page] { page(1); }, this);
    layout->addWidget(m_back, 0, Qt::AlignVCenter);
    layout->addWidget(m_forward, 0, Qt::AlignVCenter);
    if (controller) {
        connect(controller, &HomeRowController::arrowFlagsChanged, this, [this](RowArrowFlags f) { apply(f); });
        // The signal tells of later changes, so the flags that hold now are applied once by hand.
        apply(controller->arrowFlags());
    }
}

QSize HomeRowFrame::sizeHint() const {
    // Two arrows and the 0.3 gap make 2.3 arrow sizes: 34 px arrows with an inset of 12 give 90.2,
    // rounded up to 91.
    return QSize(int(std::ceil(m_size * 2.3 + m_rightInset)), int(std::ceil(m_height)));
}

void HomeRowFrame::apply(RowArrowFlags flags) {
    m_back->setActionEnabled(flags.canBack);
    m_forward->setActionEnabled(flags.canForward);
    m_back->setVisible(flags.overflows);
    m_forward->setVisible(flags.overflows);
}

} // namespace kvio

#include "moc_home_row_frame.cpp"
