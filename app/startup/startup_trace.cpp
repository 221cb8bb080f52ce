#include "startup/startup_trace.h"

#include <QElapsedTimer>

#include <cstdio>

namespace kvio {

QStringList& startupTrace() {
    static QStringList trace;
    return trace;
}

void recordStartupStep(const QString& step) {
    startupTrace().append(step);
}

void traceMark(const QString& text) {
    static const bool enabled = qEnvironmentVariable("KESTRIVIO_TRACE") == QLatin1String("1");
    if (!enabled) {
        return;
    }
    const QByteArray line = QStringLiteral("kvio-mark %1\n").arg(text).toUtf8();
    std::fputs(line.constData(), stderr);
    std::fflush(stderr);
}

} // namespace kvio
