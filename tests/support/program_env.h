#pragma once

// The environment the real program runs in from a test or a benchmark: its
// own home and runtime folders, offscreen, traced ("kvio-mark" and
// "kvio-block" lines on its standard error), and kept off the real service.

#include <QProcessEnvironment>
#include <QString>

namespace kvio::test {

inline QProcessEnvironment programEnvironment(const QString& home, const QString& runtime) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KESTRIVIO_HOME"), home);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("KESTRIVIO_TRACE"), QStringLiteral("1"));
    // The program must not reach the real service from here.
    env.insert(QStringLiteral("KESTRIVIO_MANAGED_SERVICE"), QStringLiteral("off"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

} // namespace kvio::test
