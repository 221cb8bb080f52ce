#pragma once

#include <QString>
#include <QStringList>

namespace kvio {

// The steps of the start-up in the order they ran (tests read it).
QStringList& startupTrace();
void recordStartupStep(const QString& step);
// With KESTRIVIO_TRACE=1, one line "kvio-mark <text> <ms since start>" on
// the console: how benchmarks and the runner's tests see the program's
// progress without its debug prints.
void traceMark(const QString& text);

} // namespace kvio
