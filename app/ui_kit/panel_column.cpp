/*
 * Lays out panel pages with a wrapping row, a padded card and a scrolling column. Heights flow up:
 * the row reports what its lines need at its present width, and the column makes its content as
 * tall as its layout asks, so the scroll area scrolls. Widths flow down from the viewport to each
 * child widget. A child put in through column() gets its width at the next resize, refit() or
 * setWidthOf().
 */
#include "ui_kit/panel_column.h"

#include "ui_kit/focus_tile.h"
#include "ui_kit/layout_scale.h"
#include "ui_kit/panel_kit.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace kvio {

PanelWrapRow::PanelWrapRow(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void PanelWrapRow::add(QWidget* child) {
    child->setParent(this);
    m_children.push_back(child);
    updateGeometry();
}

QSize PanelWrapRow::sizeHint() const {
    // Until it has a width of its own, one line of its children.
    return {600, place(width() > 0 ? width() : 100000, false)};
}

void PanelWrapRow::resizeEvent(QResizeEvent*) {
    // The wrapped lines ask their height of the layout above.
    place(width(), true);
    updateGeometry();
}

// Walks the children once and returns the height used; with apply false nothing moves, so
// sizeHint() can measure. At scale 1 the gap is 12: of three children of 140 x 40 in a width of
// 300, two start at x 0 and 152, the third would end at 444 and wraps to y 52, giving a height of
// 92.
int PanelWrapRow::place(int width, bool apply) const {
    const int gap = int(std::round(12 * uiScaleOf(this)));
    int x = 0, y = 0, line = 0;
    for (QWidget* child : m_children) {
        if (child->isHidden() && !child->isVisibleTo(const_cast<PanelWrapRow*>(this))) {
            continue;
        }
        const QSize size = child->sizeHint();
        // x > 0 keeps a child wider than the row from opening an empty line before itself.
        if (x > 0 && x + size.width() > width) {
            x = 0;
            y += line + gap;
            line = 0;
        }
        if (apply) {
            child->setGeometry(x, y, size.width(), size.height());
        }
        x += size.width() + gap;
        line = std::max(line, size.height());
    }
    return y + line;
}

PanelCard::PanelCard(QWidget* parent) : QWidget(parent), m_column(new QVBoxLayout(this)) {
    const int pad = int(std::round(std::max(12.0, 22 * uiScaleOf(this))));
    m_column->setContentsMargins(pad, pad, pad, pad);
    m_column->setSpacing(int(std::round(std::max(6.0, 10 * uiScaleOf(this)))));
}

void PanelCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintPanelCard(p, QRectF(rect()).adjusted(1, 1, -1, -1), panelCardDecoration(false, false, 14));
}

PanelScrollColumn::PanelScrollColumn(double maxWidth, QWidget* parent)
    : QWidget(parent), m_maxWidth(maxWidth), m_scroll(new QScrollArea(this)), m_content(new QWidget()),
      m_column(new QVBoxLayout(m_content)) {
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // setWidget() switches auto fill on for the content, so the transparent colours are needed as
    // well for the page to show through.
    for (QWidget* w : {static_cast<QWidget*>(m_scroll), m_scroll->viewport(), m_content}) {
        QPalette p = w->palette();
        p.setColor(QPalette::Window, Qt::transparent);
        p.setColor(QPalette::Base, Qt::transparent);
        w->setPalette(p);
        w->setAutoFillBackground(false);
    }
    // Room for the focus glow of the buttons at the edges.
    m_column->setContentsMargins(8, 12, 8, 24);
    m_column->setSpacing(16);
    m_column->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    m_scroll->setWidget(m_content);
    m_content->installEventFilter(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scroll);
}

bool PanelScrollColumn::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_content && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize)) {
        // The content scrolls rather than squeeze its children below their height.
        int height = m_column->sizeHint().height();
        // Wrapping text grows taller as the width shrinks, so the height at the present width
        // counts when it exceeds the hint.
        if (m_column->hasHeightForWidth()) {
            height = std::max(height, m_column->heightForWidth(m_content->width()));
        }
        // Setting the minimum can raise the same events again; the comparison ends that round.
        if (m_content->minimumHeight() != height) {
            m_content->setMinimumHeight(height);
        }
    }
    return QWidget::eventFilter(watched, event);
}

void PanelScrollColumn::clear() {
    // takeAt() hands over the item, so it is deleted here. The widget is hidden at once but
    // deleted from the event loop, since the call may come from one of its own handlers.
    while (QLayoutItem* item = m_column->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}

void PanelScrollColumn::setWidthOf(QWidget* child, double maxWidth) {
    child->setProperty("kvio_max_width", maxWidth);
    applyWidths();
}

void PanelScrollColumn::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    applyWidths();
}

void PanelScrollColumn::applyWidths() {
    const double s = uiScaleOf(this);
    // 16 is the column's left and right margin, 8 each. With a maxWidth of 1000 at scale 0.5 the
    // floor of 0.75 gives 750, and a viewport of 700 cuts that to 684; a child limited to 400 gets
    // 300.
    const int available = std::max(0, m_scroll->viewport()->width() - 16);
    // Small windows keep most of the design width: the texts there stay readable.
    const int column = std::min(available, int(std::round(m_maxWidth * std::max(s, 0.75))));
    for (int i = 0; i < m_column->count(); ++i) {
        if (QWidget* w = m_column->itemAt(i)->widget()) {
            const QVariant own = w->property("kvio_max_width");
            const int width =
                own.isValid() ? std::min(column, int(std::round(own.toDouble() * std::max(s, 0.75)))) : column;
            w->setMaximumWidth(width);
            w->setMinimumWidth(width);
        }
    }
}

QString focusedTileKey() {
    // The focus may sit on a widget inside a tile, so its parents are searched too.
    for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget()) {
        if (auto* tile = qobject_cast<FocusTile*>(w)) {
            return tile->focusKey();
        }
    }
    return {};
}

} // namespace kvio

#include "moc_panel_column.cpp"
