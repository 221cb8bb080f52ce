#pragma once

// The process's own memory figures, read from /proc, for the benchmarks that
// report what one request or decode costs.
#include <QFile>
#include <QtGlobal>

namespace kvio::bench {

// A "Field:   1234 kB" line of /proc/self/status, in kB (0 when absent).
inline qint64 statusKb(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return 0;
}

// Resets the resident high-water mark (VmHWM), so the next peak is one step's.
inline void resetResidentPeak() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1) {
        qFatal("cannot reset the resident high-water mark");
    }
}

} // namespace kvio::bench
