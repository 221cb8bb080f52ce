#include "core/trace_mark.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <glib.h>

#include <cstdio>
#include <memory>

namespace kvio {

namespace {

void traceLine(const QByteArray& line) {
    std::fputs(line.constData(), stderr);
    std::fflush(stderr);
}

void traceBlock(double ms) {
    traceLine(QByteArray("kvio-block ") + QByteArray::number(ms, 'f', 1) + '\n');
}

// The stretches between the loop's waits, measured where the loop waits: the
// main context's poll. A timer would not do: a timer that has just fired waits
// for a moment without other events, so a busy loop (socket reads, posted
// events) looked like one long block although it polled and answered input
// between them.
struct PollTrace {
    GPollFunc poll = nullptr;
    QThread* thread = nullptr;
    QElapsedTimer clock;
    qint64 leftAt = -1; // ns since the clock's start, when the last poll returned
    double minMs = 4;
    bool printing = false;
    std::function<void(double)> observer;
};

PollTrace& pollTrace() {
    static PollTrace trace;
    return trace;
}

gint tracedPoll(GPollFD* fds, guint count, gint timeout) {
    PollTrace& trace = pollTrace();
    if (QThread::currentThread() != trace.thread) {
        return trace.poll(fds, count, timeout);
    }
    if (trace.leftAt >= 0) {
        const double ms = double(trace.clock.nsecsElapsed() - trace.leftAt) / 1e6;
        if (trace.printing && ms >= trace.minMs) {
            traceBlock(ms);
        }
        if (trace.observer) {
            trace.observer(ms);
        }
    }
    const gint result = trace.poll(fds, count, timeout);
    trace.leftAt = trace.clock.nsecsElapsed();
    return result;
}

// Puts tracedPoll in front of the main context's poll, once.
bool hookLoopPolls() {
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(QCoreApplication::instance()->thread());
    GMainContext* context = g_main_context_default();
    if (!dispatcher || !dispatcher->inherits("QEventDispatcherGlib") || !context ||
        QThread::currentThread() != QCoreApplication::instance()->thread()) {
        return false;
    }
    PollTrace& trace = pollTrace();
    if (!trace.poll) {
        trace.poll = g_main_context_get_poll_func(context);
        trace.thread = QThread::currentThread();
        trace.clock.start();
        g_main_context_set_poll_func(context, tracedPoll);
    }
    return true;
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
    if (hookLoopPolls()) {
        pollTrace().minMs = minMs;
        pollTrace().printing = true;
        return;
    }
    // Without the GLib loop (QT_NO_GLIB): a 1 ms timer, whose gaps are an upper bound.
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
            traceBlock(gap);
        }
    });
    timer->start();
}

bool observeLoopStretches(std::function<void(double)> observer) {
    if (!QCoreApplication::instance() || !hookLoopPolls()) {
        return false;
    }
    pollTrace().observer = std::move(observer);
    return true;
}

} // namespace kvio
