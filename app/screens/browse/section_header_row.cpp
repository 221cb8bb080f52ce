/*
 * Lays out and paints the line above a tab's content: an optional round button that hides or shows
 * the categories, a title with an optional subtitle, and an optional widget at the right.
 * setHeader supplies the texts and the tab's layout state, from which hasToggle decides whether
 * the button appears. Pressing it flips the state shared between the tabs, updates its own label
 * and then calls back through the row to the owner. relayout places the child widgets and
 * paintEvent draws the texts around them, so both must use the same paddings.
 */
#include "screens/browse/section_header_row.h"

#include "core/ui_texts.h"
#include "screens/browse/category_section_base.h"
#include "ui_kit/focus_tile.h"
#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/layout_scale.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kvio {

namespace {
constexpr double kToggleSize = CategoriesToggle::kSize;

// A panel beside a page; the panel half filled while it shows.
void drawPanelGlyph(QPainter& painter, const QRectF& box, bool panelShown) {
    painter.setPen(QPen(palette::kWhite, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box, 3, 3);
    const QRectF panel(box.left(), box.top(), box.width() * 0.36, box.height());
    painter.drawLine(QPointF(panel.right(), box.top()), QPointF(panel.right(), box.bottom()));
    if (panelShown) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette::kWhite);
        // The outline and the divider are 2 wide and reach 1 to either side of their lines. The
        // fill therefore keeps a small gap to the outline and ends where the divider's stroke
        // begins.
        painter.drawRect(panel.adjusted(2, 2, -1, -2));
    }
}
} // namespace

CategoriesToggle::CategoriesToggle(const QString& focusKey, QWidget* parent) : FocusTile(focusKey, parent) {
    setFocusPolicy(Qt::StrongFocus);
    QPointer<CategoriesToggle> self(this);
    setOnSelect([self] {
        if (!self) {
            return;
        }
        // The shared state changes first, then the label, then the owner is told, so the callback
        // already finds the new state when it lays the tab out again.
        if (self->m_tabs) {
            self->m_tabs->toggleCategoriesHidden();
        }
        self->refresh();
        if (self->m_onToggled) {
            self->m_onToggled();
        }
    });
    refresh();
}

void CategoriesToggle::setTabs(std::shared_ptr<BrowseTabsShared> tabs) {
    m_tabs = std::move(tabs);
    refresh();
}

bool CategoriesToggle::hidden() const {
    return m_tabs && m_tabs->categoriesHidden();
}

void CategoriesToggle::refresh() {
    // The text names what a press will do, not the current state; without shared tabs it offers to
    // hide. Nothing here listens for changes made through another holder of the shared state, so
    // the label follows them at the next refresh, which setTabs also runs.
    const QString tip = translate(hidden() ? u"section.show_categories" : u"section.hide_categories");
    setToolTip(tip);
    setAccessibleName(tip);
    update();
}

void CategoriesToggle::paintTile(QPainter& painter, bool showFocus) {
    const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(showFocus ? palette::kSurfaceFocused : palette::kSurface);
    painter.drawEllipse(box);
    const double glyph = box.width() * 0.46;
    drawPanelGlyph(painter, QRectF(box.center().x() - glyph / 2, box.center().y() - glyph * 0.4, glyph, glyph * 0.8),
                   !hidden());
    if (showFocus) {
        painter.setPen(QPen(palette::kAccent, 2));
        painter.setBrush(Qt::NoBrush);
        // Moved in by half the 2 wide pen so that the ring stays inside the disc.
        painter.drawEllipse(box.adjusted(1, 1, -1, -1));
    }
}

SectionHeaderRow::SectionHeaderRow(const QString& toggleKey, QWidget* parent)
    : QWidget(parent), m_toggle(new CategoriesToggle(toggleKey, this)) {
    setFocusPolicy(Qt::NoFocus);
    m_toggle->hide();
    QPointer<SectionHeaderRow> self(this);
    // Looks up m_onToggled when pressed, so each setHeader can replace the callback without
    // connecting the button again.
    m_toggle->setOnToggled([self] {
        if (self && self->m_onToggled) {
            self->m_onToggled();
        }
    });
}

bool SectionHeaderRow::scaledLayout() const {
    return !isCompactLayout(this);
}

double SectionHeaderRow::scale() const {
    return uiScaleOf(this);
}

bool SectionHeaderRow::hasToggle() const {
    // The narrow layout has no panel to hide, and layoutCategorySection heeds the hidden state
    // only on short screens, so the button would have no effect on the panel elsewhere.
    return m_base && isShortScreen(this) && !m_base->narrowLayout();
}

