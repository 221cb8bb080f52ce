#pragma once

#include "core/clock.h"
#include "ui_kit/clock_animation.h"
#include "ui_kit/layout_scale.h"
#include "ui_kit/styled_text_cache.h"

#include <QWidget>

#include <memory>

namespace kvio {

// A text that scrolls back and forth when it does not fit its box and is
// active (its row has the focus, or it always moves): it waits 1.6 s, rests
// 1.5 s at each end and slides at 36 px/s. It stays still while its route is
// covered, the app is in the background or reduced motion is on.
class MarqueeText : public QWidget {
    Q_OBJECT

public:
    static constexpr Millis kStartDelay{1600};
    static constexpr Millis kEdgePause{1500};
    static constexpr double kPixelsPerSecond = 36;

    MarqueeText(QString text, KvTextStyle style, QWidget* parent = nullptr);
    ~MarqueeText() override;

    void setText(const QString& text);
    void setStyle(const KvTextStyle& style);
    void setMaxLines(int lines);
    void setAlwaysScroll(bool on);
    void setScrollWhenFocused(bool on);

    QString text() const { return m_text; }
    bool isActive() const;
    bool isWaiting() const { return m_startTimer != nullptr; }
    bool isStarted() const { return m_started; }
    double overflow() const { return m_overflow; }
    double currentOffset() const { return m_offset; }
    Millis cycleLength() const { return m_cycle; }
    bool isRightToLeft() const;
    QSize sizeHint() const override;

    // The shift at progress t of one cycle (ms), for a text overflow px too wide.
    static double offsetAt(double t, qint64 cycleMs, qint64 edgePauseMs, double overflow);
    static bool isRightToLeftText(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void evaluate();
    QWidget* focusNode() const;
    void start();
    void pauseMarquee();

    QString m_text;
    KvTextStyle m_style;
    int m_maxLines = 1;
    bool m_alwaysScroll = false;
    bool m_scrollWhenFocused = true;
    bool m_appActive = true;
    double m_overflow = 0;
    double m_offset = 0;
    bool m_started = false;
    Millis m_cycle{0};
    std::unique_ptr<ClockTimer> m_startTimer;
    QMetaObject::Connection m_focusListener;
    ClockAnimation m_animation;
    QMetaObject::Connection m_tickerConnection;
    StyledTextCache m_still;
};

} // namespace kvio
