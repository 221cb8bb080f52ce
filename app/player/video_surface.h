#pragma once

#include <QMargins>
#include <QOpenGLWidget>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

namespace kvio {

class MpvPlayer;

// Whether this session can draw with OpenGL (false offscreen).
bool openGlAvailable();

// What both video surfaces share: the fit, the zoom and the subtitle padding,
// which libmpv applies as its subtitle margin (libmpv draws the subtitles).
class VideoSurfaceState {
public:
    VideoSurfaceState(MpvPlayer* player, Qt::AspectRatioMode fit, int inset, double zoom);
    Qt::AspectRatioMode fit() const { return m_fit; }
    double zoom() const { return m_zoom; }
    int subtitleInset() const { return m_inset; }
    const QMargins& subtitlePadding() const { return m_padding; }
    // The target rectangle of a picture of this size in a box (before zoom clipping).
    QRect pictureRect(const QSize& picture, const QRect& box) const;
    void setFit(Qt::AspectRatioMode fit) { m_fit = fit; }
    void setZoom(double zoom) { m_zoom = zoom > 0 ? zoom : 1; }
    // The padding moves to the new inset's value over 200 ms.
    void setSubtitleInset(int inset, QWidget* owner);
    void applyMargin(int surfaceHeight);

protected:
    QPointer<MpvPlayer> m_player;

private:
    Qt::AspectRatioMode m_fit;
    int m_inset;
    double m_zoom;
    QMargins m_padding;
    QPointer<QVariantAnimation> m_animation;
    int m_height = 0;
};

// The picture rendered in software (no OpenGL): libmpv's frames painted
// centred on black.
class SoftwareVideoSurface final : public QWidget, public VideoSurfaceState {
    Q_OBJECT

public:
    SoftwareVideoSurface(MpvPlayer* player, Qt::AspectRatioMode fit, int inset, double zoom, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};

// The picture drawn by libmpv's OpenGL renderer.
class OpenGlVideoSurface final : public QOpenGLWidget, public VideoSurfaceState {
    Q_OBJECT

public:
    OpenGlVideoSurface(MpvPlayer* player, Qt::AspectRatioMode fit, int inset, double zoom, QWidget* parent);
    ~OpenGlVideoSurface() override;

protected:
    void initializeGL() override;
    void paintGL() override;
    void resizeGL(int width, int height) override;

private:
    // Takes the player's renderer into this view's context (current).
    void attachRenderer();
    // Gives it up; with notify, a view that gave it up before draws again.
    void releaseRenderer(bool notify);
    bool m_attached = false;
};

QWidget* createVideoSurface(MpvPlayer* player, Qt::AspectRatioMode fit, int inset, double zoom, QWidget* parent);

} // namespace kvio
