#pragma once

// The app library's entry points as the runner loads them by name.
extern "C" {

struct KvioEngineProject {
    const char* assetsPath;
    const char* icuDataPath;
    const char* appLibraryPath;
    int argumentCount;
    const char* const* arguments;
};

struct KvioEngine;

typedef KvioEngine* (*KvioEngineCreate)(int width, int height, const KvioEngineProject* project);
typedef void* (*KvioEngineView)(KvioEngine* engine);
typedef void* (*KvioEngineRegistrar)(KvioEngine* engine, const char* pluginName);
typedef void (*KvioPluginRegister)(void* registrar);
typedef void (*KvioEngineNextFrame)(KvioEngine* engine, void (*callback)(void*), void* context);
typedef void (*KvioEngineAction)(KvioEngine* engine);

// Starts the engine; its entry point runs on the loop once the runner has
// registered the plugins. Null when the view cannot be made.
KvioEngine* kvio_engine_create(int width, int height, const KvioEngineProject* project);
// The engine's view (a QWidget).
void* kvio_engine_view(KvioEngine* engine);
void* kvio_engine_registrar(KvioEngine* engine, const char* pluginName);
void kvio_engine_next_frame(KvioEngine* engine, void (*callback)(void*), void* context);
void kvio_engine_force_redraw(KvioEngine* engine);
void kvio_engine_reload_fonts(KvioEngine* engine);
void kvio_engine_destroy(KvioEngine* engine);

void kvio_register_secure_storage(void* registrar);
void kvio_register_media_libraries(void* registrar);
void kvio_register_video_output(void* registrar);
void kvio_register_screen_info(void* registrar);
void kvio_register_url_opening(void* registrar);
void kvio_register_volume_control(void* registrar);
void kvio_register_window_manager(void* registrar);
}
