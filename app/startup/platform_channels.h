#pragma once

#include "core/printable.h"
#include "ui_kit/platform_services.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <memory>

namespace kvio {

// The platform services the runner registers at start, in this order.
enum class PlatformPlugin {
    secureStorage,
    mediaLibraries,
    videoOutput,
    screenInfo,
    urlOpening,
    volumeControl,
    windowManager
};

// The window calls of the start-up, on the window that shows the app's view;
// screens reach its full-screen and size calls as the kit's WindowControl.
class WindowManagerChannel : public WindowControl {
public:
    virtual QCoro::Task<> ensureInitialized() = 0;
    // The size in logical units with the view's ratio; the window takes it in
    // device pixels.
    virtual QCoro::Task<> setMinimumSize(QSizeF logical, double devicePixelRatio) = 0;
    virtual QCoro::Task<> setTitle(QString title) = 0;
    virtual void close() = 0;
    // Restores a minimised window and brings it to the front.
    virtual void activate() = 0;
};

// Facts of the display that shows the view.
struct ScreenFacts {
    QSizeF physicalSize;
    double refreshRate = 0;
};

// The registry through which app code reaches a platform service. Each
// channel exists once its plugin is registered; before that it is absent.
class PlatformChannels {
public:
    static PlatformChannels& instance();

    // The runner's registration of one plugin for the engine's view.
    void registerPlugin(PlatformPlugin plugin, QWidget* view);
    const QList<PlatformPlugin>& registered() const { return m_registered; }
    bool isRegistered(PlatformPlugin plugin) const { return m_registered.contains(plugin); }

    WindowManagerChannel* windowManager() const { return m_windowManager.get(); }
    std::optional<ScreenFacts> screenFacts() const;
    // False when the URL-opening service is absent or the system refused.
    bool openUrl(const QUrl& url) const;
    double volume() const { return m_volume; }
    void setVolume(double volume);

    void resetForTests();

private:
    PlatformChannels() = default;

    QList<PlatformPlugin> m_registered;
    QPointer<QWidget> m_view;
    std::unique_ptr<WindowManagerChannel> m_windowManager;
    double m_volume = 1.0;
};

// Opens addresses through the URL-opening service.
class ChannelAddressOpener final : public AddressOpener {
public:
    bool openAddress(const QUrl& address) override { return PlatformChannels::instance().openUrl(address); }
};

// The window manager over the top-level window of a view.
std::unique_ptr<WindowManagerChannel> createWindowManagerChannel(QWidget* view);

} // namespace kvio

KVIO_ENUM_NAMES(kvio::PlatformPlugin, secureStorage, mediaLibraries, videoOutput, screenInfo, urlOpening, volumeControl,
                windowManager)
