#include "ui_kit/lazy_focus_view.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>

#include <cmath>

namespace kvio {

LazyFocusView::LazyFocusView(Factory factory, Binder binder, QWidget* parent)
    : QAbstractScrollArea(parent), m_factory(std::move(factory)), m_binder(std::move(binder)) {
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
}

void LazyFocusView::setGeometryOf(const Geometry& geometry) {
    m_geometry = geometry;
    m_geometry.columns = std::max(1, geometry.columns);
    relayout();
}

void LazyFocusView::rebind() {
    for (auto it = m_bound.begin(); it != m_bound.end(); ++it) {
        m_binder(it.value(), it.key());
    }
    relayout();
}

QRect LazyFocusView::itemRect(int index) const {
    const int cols = m_geometry.columns;
    const double gap = m_geometry.columnGap >= 0 ? m_geometry.columnGap : m_geometry.rowExtent - m_geometry.tileHeight;
    const double side = m_geometry.sidePadding;
    const double width = (viewport()->width() - 2 * side - gap * (cols - 1)) / cols;
    const int row = index / cols;
    const int col = index % cols;
    const double y = m_geometry.topPadding + row * m_geometry.rowExtent - verticalScrollBar()->value();
    return QRect(int(std::lround(side + col * (width + gap))), int(std::lround(y)), int(std::lround(width)),
                 int(std::lround(m_geometry.tileHeight)));
}

void LazyFocusView::relayout() {
    const int cols = m_geometry.columns;
    const int rows = (m_geometry.itemCount + cols - 1) / cols;
    const double total = 2 * m_geometry.topPadding + rows * m_geometry.rowExtent + m_geometry.trailingExtent;
    const int viewportHeight = viewport()->height();
    verticalScrollBar()->setRange(0, std::max(0, int(std::ceil(total)) - viewportHeight));
    verticalScrollBar()->setPageStep(viewportHeight);

    const double offset = verticalScrollBar()->value();
    const int firstRow = std::max(0, int((offset - m_geometry.topPadding) / m_geometry.rowExtent) - 1);
    const int lastRow = std::min(rows - 1, int((offset + viewportHeight) / m_geometry.rowExtent) + 1);
    const int first = firstRow * cols;
    const int last = std::min(m_geometry.itemCount - 1, (lastRow + 1) * cols - 1);

    QWidget* focus = QApplication::focusWidget();
    // Tiles that left the view go straight to the items that came into it,
    // staying shown: hiding and showing a tile makes the window system say
    // where the pointer is (a round trip to the display server each).
    QList<FocusTile*> leaving;
    for (auto it = m_bound.begin(); it != m_bound.end();) {
        const bool holdsFocus = focus && (it.value() == focus || it.value()->isAncestorOf(focus));
        if ((it.key() < first || it.key() > last || it.key() >= m_geometry.itemCount) &&
            !(holdsFocus && it.key() < m_geometry.itemCount)) {
            leaving.append(it.value());
            it = m_bound.erase(it);
        } else {
            ++it;
        }
    }
    for (int i = first; i <= last; ++i) {
        if (m_bound.contains(i)) {
            continue;
        }
        FocusTile* tile = !leaving.isEmpty() ? leaving.takeLast()
                          : m_free.isEmpty() ? m_factory(viewport())
                                             : m_free.takeLast();
        m_bound.insert(i, tile);
        tile->setGeometry(itemRect(i));
        // Shown first: a key the registry holds pending is taken by the tile
        // the binder gives it, which must be visible to take the focus.
        tile->show();
        m_binder(tile, i);
    }
    for (FocusTile* tile : std::as_const(leaving)) {
        tile->hide();
        m_free.append(tile);
    }
    for (auto it = m_bound.begin(); it != m_bound.end(); ++it) {
        it.value()->setGeometry(itemRect(it.key()));
    }
}

void LazyFocusView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

void LazyFocusView::scrollContentsBy(int, int) {
    relayout();
}

// Arrows belong to the rows and their controllers, not to the scroll bars.
void LazyFocusView::keyPressEvent(QKeyEvent* event) {
    event->ignore();
}

} // namespace kvio

#include "moc_lazy_focus_view.cpp"
