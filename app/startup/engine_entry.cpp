/*
 * Gives a host a C interface to the application: it creates the engine behind an opaque handle,
 * passes out its view as a plain pointer, and forwards frame and font requests. Plugins are
 * registered through per-name registrar pointers, which the matching register function checks
 * before telling PlatformChannels. Creation only queues the entry point, so registrations made
 * before the event loop next turns are in place when it runs.
 */
#include "startup/engine_entry.h"

#include "startup/app_engine.h"
#include "startup/platform_channels.h"
#include "startup/startup_sequence.h"

#include "core/heap_policy.h"

#include <QApplication>
#include <QFont>
#include <QHash>

#include <memory>

using kvio::PlatformPlugin;

// Owns the registrar pairs handed out as raw pointers; each points back here, so none may be used
// after kvio_engine_destroy.
struct KvioEngine {
    std::unique_ptr<kvio::AppEngine> engine;
    QHash<QString, std::shared_ptr<std::pair<KvioEngine*, PlatformPlugin>>> registrars;
};

namespace {

const QHash<QString, PlatformPlugin>& pluginNames() {
    static const QHash<QString, PlatformPlugin> names{
        {QStringLiteral("secure_storage"), PlatformPlugin::secureStorage},
        {QStringLiteral("media_libraries"), PlatformPlugin::mediaLibraries},
        {QStringLiteral("video_output"), PlatformPlugin::videoOutput},
        {QStringLiteral("screen_info"), PlatformPlugin::screenInfo},
        {QStringLiteral("url_opening"), PlatformPlugin::urlOpening},
        {QStringLiteral("volume_control"), PlatformPlugin::volumeControl},
        {QStringLiteral("window_manager"), PlatformPlugin::windowManager},
    };
    return names;
}

void registerWith(void* registrar, PlatformPlugin expected) {
    // The cast cannot be checked: the pointer must be null or come from kvio_engine_registrar.
    auto* entry = static_cast<std::pair<KvioEngine*, PlatformPlugin>*>(registrar);
    // A registrar handed to another plugin's function registers nothing.
    if (!entry || entry->second != expected || !entry->first->engine) {
        return;
    }
    kvio::PlatformChannels::instance().registerPlugin(expected, entry->first->engine->view());
}

} // namespace

extern "C" {

KvioEngine* kvio_engine_create(int width, int height, const KvioEngineProject* project) {
    if (!qApp || width <= 0 || height <= 0) {
        return nullptr;
    }
    kvio::keepLargeBlocksMapped();
    QStringList arguments;
    // A null project yields no arguments, and a null entry becomes an empty string so later ones
    // keep their places: "a", null, "b" becomes "a", "", "b".
    for (int i = 0; project && i < project->argumentCount; ++i) {
        arguments << QString::fromUtf8(project->arguments[i] ? project->arguments[i] : "");
    }
    auto* engine = new KvioEngine;
    engine->engine = std::make_unique<kvio::AppEngine>(QSize(width, height), arguments);
    engine->engine->start();
    return engine;
}

void* kvio_engine_view(KvioEngine* engine) {
    // The step through QWidget fixes the address, so a host can cast the void pointer back to
    // QWidget.
    return engine ? static_cast<QWidget*>(engine->engine->view()) : nullptr;
}

void* kvio_engine_registrar(KvioEngine* engine, const char* pluginName) {
    if (!engine || !pluginName) {
        return nullptr;
    }
    const QString name = QString::fromUtf8(pluginName);
    const auto plugin = pluginNames().constFind(name);
    if (plugin == pluginNames().constEnd()) {
        return nullptr;
    }
    auto& slot = engine->registrars[name];
    // Asking again for a name returns the same pair. The hash may move its entries as it grows,
    // but the shared pointer keeps the pair's address steady.
    if (!slot) {
        slot = std::make_shared<std::pair<KvioEngine*, PlatformPlugin>>(engine, *plugin);
    }
    return slot.get();
}

void kvio_engine_next_frame(KvioEngine* engine, void (*callback)(void*), void* context) {
    if (engine && callback) {
        // The context is kept as a raw pointer and must stay valid until the callback runs, on a
        // loop turn after a paint.
        engine->engine->view()->addNextFrameCallback([callback, context] { callback(context); });
    }
}

void kvio_engine_force_redraw(KvioEngine* engine) {
    if (engine) {
        engine->engine->view()->scheduleFrame();
    }
}

void kvio_engine_reload_fonts(KvioEngine* engine) {
    if (engine) {
        // Text of every control is measured again with the new system fonts.
        QApplication::setFont(QFont());
        engine->engine->view()->update();
    }
}

void kvio_engine_destroy(KvioEngine* engine) {
    delete engine;
    // Nothing of the network may outlive the application object.
    kvio::shutDownStartupNetwork();
}

// The registrar's name must match the function: one obtained for "video_output" and passed here
// carries videoOutput, fails the comparison with secureStorage and registers nothing.
void kvio_register_secure_storage(void* registrar) {
    registerWith(registrar, PlatformPlugin::secureStorage);
}
void kvio_register_media_libraries(void* registrar) {
    registerWith(registrar, PlatformPlugin::mediaLibraries);
}
void kvio_register_video_output(void* registrar) {
    registerWith(registrar, PlatformPlugin::videoOutput);
}
void kvio_register_screen_info(void* registrar) {
    registerWith(registrar, PlatformPlugin::screenInfo);
}
void kvio_register_url_opening(void* registrar) {
    registerWith(registrar, PlatformPlugin::urlOpening);
}
void kvio_register_volume_control(void* registrar) {
    registerWith(registrar, PlatformPlugin::volumeControl);
}
void kvio_register_window_manager(void* registrar) {
    registerWith(registrar, PlatformPlugin::windowManager);
}
}
