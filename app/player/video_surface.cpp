/*
 * Shows a player's picture in a widget, drawn by libmpv through OpenGL where a context works and
 * otherwise painted from finished frames. Both kinds of view share the fit, zoom and subtitle
 * margin state, but the software view computes the picture's rectangle itself, while the OpenGL
 * view sends fit and zoom to the player as properties. The OpenGL views of one player share a
 * single canvas, which is a child of the view that holds it. Showing a view takes the canvas;
 * hiding or destroying its holder offers it to another view, the most recently shown first.
 */
#include "player/video_surface.h"

#include "core/detached.h"
#include "player/mpv_player.h"
#include "player/mpv_properties.h"
#include "player/video_output_policy.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QPainter>
#include <QShowEvent>
#include <cmath>

namespace kvio {

namespace {
// libmpv measures subtitle margins in pixels of a 720 line picture.
constexpr int kSubtitleReferenceHeight = 720;
constexpr int kPaddingMoveMs = 200;
} // namespace

bool openGlAvailable() {
    // The test runs once, on the first call, and its answer is kept for the process. Creating a
    // context is not enough: it must also become current on a surface.
    static const bool available = [] {
        if (QGuiApplication::platformName() == QLatin1String("offscreen") ||
            QGuiApplication::platformName() == QLatin1String("minimal")) {
            return false;
        }
        QOpenGLContext context;
        if (!context.create()) {
            return false;
        }
        QOffscreenSurface surface;
        surface.create();
        return context.makeCurrent(&surface);
    }();
    return available;
}

// A zoom of zero or less becomes 1, here and in setZoom, because the OpenGL view takes its
// logarithm.
VideoSurfaceState::VideoSurfaceState(MpvPlayer* player, Qt::AspectRatioMode fit, int inset, double zoom)
    : m_player(player), m_fit(fit), m_inset(inset), m_zoom(zoom > 0 ? zoom : 1), m_padding(subtitlePaddingFor(inset)) {}

// A 1920x1080 picture in an 800x600 box with the aspect kept becomes 800x450; a zoom of 1.5 makes
// that 1200x675, centred, so it overhangs the box equally at both sides. An empty picture or box
// gives the box back.
QRect VideoSurfaceState::pictureRect(const QSize& picture, const QRect& box) const {
    if (picture.isEmpty() || box.isEmpty()) {
        return box;
    }
    QSize size = picture;
    if (!m_natural) {
        size = picture.scaled(box.size(), m_fit);
    } else if (picture.width() > box.width() || picture.height() > box.height()) {
        // At natural size a picture is shrunk to fit but not enlarged: 640x360 stays as it is in
        // an 800x600 box. The fit mode plays no part here.
        size = picture.scaled(box.size(), Qt::KeepAspectRatio);
    }
    size = QSize(int(std::lround(size.width() * m_zoom)), int(std::lround(size.height() * m_zoom)));
    QRect target(QPoint(0, 0), size);
    target.moveCenter(box.center());
    return target;
}

void VideoSurfaceState::setFit(Qt::AspectRatioMode fit) {
    if (fit != m_fit) {
        m_fit = fit;
        pictureFitChanged();
    }
}

void VideoSurfaceState::setZoom(double zoom) {
    zoom = zoom > 0 ? zoom : 1;
    if (zoom != m_zoom) {
        m_zoom = zoom;
        pictureFitChanged();
    }
}

void VideoSurfaceState::setNaturalSize(bool natural) {
    if (natural != m_natural) {
        m_natural = natural;
        pictureFitChanged();
    }
}

void VideoSurfaceState::setSubtitleInset(int inset, QWidget* owner) {
    if (inset == m_inset) {
        return;
    }
    m_inset = inset;
    // The move starts from the present padding, which may be halfway through an earlier move, so
    // the subtitles do not jump.
    const int from = m_padding.bottom();
    const int to = subtitlePaddingFor(inset).bottom();
    if (m_animation) {
        // Two animations running together would both write the bottom padding, so the earlier one
        // ends first.
        m_animation->stop();
        m_animation->deleteLater();
    }
    auto* animation = new QVariantAnimation(owner);
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->setDuration(kPaddingMoveMs);
    // The owner is parent of the animation and context of this connection, so both end with it.
    // Each step also sends the margin, using the last known height.
    QObject::connect(animation, &QVariantAnimation::valueChanged, owner, [this](const QVariant& value) {
        m_padding.setBottom(value.toInt());
        applyMargin(m_height);
    });
    m_animation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void VideoSurfaceState::applyMargin(int surfaceHeight) {
    // The height is kept even when nothing can be sent, for the animation steps that come without
    // a resize.
    m_height = surfaceHeight;
    if (!m_player || m_player->isDisposed() || surfaceHeight <= 0) {
        return;
    }
    // Widget pixels become lines of the reference picture: 24 pixels on a surface 1080 high give
    // 16, and on one 360 high they give 48. A height of zero was turned away above, as it would
    // divide by zero.
    const int margin = int(std::lround(double(m_padding.bottom()) * kSubtitleReferenceHeight / surfaceHeight));
    try {
        m_player->setPropertyText(mpvname::kSubMarginY, QString::number(margin));
    } catch (const PlayerError&) {
        // The subtitles keep their previous margin.
        logDroppedFailure(QStringLiteral("Subtitle margin not set"));
    }
}

SoftwareVideoSurface::SoftwareVideoSurface(MpvPlayer* player, Qt::AspectRatioMode fit, int inset, double zoom,
                                           QWidget* parent)
    : QWidget(parent), VideoSurfaceState(player, fit, inset, zoom) {
    // Qt does not clear the background of such a widget, so paintEvent has to cover the whole area
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    if (player && player->videoController()) {
        connect(player->videoController(), &MpvVideoController::frameReady, this, qOverload<>(&QWidget::update));
        connect(player->videoController(), &MpvVideoController::pictureCleared, this, qOverload<>(&QWidget::update));
    }
}

void SoftwareVideoSurface::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The black fill comes before the early returns, so the widget is fully painted even without a
    // player or a frame.
    painter.fillRect(rect(), Qt::black);
    if (!m_player || m_player->isDisposed() || !m_player->videoController()) {
        return;
    }
    const QImage& frame = m_player->videoController()->frame();
    if (frame.isNull()) {
        return;
    }
    // Low filter quality: the picture moves too fast for smoothing to show.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // Zoom or an expanding fit can make the target larger than the widget.
    painter.setClipRect(rect());
    painter.drawImage(pictureRect(frame.size(), rect()), frame);
}

void SoftwareVideoSurface::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The margin is relative to the surface height, so it must be worked out again to keep the
    // same distance in pixels.
    applyMargin(height());
}

