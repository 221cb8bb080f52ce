/*
 * Draws an icon on a round or square tile and runs an action when the tile is selected or Space is
 * pressed. Both ways go through press, where runBusy and m_busy keep a second run from starting
 * during the first. No callback is passed to runBusy, so the busy state does not change the look.
 */
#include "ui_kit/focus_icon_button.h"

#include "core/detached.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/layout_scale.h"

#include <QPainter>

#include <cmath>

namespace kvio {

FocusIconButton::FocusIconButton(QString focusKey, KitIcon icon, QString label, AsyncAction action, Shape shape,
                                 QWidget* parent)
    : FocusTile(std::move(focusKey), parent), m_icon(icon), m_action(std::move(action)), m_shape(shape) {
    // The label is not painted; it serves as the tooltip and the accessible name.
    setToolTip(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setOnSelect([this] { startDetached(press()); });
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QCoro::Task<> FocusIconButton::press() {
    co_await runBusy(this, m_busy, m_action);
}

bool FocusIconButton::handleOtherKey(const KitKeyEvent& key) {
    if (key.qtKey != Qt::Key_Space) {
        return false;
    }
    // Other Space events are claimed as well but start nothing.
    if (key.isPress()) {
        startDetached(press());
    }
    return true;
}

QSize FocusIconButton::sizeHint() const {
    if (m_shape == Shape::round) {
        // At scale 1 this is 40 + 16 + 6 = 62, of which paintTile gives 40 to the icon.
        const int side = int(std::ceil(40 * uiScaleOf(this) + 2 * 8 + 6));
        return QSize(side, side);
    }
    // At scale 0.5 the 64 becomes 32, and the minimum of 44 applies.
    const int side = std::max(44, int(std::lround(64 * uiScaleOf(this))));
    return QSize(side, side);
}

void FocusIconButton::paintTile(QPainter& p, bool showFocus) {
    p.setRenderHint(QPainter::Antialiasing);
    // Half of the 3 wide pen, so the focus outline stays inside the widget.
    const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    p.setPen(QPen(showFocus ? palette::kWhite : QColor(0, 0, 0, 0), 3));
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    if (m_shape == Shape::round) {
        p.setBrush(QColor(0x0B, 0x0D, 0x11, 184));
        p.drawEllipse(box);
        const double icon = 40 * uiScaleOf(this);
        drawKitIcon(p, m_icon, QRectF(box.center().x() - icon / 2, box.center().y() - icon / 2, icon, icon),
                    palette::kWhite, rtl && m_icon == KitIcon::back);
    } else {
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box, 10, 10);
        const double icon = std::min(box.width(), box.height()) * 0.55;
        drawKitIcon(p, m_icon, QRectF(box.center().x() - icon / 2, box.center().y() - icon / 2, icon, icon),
                    palette::kWhite, rtl && m_icon == KitIcon::back);
    }
}

} // namespace kvio

#include "moc_focus_icon_button.cpp"
