/*
 * Lays out and paints one focusable row by hand: a leading icon, a label with optional detail and
 * subtitle, a trailing widget and a chevron. metrics() turns the window's size into measures and
 * is worked out afresh on each use, so height, painting and the place of the trailing widget
 * follow the same numbers. Focus changes animate m_focus between 0 and 1, and paintTile reads it
 * for the fill. SheetRowColumn stacks such rows and sets their spacing when shown.
 */
#include "ui_kit/sheet_row.h"

#include "core/settings_store.h"
#include "ui_kit/dialog_frame.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/layout_scale.h"
#include "ui_kit/scroll_reveal.h"

#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kvio {

struct SheetRow::Metrics {
    bool compact;
    double s;
    double icon, iconGap, textGap, trailingGap, chevronGap;
    double minHeight, padH, padV, radius, border, subtitleGap;
    KvTextStyle label, secondary;
};

SheetRow::Metrics SheetRow::metrics() const {
    const QSizeF view = viewSizeOf(this);
    const bool c = isCompactLayout(view);
    const double s = uiScaleOf(view);
    // Compact layouts take the first number as it is, wide ones the second times the scale: with s
    // at 0.5 the icon is 20, against a fixed 22 when compact. The initializer below is positional,
    // so its entries must keep the order of the fields in Metrics.
    const auto pick = [c, s](double compact, double wide) { return c ? compact : wide * s; };
    Metrics m{c,
              s,
              pick(22, 40),
              pick(12, 24),
              pick(12, 20),
              pick(10, 20),
              pick(4, 8),
              pick(44, 96),
              28 * (c ? 1 : s),
              pick(12, 14),
              pick(10, 18),
              c ? 2 : std::clamp(4 * s, 2.0, 5.0),
              pick(2, 4),
              {},
              {}};
    const bool bold =
        m_config.selected && (m_config.kind == KvSheetRowKind::radio || m_config.kind == KvSheetRowKind::check);
    m.label = {kitFont(scaled(view, c ? 27 : 30), bold ? QFont::Bold : QFont::Medium),
               m_config.danger ? palette::kError : palette::kWhite, 1.2};
    m.secondary = {kitFont(scaled(view, c ? 23 : 26)), palette::kTextBody, 1.2};
    return m;
}

double SheetRow::spacingBelow(const QWidget* view) {
    return isCompactLayout(view) ? 4 : 12 * uiScaleOf(view);
}

// The base class reads config.key before config is moved into m_config, since bases are
// initialized ahead of members; the body must therefore use m_config.
SheetRow::SheetRow(SheetRowConfig config, QWidget* parent)
    : FocusTile(config.key, parent), m_config(std::move(config)) {
    setNeighbours(m_config.left, m_config.right, m_config.up, m_config.down);
    setAutofocus(m_config.autofocus);
    if (m_config.action) {
        setOnSelect(m_config.action);
        setCursor(Qt::PointingHandCursor);
    }
    if (m_config.directionHandler) {
        setOnDirection(m_config.directionHandler);
    }
    setOnFocus([this] {
        keepScrollTargetVisible(this, 0);
        if (m_config.onFocus) {
            m_config.onFocus();
        }
    });
    setAccessibleName(m_config.label);
    if (m_config.trailing) {
        m_config.trailing->setParent(this);
    }
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_focus = v.toDouble();
        update();
    });
}

double SheetRow::leadingWidth(const Metrics& m) const {
    // Radio and check rows keep the icon column even when unselected, so the label does not shift
    // when the row is ticked.
    const bool has = m_config.kind == KvSheetRowKind::radio || m_config.kind == KvSheetRowKind::check ||
                     m_config.icon != KitIcon::none || m_config.iconPainter;
    return has ? m.icon + m.iconGap : 0;
}

double SheetRow::trailingWidth(const Metrics& m) const {
    double w = 0;
    if (m_config.trailing) {
        w += m.trailingGap + m_config.trailing->sizeHint().width();
    }
    if (m_config.kind == KvSheetRowKind::menu) {
        w += m.chevronGap + m.icon;
    }
    return w;
}

