/*
 * Shows a tab's categories as a search field above a list of reusable row tiles, or an icon and
 * text when there are none. setInputs stores what the tab hands over, passes it to the field and
 * the list controller, lays out, then rebinds the rows. bindRow gives each tile its keys,
 * callbacks and entry for the index it now stands for. Selecting, typing and moving on a row go
 * back through those callbacks to the tab, the search field or the list controller, so the panel
 * keeps no selection of its own.
 */
#include "screens/browse/category_sidebar.h"

#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "screens/browse/category_search_field.h"
#include "ui_kit/focus_list_controller.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/kit_keys.h"
#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/lazy_focus_view.h"
#include "ui_kit/type_to_search.h"

#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace kvio {

namespace {
const QColor& panelColour() {
    return palette::kSurface;
}
const QColor& raisedColour() {
    return palette::kSurfaceFocused;
}
} // namespace

// ---- row ----

CategoryRowTile::CategoryRowTile(QWidget* parent) : FocusTile(QString(), parent) {
    setFocusPolicy(Qt::StrongFocus);
}

void CategoryRowTile::bindRow(int index, const CategoryRailEntry& entry, const SidebarMetrics& metrics) {
    // A tile can be handed another index when it is bound again. The colour fades only while the
    // index stays the same, such as when row 3 becomes selected; a tile going from row 3 to row 12
    // takes the new colour at once, so it doesn't fade out of another row's state.
    const bool sameRow = index == m_index;
    m_index = index;
    m_entry = entry;
    m_metrics = metrics;
    setAccessibleName(entry.label);
    fadeTo(targetFill(), sameRow);
    update();
}

QString CategoryRowTile::countText() const {
    return m_entry.count ? groupThousands(*m_entry.count) : QString();
}

void CategoryRowTile::focusedChanged(bool focused) {
    if (focused && m_onFocusIndex) {
        m_onFocusIndex(m_index);
    }
    fadeTo(targetFill(), true);
}

bool CategoryRowTile::handleOtherKey(const KitKeyEvent& key) {
    // A key release is turned away so that one key stroke enters its character once, and without a
    // typing callback the key stays unhandled.
    if (!m_onTyped || key.isRelease() || !typesText(key)) {
        return false;
    }
    m_onTyped(key.text);
    return true;
}

QColor CategoryRowTile::targetFill() const {
    const bool focused = isFocusedWithin();
    if (m_entry.selected) {
        // A selected row stays tinted without the focus: the accent is mixed in at 0.2 over the
        // panel colour, or over the raised colour while focused. An unselected, unfocused row is
        // transparent, and paintTile then draws no fill.
        return mixColors(focused ? raisedColour() : panelColour(), palette::kAccent, 0.2);
    }
    return focused ? raisedColour() : QColor(Qt::transparent);
}

void CategoryRowTile::fadeTo(const QColor& fill, bool animate) {
    const Millis duration = reducedMotionDuration(kFade);
    // A hidden tile or reduced motion takes the colour directly. The running fade has to stop
    // first, or its next step would overwrite m_fill with a colour on the way to the old target.
    if (!animate || duration.count() == 0 || !isVisible()) {
        m_fade.stop();
        m_fill = fill;
        return;
    }
    // Starting from the colour now on screen, not from the last target, lets a fade begin halfway
    // through another without a jump.
    const QColor from = m_fill;
    if (from == fill) {
        return;
    }
    m_fade.start(duration, QEasingCurve::Linear, [this, from, fill](double t) {
        m_fill = mixColors(from, fill, t);
        update();
    });
}

KvTextStyle CategoryRowTile::labelStyle() const {
    const bool selected = m_entry.selected;
    return spacedTextStyle(m_metrics.scaleText(m_metrics.labelSize()), selected ? QFont::Bold : QFont::DemiBold,
                           selected ? palette::kAccent : palette::kWhite);
}

