#include "core/trace_mark.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace kvio {

namespace {

void traceLine(const QByteArray& line) {
    std::fputs(line.constData(), stderr);
    std::fflush(stderr);
}

} // namespace

bool traceEnabled() {
    static const bool enabled = qEnvironmentVariable("KESTRIVIO_TRACE") == QLatin1String("1");
    return enabled;
}

void traceMark(const QString& text) {
    if (traceEnabled()) {
        traceLine(QStringLiteral("kvio-mark %1\n").arg(text).toUtf8());
    }
}

void startLoopBlockTrace(double minMs) {
    if (!traceEnabled() || !QCoreApplication::instance()) {
        return;
    }
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(1);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, [clock, minMs] {
        // The tick itself is due every millisecond: the rest is the block.
        const double gap = clock->nsecsElapsed() / 1e6 - 1;
        clock->restart();
        if (gap >= minMs) {
            traceLine(QByteArray("kvio-block ") + QByteArray::number(gap, 'f', 1) + '\n');
        }
    });
    timer->start();
}

} // namespace kvio
