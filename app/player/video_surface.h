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
    virtual ~VideoSurfaceState() = default;
    Qt::AspectRatioMode fit() const { return m_fit; }
    // Natural size: the picture as large as it is, only scaled down (keeping
    // its aspect) when larger than the box; the fit is then not used.
    bool naturalSize() const { return m_natural; }
    double zoom() const { return m_zoom; }
    int subtitleInset() const { return m_inset; }
    const QMargins& subtitlePadding() const { return m_padding; }
    // The target rectangle of a picture of this size in a box (before zoom clipping).
    QRect pictureRect(const QSize& picture, const QRect& box) const;
    // Each change shows at once on the view.
    void setFit(Qt::AspectRatioMode fit);
    void setZoom(double zoom);
    void setNaturalSize(bool natural);
    // The padding moves to the new inset's value over 200 ms.
    void setSubtitleInset(int inset, QWidget* owner);
    void applyMargin(int surfaceHeight);

protected:
    virtual void pictureFitChanged() {}

    QPointer<MpvPlayer> m_player;

private:
    Qt::AspectRatioMode m_fit;
    bool m_natural = false;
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
    void pictureFitChanged() override { update(); }
};

class OpenGlVideoCanvas;

// A view of the picture drawn by libmpv's OpenGL renderer. libmpv has one
// renderer per player, and freeing it while a video plays turns the video
// off; so the views of one player share one canvas that holds the renderer.
// The canvas moves into the view shown last (the full-screen player over the
// preview) and back into the one before when that view is hidden or goes.
class OpenGlVideoSurface final : public QWidget, public VideoSurfaceState {
    Q_OBJECT

public:
    OpenGlVideoSurface(MpvPlayer* player, Qt::AspectRatioMode fit, int inset, double zoom, QWidget* parent);
    ~OpenGlVideoSurface() override;

    // The canvas while this view shows it, else null.
    QOpenGLWidget* canvas() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void pictureFitChanged() override;

private:
    friend class OpenGlVideoCanvas;
    void takeCanvas();
    // To the view shown last of the others (a visible one, when onlyVisible).
    void passCanvasOn(bool onlyVisible);
    void applyPictureFit();

    QPointer<OpenGlVideoCanvas> m_canvas;
};

// The one OpenGL widget of a player, whose context holds libmpv's renderer.
class OpenGlVideoCanvas final : public QOpenGLWidget {
    Q_OBJECT

public:
    // The player's canvas, made (as the view's child) when it has none.
    static OpenGlVideoCanvas* of(MpvPlayer* player, OpenGlVideoSurface* view);
    ~OpenGlVideoCanvas() override;

protected:
    void initializeGL() override;
    void paintGL() override;

private:
    OpenGlVideoCanvas(MpvPlayer* player, QWidget* parent);
    friend class OpenGlVideoSurface;
    void attachRenderer();
    void releaseRenderer();

    QPointer<MpvPlayer> m_player;
    bool m_attached = false;
    // Every view of the player, the one shown last at the end.
    QList<QPointer<OpenGlVideoSurface>> m_views;
};

QWidget* createVideoSurface(MpvPlayer* player, Qt::AspectRatioMode fit, int inset, double zoom, QWidget* parent);

} // namespace kvio