CategoryRowTile::RowBoxes CategoryRowTile::rowBoxes() const {
    const SidebarMetrics& m = m_metrics;
    const QRectF row = QRectF(rect()).adjusted(0, m.rowMarginV(), 0, -m.rowMarginV());
    RowBoxes boxes;
    // The icon takes its space from the left and the badge from the right; the label gets what
    // remains. With a 300 wide row, lead 16, icon 20, gaps of 8, end gap 12 and a 40 wide badge,
    // the icon spans 16 to 36, the badge 248 to 288 and the label 44 to 240. paintTile and
    // labelLines both use these boxes, so the measured and the drawn label wrap at the same width.
    double x = row.left() + m.leadWidth();
    if (m_entry.heart) {
        const double icon = m.iconSize();
        boxes.icon = QRectF(x, row.center().y() - icon / 2, icon, icon);
        x += icon + m.iconGap();
    }
    double right = row.right() - m.countEndGap();
    if (m_entry.count) {
        const QFont countFont = kitFont(m.scaleText(m.countSize()));
        const double badgeH = std::ceil(m.scaleText(m.countSize()) * 1.2) + 2 * m.badgePaddingV();
        const double badgeW = std::ceil(textWidth(countText(), countFont)) + 2 * m.badgePaddingH();
        boxes.badge = QRectF(right - badgeW, row.center().y() - badgeH / 2, badgeW, badgeH);
        right = boxes.badge.left() - m.iconGap();
    }
    // The lower limits of 1 keep the box from turning empty or negative when the icon and a long
    // count use up a small row.
    boxes.label = QRectF(x, row.top() + m.labelPaddingV(), std::max(1.0, right - x),
                         std::max(1.0, row.height() - 2 * m.labelPaddingV()));
    return boxes;
}

int CategoryRowTile::labelLines() const {
    const KvTextStyle style = labelStyle();
    // The line count comes from the measured height, capped at two lines as in paintTile. At 20
    // pixels and a line height of 1.2 a line takes 24, so a height of 48 gives 2; rounding absorbs
    // small differences in the measurement.
    const double lines = styledTextHeight(m_entry.label, style, rowBoxes().label.width(), 2) /
                         (style.pixelSize() * style.lineHeight);
    return int(std::lround(lines));
}

void CategoryRowTile::paintTile(QPainter& painter, bool showFocus) {
    const SidebarMetrics& m = m_metrics;
    const QRectF row = QRectF(rect()).adjusted(0, m.rowMarginV(), 0, -m.rowMarginV());
    const double radius = m.rowRadius();
    if (m_fill.alpha() > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_fill);
        painter.drawRoundedRect(row, radius, radius);
    }
    const bool selected = m_entry.selected;
    const RowBoxes boxes = rowBoxes();
    if (selected) {
        const QRectF marker(row.left(), row.center().y() - m.markerHeight() / 2, m.markerWidth(), m.markerHeight());
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette::kAccent);
        painter.drawRoundedRect(marker, m.markerWidth(), m.markerWidth());
    }
    if (m_entry.heart) {
        drawKitIcon(painter, KitIcon::heart, boxes.icon, selected ? palette::kAccent : palette::kTextCaption);
    }
    if (m_entry.count) {
        const KvTextStyle countStyle = spacedTextStyle(m.scaleText(m.countSize()), QFont::Normal,
                                                       selected ? palette::kAccent : palette::kTextCaption);
        QColor fill = palette::kAccent;
        fill.setAlphaF(0.22);
        painter.setPen(Qt::NoPen);
        painter.setBrush(selected ? fill : raisedColour());
        const double badgeRadius = std::min(m.labelSize(), boxes.badge.height() / 2);
        painter.drawRoundedRect(boxes.badge, badgeRadius, badgeRadius);
        drawStyledText(painter, boxes.badge, countText(), countStyle, Qt::AlignCenter, 1);
    }
    drawStyledText(painter, boxes.label, m_entry.label, labelStyle(), Qt::AlignLeft | Qt::AlignVCenter, 2);
    if (showFocus) {
        QPen ring(palette::kAccent);
        const double w = m.focusBorder();
        ring.setWidthF(w);
        painter.setPen(ring);
        painter.setBrush(Qt::NoBrush);
        // The pen is centred on its path, so the ring moves in by half its width: a 4 wide ring is
        // inset by 2 and its outer edge meets the row's edge. It is drawn last to lie over the
        // fill and the marker.
        const QRectF inner = row.adjusted(w / 2, w / 2, -w / 2, -w / 2);
        painter.drawRoundedRect(inner, radius, radius);
    }
}

