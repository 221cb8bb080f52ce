/*
 * Turns widget painting into frames that callers can wait on, and hosts the application's entry
 * point. Frame requests are merged into one zero-delay timer shot; the paint paths end in
 * frameDrawn, which counts them and queues a single later pass over the waiting callbacks. The
 * engine owns the view, publishes itself as the current engine and posts kvioMain to the event
 * loop, so replacement services must be set before that turn.
 */
#include "startup/app_engine.h"

#include "startup/startup_sequence.h"
#include "startup/startup_services.h"
#include "ui_kit/kit_palette.h"

#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QTimer>

namespace kvio {

namespace {
QPointer<AppEngine>& currentEngine() {
    static QPointer<AppEngine> engine;
    return engine;
}
} // namespace

EngineView::EngineView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
}

void EngineView::attachRoot(QWidget* root) {
    if (m_root) {
        m_root->removeEventFilter(this);
    }
    m_root = root;
    root->setParent(this);
    root->installEventFilter(this);
    root->setGeometry(rect());
    root->show();
    scheduleFrame();
}

// Only queues the callback: it waits for whatever paint comes next, so a caller that needs one
// soon also calls scheduleFrame.
void EngineView::addNextFrameCallback(std::function<void()> callback) {
    m_nextFrame.append(std::move(callback));
}

void EngineView::scheduleFrame() {
    if (m_frameScheduled) {
        return;
    }
    m_frameScheduled = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before drawing, so a request made while painting gets a frame of its own.
        m_frameScheduled = false;
        if (isVisible()) {
            window()->repaint();
        } else {
            // A hidden view still draws its frame, so the window can be shown on it.
            QImage image(size().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
            render(&image);
        }
        // Both draw at once: the frame is done.
        frameDrawn();
    });
}

void EngineView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    frameDrawn();
}

bool EngineView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_root && event->type() == QEvent::Paint) {
        frameDrawn();
    }
    return QWidget::eventFilter(watched, event);
}

void EngineView::frameDrawn() {
    ++m_frames;
    // The event filter gets here before the root has handled its paint event, so the callbacks
    // wait for another loop turn.
    if (!m_nextFrame.isEmpty() && !m_afterFrameQueued) {
        m_afterFrameQueued = true;
        QTimer::singleShot(0, this, &EngineView::afterFrame);
    }
}

void EngineView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_root) {
        m_root->setGeometry(rect());
    }
}

void EngineView::afterFrame() {
    m_afterFrameQueued = false;
    // Taking the list first leaves a callback added by another callback for the next frame, and
    // keeps the list being looped over unchanged.
    const auto callbacks = std::move(m_nextFrame);
    m_nextFrame.clear();
    for (const auto& callback : callbacks) {
        callback();
    }
}

AppEngine::AppEngine(QSize size, QStringList arguments) : m_view(new EngineView()), m_arguments(std::move(arguments)) {
    m_view->resize(size);
    currentEngine() = this;
}

AppEngine::~AppEngine() {
    delete m_view.data();
}

AppEngine* AppEngine::current() {
    return currentEngine();
}

void AppEngine::start() {
    QTimer::singleShot(0, this, [this] {
        // The move empties m_services, so a given set serves one start; without a set, kvioMain
        // gets only the arguments.
        if (const std::unique_ptr<StartupServices> given = std::move(m_services)) {
            kvioMain(m_arguments, std::move(*given));
        } else {
            kvioMain(m_arguments);
        }
    });
}

void AppEngine::setStartupServices(StartupServices services) {
    m_services = std::make_unique<StartupServices>(std::move(services));
}

EngineView* currentEngineView() {
    AppEngine* engine = AppEngine::current();
    return engine ? engine->view() : nullptr;
}

} // namespace kvio

#include "moc_app_engine.cpp"
