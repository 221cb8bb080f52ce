/*
 * Measures and paints a menu row whose parts share one width. paintTile() narrows a content
 * rectangle, the icon from the left, then chevron, toggle and value from the right, and centres
 * the text block in what remains. textColumnWidth() repeats the same subtractions without
 * painting, so that baseHeight() can tell whether the subtitle wraps; a changed gap or size has to
 * change in both. Two animations feed m_focusProgress and m_togglePosition, which painting reads.
 */
#include "ui_kit/menu_tile.h"

#include "core/settings_store.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/layout_scale.h"
#include "ui_kit/route_wrapper.h"
#include "ui_kit/scroll_reveal.h"
#include "ui_kit/toggle_switch.h"

#include <QPainter>

#include <cmath>

namespace kvio {

namespace {
// Starts from the value passed in, which callers take from the slot itself, so a reversal halfway
// goes on without a jump. While animating, the valueChanged connections made in the constructor
// write the slot; only the path without motion writes it here.
void animate(QVariantAnimation& animation, double from, double to, int ms, double& slot, QWidget* widget) {
    animation.stop();
    const auto duration = reducedMotionDuration(std::chrono::milliseconds(ms));
    if (duration.count() == 0) {
        slot = to;
        widget->update();
        return;
    }
    animation.setStartValue(from);
    animation.setEndValue(to);
    animation.setDuration(int(duration.count()));
    animation.start();
}
} // namespace

// The base class is initialised before m_config, so it reads focusKey while config is still whole.
// After the move the body must use m_config.
MenuTile::MenuTile(MenuTileConfig config, QWidget* parent)
    : FocusTile(config.focusKey, parent), m_config(std::move(config)) {
    // Set directly, so a tile that is created switched on does not slide into place.
    m_togglePosition = m_config.toggle.value_or(false) ? 1 : 0;
    setNeighbours(m_config.left, m_config.right, m_config.up, m_config.down);
    setAutofocus(m_config.autofocus);
    if (m_config.onSelect) {
        setOnSelect(m_config.onSelect);
        setCursor(Qt::PointingHandCursor);
    }
    setOnFocus([this] { keepScrollTargetVisible(this, 16 * uiScaleOf(this)); });
    connect(&m_focusAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_focusProgress = v.toDouble();
        update();
    });
    connect(&m_toggleAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_togglePosition = v.toDouble();
        update();
    });
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Without this flag layouts would not ask heightForWidth(), and the extra lines of a narrow
    // tile would get no room.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void MenuTile::setValue(std::optional<QString> value) {
    m_config.value = std::move(value);
    update();
}

void MenuTile::setToggle(std::optional<bool> toggle) {
    // A missing toggle counts as off, so going from none to true slides the switch, while none to
    // false does not.
    const bool was = m_config.toggle.value_or(false);
    m_config.toggle = toggle;
    if (toggle && *toggle != was) {
        animate(m_toggleAnimation, m_togglePosition, *toggle ? 1 : 0, 140, m_togglePosition, this);
    }
    update();
}

// The argument is ignored: showFocus() decides whether the highlight is due.
void MenuTile::focusedChanged(bool) {
    animate(m_focusAnimation, m_focusProgress, showFocus() ? 1 : 0, 110, m_focusProgress, this);
}

bool MenuTile::valueBelowTitle() const {
    return valueBelowAt(width());
}

// Both limits are strict: a width of 480 still keeps the value beside the title and 479 does not;
// a text scale of 1.4 gives 14 and moves it below at any width.
bool MenuTile::valueBelowAt(double w) const {
    return w < 480 || 10 * routeTextScale() > 13;
}

// Takes the width as a parameter, because a layout asks for heights at widths the tile does not
// have yet.
double MenuTile::baseHeight(double width) const {
    const double s = uiScaleOf(this);
    double h = (m_config.largeIcon ? 130 : 104) * s;
    if (m_config.value && valueBelowAt(width)) {
        h += scaled(this, 27) * 1.3;
    }
    // A subtitle too long for one line takes a second one.
    if (subtitleLines(width) > 1) {
        h += subtitleStyle().pixelSize() * 1.2;
    }
    if (isCompactLayout(this)) {
        // The floor is not scaled: a plain tile at scale 0.4 would be 41.6 high and becomes 48.
        h = std::max(48.0, h);
    }
    return h;
}

