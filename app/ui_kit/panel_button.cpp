#include "ui_kit/panel_button.h"

#include "core/detached.h"
#include "core/settings_store.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/layout_scale.h"
#include "ui_kit/panel_kit.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace kvio {

PanelButton::PanelButton(PanelButtonConfig config, QWidget* parent)
    : FocusTile(config.key, parent), m_config(std::move(config)) {
    setNeighbours(m_config.left, m_config.right, m_config.up, m_config.down);
    setAutofocus(m_config.autofocus);
    setOnFocus([this] { revealInScrollable(this); });
    setOnSelect([this] { run(); });
    setAccessibleName(m_config.label);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_spinner.setStartValue(0.0);
    m_spinner.setEndValue(1.0);
    m_spinner.setDuration(900);
    m_spinner.setLoopCount(-1);
    connect(&m_spinner, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_spin = v.toDouble();
        update();
    });
    updateSelect();
}

void PanelButton::updateSelect() {
    setCursor(isEnabledForAction() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

void PanelButton::run() {
    if (!isEnabledForAction()) {
        return; // disabled buttons ignore OK, Enter and clicks
    }
    m_running = true;
    animate();
    startDetached([](QPointer<PanelButton> button, AsyncAction action) -> QCoro::Task<> {
        std::exception_ptr failure;
        try {
            co_await action();
        } catch (...) {
            failure = std::current_exception();
        }
        if (button) {
            button->m_running = false;
            button->animate();
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
    }(QPointer<PanelButton>(this), m_config.action));
}

void PanelButton::animate() {
    if (m_config.busy && !m_spinner.state()) {
        m_spinner.start();
    } else if (!m_config.busy) {
        m_spinner.stop();
    }
    updateSelect();
}

void PanelButton::setBusy(bool busy) {
    m_config.busy = busy;
    animate();
}

void PanelButton::setLabel(const QString& label) {
    m_config.label = label;
    setAccessibleName(label);
    updateGeometry();
    update();
}

QSize PanelButton::sizeHint() const {
    const bool compact = isCompactLayout(this);
    const double label = compact ? 14 : 15;
    const double icon = compact ? 18 : 20;
    const QFont font = kitFont(label, QFont::DemiBold);
    const bool hasIcon = m_config.busy || m_config.icon != KitIcon::none;
    const double w = 2 * 18 + textWidth(m_config.label, font) + (hasIcon ? icon + 8 : 0);
    return {int(std::ceil(w)), int(std::ceil(std::max(44.0, label * 1.3 + 2 * 12)))};
}

void PanelButton::focusedChanged(bool) {
    update();
}

void PanelButton::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    FocusTile::enterEvent(event);
}

void PanelButton::leaveEvent(QEvent* event) {
    m_hovered = false;
    m_pressed = false;
    update();
    FocusTile::leaveEvent(event);
}

void PanelButton::mousePressEvent(QMouseEvent* event) {
    m_pressed = true;
    update();
    FocusTile::mousePressEvent(event);
}

void PanelButton::mouseReleaseEvent(QMouseEvent* event) {
    m_pressed = false;
    update();
    FocusTile::mouseReleaseEvent(event);
}

void PanelButton::paintTile(QPainter& painter, bool showFocus) {
    const QRectF box = QRectF(rect()).adjusted(3, 3, -3, -3);
    const bool enabled = isEnabledForAction() || m_config.busy;
    QColor labelColor;
    if (m_config.primary) {
        QColor fill = palette::kAccent;
        if (!m_config.action) {
            fill = mixColors(palette::kAccent, palette::kSurface, 0.55);
        } else if (m_pressed) {
            fill = fill.darker(120);
        } else if (showFocus) {
            fill = fill.lighter(112);
        } else if (m_hovered) {
            fill = fill.lighter(105);
        }
        painter.setPen(showFocus ? QPen(palette::kWhite, 3) : Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(box, 10, 10);
        labelColor = m_config.action ? palette::kOnAccent : QColor(0x55, 0x55, 0x55);
    } else {
        auto decoration = panelCardDecoration(showFocus, false, 10);
        if (m_hovered && enabled && !showFocus) {
            decoration.fill = QColor(0x22, 0x30, 0x3E);
        }
        paintPanelCard(painter, box, decoration);
        labelColor = enabled ? palette::kWhite : QColor(255, 255, 255, 110);
    }
    const bool compact = isCompactLayout(this);
    const double labelSize = compact ? 14 : 15;
    const double iconSize = compact ? 18 : 20;
    const QFont font = kitFont(labelSize, QFont::DemiBold);
    const bool hasIcon = m_config.busy || m_config.icon != KitIcon::none;
    const double contentW = textWidth(m_config.label, font) + (hasIcon ? iconSize + 8 : 0);
    double x = box.center().x() - contentW / 2;
    if (m_config.busy) {
        const QRectF spin(x + (iconSize - 18) / 2, box.center().y() - 9, 18, 18);
        painter.setPen(QPen(labelColor, 2, Qt::SolidLine, Qt::RoundCap));
        painter.setBrush(Qt::NoBrush);
        painter.drawArc(spin, int(-m_spin * 360 * 16), 270 * 16);
    } else if (m_config.icon != KitIcon::none) {
        drawKitIcon(painter, m_config.icon, QRectF(x, box.center().y() - iconSize / 2, iconSize, iconSize), labelColor);
    }
    if (hasIcon) {
        x += iconSize + 8;
    }
    painter.setFont(font);
    painter.setPen(labelColor);
    painter.drawText(QRectF(x, box.top(), box.right() - x, box.height()), Qt::AlignVCenter | Qt::AlignLeft,
                     m_config.label);
}

} // namespace kvio