OpenGlVideoSurface::OpenGlVideoSurface(MpvPlayer* player, Qt::AspectRatioMode fit, int inset, double zoom,
                                       QWidget* parent)
    : QWidget(parent), VideoSurfaceState(player, fit, inset, zoom) {
    // Black wherever the canvas is not (before it comes, or while another view has it).
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_canvas = OpenGlVideoCanvas::of(player, this);
    // A new view joins at the front, the last place searched when the canvas is passed on; being
    // shown moves it to the back.
    if (m_canvas) {
        m_canvas->m_views.prepend(this);
    }
}

OpenGlVideoSurface::~OpenGlVideoSurface() {
    if (!m_canvas) {
        return;
    }
    // The view leaves the list before the canvas is offered, along with entries whose views are
    // already gone. A canvas held by another view stays there untouched.
    m_canvas->m_views.removeAll(this);
    m_canvas->m_views.removeAll(nullptr);
    if (m_canvas->parentWidget() != this) {
        return;
    }
    // Hidden views are accepted as well, since the canvas would otherwise be destroyed with this
    // parent.
    passCanvasOn(false);
    if (m_canvas && m_canvas->parentWidget() == this) {
        // The last view of the player: the renderer goes while its window is still there.
        delete m_canvas.data();
    }
}

// Null while another view holds the canvas. The event handlers use this to avoid resizing or
// passing on a canvas that is not theirs.
QOpenGLWidget* OpenGlVideoSurface::canvas() const {
    return m_canvas && m_canvas->parentWidget() == this ? m_canvas.data() : nullptr;
}

