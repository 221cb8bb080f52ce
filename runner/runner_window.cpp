/*
 * Builds a black top-level frame around one child widget and runs an engine from a library loaded
 * at run time, whose view becomes that child. The library must be loaded first; opening the window
 * then replaces any earlier frame and calls a virtual hook that starts the engine, registers the
 * plugins and embeds the view. The window stays hidden until the engine's next-frame callback
 * shows it. Teardown releases the engine before the widgets, both when a window is replaced and
 * when the object ends.
 */
#include "runner_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QVBoxLayout>

#include <vector>

namespace kvio {

namespace {
// Counts RunnerWindow objects, with or without an open frame.
int g_liveWindows = 0;
} // namespace

// The top-level widget; it tells its owner when it goes away.
class RunnerFrame final : public QWidget {
public:
    explicit RunnerFrame(RunnerWindow* owner) : m_owner(owner) {
        setAttribute(Qt::WA_DeleteOnClose, false);
        setWindowIcon(QIcon(QStringLiteral(":/runner/kestrivio.svg")));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        QPalette p = palette();
        p.setColor(QPalette::Window, Qt::black);
        setPalette(p);
        setAutoFillBackground(true);
    }
    void detach() { m_owner = nullptr; }

protected:
    // Reports only a close that was accepted. The owner pointer is cleared before the call, so a
    // frame reports at most once. The widget itself survives the close, since WA_DeleteOnClose is
    // off.
    void closeEvent(QCloseEvent* event) override {
        QWidget::closeEvent(event);
        if (event->isAccepted() && m_owner) {
            RunnerWindow* owner = m_owner;
            m_owner = nullptr;
            owner->windowClosed();
        }
    }
    bool event(QEvent* event) override {
        if (event->type() == QEvent::WindowActivate && layout()->count() > 0) {
            // Keys go to the app's view whenever the window becomes active.
            if (QWidget* child = layout()->itemAt(0)->widget()) {
                child->setFocus(Qt::ActiveWindowFocusReason);
            }
        }
        return QWidget::event(event);
    }

private:
    RunnerWindow* m_owner;
};

RunnerWindow::RunnerWindow() {
    ++g_liveWindows;
}

// The derived part is already gone here, so destroyWindow reaches the empty base hook;
// EngineHostWindow therefore releases its engine in its own destructor.
RunnerWindow::~RunnerWindow() {
    --g_liveWindows;
    destroyWindow();
}

int RunnerWindow::liveWindows() {
    return g_liveWindows;
}

bool RunnerWindow::openWindow(const QString& title, QPoint origin, QSize size) {
    destroyWindow();
    auto* frame = new RunnerFrame(this);
    frame->setWindowTitle(title);
    // Qt places and sizes windows in logical pixels and scales them by the screen itself.
    // A screen smaller than the first size gets a window that fits it, so the
    // window manager can place and focus it.
    QRect wanted(origin, size);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // If the wanted rectangle does not fit, origin becomes an offset inside the available
        // area. With 1366x728 available at (0, 40), a 1280x720 window at (10, 10) keeps its size;
        // x stays 10, y drops to 728 - 720 = 8, and the window lands at (10, 48).
        const QRect room = screen->availableGeometry();
        if (room.isValid() && !room.contains(wanted)) {
            const QSize fitted = size.boundedTo(room.size());
            wanted = QRect(room.topLeft() + QPoint(qMax(0, qMin(origin.x(), room.width() - fitted.width())),
                                                   qMax(0, qMin(origin.y(), room.height() - fitted.height()))),
                           fitted);
        }
    }
    frame->setGeometry(wanted);
    // Stored before the hook runs, because the engine's hook reads window(). If the hook fails,
    // the hidden frame stays until destroyWindow.
    m_window = frame;
    return onWindowCreated();
}

void RunnerWindow::destroyWindow() {
    // The hook comes first, so the engine ends while its view and the frame still exist. Without a
    // window this is harmless and the rest only clears pointers.
    onWindowDestroyed();
    if (m_window) {
        // The cast holds because openWindow stores nothing but a RunnerFrame here.
        static_cast<RunnerFrame*>(m_window.data())->detach();
        delete m_window.data();
    }
    m_window = nullptr;
    m_child = nullptr;
}

void RunnerWindow::windowClosed() {
    // The engine is released with this object, once the loop has ended.
    if (m_quitWhenClosed) {
        // runnerMain turns off quitting on the last closed window, so a closed frame ends the loop
        // through this call; status 0 becomes the program's success code.
        QCoreApplication::exit(0);
    }
}

bool RunnerWindow::showWindowNormal() {
    if (!m_window) {
        return false;
    }
    // Read before showing, otherwise the answer would be true every time.
    const bool wasVisible = m_window->isVisible();
    m_window->showNormal();
    return wasVisible;
}

void RunnerWindow::embedEngineView(QWidget* child) {
    if (!m_window || !child) {
        return;
    }
    m_child = child;
    // The frame becomes the view's parent and deletes it along with itself if it is still there.
    child->setParent(m_window);
    m_window->layout()->addWidget(child);
    child->setFocus();
}

void RunnerWindow::activate() {
    if (!m_window) {
        return;
    }
    if (m_window->isMinimized()) {
        m_window->showNormal();
    }
    m_window->raise();
    m_window->activateWindow();
}

