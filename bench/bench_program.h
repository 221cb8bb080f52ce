#pragma once

// Running the real program from a benchmark: offscreen, traced, kept off the
// real service, with a line stored the way the app keeps it.

#include "core/secure_store.h"
#include "lines/line_keys.h"
#include "support/program_env.h"

#include <QDateTime>
#include <QProcess>
#include <QString>

#include <QCoro/QCoroTask>

namespace kvio::bench {

// Starts the program with its home and runtime folders; its "kvio-mark" and
// "kvio-block" lines come on its standard error.
inline void startProgram(QProcess& process, const QString& program, const QString& home, const QString& runtime) {
    process.setProcessEnvironment(kvio::test::programEnvironment(home, runtime));
    process.start(program, {});
}

inline void stopProgram(QProcess& process) {
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// Writes a signed-in line on server into the secure store of this process's home.
inline QCoro::Task<> storeLine(QString server) {
    using namespace kvio::line_keys;
    const kvio::SecureStore secure;
    co_await secure.secureWrite(kServerKey, server);
    co_await secure.secureWrite(kUserKey, QStringLiteral("bench"));
    co_await secure.secureWrite(kPasswordKey, QStringLiteral("bench-pass"));
    co_await secure.secureWrite(kValidatedKey, QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
}

} // namespace kvio::bench