void SectionHeaderRow::setHeader(QString title, std::optional<QString> subtitle, const CategorySectionBase* base,
                                 std::function<void()> onToggled) {
    m_title = std::move(title);
    m_subtitle = std::move(subtitle);
    // The row doesn't own base but reads it again in later layouts and paints, so base must live
    // until another setHeader replaces it.
    m_base = base;
    m_onToggled = std::move(onToggled);
    m_toggle->setTabs(base ? base->tabsShared() : nullptr);
    m_toggle->setVisible(hasToggle());
    relayout();
    update();
}

int SectionHeaderRow::preferredHeight() const {
    const bool s = scaledLayout();
    const double k = scale();
    const double top = s ? 16 * k : 2;
    const double bottom = s ? 12 * k : 2;
    const double titleLine = std::ceil((s ? 48 * k : 16) * 1.15);
    const double subtitleLine = m_subtitle ? std::ceil((s ? 24 * k : 12) * 1.25) : 0;
    const double minimum = hasToggle() ? 44 : 40;
    // At scale 0.5 a scaled header with a subtitle needs 8 + 28 + 15 + 6 = 57. The compact one
    // needs 2 + 19 + 15 + 2 = 38 and is raised to 40, or to 44 with the button.
    return int(std::ceil(std::max(minimum, top + titleLine + subtitleLine + bottom)));
}

void SectionHeaderRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void SectionHeaderRow::setTrailingWidget(QWidget* widget) {
    if (m_trailing == widget) {
        return;
    }
    // The former widget is hidden but not deleted, and only if it still belongs to this row; one
    // that has moved to another parent is left alone.
    if (m_trailing && m_trailing->parentWidget() == this) {
        m_trailing->hide();
    }
    m_trailing = widget;
    if (widget) {
        widget->setParent(this);
        // Qt hides a widget when its parent is set, so it has to be shown again.
        widget->show();
    }
    relayout();
    update();
}

double SectionHeaderRow::trailingWidth() const {
    if (!m_trailing) {
        return 0;
    }
    // The cap leaves room for the title: in a row 400 wide the widget gets at most 180.
    return std::min(double(m_trailing->sizeHint().width()), 0.45 * width());
}

void SectionHeaderRow::relayout() {
    // Checked again at each layout, since a resize may come with a change between short and tall
    // screens or narrow and wide layouts.
    m_toggle->setVisible(hasToggle());
    const bool s = scaledLayout();
    const double top = s ? 16 * scale() : 2;
    const double bottom = s ? 12 * scale() : 2;
    // The middle of the space between the paddings, not of the whole row: at height 100 with 16
    // above and 12 below it is 52. Button and trailing widget share it.
    const double centre = top + (height() - top - bottom) / 2;
    m_toggle->setGeometry(QRectF(0, centre - kToggleSize / 2, kToggleSize, kToggleSize).toRect());
    if (m_trailing) {
        const double right = s ? 8 * scale() : 4;
        const double w = trailingWidth();
        const double h = std::min(double(m_trailing->sizeHint().height()), double(height()));
        m_trailing->setGeometry(QRectF(width() - right - w, centre - h / 2, w, h).toRect());
    }
}

void SectionHeaderRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool s = scaledLayout();
    const double k = scale();
    const double top = s ? 16 * k : 2;
    const double right = s ? 8 * k : 4;
    const double left = hasToggle() ? kToggleSize + (s ? 12 * k : 8) : (s ? 18 * k : 16);
    const double trailing = m_trailing ? trailingWidth() + (s ? 16 * k : 8) : 0;
    // At scale 1, a row 1000 wide without the button and with a 200 wide trailing widget leaves
    // 1000 - 18 - 8 - 216 = 758. The text then ends at 776, 16 before the widget that relayout
    // puts at 792.
    const double width = std::max(1.0, this->width() - left - right - trailing);
    const KvTextStyle titleStyle{kitFont(s ? 48 * k : 16, QFont::ExtraBold), palette::kWhite, 1.15};
    const double titleH = std::ceil(titleStyle.pixelSize() * 1.15);
    const double subtitleH = m_subtitle ? std::ceil((s ? 24 * k : 12) * 1.25) : 0;
    const double bottom = s ? 12 * k : 2;
    // Title and subtitle are centred as one block; in a row too low for both, the limit of 0 keeps
    // the title at the top padding.
    const double y = top + std::max(0.0, (height() - top - bottom - titleH - subtitleH) / 2);
    drawStyledText(painter, QRectF(left, y, width, titleH), m_title, titleStyle, Qt::AlignLeft | Qt::AlignVCenter, 1);
    if (m_subtitle) {
        const KvTextStyle subtitleStyle{kitFont(s ? 24 * k : 12), palette::kTextCaption, 1.25};
        drawStyledText(painter, QRectF(left, y + titleH, width, subtitleH), *m_subtitle, subtitleStyle,
                       Qt::AlignLeft | Qt::AlignVCenter, 1);
    }
}

} // namespace kvio

#include "moc_section_header_row.cpp"