// Function pointers found in the app library. An Entry reaches m_entry only when every one was
// resolved, so callers test m_entry and not the single pointers. The plugin names point to string
// literals and need no owner.
struct EngineHostWindow::Entry {
    KvioEngineCreate create = nullptr;
    KvioEngineView view = nullptr;
    KvioEngineRegistrar registrar = nullptr;
    KvioEngineNextFrame nextFrame = nullptr;
    KvioEngineAction forceRedraw = nullptr;
    KvioEngineAction reloadFonts = nullptr;
    KvioEngineAction destroy = nullptr;
    std::vector<std::pair<const char*, KvioPluginRegister>> plugins;
};

EngineHostWindow::EngineHostWindow(EngineProject project) : m_project(std::move(project)) {}

EngineHostWindow::~EngineHostWindow() {
    onWindowDestroyed();
}

bool EngineHostWindow::loadEngineLibrary(QString* error) {
    m_library = std::make_unique<QLibrary>(m_project.appLibraryPath);
    if (!m_library->load()) {
        if (error) {
            *error = m_library->errorString();
        }
        return false;
    }
    auto entry = std::make_unique<Entry>();
    bool complete = true;
    // One missing name leaves complete false for good, while the remaining names are still looked
    // up. The casts below check nothing: each exported function must match its declared type.
    const auto resolve = [this, &complete](const char* name) {
        QFunctionPointer f = m_library->resolve(name);
        complete = complete && f;
        return f;
    };
    entry->create = reinterpret_cast<KvioEngineCreate>(resolve("kvio_engine_create"));
    entry->view = reinterpret_cast<KvioEngineView>(resolve("kvio_engine_view"));
    entry->registrar = reinterpret_cast<KvioEngineRegistrar>(resolve("kvio_engine_registrar"));
    entry->nextFrame = reinterpret_cast<KvioEngineNextFrame>(resolve("kvio_engine_next_frame"));
    entry->forceRedraw = reinterpret_cast<KvioEngineAction>(resolve("kvio_engine_force_redraw"));
    entry->reloadFonts = reinterpret_cast<KvioEngineAction>(resolve("kvio_engine_reload_fonts"));
    entry->destroy = reinterpret_cast<KvioEngineAction>(resolve("kvio_engine_destroy"));
    // The platform plugins, in the order they must be registered.
    static const std::pair<const char*, const char*> plugins[] = {
        {"secure_storage", "kvio_register_secure_storage"}, {"media_libraries", "kvio_register_media_libraries"},
        {"video_output", "kvio_register_video_output"},     {"screen_info", "kvio_register_screen_info"},
        {"url_opening", "kvio_register_url_opening"},       {"volume_control", "kvio_register_volume_control"},
        {"window_manager", "kvio_register_window_manager"},
    };
    for (const auto& [name, function] : plugins) {
        entry->plugins.emplace_back(name, reinterpret_cast<KvioPluginRegister>(resolve(function)));
    }
    if (!complete) {
        if (error) {
            *error = QStringLiteral("The app library lacks an entry point");
        }
        return false;
    }
    // Set only on full success; without it onWindowCreated refuses to start, so this method has to
    // run before openWindow.
    m_entry = std::move(entry);
    return true;
}

bool EngineHostWindow::onWindowCreated() {
    if (!RunnerWindow::onWindowCreated() || !m_entry || !window()) {
        return false;
    }
    // Ends an engine left from an earlier start, before the argument bytes it was given are
    // cleared.
    onWindowDestroyed();
    m_argumentBytes.clear();
    std::vector<const char*> arguments;
    for (const auto& argument : m_project.arguments) {
        // The bytes live in a member, so the argument pointers stay valid after this method
        // returns. The three path arrays below are locals and last only until then.
        m_argumentBytes << argument.toUtf8();
    }
    for (const auto& bytes : m_argumentBytes) {
        arguments.push_back(bytes.constData());
    }
    const QByteArray assets = m_project.assetsPath.toUtf8();
    const QByteArray icu = m_project.icuDataPath.toUtf8();
    const QByteArray library = m_project.appLibraryPath.toUtf8();
    const KvioEngineProject project{assets.constData(), icu.constData(), library.constData(), int(arguments.size()),
                                    arguments.data()};
    const QSize client = window()->size();
    m_engine = m_entry->create(client.width(), client.height(), &project);
    void* view = m_engine ? m_entry->view(m_engine) : nullptr;
    // An engine without a view stays in m_engine, and the next onWindowDestroyed releases it.
    if (!m_engine || !view) {
        return false;
    }
    registerNativePlugins();
    embedEngineView(static_cast<QWidget*>(view));
    // The callback is set before the redraw is forced, so the frame that follows can show the
    // window. It holds a bare pointer to this object, which is why the engine must end before the
    // object does.
    m_entry->nextFrame(
        m_engine, [](void* self) { static_cast<EngineHostWindow*>(self)->showWindowNormal(); }, this);
    // A frame is pending even when the engine drew its first one already.
    m_entry->forceRedraw(m_engine);
    return true;
}

// Runs from destroyWindow, from a new start and from the destructor, so it must bear repeated
// calls: m_engine is cleared before the engine is destroyed, and a second call finds nothing to
// do.
void EngineHostWindow::onWindowDestroyed() {
    if (m_engine && m_entry) {
        KvioEngine* engine = m_engine;
        m_engine = nullptr;
        m_entry->destroy(engine);
    }
}

void EngineHostWindow::reloadFonts() {
    if (m_engine && m_entry) {
        m_entry->reloadFonts(m_engine);
    }
}

void EngineHostWindow::registerNativePlugins() {
    // Follows the order of the table in loadEngineLibrary; each plugin gets a registrar requested
    // under its own name.
    for (const auto& [name, registerPlugin] : m_entry->plugins) {
        registerPlugin(m_entry->registrar(m_engine, name));
    }
}

} // namespace kvio