QSize MenuTile::sizeHint() const {
    const double s = uiScaleOf(this);
    return QSize(int(600 * s), int(std::ceil(baseHeight(width()))));
}

int MenuTile::heightForWidth(int width) const {
    return int(std::ceil(baseHeight(width)));
}

KvTextStyle MenuTile::subtitleStyle() const {
    return {kitFont(scaled(this, m_config.largeIcon ? 27 : 23)), palette::kTextBody, 1.2};
}

// At scale 1 a 600 wide tile with a small icon and a chevron leaves 600 - 56 - 60 - 48 = 436.
double MenuTile::textColumnWidth(double w) const {
    const double s = uiScaleOf(this);
    double room = w - 2 * 28 * s;
    if (m_config.icon != KitIcon::none) {
        room -= m_config.largeIcon ? (isShortScreen(this) ? 74 : 92) * s + 24 * s : 38 * s + 22 * s;
    }
    if (showsChevron()) {
        room -= 36 * s + 12 * s;
    }
    if (m_config.toggle) {
        room -= ToggleSwitch::designSize(s).width() + 18 * s;
    }
    if (m_config.value && !valueBelowAt(w)) {
        const KvTextStyle valueStyle{kitFont(scaled(this, 27)), palette::kTextBody, 1.2};
        // The value takes its own width plus 4, but no more than 45% of the tile, the same cap as
        // in paintTile().
        room -= std::min(w * 0.45, textWidth(*m_config.value, valueStyle.font) + 4) + 18 * s;
    }
    // Keeps the column positive when the parts need more than the tile has.
    return std::max(1.0, room);
}

int MenuTile::subtitleLines(double width) const {
    // Before the tile has a width nothing can wrap, so a subtitle counts as one line.
    if (!m_config.subtitle || width <= 0) {
        return m_config.subtitle ? 1 : 0;
    }
    const KvTextStyle style = subtitleStyle();
    const double column = textColumnWidth(width);
    // The threshold lies midway between one line and two: with a 20 px font a line is 24 high, so
    // 24 stays below 36 and 48 passes it.
    return styledTextHeight(*m_config.subtitle, style, column, 2) > style.pixelSize() * 1.2 * 1.5 ? 2 : 1;
}

