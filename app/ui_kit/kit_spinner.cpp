/*
 * Turns a value animation into a rotating arc: each step stores the angle and asks for a repaint,
 * and paintEvent reads that angle back. The show and hide events start and stop the animation, so
 * a hidden spinner requests no repaints.
 */
#include "ui_kit/kit_spinner.h"

#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/layout_scale.h"

#include <QPainter>

#include <algorithm>

namespace kvio {

KitSpinner::KitSpinner(double designDiameter, QWidget* parent) : QWidget(parent), m_diameter(designDiameter) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setUpSpinner(m_turn, 1000, this, [this](double angle) {
        m_angle = angle;
        update();
    });
}

void KitSpinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_turn.start();
}

void KitSpinner::hideEvent(QHideEvent* event) {
    m_turn.stop();
    QWidget::hideEvent(event);
}

void KitSpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = uiScaleOf(this);
    const double d = std::max(24.0, m_diameter * s);
    const double stroke = std::max(3.0, 5 * s);
    const QRectF box(width() / 2.0 - d / 2, height() / 2.0 - d / 2, d, d);
    painter.setPen(QPen(palette::kBorder, stroke));
    painter.drawEllipse(box);
    QPen arc(palette::kAccent, stroke);
    arc.setCapStyle(Qt::RoundCap);
    painter.setPen(arc);
    // Qt counts sixteenths of a degree counter-clockwise from three o'clock, so the minus makes
    // the turn clockwise: 90 starts at -1440, six o'clock.
    painter.drawArc(box, int(-m_angle * 16), 90 * 16);
}

} // namespace kvio

#include "moc_kit_spinner.cpp"
