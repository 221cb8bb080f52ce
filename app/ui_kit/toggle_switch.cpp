/*
 * Draws an on/off pill and slides its knob between the two ends. One position, 0 for off and 1 for
 * on, drives both the knob's place and the colour mix. setOn changes the logical state at once,
 * and the position follows through the animation, whose steps each ask for a repaint.
 */
#include "ui_kit/toggle_switch.h"

#include "core/settings_store.h"
#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/layout_scale.h"

#include <QPainter>

#include <cmath>

namespace kvio {

ToggleSwitch::ToggleSwitch(bool on, QWidget* parent) : QWidget(parent), m_on(on), m_position(on ? 1 : 0) {
    setFocusPolicy(Qt::NoFocus);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_position = v.toDouble();
        update();
    });
}

QSize ToggleSwitch::sizeHint() const {
    return designSize(uiScaleOf(this)).toSize();
}

void ToggleSwitch::setOn(bool on) {
    if (on == m_on) {
        return;
    }
    m_on = on;
    const auto duration = reducedMotionDuration(std::chrono::milliseconds(140));
    m_animation.stop();
    // No animation step will come to move the knob, so the end position is set and painted
    // directly.
    if (duration.count() == 0) {
        m_position = on ? 1 : 0;
        update();
        return;
    }
    // Starting from the current position lets a reversal halfway turn back without a jump.
    m_animation.setStartValue(m_position);
    m_animation.setEndValue(on ? 1.0 : 0.0);
    m_animation.setDuration(int(duration.count()));
    m_animation.start();
}

void ToggleSwitch::paintSwitch(QPainter& p, const QRectF& box, double position, double scale) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QSizeF size = designSize(scale);
    const QRectF pill(box.center().x() - size.width() / 2, box.center().y() - size.height() / 2, size.width(),
                      size.height());
    const double radius = std::min(40 * scale, pill.height() / 2);
    p.setPen(Qt::NoPen);
    p.setBrush(mixColors(palette::kToggleOff, palette::kAccent, position));
    p.drawRoundedRect(pill, radius, radius);
    const double knob = 36 * scale;
    const double inset = (pill.height() - knob) / 2;
    // At scale 1 the knob is 36 in an 84 x 46 pill, so the inset is 5 and x runs from 5 to 43 past
    // the left edge.
    const double x = pill.left() + inset + position * (pill.width() - knob - 2 * inset);
    p.setBrush(palette::kWhite);
    p.drawEllipse(QRectF(x, pill.top() + inset, knob, knob));
    p.restore();
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintSwitch(p, rect(), m_position, uiScaleOf(this));
}

} // namespace kvio

#include "moc_toggle_switch.cpp"
