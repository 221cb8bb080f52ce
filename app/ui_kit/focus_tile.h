#pragma once

#include "core/clock.h"
#include "ui_kit/kit_keys.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QPainter;

namespace kvio {

// The focusable element of every screen: registered in the FocusRegistry
// under its focus key, it turns remote keys into actions (OK on release, a
// 1 s hold as long press, arrows to named neighbours) and lets a primary
// mouse press focus it. Its look comes from paintTile or a painter.
class FocusTile : public QWidget {
    Q_OBJECT

public:
    using Action = std::function<void()>;
    using DirectionHandler = std::function<bool(const QString& direction)>;
    using Painter = std::function<void(QPainter& painter, const QRect& rect, bool showFocus)>;

    static constexpr qint64 kLongPressMs = 1000;
    static constexpr qint64 kLongPressResetMs = 200;

    explicit FocusTile(QString focusKey = {}, QWidget* parent = nullptr);
    ~FocusTile() override;

    QString focusKey() const { return m_focusKey; }
    void setFocusKey(const QString& key);

    void setOnSelect(Action action) { m_onSelect = std::move(action); }
    bool hasOnSelect() const { return bool(m_onSelect); }
    void setOnFocus(Action action) { m_onFocus = std::move(action); }
    void setOnLongPress(Action action) { m_onLongPress = std::move(action); }
    void setOnDirection(DirectionHandler handler) { m_onDirection = std::move(handler); }
    void setPainter(Painter painter);

    void setLeftKey(std::optional<QString> key) { m_leftKey = std::move(key); }
    void setRightKey(std::optional<QString> key) { m_rightKey = std::move(key); }
    void setUpKey(std::optional<QString> key) { m_upKey = std::move(key); }
    void setDownKey(std::optional<QString> key) { m_downKey = std::move(key); }
    const std::optional<QString>& leftKey() const { return m_leftKey; }
    const std::optional<QString>& rightKey() const { return m_rightKey; }
    const std::optional<QString>& upKey() const { return m_upKey; }
    const std::optional<QString>& downKey() const { return m_downKey; }
    void setNeighbours(std::optional<QString> left, std::optional<QString> right, std::optional<QString> up,
                       std::optional<QString> down);
    void setAutofocus(bool autofocus) { m_autofocus = autofocus; }
    bool autofocus() const { return m_autofocus; }

    // The tile is in a shown window (not a hidden pool slot).
    bool isAttached() const;
    // The tile or one of its descendants holds the focus, as last seen.
    bool isFocusedWithin() const { return m_focused; }
    // Focused and the last input was not a touch: the ring is drawn.
    bool showFocus() const;
    bool isSelectDown() const { return m_selectDown; }

    // Called by the registry when the application's focus moved.
    void updateFocused();

    // An arrow handed on by a control inside the tile (a form field it wraps):
    // the direction callback, then the neighbour key. False when neither
    // answers, so the caller moves by direction.
    bool moveInDirection(const KitKeyEvent& key);
    // Runs the select action as OK would; false when there is none.
    bool pressSelect();

signals:
    void showFocusChanged(bool showFocus);

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // Draws the tile; the default runs the painter.
    virtual void paintTile(QPainter& painter, bool showFocus);
    // A key the tile's own rules do not know; handled when true.
    virtual bool handleOtherKey(const KitKeyEvent& key);
    virtual void focusedChanged(bool focused);

private:
    bool handleKey(const KitKeyEvent& key);
    bool directionalMove(const KitKeyEvent& key, const std::optional<QString>& neighbour, bool handedOn = false);
    bool focusInsideDescendant() const;
    void focusNeighbour(const QString& key);
    void resetPressState();
    void onLongPressTimer();

    QString m_focusKey;
    bool m_registered = false;
    Action m_onSelect;
    Action m_onFocus;
    Action m_onLongPress;
    DirectionHandler m_onDirection;
    Painter m_painter;
    std::optional<QString> m_leftKey, m_rightKey, m_upKey, m_downKey;
    bool m_autofocus = false;
    bool m_autofocusDone = false;

    bool m_focused = false;
    bool m_selectDown = false;
    std::optional<qint64> m_downAt;
    bool m_longPressFired = false;
    bool m_mousePressed = false;
    bool m_pointerLongPressed = false;
    std::unique_ptr<ClockTimer> m_pointerTimer;
    std::unique_ptr<ClockTimer> m_longPressTimer;
    std::unique_ptr<ClockTimer> m_resetTimer;
};

} // namespace kvio
