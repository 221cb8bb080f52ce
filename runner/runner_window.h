#pragma once

#include "startup/engine_entry.h"

#include <QByteArrayList>
#include <QLibrary>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include <memory>

namespace kvio {

// A plain top-level window: made hidden, one child filling it, and the
// application's end when it is closed (when asked for).
class RunnerWindow {
public:
    RunnerWindow();
    virtual ~RunnerWindow();

    // True when the window and onWindowCreated succeeded. An earlier window
    // of this object is destroyed first.
    bool openWindow(const QString& title, QPoint origin, QSize size);
    void destroyWindow();
    void setQuitWhenClosed(bool quit) { m_quitWhenClosed = quit; }
    // Shows the window normally; answers whether it was visible before.
    bool showWindowNormal();
    void embedEngineView(QWidget* child);
    // Restores a minimised window and brings it to the front.
    void activate();
    QWidget* window() const { return m_window; }
    static int liveWindows();

protected:
    virtual bool onWindowCreated() { return true; }
    virtual void onWindowDestroyed() {}

private:
    friend class RunnerFrame;
    void windowClosed();

    QPointer<QWidget> m_window;
    QPointer<QWidget> m_child;
    bool m_quitWhenClosed = false;
};

// The engine project: where the app library is and what it is given.
struct EngineProject {
    QString assetsPath;
    QString icuDataPath;
    QString appLibraryPath;
    QStringList arguments;
};

// Hosts the app library's engine: starts it for the client area, registers
// the platform plugins in their order, embeds its view and shows itself on
// the engine's first frame.
class EngineHostWindow final : public RunnerWindow {
public:
    explicit EngineHostWindow(EngineProject project);
    ~EngineHostWindow() override;

    // Loads the app library; false when it or one of its entry points is missing.
    bool loadEngineLibrary(QString* error = nullptr);
    void reloadFonts();

protected:
    bool onWindowCreated() override;
    void onWindowDestroyed() override;

private:
    struct Entry;
    void registerNativePlugins();

    EngineProject m_project;
    std::unique_ptr<QLibrary> m_library;
    std::unique_ptr<Entry> m_entry;
    KvioEngine* m_engine = nullptr;
    QByteArrayList m_argumentBytes;
};

} // namespace kvio
