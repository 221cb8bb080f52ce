#pragma once

#include "core/clock.h"
#include "ui_kit/scroll_controller.h"

#include <QAbstractAnimation>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QScrollArea;

namespace kvio {

// The options sheet card's slide for t in 0..1: 8 % of its width to the
// right at 0, in place at 1.
QPointF slideInOffset(double t, QSizeF childSize);

// The header of an options sheet: an icon, the title and a round close
// button, a focus target only under a close key (else for the pointer).
struct OptionsSheetHeader {
    QString title;
    std::function<void(QPainter&, const QRectF&, const QColor&)> icon;
    std::function<void()> onClose;
    std::optional<QString> closeKey;
};

// The side sheet of the player options: a translucent card at the top right
// that slides in over 160 ms, its rows scrolling with one controller, the
// hint bar at its bottom on wide layouts.
class OptionsSheetFrame : public QWidget {
    Q_OBJECT

public:
    static constexpr Millis kSlideIn{160};

    OptionsSheetFrame(QWidget* rows, QString backHint, QWidget* parent = nullptr);
    OptionsSheetFrame(QWidget* rows, QString backHint, OptionsSheetHeader header, QWidget* parent = nullptr);
    ~OptionsSheetFrame() override;

    // New rows, hint and header in the same card, without sliding in again.
    void setContent(QWidget* rows, QString backHint, std::optional<OptionsSheetHeader> header);
    QWidget* rows() const;
    QString headerTitle() const;
    QStringList hintTexts() const;

    ScrollController& scrollController() { return *m_scroll; }
    QRect cardGeometry() const;
    double slideProgress() const { return m_t; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    class Card;
    void layoutCard();

    class Header;
    Card* m_card = nullptr;
    QScrollArea* m_area = nullptr;
    QWidget* m_hints = nullptr;
    Header* m_header = nullptr;
    std::unique_ptr<ScrollController> m_scroll;
    QVariantAnimation m_slide;
    double m_t = 0;
    bool m_started = false;
};

// The clock of the main screen's top bar: follows the time within 20 s
// while shown; its timer ends when it is hidden or closed.
class TopBarClock : public QWidget {
    Q_OBJECT

public:
    static constexpr Millis kTick{20000};
    using TimeText = std::function<QString()>;

    explicit TopBarClock(TimeText text = {}, QWidget* parent = nullptr);
    ~TopBarClock() override;
    QString shownText() const { return m_text; }
    bool isTicking() const { return bool(m_timer); }
    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    TimeText m_source;
    QString m_text;
    std::unique_ptr<ClockTimer> m_timer;
};

// What a channel row needs of the guide loader (the live section fills it).
class ChannelGuideSource {
public:
    virtual ~ChannelGuideSource() = default;
    // Calls changed whenever the channel's now/next entry changes, while context lives.
    virtual void listen(const QString& channelId, QObject* context, std::function<void()> changed) = 0;
    virtual void requestNowNext(const QString& channelId) = 0;
    // Withdraws the request if it still waits in the queue.
    virtual void dequeueGuideRequest(const QString& channelId) = 0;
};

// Binds a channel row to its now/next entry while the row lives.
class ChannelRowGuide : public QObject {
    Q_OBJECT

public:
    ChannelRowGuide(ChannelGuideSource* source, QString channelId, std::function<void()> changed,
                    QObject* parent = nullptr);
    ~ChannelRowGuide() override;
    QString channelId() const { return m_channelId; }

private:
    ChannelGuideSource* m_source;
    QString m_channelId;
};

// Follows the status of a route's two animations (either may be missing)
// for as long as it lives.
class PreviewRouteListener : public QObject {
    Q_OBJECT

public:
    PreviewRouteListener(QAbstractAnimation* animation, QAbstractAnimation* secondary,
                         std::function<void(QAbstractAnimation::State)> onStatus, QObject* parent = nullptr);
};

} // namespace kvio
