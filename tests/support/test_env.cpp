#include "support/test_env.h"

#include "core/clock.h"
#include "net/http_client.h"
#include "support/fake_clock.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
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
    // The clients' connections are closed before the application goes, as the
    // program does at its end.
    shutDownHttpClients();
    // Deferred deletes can post resumptions, and those more deletes.
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        flushEvents();
    }
}

} // namespace kvio::test
