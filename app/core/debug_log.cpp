/*
 * Passes text through redactSecrets() before qDebug(), unquoted so it prints unescaped.
 */
#include "core/debug_log.h"

#include "core/redactor.h"

#include <QDebug>

namespace kvio {

void debugLog(const QString& text) {
    qDebug().noquote() << redactSecrets(text);
}

} // namespace kvio
