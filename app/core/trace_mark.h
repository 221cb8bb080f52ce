#pragma once

#include <QString>

#include <functional>

namespace kvio {

// With KESTRIVIO_TRACE=1, one line "kvio-mark <text>" on the console: how
// benchmarks and the runner's tests see the program's progress without its
// debug prints.
bool traceEnabled();
void traceMark(const QString& text);

// With tracing on (called on the main thread): one line "kvio-block <ms>" for
// every stretch of at least minMs between two waits of the main loop (from
// leaving one poll to entering the next, what a trace of the process's system
// calls sees), so a benchmark sees how long the running program held its loop.
void startLoopBlockTrace(double minMs = 4);

// Calls observer with the length in ms of every such stretch from now on (an
// empty observer stops it), with tracing on or off: how a benchmark inside
// the process counts blocks the way the trace does. False where the main loop
// is not GLib's (QT_NO_GLIB); call it on the main thread.
bool observeLoopStretches(std::function<void(double)> observer);

} // namespace kvio
