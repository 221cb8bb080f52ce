/*
 * Connects the app to desktop services: its window, the screen, opening of addresses and a volume
 * value. Plugins are registered with the app's view first; registerPlugin does the preparation a
 * plugin needs and remembers the view, and screenFacts and openUrl give nothing until their plugin
 * is registered. The window manager acts on the top-level window that holds the view and looks it
 * up on each call, so it follows a view that moves to another window.
 */
#include "startup/platform_channels.h"

#include "core/secure_store.h"
#include "player/mpv_player.h"

#include <QDesktopServices>
#include <QScreen>
#include <QWindow>

#include <stdexcept>

namespace kvio {

namespace {

class ViewWindowManager final : public WindowManagerChannel {
public:
    explicit ViewWindowManager(QWidget* view) : m_view(view) {}

    QCoro::Task<> ensureInitialized() override {
        // Called only for its check: it throws when the view is gone.
        window();
        co_return;
    }
    QCoro::Task<> setMinimumSize(QSizeF logical, double devicePixelRatio) override {
        QWidget* w = window();
        // Qt widgets take logical sizes: the device pixels divided back by the window's own ratio.
        const double own = w->devicePixelRatioF() > 0 ? w->devicePixelRatioF() : 1.0;
        const QSizeF device = logical * devicePixelRatio;
        // Rounded up so the window never gets smaller than asked. For 800 by 600 at a passed ratio
        // of 1.5, the device size is 1200 by 900; a window whose own ratio is 1.25 gets a minimum
        // of 960 by 720.
        w->setMinimumSize(qCeil(device.width() / own), qCeil(device.height() / own));
        co_return;
    }
    QCoro::Task<> setTitle(QString title) override {
        window()->setWindowTitle(title);
        co_return;
    }
    void close() override {
        if (m_view) {
            m_view->window()->close();
        }
    }
    void activate() override {
        if (!m_view) {
            return;
        }
        QWidget* w = m_view->window();
        if (w->isMinimized()) {
            w->showNormal();
        }
        w->raise();
        w->activateWindow();
    }
    void setFullScreen(bool on) override {
        if (!m_view) {
            return;
        }
        QWidget* w = m_view->window();
        if (on == w->isFullScreen()) {
            return;
        }
        // Leaving full screen goes back to the state before it (maximised or normal).
        w->setWindowState(on ? (w->windowState() | Qt::WindowFullScreen) : (w->windowState() & ~Qt::WindowFullScreen));
        // A state set on a hidden window takes effect when it is shown.
        w->show();
    }
    bool isFullScreen() const override { return m_view && m_view->window()->isFullScreen(); }
    void maximize() override {
        if (m_view) {
            m_view->window()->showMaximized();
        }
    }
    void minimize() override {
        if (m_view) {
            m_view->window()->showMinimized();
        }
    }
    bool isMaximized() const override { return m_view && m_view->window()->isMaximized(); }
    void unmaximize() override {
        if (!m_view) {
            return;
        }
        QWidget* w = m_view->window();
        w->setWindowState(w->windowState() & ~Qt::WindowMaximized);
        w->show();
    }

private:
    // For the calls that must report a missing window; the others test the view and do nothing.
    QWidget* window() const {
        if (!m_view) {
            throw std::runtime_error("The app view has no window");
        }
        return m_view->window();
    }

    // Not owned; it turns null by itself when the widget is destroyed.
    QPointer<QWidget> m_view;
};

} // namespace

std::unique_ptr<WindowManagerChannel> createWindowManagerChannel(QWidget* view) {
    return std::make_unique<ViewWindowManager>(view);
}

PlatformChannels& PlatformChannels::instance() {
    static PlatformChannels channels;
    return channels;
}

void PlatformChannels::registerPlugin(PlatformPlugin plugin, QWidget* view) {
    // Registering a plugin again adds no second entry, but it does replace the view and repeat the
    // preparation below.
    if (!m_registered.contains(plugin)) {
        m_registered.append(plugin);
    }
    m_view = view;
    switch (plugin) {
    case PlatformPlugin::secureStorage:
        // Every store made from now on runs on the one process-wide chain.
        setSecureStoreSerialised(true);
        break;
    case PlatformPlugin::mediaLibraries:
        // libmpv needs the C numeric locale, so this has to come before a player is made.
        ensureMpvNumericLocale();
        break;
    case PlatformPlugin::windowManager:
        m_windowManager = createWindowManagerChannel(view);
        break;
    default:
        // Video output follows the player's own policy; the screen, URL and
        // volume services need no preparation here.
        break;
    }
}

std::optional<ScreenFacts> PlatformChannels::screenFacts() const {
    if (!isRegistered(PlatformPlugin::screenInfo) || !m_view) {
        return std::nullopt;
    }
    QScreen* screen = m_view->screen();
    if (!screen) {
        return std::nullopt;
    }
    // Qt reports the geometry in logical pixels: 1280 by 720 at ratio 1.5 is given as 1920 by
    // 1080.
    return ScreenFacts{QSizeF(screen->geometry().size()) * screen->devicePixelRatio(), screen->refreshRate()};
}

bool PlatformChannels::openUrl(const QUrl& url) const {
    return isRegistered(PlatformPlugin::urlOpening) && QDesktopServices::openUrl(url);
}

void PlatformChannels::setVolume(double volume) {
    // Values outside the range are cut to its ends, so 1.5 is kept as 1.0.
    m_volume = std::clamp(volume, 0.0, 1.0);
}

// Clears this object's own fields only; the process-wide storage and locale settings made by
// registerPlugin stay.
void PlatformChannels::resetForTests() {
    m_registered.clear();
    m_view = nullptr;
    m_windowManager.reset();
    m_volume = 1.0;
}

} // namespace kvio
