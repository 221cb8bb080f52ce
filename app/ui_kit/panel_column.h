#pragma once

#include <QList>
#include <QWidget>

class QScrollArea;
class QVBoxLayout;

namespace kvio {

// Children left to right, wrapping onto further lines when the width ends
// (12 design units apart).
class PanelWrapRow : public QWidget {
    Q_OBJECT

public:
    explicit PanelWrapRow(QWidget* parent = nullptr);
    void add(QWidget* child);
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int place(int width, bool apply) const;
    QList<QWidget*> m_children;
};

// A card of a panel page that takes no focus, holding a column.
class PanelCard : public QWidget {
    Q_OBJECT

public:
    explicit PanelCard(QWidget* parent = nullptr);
    QVBoxLayout* column() const { return m_column; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* m_column;
};

// The scrolling body of a panel page: one column, left aligned, at most
// maxWidth design units wide. Its content can be built anew (clear) while
// the scroll area stays.
class PanelScrollColumn : public QWidget {
    Q_OBJECT

public:
    explicit PanelScrollColumn(double maxWidth, QWidget* parent = nullptr);
    QVBoxLayout* column() const { return m_column; }
    QScrollArea* scrollArea() const { return m_scroll; }
    // Removes every child of the column.
    void clear();
    // A child of the column is at most this wide (design units).
    void setWidthOf(QWidget* child, double maxWidth);
    // Fits the column's children to its width again (after they changed).
    void refit() { applyWidths(); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyWidths();
    double m_maxWidth;
    QScrollArea* m_scroll;
    QWidget* m_content;
    QVBoxLayout* m_column;
};

// The focus key the application's focus holds now, if a focus tile holds it.
QString focusedTileKey();

} // namespace kvio
