#pragma once

#include <QVariantAnimation>
#include <QWidget>

namespace kvio {

// A section's body while its category list is empty: four sidebar rows
// beside six cards in three columns, a light band sweeping over them every 1.5 s.
class TabLoadingPlaceholder : public QWidget {
    Q_OBJECT

public:
    static constexpr int kSweepMs = 1500;
    explicit TabLoadingPlaceholder(QWidget* parent = nullptr);
    double sweep() const { return m_sweep; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QVariantAnimation m_animation;
    double m_sweep = 0;
};

} // namespace kvio
