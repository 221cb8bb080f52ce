#pragma once

#include "screens/home/home_row_controller.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <functional>

class QPainter;

namespace kvio {

// A stroked chevron centred in box, pointing forward (right) or back.
void paintChevron(QPainter& painter, const QRectF& box, bool forward, const QColor& color);

// A pointer-only arrow beside a row's title: no focus stop.
class RowArrowButton : public QWidget {
    Q_OBJECT

public:
    RowArrowButton(bool forward, double size, QString label, std::function<void()> action, QWidget* parent = nullptr);

    void setActionEnabled(bool enabled);
    bool isActionEnabled() const { return m_enabled; }
    bool isHovered() const { return m_hovered; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    bool m_forward;
    bool m_enabled = false;
    bool m_hovered = false;
    std::function<void()> m_action;
};

// The previous and next arrows of a row, shown only while the row overflows.
class HomeRowFrame : public QWidget {
    Q_OBJECT

public:
    HomeRowFrame(HomeRowController* controller, const QString& rowTitle, std::function<void(int direction)> page,
                 double arrowSize, double height, double rightInset, QWidget* parent = nullptr);

    RowArrowButton* backArrow() const { return m_back; }
    RowArrowButton* forwardArrow() const { return m_forward; }
    QSize sizeHint() const override;

private:
    void apply(RowArrowFlags flags);

    QPointer<HomeRowController> m_controller;
    RowArrowButton* m_back;
    RowArrowButton* m_forward;
    double m_size;
    double m_height;
    double m_rightInset;
};

} // namespace kvio
