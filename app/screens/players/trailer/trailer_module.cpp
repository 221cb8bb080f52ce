#include "screens/players/trailer/trailer_module.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QOpenGLContext>
#include <QSurfaceFormat>

#include <cstdio>
#include <dlfcn.h>
#include <unistd.h>

// Qt's own setter of the context its modules share, which it makes with the
// application when Qt::AA_ShareOpenGLContexts is set from the start.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace kvio {

namespace {

// The web engine draws with contexts shared with the application's global
// one. It is made here, when the trailer page first needs the engine, as Qt
// makes it with the application when Qt::AA_ShareOpenGLContexts is set from
// the start (kept even when it cannot be created, as there): made with the
// application, it loads the graphics driver at start.
void shareOpenGlContexts() {
    if (!QOpenGLContext::globalShareContext() && qApp) {
        auto* context = new QOpenGLContext(qApp);
        context->setFormat(QSurfaceFormat::defaultFormat());
        context->create();
        qt_gl_set_global_share_context(context);
        QObject::connect(context, &QOpenGLContext::aboutToBeDestroyed, [] { qt_gl_set_global_share_context(nullptr); });
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

void say(const QString& text) {
    std::fputs(QStringLiteral("kestrivio: %1\n").arg(text).toUtf8().constData(), stderr);
    std::fflush(stderr);
}

bool sandboxSwitchedOff() {
    return qEnvironmentVariable("QTWEBENGINE_DISABLE_SANDBOX") == QLatin1String("1") ||
           qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").split(u' ', Qt::SkipEmptyParts)
               .contains(QStringLiteral("--no-sandbox"));
}

class ModuleTrailerPlayback final : public TrailerPlayback {
public:
    TrailerView* createTrailerView(const QString& videoId, const QString& embedOrigin, QWidget* parent) override {
        TrailerPlayback* playback = load();
        return playback ? playback->createTrailerView(videoId, embedOrigin, parent) : nullptr;
    }

private:
    TrailerPlayback* load() {
        if (m_tried) {
            return m_playback;
        }
        if (!trailerSandboxAllows()) {
            return nullptr;
        }
        m_tried = true;
        shareOpenGlContexts();
        // Never unloaded: the engine keeps threads of its own for the rest of the run.
        m_library.setFileName(trailerModulePath());
        m_library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
        if (!m_library.load()) {
            say(QStringLiteral("the trailer page cannot start: %1").arg(m_library.errorString()));
            return nullptr;
        }
        auto entry = reinterpret_cast<TrailerModuleEntry>(m_library.resolve(kTrailerModuleEntry));
        m_playback = entry ? entry() : nullptr;
        if (!m_playback) {
            say(QStringLiteral("the trailer page cannot start: the module has no entry point"));
        }
        return m_playback;
    }

    QLibrary m_library;
    TrailerPlayback* m_playback = nullptr;
    bool m_tried = false;
};

} // namespace

TrailerPlayback& moduleTrailerPlayback() {
    static ModuleTrailerPlayback playback;
    return playback;
}

QString trailerModulePath() {
    Dl_info info{};
    QString folder;
    if (dladdr(reinterpret_cast<void*>(&trailerModulePath), &info) != 0 && info.dli_fname) {
        folder = QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
    }
    return QDir(folder).filePath(QStringLiteral("libkestrivio_trailer.so"));
}

bool trailerSandboxAllows() {
    if (::geteuid() != 0) {
        return true;
    }
    if (sandboxSwitchedOff()) {
        static bool said = false;
        if (!said) {
            said = true;
            say(QStringLiteral("the trailer page runs without the web engine's sandbox (switched off for this process)"));
        }
        return true;
    }
    say(QStringLiteral("the trailer page cannot run sandboxed as root; the trailer opens outside the program"));
    return false;
}

} // namespace kvio