// ---- panel ----

CategorySidebar::CategorySidebar(QWidget* parent)
    : QWidget(parent), m_search(new CategorySearchField(QString(), this)),
      m_list(new LazyFocusView([](QWidget* p) -> FocusTile* { return new CategoryRowTile(p); },
                               [this](FocusTile* tile, int index) { bindRow(tile, index); }, this)) {
    setFocusPolicy(Qt::NoFocus);
    // The panel paints the scroll bar itself in paintEvent, so a change of the list's position or
    // range must repaint the panel, not just the list.
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, qOverload<>(&QWidget::update));
    connect(m_list->verticalScrollBar(), &QScrollBar::rangeChanged, this, qOverload<>(&QWidget::update));
}

CategorySidebar::~CategorySidebar() {
    // The list is a child widget and is deleted after this body, so the scroll controller lets go
    // of it here while it still exists. m_attached is a QPointer and reads null if the tab deleted
    // the controller first.
    if (m_attached) {
        m_attached->scrollController().detach();
    }
}

QLineEdit* CategorySidebar::searchInput() const {
    return m_search->input();
}

CategoryRowTile* CategorySidebar::rowAt(int index) const {
    // The cast holds because the factory given to the list in the constructor creates nothing but
    // CategoryRowTile.
    return static_cast<CategoryRowTile*>(m_list->tileAt(index));
}

QString CategorySidebar::emptyStateText() const {
    return m_inputs.emptyText.value_or(translate(u"section.no_categories"));
}

void CategorySidebar::setInputs(CategorySidebarInputs inputs) {
    m_inputs = std::move(inputs);
    // The metrics are taken before anything that uses them: the search field, the controller's row
    // extent, relayout and the row binding below all read this one set.
    m_metrics = SidebarMetrics::of(this);
    setObjectName(m_inputs.keyPrefix + QStringLiteral("_categories"));
    const QString prefix = m_inputs.keyPrefix;
    m_search->setFocusKey(prefix + QStringLiteral("_search"));
    m_search->setExitKey(m_inputs.exitKey);
    m_search->setFirstRowKey(m_inputs.categoryCount > 0 ? std::optional<QString>(prefix + QStringLiteral("_cat_0"))
                                                        : std::nullopt);
    m_search->setListController(m_inputs.listController);
    m_search->setOnChanged(m_inputs.onSearchChanged);
    m_search->setOnSubmitted(m_inputs.onSearchSubmitted);
    m_search->setText(m_inputs.searchText);
    m_search->applyMetrics(m_metrics);
    if (m_inputs.listController) {
        // The count and extents go to the controller on each call, since the tab may have filtered
        // its categories or the scale may have changed. Attaching is done only for a different
        // controller, after the former one has let go of the list.
        m_inputs.listController->configureFocusList(m_inputs.categoryCount, m_metrics.rowExtent(),
                                                    m_metrics.listBottomPadding());
        if (m_attached != m_inputs.listController) {
            if (m_attached) {
                m_attached->scrollController().detach();
            }
            m_attached = m_inputs.listController;
            m_attached->scrollController().attach(m_list);
        }
    }
    m_list->setAccessibleName(translate(u"section.n_categories", {{"n", QString::number(m_inputs.realCategoryCount)}}));
    // The list learns its new item count and row height in relayout, so this comes before rebind
    // asks for the rows.
    relayout();
    m_list->rebind();
    update();
}

