#pragma once

#include "ui_kit/focus_button.h"

namespace kvio {

// A round or square icon button on a tile: OK, Space and a click run its
// action, once at a time. The detail screens' back button and the compact
// screens' icon buttons.
class FocusIconButton : public FocusTile {
    Q_OBJECT

public:
    enum class Shape { round, square };

    FocusIconButton(QString focusKey, KitIcon icon, QString label, AsyncAction action, Shape shape = Shape::square,
                    QWidget* parent = nullptr);
    bool isBusy() const { return m_busy; }
    QCoro::Task<> press();
    QSize sizeHint() const override;

protected:
    void paintTile(QPainter& painter, bool showFocus) override;
    bool handleOtherKey(const KitKeyEvent& key) override;

private:
    KitIcon m_icon;
    AsyncAction m_action;
    Shape m_shape;
    bool m_busy = false;
};

} // namespace kvio
