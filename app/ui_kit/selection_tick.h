#pragma once

#include <QWidget>

namespace kvio {

// A round tick of size s: gold with a black check when selected, dark with
// a white check otherwise.
class SelectionTick : public QWidget {
    Q_OBJECT

public:
    explicit SelectionTick(double size, bool selected = false, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_size;
    bool m_selected;
};

} // namespace kvio