void CategorySidebar::refreshRows() {
    // Rereads the entries through bindRow but leaves count and geometry as the last setInputs set
    // them; a changed number of categories needs setInputs.
    m_list->rebind();
}

std::optional<int> CategorySidebar::autofocusIndex() const {
    // Returns the first selected row, or row 0 when none is selected. Without a value no row
    // matches in bindRow, so none gets autofocus. The search runs again for each row bound, so
    // entryAt should be cheap and free of side effects.
    if (!m_inputs.focusSelectedRow || m_inputs.categoryCount == 0 || !m_inputs.entryAt) {
        return std::nullopt;
    }
    for (int i = 0; i < m_inputs.categoryCount; ++i) {
        if (m_inputs.entryAt(i).selected) {
            return i;
        }
    }
    return 0;
}

void CategorySidebar::bindRow(FocusTile* tile, int index) {
    auto* row = static_cast<CategoryRowTile*>(tile);
    // With prefix "live" and 10 categories, row 3 gets the key live_cat_3, with live_cat_2 above
    // and live_cat_4 below. Row 0 leads up to live_search and row 9 has no neighbour below. The
    // keys here must keep the same form as those built in setInputs.
    const QString prefix = m_inputs.keyPrefix + QStringLiteral("_cat_");
    row->setFocusKey(prefix + QString::number(index));
    row->setNeighbours(std::nullopt, m_inputs.rightKeyFor ? m_inputs.rightKeyFor(index) : std::nullopt,
                       index == 0 ? m_inputs.keyPrefix + QStringLiteral("_search") : prefix + QString::number(index - 1),
                       index < m_inputs.categoryCount - 1 ? std::optional<QString>(prefix + QString::number(index + 1))
                                                          : std::nullopt);
    row->setAutofocus(autofocusIndex() == index);
    // The callbacks live in the tile, so they hold a guarded pointer in case the panel is gone
    // when one runs. They look up m_inputs at that moment, which lets a later setInputs replace a
    // handler without binding the row again.
    QPointer<CategorySidebar> self(this);
    row->setOnSelect([self, index] {
        if (self && self->m_inputs.onSelect) {
            self->m_inputs.onSelect(index);
        }
    });
    if (m_inputs.onLongPress) {
        row->setOnLongPress([self, index] {
            if (self && self->m_inputs.onLongPress) {
                self->m_inputs.onLongPress(index);
            }
        });
    } else {
        // A reused tile may still carry a long press handler from an earlier binding, so it is
        // cleared explicitly.
        row->setOnLongPress({});
    }
    // Typing on a row searches the categories.
    row->setOnTyped([self](const QString& text) {
        if (self) {
            self->m_search->typeText(text);
        }
    });
    row->setOnFocusIndex([self](int i) {
        if (self && self->m_inputs.listController) {
            self->m_inputs.listController->setFocusListIndex(i);
        }
    });
    row->setOnFocus([self, index] {
        if (self && self->m_inputs.onFocus) {
            self->m_inputs.onFocus(index);
        }
    });
    row->setOnDirection([self, index](const QString& direction) {
        return self && self->onRowDirection(index, direction);
    });
    row->bindRow(index, m_inputs.entryAt ? m_inputs.entryAt(index) : CategoryRailEntry{}, m_metrics);
}

bool CategorySidebar::onRowDirection(int index, const QString& direction) {
    // The tab decides first, and a true result ends the move here. Otherwise up and down go
    // through the list controller, while the other directions return false. A fresh Up on row 0
    // also returns false, which leaves the move to the search field set as the upper neighbour in
    // bindRow.
    if (m_inputs.onDirection && m_inputs.onDirection(index, direction)) {
        return true;
    }
    FocusListController* list = m_inputs.listController;
    if (!list) {
        return false;
    }
    if (direction == QLatin1String("down")) {
        return list->moveFocusListBy(1);
    }
    if (direction == QLatin1String("up")) {
        if (list->selectedIndex() == 0) {
            // A held Up stops on the first row; a fresh press goes on to the search field.
            return FocusRegistry::instance().isRepeatMove();
        }
        return list->moveFocusListBy(-1);
    }
    return false;
}

