#pragma once

#include <QUrl>
#include <QtGlobal>

namespace kvio {

// The window that shows the program, as screens use it (the players go full
// screen). Implemented over the platform's window manager.
class WindowControl {
public:
    virtual ~WindowControl() = default;
    virtual void setFullScreen(bool on) = 0;
    virtual bool isFullScreen() const = 0;
    virtual void maximize() = 0;
    virtual void minimize() = 0;
    // The players leave a maximised window for full screen and come back to it.
    virtual bool isMaximized() const { return false; }
    virtual void unmaximize() {}
};

// Opens an address outside the program (a browser, the system's handler).
class AddressOpener {
public:
    virtual ~AddressOpener() = default;
    // False when no handler is registered or the system refused.
    virtual bool openAddress(const QUrl& address) = 0;
};

// The image cache as the settings screen shows it.
class ImageCacheControl {
public:
    virtual ~ImageCacheControl() = default;
    // Bytes kept on disk; 0 without a cache.
    virtual qint64 cacheSize() const = 0;
    // Removes the cached pictures; returns the bytes freed.
    virtual qint64 clearCache() = 0;
    // False when the store could not be opened: its size and clearing mean
    // nothing, the screen measures the download folder itself.
    virtual bool isOpen() const { return true; }
    // Empties the download cache the pictures go through without a store.
    virtual void emptyDownloadCache() {}
};

// The platform's services for screens, installed once at start-up. Each is
// null until then (and in tests that install none).
struct PlatformServices {
    WindowControl* window = nullptr;
    AddressOpener* opener = nullptr;
    ImageCacheControl* imageCache = nullptr;
};

void setPlatformServices(PlatformServices services);
const PlatformServices& platformServices();

} // namespace kvio
