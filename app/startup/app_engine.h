#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

namespace kvio {

struct StartupServices;

// The view the app draws into. A frame is one paint of it; callbacks asked
// for "after the next frame" run once, right after that paint.
class EngineView final : public QWidget {
    Q_OBJECT

public:
    explicit EngineView(QWidget* parent = nullptr);

    // Holds the app root, filling the view.
    void attachRoot(QWidget* root);
    QWidget* root() const { return m_root; }
    void addNextFrameCallback(std::function<void()> callback);
    // Draws a frame soon, even while the window is still hidden.
    void scheduleFrame();
    int framesDrawn() const { return m_frames; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // The root covers the view: its paint is the frame.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void frameDrawn();
    void afterFrame();

    QPointer<QWidget> m_root;
    QList<std::function<void()>> m_nextFrame;
    bool m_frameScheduled = false;
    bool m_afterFrameQueued = false;
    int m_frames = 0;
};

// The app as the runner hosts it: the view, the plugin registrations and the
// entry point, which runs on the loop after the runner has registered the
// plugins.
class AppEngine final : public QObject {
    Q_OBJECT

public:
    AppEngine(QSize size, QStringList arguments);
    ~AppEngine() override;

    static AppEngine* current();
    EngineView* view() const { return m_view; }
    const QStringList& arguments() const { return m_arguments; }
    // Starts the entry point on the next turn of the loop.
    void start();
    // The start-up services the entry point runs on instead of the
    // program's own (a test's), given before the loop turns.
    void setStartupServices(StartupServices services);

private:
    QPointer<EngineView> m_view;
    QStringList m_arguments;
    std::unique_ptr<StartupServices> m_services;
};

// The view of the running engine, if any.
EngineView* currentEngineView();

} // namespace kvio
