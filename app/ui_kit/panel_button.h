/*
 * Declares a focusable button set up by a config struct that it keeps and changes: label and busy
 * flag live there, not in fields of their own. Whether it can be pressed is worked out from
 * action, busy and running together.
 */
#pragma once

#include "ui_kit/focus_button.h"
#include "ui_kit/focus_tile.h"

#include <QVariantAnimation>

#include <optional>

namespace kvio {

struct PanelButtonConfig {
    QString key;
    QString label;
    KitIcon icon = KitIcon::none;
    AsyncAction action; // none: disabled
    bool primary = false;
    std::optional<QString> up, down, left, right;
    bool autofocus = false;
    bool busy = false;
};

// The button of the device panel pages; a failure of its action goes to the
// uncaught-error report.
class PanelButton : public FocusTile {
    Q_OBJECT

public:
    explicit PanelButton(PanelButtonConfig config, QWidget* parent = nullptr);

    const PanelButtonConfig& config() const { return m_config; }
    // Three separate bars: no action, the busy flag set from outside, and the button's own run in
    // progress, which config() does not show.
    bool isEnabledForAction() const { return m_config.action && !m_config.busy && !m_running; }
    void setBusy(bool busy);
    void setLabel(const QString& label);
    QSize sizeHint() const override;
    bool isHovered() const { return m_hovered; }
    bool isPressed() const { return m_pressed; }

protected:
    void paintTile(QPainter& painter, bool showFocus) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusedChanged(bool focused) override;

private:
    struct Metrics {
        double label, icon, gap, padX, height, radius;
    };
    Metrics metrics() const;
    void updateSelect();
    void animate();
    void run();

    PanelButtonConfig m_config;
    bool m_hovered = false;
    bool m_pressed = false;
    bool m_running = false;
    // Share of one spinner turn, 0 to 1.
    double m_spin = 0;
    QVariantAnimation m_spinner;
};

} // namespace kvio
