#pragma once

#include <QColor>
#include <QVariantAnimation>
#include <QWidget>

namespace kvio {

// An endless amber arc over a faint ring, centred in the widget, turning
// while it is shown. Its diameter is a design size, scaled.
class KitSpinner : public QWidget {
    Q_OBJECT

public:
    explicit KitSpinner(double designDiameter = 56, QWidget* parent = nullptr);
    bool isSpinning() const { return m_turn.state() == QAbstractAnimation::Running; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    double m_diameter;
    double m_angle = 0;
    QVariantAnimation m_turn;
};

} // namespace kvio