int SheetRow::heightForWidth(int width) const {
    const auto m = metrics();
    // Room left for text: a compact row 320 wide with an icon and no trailing parts has 320 - 56 -
    // 34 = 230. The floor of 1 keeps the width positive in a very narrow row.
    const double textW = std::max(1.0, width - 2 * m.padH - leadingWidth(m) - trailingWidth(m));
    double h = styledTextHeight(m_config.label, m.label, textW, 3);
    if (m_config.subtitle && !m_config.subtitle->isEmpty()) {
        h += m.subtitleGap + styledTextHeight(*m_config.subtitle, m.secondary, textW, 3);
    }
    // Padding is added before the minimum is applied: in a compact row, text 30 high gives 54,
    // while text 15 high gives 39 and is raised to 44.
    return int(std::ceil(std::max(m.minHeight, h + 2 * m.padV)));
}

QSize SheetRow::sizeHint() const {
    const int w = width() > 0 ? width() : 640;
    return {w, heightForWidth(w)};
}

void SheetRow::focusedChanged(bool focused) {
    const auto duration = reducedMotionDuration(std::chrono::milliseconds(110));
    m_animation.stop();
    if (duration.count() <= 0) {
        m_focus = focused ? 1 : 0;
        update();
        return;
    }
    // Starts from the present m_focus, so a change of focus halfway through a run turns back from
    // there instead of jumping to an end value first.
    m_animation.setStartValue(m_focus);
    m_animation.setEndValue(focused ? 1.0 : 0.0);
    m_animation.setDuration(int(duration.count()));
    m_animation.start();
}

void SheetRow::showEvent(QShowEvent* event) {
    FocusTile::showEvent(event);
    // Its sizes follow the window it now stands in.
    updateGeometry();
}

void SheetRow::resizeEvent(QResizeEvent* event) {
    FocusTile::resizeEvent(event);
    if (m_config.trailing) {
        const auto m = metrics();
        const QSize hint = m_config.trailing->sizeHint();
        // The chevron of a menu row keeps the outer edge: in a compact one 320 wide, right is 320
        // - 28 - 26 = 266, so a widget 40 wide starts at 226. paintTile takes the same amounts off
        // its text box.
        const double right = width() - m.padH - (m_config.kind == KvSheetRowKind::menu ? m.icon + m.chevronGap : 0);
        m_config.trailing->setGeometry(int(right - hint.width()), (height() - hint.height()) / 2, hint.width(),
                                       hint.height());
    }
}

