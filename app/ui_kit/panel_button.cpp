/*
 * Draws a text button with an optional icon and runs its asynchronous action. A select leads to
 * run(), which locks the button, starts the action detached and unlocks it when the action ends,
 * by result or by exception. The busy flag is separate: the owner sets it, it also blocks a press,
 * and it puts a turning arc in the icon's place. paintTile() works out the look from the current
 * fields.
 */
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

// The base reads config.key before config is moved into m_config; in the body use m_config, since
// config has been moved from.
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
    // Set before the start: a QCoro task runs at once up to its first suspension, so a quick
    // action may already have cleared the flag when startDetached() returns.
    m_running = true;
    animate();
    // The lambda captures nothing because the closure is gone after this statement while the
    // coroutine may live on. Parameters are kept in the coroutine's frame: the action as a copy,
    // the button as a QPointer that turns null if the button is deleted meanwhile.
    startDetached([](QPointer<PanelButton> button, AsyncAction action) -> QCoro::Task<> {
        std::exception_ptr failure;
        try {
            co_await action();
        } catch (...) {
            // Kept until the button is unlocked, then rethrown out of the task, so a failed action
            // can be tried again.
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

// Follows m_config.busy alone: a running action locks the button without turning the arc, unless
// setBusy() is called too. state() is 0 when stopped.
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

PanelButton::Metrics PanelButton::metrics() const {
    // The kit's button sizes (FocusButton's), never below the panel's own.
    const double s = uiScaleOf(this);
    // At scale 0.5 the height is max(44, 38) = 44, at scale 1 it is 76; the radius is 16 at scale
    // 1 and stays 10 below 0.625.
    return {.label = std::max(14.0, scaled(this, 27)),
            .icon = std::max(18.0, 32 * s),
            .gap = std::max(8.0, 14 * s),
            .padX = std::max(18.0, 30 * s),
            .height = std::max(44.0, 76 * s),
            .radius = std::max(10.0, 10 * s * 1.6)};
}

QSize PanelButton::sizeHint() const {
    const Metrics m = metrics();
    const QFont font = kitFont(m.label, QFont::DemiBold);
    const bool hasIcon = m_config.busy || m_config.icon != KitIcon::none;
    // At scale 1 an icon adds 32 + 14 = 46 to the text and the two paddings of 30. Keep this sum
    // in step with contentW in paintTile(), which centres the same content.
    const double w = 2 * m.padX + textWidth(m_config.label, font) + (hasIcon ? m.icon + m.gap : 0);
    return {int(std::ceil(w)), int(std::ceil(std::max(m.height, m.label * 1.3 + 24)))};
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
    // The 3 pixel inset holds the focus border, which paintPanelCard() draws 3 wide outside the
    // box.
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
        painter.drawRoundedRect(box, metrics().radius, metrics().radius);
        labelColor = m_config.action ? palette::kOnAccent : QColor(0x55, 0x55, 0x55);
    } else {
        auto decoration = panelCardDecoration(showFocus, false, metrics().radius);
        if (m_hovered && enabled && !showFocus) {
            decoration.fill = QColor(0x22, 0x30, 0x3E);
        }
        paintPanelCard(painter, box, decoration);
        labelColor = enabled ? palette::kWhite : QColor(255, 255, 255, 110);
    }
    const Metrics m = metrics();
    const double iconSize = m.icon;
    const QFont font = kitFont(m.label, QFont::DemiBold);
    const bool hasIcon = m_config.busy || m_config.icon != KitIcon::none;
    const double contentW = textWidth(m_config.label, font) + (hasIcon ? iconSize + m.gap : 0);
    double x = box.center().x() - contentW / 2;
    if (m_config.busy) {
        const double spinSide = iconSize * 0.9;
        const QRectF spin(x + (iconSize - spinSide) / 2, box.center().y() - spinSide / 2, spinSide, spinSide);
        painter.setPen(QPen(labelColor, 2, Qt::SolidLine, Qt::RoundCap));
        painter.setBrush(Qt::NoBrush);
        // Qt counts in sixteenths of a degree, counter-clockwise, so the minus turns the arc
        // clockwise: m_spin 0.25 starts it at -1440, a quarter turn on. It spans 270 degrees.
        painter.drawArc(spin, int(-m_spin * 360 * 16), 270 * 16);
    } else if (m_config.icon != KitIcon::none) {
        drawKitIcon(painter, m_config.icon, QRectF(x, box.center().y() - iconSize / 2, iconSize, iconSize), labelColor);
    }
    if (hasIcon) {
        x += iconSize + m.gap;
    }
    painter.setFont(font);
    painter.setPen(labelColor);
    painter.drawText(QRectF(x, box.top(), box.right() - x, box.height()), Qt::AlignVCenter | Qt::AlignLeft,
                     m_config.label);
}

} // namespace kvio

#include "moc_panel_button.cpp"
