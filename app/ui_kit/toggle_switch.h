#pragma once

#include <QVariantAnimation>
#include <QWidget>

namespace kvio {

// A pill that is gold with its knob on the right when on, grey with the
// knob on the left when off.
class ToggleSwitch : public QWidget {
    Q_OBJECT

public:
    explicit ToggleSwitch(bool on = false, QWidget* parent = nullptr);
    bool isOn() const { return m_on; }
    void setOn(bool on);
    QSize sizeHint() const override;
    // Paints at box (a menu tile draws its switch inline).
    static void paintSwitch(QPainter& painter, const QRectF& box, double position, double scale);
    static QSizeF designSize(double scale) { return QSizeF(84 * scale, 46 * scale); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_on;
    double m_position;
    QVariantAnimation m_animation;
};

} // namespace kvio