void OpenGlVideoSurface::takeCanvas() {
    if (!m_canvas) {
        return;
    }
    // The back of the list is the most recent holder, so the view moves there without being listed
    // twice.
    m_canvas->m_views.removeAll(this);
    m_canvas->m_views.append(this);
    if (m_canvas->parentWidget() != this) {
        // Within one window the canvas keeps its context, and with it the renderer.
        m_canvas->setParent(this);
    }
    // Changing the parent hides a widget, hence the explicit show. The player still carries the
    // previous view's fit and margin, so this view's own values are sent again.
    m_canvas->setGeometry(rect());
    m_canvas->show();
    applyPictureFit();
    applyMargin(height());
    m_canvas->update();
}

void OpenGlVideoSurface::passCanvasOn(bool onlyVisible) {
    if (!m_canvas) {
        return;
    }
    // The search runs from the back: with views C, A, B and B being hidden, A gets the canvas if
    // it is visible, otherwise C is tried. The return must follow takeCanvas directly, because
    // that call reorders the list under the iterator.
    for (auto it = m_canvas->m_views.crbegin(); it != m_canvas->m_views.crend(); ++it) {
        OpenGlVideoSurface* view = it->data();
        if (view && view != this && (!onlyVisible || view->isVisible())) {
            view->takeCanvas();
            return;
        }
    }
}

void OpenGlVideoSurface::applyPictureFit() {
    if (!m_player || m_player->isDisposed()) {
        return;
    }
    try {
        // libmpv takes the zoom as a power of two: 1 becomes 0, 2 becomes 1 and 1.5 becomes 0.585.
        // All four properties are written each time, so nothing of another view's fit remains;
        // natural size overrides both stretching and cropping.
        m_player->setPropertyText(mpvname::kVideoZoom, QString::number(std::log2(zoom()), 'f', 3));
        m_player->setPropertyText(mpvname::kKeepAspect,
                                  fit() == Qt::IgnoreAspectRatio && !naturalSize() ? QStringLiteral("no")
                                                                                   : QStringLiteral("yes"));
        m_player->setPropertyText(mpvname::kPanScan, fit() == Qt::KeepAspectRatioByExpanding && !naturalSize()
                                                         ? QStringLiteral("1.0")
                                                         : QStringLiteral("0.0"));
        m_player->setPropertyText(mpvname::kVideoUnscaled,
                                  naturalSize() ? QStringLiteral("downscale-big") : QStringLiteral("no"));
    } catch (const PlayerError&) {
        // The picture keeps its previous fit.
        logDroppedFailure(QStringLiteral("Picture fit not set"));
    }
}

void OpenGlVideoSurface::pictureFitChanged() {
    // Only the view holding the canvas speaks for the renderer; another view
    // applies its fit when it takes the canvas.
    if (canvas()) {
        applyPictureFit();
        m_canvas->update();
    }
}

void OpenGlVideoSurface::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, for example when a window is minimised or
    // restored, and do not change the holder.
    if (!event->spontaneous()) {
        takeCanvas();
    }
}

void OpenGlVideoSurface::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Just a visible view may take over here. If there is none, the canvas stays as a hidden child
    // and is ready when this view is shown again.
    if (!event->spontaneous() && canvas()) {
        passCanvasOn(true);
    }
}

void OpenGlVideoSurface::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (canvas()) {
        m_canvas->setGeometry(rect());
        applyMargin(height());
    }
}

void OpenGlVideoSurface::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Qt::black);
}