void MenuTile::paintTile(QPainter& p, bool) {
    const double s = uiScaleOf(this);
    // Fields that are not blended below switch over at half progress; fill, border and border
    // width follow the progress smoothly.
    TileDecoration d = tileDecoration(this, m_focusProgress > 0.5);
    const TileDecoration rest = tileDecoration(this, false);
    const TileDecoration focused = tileDecoration(this, true);
    d.fill = mixColors(rest.fill, focused.fill, m_focusProgress);
    d.border = mixColors(rest.border, focused.border, m_focusProgress);
    d.borderWidth = rest.borderWidth + (focused.borderWidth - rest.borderWidth) * m_focusProgress;
    paintDecoration(p, rect(), d);

    const bool isFocused = m_focusProgress > 0.5;
    const double padX = 28 * s;
    QRectF content = QRectF(rect()).adjusted(padX, 14 * s, -padX, -14 * s);
    // The danger colour wins over the focus colour.
    const QColor iconColor = m_config.danger ? palette::kError : isFocused ? palette::kWhite : palette::kTextBody;
    if (m_config.icon != KitIcon::none) {
        if (m_config.largeIcon) {
            const double box = (isShortScreen(this) ? 74 : 92) * s;
            const QRectF iconBox(content.left(), content.center().y() - box / 2, box, box);
            p.setPen(Qt::NoPen);
            p.setBrush(palette::kSurfaceFocused);
            p.drawRoundedRect(iconBox, 14 * s, 14 * s);
            drawKitIcon(p, m_config.icon, iconBox.adjusted(box * 0.24, box * 0.24, -box * 0.24, -box * 0.24),
                        palette::kAccent);
            content.setLeft(iconBox.right() + 24 * s);
        } else {
            const double icon = 38 * s;
            drawKitIcon(p, m_config.icon, QRectF(content.left(), content.center().y() - icon / 2, icon, icon),
                        iconColor);
            content.setLeft(content.left() + icon + 22 * s);
        }
    }
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // showsChevron() is false whenever there is a toggle, so these two never share the right edge.
    if (showsChevron()) {
        const double c = 36 * s;
        drawKitIcon(p, KitIcon::chevron, QRectF(content.right() - c, content.center().y() - c / 2, c, c),
                    palette::kTextBody, rtl);
        content.setRight(content.right() - c - 12 * s);
    }
    if (m_config.toggle) {
        const QSizeF size = ToggleSwitch::designSize(s);
        ToggleSwitch::paintSwitch(p,
                                  QRectF(content.right() - size.width(), content.top(), size.width(), content.height()),
                                  m_togglePosition, s);
        content.setRight(content.right() - size.width() - 18 * s);
    }
    const bool below = valueBelowTitle();
    const KvTextStyle valueStyle{kitFont(scaled(this, 27)), palette::kTextBody, 1.2};
    if (m_config.value && !below) {
        const double maxW = width() * 0.45;
        const double w = std::min(maxW, textWidth(*m_config.value, valueStyle.font) + 4);
        drawStyledText(p, QRectF(content.right() - w, content.top(), w, content.height()), *m_config.value, valueStyle,
                       Qt::AlignRight | Qt::AlignVCenter, 1);
        content.setRight(content.right() - w - 18 * s);
    }
    const KvTextStyle titleStyle{
        kitFont(scaled(this, m_config.largeIcon ? 34 : 29), m_config.largeIcon ? QFont::Bold : QFont::DemiBold),
        m_config.danger ? palette::kError : palette::kWhite, 1.2};
    // These locals hide the member functions of the same names, hence the calls through this.
    const KvTextStyle subtitleStyle = this->subtitleStyle();
    const int subtitleLines = this->subtitleLines(width());
    const double subtitleHeight = subtitleStyle.pixelSize() * 1.2 * subtitleLines;
    // Adds up the block's height first so that it can be centred: a 29 px title and a 23 px
    // subtitle at scale 1 make 34.8 + 27.6 + 4 = 66.4, so around a centre of 52 the title starts
    // at 18.8.
    double total = titleStyle.pixelSize() * 1.2;
    if (m_config.subtitle) {
        total += subtitleHeight + 4 * s;
    }
    // Measured only when the value goes under the title. Zero means there is nothing to draw
    // below, and the steps further down test for that.
    const double valueHeight =
        m_config.value && below ? styledTextHeight(*m_config.value, valueStyle, content.width(), 3) : 0;
    total += valueHeight > 0 ? valueHeight + 4 * s : 0;
    double y = content.center().y() - total / 2;
    drawStyledText(p, QRectF(content.left(), y, content.width(), titleStyle.pixelSize() * 1.2), m_config.title,
                   titleStyle, Qt::AlignLeft | Qt::AlignVCenter, 1);
    y += titleStyle.pixelSize() * 1.2;
    if (m_config.subtitle) {
        y += 4 * s;
        drawStyledText(p, QRectF(content.left(), y, content.width(), subtitleHeight), *m_config.subtitle,
                       subtitleStyle, Qt::AlignLeft | Qt::AlignVCenter, subtitleLines);
        y += subtitleHeight;
    }
    if (valueHeight > 0) {
        y += 4 * s;
        drawStyledText(p, QRectF(content.left(), y, content.width(), valueHeight), *m_config.value, valueStyle,
                       Qt::AlignLeft | Qt::AlignTop, 3);
    }
}

} // namespace kvio

#include "moc_menu_tile.cpp"
