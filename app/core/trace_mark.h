#pragma once

#include <QString>

namespace kvio {

// With KESTRIVIO_TRACE=1, one line "kvio-mark <text>" on the console: how
// benchmarks and the runner's tests see the program's progress without its
// debug prints.
bool traceEnabled();
void traceMark(const QString& text);

// With tracing on: a 1 ms timer on the calling thread's loop, and one line
// "kvio-block <ms>" for every gap of at least minMs between its ticks, so a
// benchmark sees how long the running program held its loop.
void startLoopBlockTrace(double minMs = 4);

} // namespace kvio
