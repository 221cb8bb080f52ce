// Waiting in the benchmarks the way the app waits: the thread sleeps in the
// event loop whenever nothing comes. A wait that spins keeps the processor
// awake and favours whatever is measured right after it, so two sides that
// take turns must wait alike.
#pragma once

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <optional>
#include <vector>

namespace kvio::bench {

// Runs the event loop until done() or the time-out; the microseconds since
// `since`, or -1 on the time-out.
// The condition is also asked each time the loop is about to sleep, as a
// thread that waits on its own would ask before it sleeps: one met by an
// event handled in the loop's turn stops the wait then, not at whatever wakes
// the loop next (with Qt's own dispatcher, QT_NO_GLIB=1, which reports that
// moment; a frame's time later for a player that draws at 25 frames a second).
template <typename Done> qint64 waitUntil(Done done, const QElapsedTimer& since, int timeoutMs) {
    QTimer limit;
    limit.setSingleShot(true);
    limit.start(int(std::max<qint64>(0, timeoutMs - since.elapsed())));
    qint64 metAt = -1;
    auto* dispatcher = QAbstractEventDispatcher::instance();
    const auto beforeSleep = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [&] {
        if (metAt < 0 && done()) {
            metAt = since.nsecsElapsed() / 1000;
            dispatcher->interrupt();
        }
    });
    while (metAt < 0 && !done()) {
        if (!limit.isActive()) {
            QObject::disconnect(beforeSleep);
            return -1;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    QObject::disconnect(beforeSleep);
    return metAt >= 0 ? metAt : since.nsecsElapsed() / 1000;
}

// waitUntil from now: false on the time-out.
template <typename Done> bool runUntil(Done done, int timeoutMs) {
    QElapsedTimer since;
    since.start();
    return waitUntil(done, since, timeoutMs) >= 0;
}

// Runs a task to its end in a local event loop (sleeping while nothing comes)
// and gives its value, or throws its error.
template <typename T> T run(QCoro::Task<T>&& task) {
    QEventLoop loop;
    std::optional<T> value;
    std::exception_ptr error;
    auto body = [](QCoro::Task<T> t, std::optional<T>* out, std::exception_ptr* err, QEventLoop* l) -> QCoro::Task<> {
        try {
            out->emplace(co_await std::move(t));
        } catch (...) {
            *err = std::current_exception();
        }
        l->quit();
    };
    auto driver = body(std::move(task), &value, &error, &loop);
    if (!value && !error) {
        loop.exec();
    }
    if (error) {
        std::rethrow_exception(error);
    }
    return std::move(*value);
}

// How the thread was held during an idleFor: its longest stretch between
// waking and sleeping again, and the time in stretches over 2 ms (µs). Needs
// Qt's own event dispatcher (QT_NO_GLIB=1 before the application is made):
// only it reports each wake.
struct BusyStretches {
    qint64 longestUs = 0;
    qint64 heldUs = 0;
    qint64 totalUs = 0;
};

// Runs the event loop for a while, sleeping whenever it has nothing to do.
inline BusyStretches idleFor(int ms) {
    QElapsedTimer timer;
    timer.start();
    BusyStretches busy;
    qint64 awakeAt = 0;
    auto* dispatcher = QAbstractEventDispatcher::instance();
    const auto woke = QObject::connect(dispatcher, &QAbstractEventDispatcher::awake,
                                       [&] { awakeAt = timer.nsecsElapsed() / 1000; });
    const auto sleeps = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [&] {
        const qint64 stretch = timer.nsecsElapsed() / 1000 - awakeAt;
        busy.longestUs = std::max(busy.longestUs, stretch);
        if (stretch > 2000) {
            busy.heldUs += stretch;
        }
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(ms);
    while (deadline.isActive()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    QObject::disconnect(woke);
    QObject::disconnect(sleeps);
    busy.totalUs = timer.nsecsElapsed() / 1000;
    return busy;
}

// The median in milliseconds of times in microseconds, time-outs (-1) left
// out; -1 when nothing arrived.
inline double medianMs(std::vector<qint64> values) {
    values.erase(std::remove(values.begin(), values.end(), -1), values.end());
    if (values.empty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return (n % 2 ? double(values[n / 2]) : (values[n / 2 - 1] + values[n / 2]) / 2.0) / 1000;
}

} // namespace kvio::bench
