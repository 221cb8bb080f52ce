#pragma once

#include "core/clock.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

namespace kvio {

class FocusIconButton;
class FocusTile;
class RouteView;

// Why a trailer page closed itself.
enum class TrailerFailure {
    // The page did not load within the time limit.
    timedOut,
    // The site's player said the video cannot be played here (not found,
    // embedding refused).
    cannotPlay,
    // The engine's page process ended.
    engineStopped,
};
QString trailerFailureName(TrailerFailure failure);

// What the trailer page shows below its header: the site's player for one
// video, driven by the remote through the page.
class TrailerView : public QWidget {
    Q_OBJECT

public:
    using QWidget::QWidget;
    virtual void togglePlayPause() = 0;
    virtual void seekBy(int seconds) = 0;

signals:
    // The site's player answered: the page has loaded.
    void loaded();
    void playingChanged(bool playing);
    void failed(TrailerFailure failure);
    // A navigation or a new window was refused.
    void refused();
};

// Makes the view of one trailer. Null when it cannot be made here (no
// engine, no sandbox), so the detail screens open the trailer outside.
class TrailerPlayback {
public:
    virtual ~TrailerPlayback() = default;
    virtual TrailerView* createTrailerView(const QString& videoId, const QString& embedOrigin, QWidget* parent) = 0;
};

void setTrailerPlayback(TrailerPlayback* playback);
TrailerPlayback* trailerPlayback();

// The trailer page: a header with a back button and "Trailer: " and the
// title, and below it the view. OK plays or pauses, Left and Right seek by
// the player's seek step; the page's own controls never take the focus. A
// failure of the view closes the page with trailerPageFailedResult.
class TrailerScreen final : public QWidget {
    Q_OBJECT

public:
    static constexpr Millis kLoadLimit{15000};

    TrailerScreen(QString videoId, QString title, TrailerView* view, QWidget* parent = nullptr);
    ~TrailerScreen() override;

    const QString& videoId() const { return m_videoId; }
    QString headerText() const;
    FocusIconButton* backButton() const { return m_back; }
    FocusTile* videoTile() const { return m_videoTile; }
    TrailerView* playbackView() const { return m_view; }
    QRect headerTextBox() const;
    bool isPlaying() const { return m_playing; }
    bool showsPaused() const { return m_pausedMark->isVisible(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void fail(TrailerFailure failure);
    void close(const QVariant& result);
    void keepFocusOut(QWidget* now);

    QString m_videoId;
    QString m_title;
    FocusIconButton* m_back = nullptr;
    FocusTile* m_videoTile = nullptr;
    QWidget* m_pausedMark = nullptr;
    QPointer<TrailerView> m_view;
    std::unique_ptr<ClockTimer> m_loadTimer;
    bool m_playing = false;
    bool m_closing = false;
    bool m_startOnVideo = true;
    QMetaObject::Connection m_focusWatch;
};

// The detail screens' trailer opener: makes the view, pushes the page above
// from's page and answers its route; null, pushing nothing, when no view can
// be made (the detail screens then open the trailer outside).
RouteView* openTrailerScreen(QWidget* from, const QString& trailerId, const QString& title);

} // namespace kvio
