/*
 * Lays out and paints the rows and notes of the settings pages by hand, without child labels. For
 * the two row types one function turns a config and a width into the rectangles of the icon, texts
 * and trailing mark, and both the height queries and the painting go through it, so the text is
 * painted in the space the parent layout was asked for. The metrics come from the window's scale
 * on each call and are not cached. The focusable row adds a focus level between 0 and 1, which an
 * animation drives and the paint code blends into the fill.
 */
#include "screens/settings/settings_rows.h"

#include "core/settings_store.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/layout_scale.h"
#include "ui_kit/route_wrapper.h"
#include "ui_kit/toggle_switch.h"

#include <QPainter>

#include <algorithm>

namespace kvio {

namespace {

// The design sizes of a row, for the widget's window.
struct RowMetrics {
    double scale;
    double padX, padY, icon, gap, radius, trailing;
    KvTextStyle title, subtitle, value;
};

// Design units times the window's scale, with floors for small windows: at a scale of 0.3 the side
// padding would be 8.4 and becomes 10. The radius stays unscaled; the info row multiplies it by
// the scale when it paints.
RowMetrics rowMetrics(const QWidget* w) {
    const double s = uiScaleOf(w);
    RowMetrics m{};
    m.scale = s;
    m.padX = std::max(10.0, 28 * s);
    m.padY = std::max(8.0, 20 * s);
    m.icon = std::max(16.0, 36 * s);
    m.gap = std::max(8.0, 22 * s);
    m.radius = 14;
    m.trailing = 0;
    m.title = bodyTextStyle(w).withColor(palette::kWhite).withWeight(QFont::DemiBold);
    m.subtitle = captionTextStyle(w);
    m.value = bodyTextStyle(w);
    return m;
}

struct RowLayout {
    QRectF icon, title, subtitle, value, trailing;
    double height = 0;
    bool valueBelow = false;
};

// Where the parts of a row go at width; trailingWidth is the switch or chevron.
RowLayout layoutRow(const RowMetrics& m, const SettingsRowConfig& c, double width, double trailingWidth) {
    RowLayout l;
    // Without an icon its gap goes too. At scale 1 the text starts at 28 + 36 + 22 = 86 with an
    // icon and at 28 without.
    const double left = m.padX + (c.icon != KitIcon::none ? m.icon + m.gap : 0);
    const double right = width - m.padX - (trailingWidth > 0 ? trailingWidth + m.gap : 0);
    // Stays positive even when padding, icon and trailing mark need more than the whole width.
    const double textWidth = std::max(10.0, right - left);
    l.valueBelow = settingsValueBelow(width, routeTextScale());
    double valueWidth = 0;
    if (c.value && !l.valueBelow) {
        // A value beside the title takes its own width but at most half the text column. With 600
        // to share at scale 1, a value 400 wide gets 300 and the title 600 - 300 - 22 = 278.
        valueWidth = std::min(textWidth / 2, kvio::textWidth(*c.value, m.value.font) + 2);
    }
    const double titleWidth = std::max(10.0, textWidth - (valueWidth > 0 ? valueWidth + m.gap : 0));
    double y = m.padY;
    // The limits 2, 3 and 6 used for measuring here are passed again when drawing; change both
    // together, or the painted text no longer fits its rectangle.
    const double titleH = styledTextHeight(c.title, m.title, titleWidth, 2);
    l.title = QRectF(left, y, titleWidth, titleH);
    y += titleH;
    if (c.subtitle && !c.subtitle->isEmpty()) {
        const double h = styledTextHeight(*c.subtitle, m.subtitle, titleWidth, 3);
        l.subtitle = QRectF(left, y + 4 * m.scale, titleWidth, h);
        y += h + 4 * m.scale;
    }
    if (c.value && l.valueBelow) {
        const double h = styledTextHeight(*c.value, m.value, textWidth, 6);
        l.value = QRectF(left, y + 4 * m.scale, textWidth, h);
        y += h + 4 * m.scale;
    }
    double height = y + m.padY;
    // The icon with its padding sets the lowest height: at scale 1 a title 30 high gives 70, and
    // 36 + 2 * 20 raises it to 76.
    height = std::max(height, m.icon + 2 * m.padY);
    // Placed last because it is centred on the height, which is final only here.
    if (c.value && !l.valueBelow) {
        const double h = styledTextHeight(*c.value, m.value, valueWidth, 2);
        l.value = QRectF(right - valueWidth, (height - h) / 2, valueWidth, h);
    }
    l.icon = QRectF(m.padX, (height - m.icon) / 2, m.icon, m.icon);
    l.trailing = QRectF(width - m.padX - trailingWidth, 0, trailingWidth, height);
    l.height = height;
    return l;
}

// Zero means no trailing mark, and layoutRow then drops the gap before it as well. A switch wins
// over a chevron, as in paintTile.
double trailingWidthOf(const RowMetrics& m, const SettingsRowConfig& c) {
    if (c.switchOn) {
        return ToggleSwitch::designSize(m.scale).width();
    }
    return c.chevron ? m.icon * 0.8 : 0;
}

} // namespace

// Exactly 480 still counts as wide. A text scale of 1.2 gives 12 and keeps the value beside the
// title; 1.4 gives 14 and moves it below.
bool settingsValueBelow(double panelWidth, double textScale) {
    return panelWidth < 480 || 10 * textScale > 13;
}

SettingsListRow::SettingsListRow(SettingsRowConfig config, QWidget* parent)
    : FocusTile(config.key, parent), m_config(std::move(config)) {
    // The base class has read the key from the parameter before the config was moved into the
    // member, so from here on the member must be used.
    setObjectName(m_config.key);
    setAccessibleName(m_config.title);
    setNeighbours(m_config.left, m_config.right, m_config.up, m_config.down);
    setAutofocus(m_config.autofocus);
    // A row without an action is focusable but inert.
    setOnSelect([this] {
        // Calling an empty std::function would throw.
        if (m_config.action) {
            m_config.action();
        }
    });
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_focus = v.toDouble();
        update();
    });
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void SettingsListRow::focusedChanged(bool focused) {
    const auto duration = reducedMotionDuration(std::chrono::milliseconds(110));
    m_animation.stop();
    if (duration.count() <= 0) {
        m_focus = focused ? 1 : 0;
        update();
        return;
    }
    m_animation.setDuration(int(duration.count()));
    m_animation.setStartValue(m_focus);
    m_animation.setEndValue(focused ? 1.0 : 0.0);
    m_animation.start();
}

