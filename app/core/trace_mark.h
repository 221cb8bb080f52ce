#pragma once

#include <QString>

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

} // namespace kvio
