/*
 * Appends step names to one process-wide list, handed out by mutable reference.
 */
#include "startup/startup_trace.h"

namespace kvio {

QStringList& startupTrace() {
    static QStringList trace;
    return trace;
}

void recordStartupStep(const QString& step) {
    startupTrace().append(step);
}

} // namespace kvio