void CategorySidebar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void CategorySidebar::relayout() {
    const SidebarMetrics& m = m_metrics;
    // The strip of listEndPadding on the right stays free of children, so the scroll bar painted
    // by the panel is not covered. With a search height of 48, a gap of 12 and a panel 600 high,
    // the list starts at 60 and is 540 high.
    const double inner = std::max(1.0, width() - m.listEndPadding());
    m_search->setGeometry(QRectF(0, 0, inner, m.searchHeight()).toRect());
    const double top = m.searchHeight() + m.searchGap();
    m_list->setVisible(m_inputs.categoryCount > 0);
    m_list->setGeometry(QRectF(0, top, inner, std::max(0.0, height() - top)).toRect());
    LazyFocusView::Geometry geometry;
    geometry.itemCount = m_inputs.categoryCount;
    // Row extent and bottom padding must match what setInputs gives configureFocusList, or the
    // controller would scroll to positions other than those where the list puts its rows.
    geometry.rowExtent = m.rowExtent();
    geometry.tileHeight = m.rowExtent();
    geometry.trailingExtent = m.listBottomPadding();
    m_list->setGeometryOf(geometry);
}

void CategorySidebar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), palette::kPageBackground);
    const SidebarMetrics& m = m_metrics;
    const double top = m.searchHeight() + m.searchGap();
    if (m_inputs.categoryCount == 0) {
        const double pad = m.emptyPadding();
        const QRectF area(pad, top + pad, std::max(1.0, width() - m.listEndPadding() - 2 * pad),
                          std::max(1.0, height() - top - 2 * pad));
        const double icon = 1.2 * m.iconSize();
        const KvTextStyle style = spacedTextStyle(m.scaleText(m.countSize()), QFont::Normal, palette::kTextCaption);
        const QString text = emptyStateText();
        const double textH = styledTextHeight(text, style, area.width(), 3);
        // Icon, gap and text are centred as one block. With an icon of 36, a padding of 24 and
        // text 40 high, the block is 36 + 12 + 40 = 88; around a centre of 300 it starts at 256
        // and the text at 304. Measuring and drawing share the three line limit.
        const double y = area.center().y() - (icon + pad / 2 + textH) / 2;
        drawKitIcon(painter, m_inputs.searchText.isEmpty() ? KitIcon::live : KitIcon::search,
                    QRectF(area.center().x() - icon / 2, y, icon, icon), palette::kTextCaption);
        drawStyledText(painter, QRectF(area.left(), y + icon + pad / 2, area.width(), textH), text, style,
                       Qt::AlignHCenter | Qt::AlignTop, 3);
        return;
    }
    // The scroll bar, in the list's right padding.
    const QScrollBar* bar = m_list->verticalScrollBar();
    if (bar->maximum() > 0) {
        const double trackTop = m_list->y();
        const double track = m_list->height();
        // The content is as long as the visible part plus the scroll range. A track of 540 with a
        // maximum of 1620 gives 2160 and a thumb of 540 * 540 / 2160 = 135; at value 810 it sits
        // (540 - 135) / 2 = 202.5 down. Using track minus thumb makes the thumb end at the track's
        // bottom at full scroll, even when the minimum of 24 applies.
        const double total = track + bar->maximum();
        const double thumb = std::max(24.0, track * track / total);
        const double y = trackTop + (track - thumb) * bar->value() / bar->maximum();
        const double w = std::max(3.0, m.listEndPadding() / 4);
        // Centres the bar in the free strip: with a padding of 16 it is 4 wide and starts 10 from
        // the panel's right edge.
        const double x = width() - m.listEndPadding() / 2 - w / 2;
        QColor colour = palette::kTextCaption;
        colour.setAlphaF(0.5);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawRoundedRect(QRectF(x, y, w, thumb), w / 2, w / 2);
    }
}

} // namespace kvio

#include "moc_category_sidebar.cpp"