// Rounded up, so a fraction of a pixel does not cut the last line.
int SettingsListRow::heightForWidth(int width) const {
    const RowMetrics m = rowMetrics(this);
    return int(std::ceil(layoutRow(m, m_config, width, trailingWidthOf(m, m_config)).height));
}

QSize SettingsListRow::sizeHint() const {
    // The floor keeps a row that has no real width yet from reporting the height of heavily
    // wrapped text.
    const int w = std::max(320, width());
    return {w, heightForWidth(w)};
}

void SettingsListRow::paintTile(QPainter& p, bool showFocus) {
    const RowMetrics m = rowMetrics(this);
    const RowLayout l = layoutRow(m, m_config, width(), trailingWidthOf(m, m_config));
    p.setRenderHint(QPainter::Antialiasing);
    TileDecoration d = tileDecoration(this, showFocus, false, m.radius);
    // While the focus is shown the decoration keeps its own fill; the blend is what lets the row
    // fade out after losing it.
    if (!showFocus) {
        d.fill = mixColors(palette::kSurface, palette::kSurfaceFocused, m_focus);
    }
    paintDecoration(p, QRectF(rect()), d);
    const QColor main = m_config.danger ? palette::kError : palette::kWhite;
    if (m_config.icon != KitIcon::none) {
        // Danger overrides the configured icon colour, not just the default.
        drawKitIcon(p, m_config.icon, l.icon, m_config.danger ? palette::kError : m_config.iconColor.value_or(main));
    }
    drawStyledText(p, l.title, m_config.title, m.title.withColor(main), Qt::AlignLeft | Qt::AlignTop, 2);
    if (m_config.subtitle && !m_config.subtitle->isEmpty()) {
        drawStyledText(p, l.subtitle, *m_config.subtitle, m.subtitle, Qt::AlignLeft | Qt::AlignTop, 3);
    }
    if (m_config.value) {
        const auto style = m.value.withColor(m_config.valueColor.value_or(palette::kTextBody));
        drawStyledText(p, l.value, *m_config.value, style,
                       (l.valueBelow ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignTop, l.valueBelow ? 6 : 2);
    }
    if (m_config.switchOn) {
        const QSizeF size = ToggleSwitch::designSize(m.scale);
        // The trailing rectangle spans the whole row height, so the switch is centred in it here.
        const QRectF box(l.trailing.left(), (l.height - size.height()) / 2, size.width(), size.height());
        ToggleSwitch::paintSwitch(p, box, *m_config.switchOn ? 1 : 0, m.scale);
    } else if (m_config.chevron && m_config.action) {
        const double c = l.trailing.width();
        drawKitIcon(p, KitIcon::chevron, QRectF(l.trailing.left(), (l.height - c) / 2, c, c), palette::kTextBody);
    }
}

SettingsInfoRow::SettingsInfoRow(SettingsRowConfig config, QWidget* parent)
    : QWidget(parent), m_config(std::move(config)) {
    setObjectName(m_config.key);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// A new value can wrap differently and change the height, so the layout is asked again; the
// repaint covers the case where the size stays the same.
void SettingsInfoRow::setValue(std::optional<QString> value, std::optional<QColor> color) {
    m_config.value = std::move(value);
    m_config.valueColor = color;
    updateGeometry();
    update();
}

int SettingsInfoRow::heightForWidth(int width) const {
    return int(std::ceil(layoutRow(rowMetrics(this), m_config, width, 0).height));
}

QSize SettingsInfoRow::sizeHint() const {
    const int w = std::max(320, width());
    return {w, heightForWidth(w)};
}

void SettingsInfoRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const RowMetrics m = rowMetrics(this);
    const RowLayout l = layoutRow(m, m_config, width(), 0);
    p.setPen(QPen(palette::kBorder, 1));
    p.setBrush(palette::kSurface);
    // The half pixel inset keeps the one pixel border inside the widget, where its outer half
    // would otherwise be clipped.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m.radius * m.scale, m.radius * m.scale);
    if (m_config.icon != KitIcon::none) {
        drawKitIcon(p, m_config.icon, l.icon, m_config.iconColor.value_or(palette::kTextCaption));
    }
    drawStyledText(p, l.title, m_config.title, m.title, Qt::AlignLeft | Qt::AlignTop, 2);
    if (m_config.subtitle && !m_config.subtitle->isEmpty()) {
        drawStyledText(p, l.subtitle, *m_config.subtitle, m.subtitle, Qt::AlignLeft | Qt::AlignTop, 3);
    }
    if (m_config.value) {
        const auto style = m.value.withColor(m_config.valueColor.value_or(palette::kWhite));
        drawStyledText(p, l.value, *m_config.value, style,
                       (l.valueBelow ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignTop, l.valueBelow ? 6 : 2);
    }
}

// An invalid colour, the default argument, selects the caption grey.
SettingsNote::SettingsNote(QString text, QColor iconColor, QWidget* parent)
    : QWidget(parent), m_text(std::move(text)), m_iconColor(iconColor.isValid() ? iconColor : palette::kTextCaption) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// The icon and gap sizes must match paintEvent. At scale 1 and width 400 the text gets 400 - 26 -
// 14 = 360; if it is 60 high, the note is 68.
int SettingsNote::heightForWidth(int width) const {
    const double s = uiScaleOf(this);
    const double icon = std::max(14.0, 26 * s);
    const double gap = std::max(6.0, 14 * s);
    const KvTextStyle style = captionTextStyle(this);
    return int(std::ceil(std::max(icon, styledTextHeight(m_text, style, std::max(10.0, width - icon - gap), 8)) +
                         8 * s));
}

QSize SettingsNote::sizeHint() const {
    const int w = std::max(320, width());
    return {w, heightForWidth(w)};
}

void SettingsNote::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = uiScaleOf(this);
    const double icon = std::max(14.0, 26 * s);
    const double gap = std::max(6.0, 14 * s);
    drawKitIcon(p, KitIcon::info, QRectF(0, 0, icon, icon), m_iconColor);
    drawStyledText(p, QRectF(icon + gap, 0, width() - icon - gap, height()), m_text, captionTextStyle(this),
                   Qt::AlignLeft | Qt::AlignTop, 8);
}

} // namespace kvio

#include "moc_settings_rows.cpp"