void SheetRow::paintTile(QPainter& painter, bool showFocus) {
    const auto m = metrics();
    // The fill follows the animated m_focus, while the border switches at once with showFocus;
    // without showFocus m_focus is ignored.
    const double f = showFocus ? m_focus : 0;
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QColor fill =
        mixColors(palette::kSurfaceFocused, mixColors(palette::kSurfaceFocused, palette::kAccent, 0.10), f);
    const double borderW = showFocus ? m.border : 1;
    painter.setPen(QPen(showFocus ? palette::kAccent : palette::kBorder, borderW));
    painter.setBrush(fill);
    painter.drawRoundedRect(box.adjusted(borderW / 2, borderW / 2, -borderW / 2, -borderW / 2), m.radius, m.radius);

    QRectF inner = QRectF(rect()).adjusted(m.padH, m.padV, -m.padH, -m.padV);
    const bool mirrored = layoutDirection() == Qt::RightToLeft;
    // Leading icon.
    KitIcon lead = m_config.icon;
    QColor leadColor = m_config.danger ? palette::kError : palette::kTextBody;
    // A radio row replaces any configured icon with its ring. A check row draws its own box and
    // leaves lead at none when unselected, so the box stays empty.
    if (m_config.kind == KvSheetRowKind::radio) {
        lead = m_config.selected ? KitIcon::radioFilled : KitIcon::radio;
        leadColor = m_config.selected ? palette::kAccent : palette::kTextCaption;
    } else if (m_config.kind == KvSheetRowKind::check) {
        lead = m_config.selected ? KitIcon::check : KitIcon::none;
        leadColor = m_config.selected ? palette::kAccent : palette::kTextCaption;
        const QRectF boxIcon(inner.left(), inner.center().y() - m.icon / 2, m.icon, m.icon);
        painter.setPen(QPen(leadColor, std::max(2.0, m.icon / 12)));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(boxIcon.adjusted(m.icon * 0.1, m.icon * 0.1, -m.icon * 0.1, -m.icon * 0.1),
                                m.icon * 0.15, m.icon * 0.15);
    }
    if (leadingWidth(m) > 0) {
        if (m_config.iconPainter && m_config.kind != KvSheetRowKind::radio && m_config.kind != KvSheetRowKind::check) {
            m_config.iconPainter(painter, QRectF(inner.left(), inner.center().y() - m.icon / 2, m.icon, m.icon),
                                 leadColor);
        } else if (lead != KitIcon::none) {
            drawKitIcon(painter, lead, QRectF(inner.left(), inner.center().y() - m.icon / 2, m.icon, m.icon), leadColor,
                        mirrored);
        }
        // From here inner shrinks from both sides: icon first, then chevron, then trailing widget.
        // A compact menu row 320 wide with an icon and a trailing widget 40 wide goes from 28..292
        // to 62..216, the same 154 that heightForWidth measures with.
        inner.setLeft(inner.left() + m.icon + m.iconGap);
    }
    if (m_config.kind == KvSheetRowKind::menu) {
        drawKitIcon(painter, KitIcon::chevron,
                    QRectF(inner.right() - m.icon, inner.center().y() - m.icon / 2, m.icon, m.icon), palette::kTextBody,
                    mirrored);
        inner.setRight(inner.right() - m.icon - m.chevronGap);
    }
    if (m_config.trailing) {
        inner.setRight(inner.right() - m_config.trailing->sizeHint().width() - m.trailingGap);
    }
    const bool hasSub = m_config.subtitle && !m_config.subtitle->isEmpty();
    const double labelH = styledTextHeight(m_config.label, m.label, inner.width(), 3);
    const double subH =
        hasSub ? m.subtitleGap + styledTextHeight(*m_config.subtitle, m.secondary, inner.width(), 3) : 0;
    QRectF text(inner.left(), inner.center().y() - (labelH + subH) / 2, inner.width(), labelH);
    if (m_config.detail && !m_config.detail->isEmpty()) {
        // The detail gets at most half the width, on one line: with 154 to share in a compact row,
        // a detail 100 wide is held to 77 and the label keeps 154 - 77 - 12 = 65. The subtitle is
        // laid out in inner, so it still spans the full width below.
        const double dw = std::min(inner.width() / 2, textWidth(*m_config.detail, m.secondary.font) + 1);
        drawStyledText(painter, QRectF(text.right() - dw, text.top(), dw, labelH), *m_config.detail, m.secondary,
                       Qt::AlignRight | Qt::AlignVCenter, 1);
        text.setRight(text.right() - dw - m.textGap);
    }
    drawStyledText(painter, text, m_config.label, m.label, Qt::AlignLeft | Qt::AlignVCenter, 3);
    if (hasSub) {
        drawStyledText(painter, QRectF(inner.left(), text.bottom() + m.subtitleGap, inner.width(), subH),
                       *m_config.subtitle, m.secondary, Qt::AlignLeft | Qt::AlignTop, 3);
    }
}

} // namespace kvio

namespace kvio {

SheetRowColumn::SheetRowColumn(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void SheetRowColumn::addRow(SheetRow* row) {
    layout()->addWidget(row);
}

void SheetRowColumn::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Set on show because the spacing depends on the window the column stands in. The cast drops
    // the fraction: a wide layout at scale 0.9 gives 10.8 and so 10.
    layout()->setSpacing(int(SheetRow::spacingBelow(this)));
}

} // namespace kvio

#include "moc_sheet_row.cpp"
