// The main of a benchmark that runs one coroutine: a fresh home folder, an
// application object, the run, then exit.
#pragma once

#include "core/detached.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

namespace kvio::bench {

inline int runInFreshHome(int argc, char** argv, std::function<QCoro::Task<>()> run) {
    QTemporaryDir home;
    qputenv("KESTRIVIO_HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    QTimer::singleShot(0, [run = std::move(run)] {
        startDetached([](std::function<QCoro::Task<>()> body) -> QCoro::Task<> {
            co_await body();
            QCoreApplication::quit();
        }(run));
    });
    return app.exec();
}

} // namespace kvio::bench
