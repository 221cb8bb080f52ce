#include "support/test_env.h"

#include "core/clock.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QEventLoop>
#include <QTemporaryDir>

namespace kvio::test {

namespace {
QTemporaryDir& runHome() {
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/kestrivio-test-XXXXXX"));
    return dir;
}
} // namespace

qint64 detail::elapsedNow() {
    return appClock().elapsedMs();
}

void prepareTestEnvironment() {
    qputenv("KESTRIVIO_HOME", runHome().path().toUtf8());
    if (qEnvironmentVariable("KESTRIVIO_KEYRING") != QLatin1String("on")) {
        qputenv("KESTRIVIO_KEYRING", "off");
    }
}

QString freshFolder(const QString& name) {
    static int counter = 0;
    const QString path = QDir(runHome().path()).filePath(QStringLiteral("%1-%2").arg(name).arg(++counter));
    QDir().mkpath(path);
    return path;
}

void drainEventLoop() {
    for (int round = 0; round < 20; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

} // namespace kvio::test
