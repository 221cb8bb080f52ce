#pragma once

#include "screens/players/core/player_screen_layers.h"
#include "ui_kit/clock_level.h"

#include <QRectF>
#include <QString>

#include <functional>

class QGraphicsOpacityEffect;

namespace kvio {

class FocusButton;

// The up-next card in the bottom right corner of the episode player: the
// countdown, the next episode and two tiles the focus cannot leave. The
// layer covers the whole screen; the card fades in when it appears and
// moves to a new size over the same time.
class UpNextCard final : public SwallowingLayer {
public:
    static constexpr Millis kChange{200};

    explicit UpNextCard(QWidget* parent);
    void setContent(int seconds, QString line, std::function<void()> onNow, std::function<void()> onCancel);
    // Shows the card from transparent (the countdown has started).
    void appear();
    QString countdownText() const;
    const QString& line() const { return m_line; }
    // The card's box within the layer as painted now, and where it is going.
    QRectF cardBox() const;
    QRectF targetBox() const;
    double opacity() const { return m_appear.value(); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    double innerMargin() const;
    KvTextStyle lineStyle() const;
    void follow(bool animate);
    void place();

    FocusButton* m_now;
    FocusButton* m_cancel;
    QGraphicsOpacityEffect* m_fade;
    int m_seconds = 0;
    QString m_line;
    std::function<void()> m_onNow;
    std::function<void()> m_onCancel;
    ClockLevel m_appear;
    ClockLevel m_move;
    QRectF m_from;
    QRectF m_to;
};

} // namespace kvio
