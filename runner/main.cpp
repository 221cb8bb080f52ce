// The program the user starts: one instance per user, the main window, and
// the app library loaded from the "data" folder beside the program, or, in an
// installed tree, from lib/kestrivio beside the program's bin folder.

#include "runner_window.h"
#include "single_instance.h"

#include <QApplication>
#include <QDir>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

void onTerminate(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

// A polite end request (log-out, kill) closes the window like the user would.
void closeOnTerminate(kvio::RunnerWindow& window) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [&window] {
        char byte = 0;
        [[maybe_unused]] const auto got = ::read(g_signalPipe[0], &byte, 1);
        if (window.window()) {
            window.window()->close();
        } else {
            QCoreApplication::exit(0);
        }
    });
    struct sigaction action {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

// Marks for the program's tests and benchmarks (KESTRIVIO_TRACE=1).
void traceMark(const QString& text) {
    if (qEnvironmentVariable("KESTRIVIO_TRACE") == QLatin1String("1")) {
        std::fputs(QStringLiteral("kvio-mark %1\n").arg(text).toUtf8().constData(), stderr);
        std::fflush(stderr);
    }
}

// The folder holding the app library: "data" beside the program in a build,
// "../lib/kestrivio" in an installed tree (bin/ and lib/ under one prefix).
QDir partsFolder() {
    const QDir programFolder(QCoreApplication::applicationDirPath());
    const QDir data(programFolder.filePath(QStringLiteral("data")));
    if (data.exists()) {
        return data;
    }
    return QDir(QDir::cleanPath(programFolder.filePath(QStringLiteral("../lib/kestrivio"))));
}

void fail(const QString& text) {
    std::fputs(QStringLiteral("kestrivio: %1\n").arg(text).toUtf8().constData(), stderr);
}

} // namespace

int runnerMain(int argc, char** argv) {
    // No shared OpenGL context from the start (Qt would make one with the
    // application and load the graphics driver, 10 to 20 MB, before anything
    // draws with it): the trailer module makes it when it is first loaded.
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Kestrivio"));
    app.setDesktopFileName(QStringLiteral("kestrivio"));
    app.setQuitOnLastWindowClosed(false);

    kvio::SingleInstance instance(kvio::runtimeFolder());
    switch (instance.claim()) {
    case kvio::SingleInstance::Role::second:
        // The first instance comes to the front; when it is still starting, nothing shows.
        instance.sendActivate();
        return 0;
    case kvio::SingleInstance::Role::alone:
    case kvio::SingleInstance::Role::first:
        break;
    }

    const QDir data = partsFolder();
    QStringList arguments = app.arguments();
    arguments.removeFirst();
    kvio::EngineProject project{data.filePath(QStringLiteral("assets")), data.filePath(QStringLiteral("icudtl.dat")),
                                data.filePath(QStringLiteral("libkestrivio_app.so")), arguments};

    int code = 1;
    {
        kvio::EngineHostWindow window(project);
        QString error;
        if (!window.loadEngineLibrary(&error)) {
            fail(QStringLiteral("the app library could not be loaded: %1").arg(error));
        } else if (!window.openWindow(QStringLiteral("Kestrivio"), QPoint(10, 10), QSize(1280, 720))) {
            fail(QStringLiteral("the window could not be made"));
        } else {
            QObject::connect(&instance, &kvio::SingleInstance::activateRequested, &app, [&window] {
                traceMark(QStringLiteral("activated"));
                window.activate();
            });
            QObject::connect(&instance, &kvio::SingleInstance::messageIgnored, &app,
                             [] { traceMark(QStringLiteral("ignored")); });
            closeOnTerminate(window);
            window.setQuitWhenClosed(true);
            code = app.exec() == 0 ? 0 : 1;
        }
    }
    return code;
}

int main(int argc, char** argv) {
    return runnerMain(argc, argv);
}
