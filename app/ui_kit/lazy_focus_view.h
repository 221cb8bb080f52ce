#pragma once

#include "ui_kit/focus_tile.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QList>

#include <functional>

namespace kvio {

// A scrollable list or grid of fixed-size rows that never builds a widget
// per item: a small pool of tiles is rebound to the items in view as it
// scrolls. Keys of rows leave it to its owner (the binder sets them), and the
// tile holding the focus is never recycled.
class LazyFocusView : public QAbstractScrollArea {
    Q_OBJECT

public:
    using Factory = std::function<FocusTile*(QWidget* parent)>;
    using Binder = std::function<void(FocusTile* tile, int index)>;

    struct Geometry {
        int itemCount = 0;
        int columns = 1;
        double rowExtent = 60;  // top of one row to the top of the next
        double tileHeight = 60; // the rest of a row is the gap
        double topPadding = 0;
        double trailingExtent = 0;
        double columnGap = -1;  // below 0: the row gap
        double sidePadding = 0; // left and right of the columns
    };

    LazyFocusView(Factory factory, Binder binder, QWidget* parent = nullptr);

    void setGeometryOf(const Geometry& geometry);
    const Geometry& itemGeometry() const { return m_geometry; }
    // Rebinds every tile in view (the items changed).
    void rebind();
    FocusTile* tileAt(int index) const { return m_bound.value(index); }
    int boundCount() const { return int(m_bound.size()); }
    QList<FocusTile*> boundTiles() const { return m_bound.values(); }
    int poolSize() const { return int(m_bound.size() + m_free.size()); }
    // Room between the rows and the scroll bar.
    void setEndPadding(int pixels) { setViewportMargins(0, 0, pixels, 0); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void relayout();
    QRect itemRect(int index) const;

    Factory m_factory;
    Binder m_binder;
    Geometry m_geometry;
    QHash<int, FocusTile*> m_bound;
    QList<FocusTile*> m_free;
};

} // namespace kvio