OpenGlVideoCanvas* OpenGlVideoCanvas::of(MpvPlayer* player, OpenGlVideoSurface* view) {
    MpvVideoController* controller = player ? player->videoController() : nullptr;
    if (!controller) {
        return nullptr;
    }
    // The controller remembers the canvas, which is how a second view of the same player finds the
    // first one's instead of making another.
    if (auto* canvas = qobject_cast<OpenGlVideoCanvas*>(controller->openGlOwner())) {
        return canvas;
    }
    auto* canvas = new OpenGlVideoCanvas(player, view);
    controller->setOpenGlOwner(canvas);
    return canvas;
}

OpenGlVideoCanvas::OpenGlVideoCanvas(MpvPlayer* player, QWidget* parent) : QOpenGLWidget(parent), m_player(player) {
    // Mouse events pass through to the view beneath, and the canvas takes no keyboard focus. It
    // stays hidden until a view takes it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
}

OpenGlVideoCanvas::~OpenGlVideoCanvas() {
    // The context goes after this part of the canvas: its signal must not reach it.
    if (context()) {
        disconnect(context(), nullptr, this, nullptr);
    }
    // The renderer belongs to this context, which must be current while it is detached.
    makeCurrent();
    releaseRenderer();
    doneCurrent();
}

void OpenGlVideoCanvas::releaseRenderer() {
    MpvVideoController* controller = m_player ? m_player->videoController() : nullptr;
    // The flag makes a second call harmless, as when both the context's signal and the destructor
    // come here. Once it is cleared, the next paint attaches again.
    if (m_attached && controller) {
        controller->detachOpenGl();
    }
    m_attached = false;
}

void OpenGlVideoCanvas::initializeGL() {
    // A canvas taken into another window gets a new context: the renderer is
    // made again in it.
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, [this] {
        makeCurrent();
        releaseRenderer();
        doneCurrent();
    });
    // Qt calls initializeGL with the new context current, which the address lookup in
    // attachRenderer depends on.
    attachRenderer();
}

void OpenGlVideoCanvas::attachRenderer() {
    if (!m_player || !m_player->videoController() || m_player->isDisposed()) {
        return;
    }
    MpvVideoController* controller = m_player->videoController();
    // This can run again for a new context or after a failed attach, and unique connections keep
    // one signal from causing several updates.
    connect(controller, &MpvVideoController::openGlUpdate, this, qOverload<>(&QWidget::update), Qt::UniqueConnection);
    connect(controller, &MpvVideoController::pictureCleared, this, qOverload<>(&QWidget::update), Qt::UniqueConnection);
    // The lookup asks for whichever context is current at the time of the call and answers null
    // when there is none.
    m_attached = controller->attachOpenGl([](const char* name) -> void* {
        QOpenGLContext* current = QOpenGLContext::currentContext();
        return current ? reinterpret_cast<void*>(current->getProcAddress(name)) : nullptr;
    });
}

void OpenGlVideoCanvas::paintGL() {
    if (!m_player || m_player->isDisposed()) {
        return;
    }
    if (!m_attached) {
        // An attach that failed earlier is tried again at each paint, and until it succeeds
        // nothing is drawn.
        attachRenderer();
        if (!m_attached) {
            return;
        }
    }
    // The framebuffer is measured in device pixels: an 800x450 canvas at a ratio of 1.5 is
    // rendered at 1200x675. A QOpenGLWidget draws into a framebuffer of its own, so its number is
    // asked for at each paint.
    const qreal ratio = devicePixelRatioF();
    m_player->videoController()->renderOpenGl(int(defaultFramebufferObject()), int(width() * ratio),
                                              int(height() * ratio));
}

// The OpenGL test keeps its answer, so all views of one process are of the same kind.
QWidget* createVideoSurface(MpvPlayer* player, Qt::AspectRatioMode fit, int inset, double zoom, QWidget* parent) {
    if (openGlAvailable()) {
        return new OpenGlVideoSurface(player, fit, inset, zoom, parent);
    }
    return new SoftwareVideoSurface(player, fit, inset, zoom, parent);
}

} // namespace kvio

#include "moc_video_surface.cpp"
