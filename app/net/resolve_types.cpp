/*
 * Reduces spellings of a host to one comparable key: " Example.ORG. " and "example.org" both give
 * "example.org".
 */
#include "net/resolve_types.h"

namespace kvio {

QString hostKey(const QString& host) {
    QString key = host.trimmed().toLower();
    if (key.startsWith(QLatin1Char('[')) && key.endsWith(QLatin1Char(']'))) {
        key = key.mid(1, key.size() - 2);
    }
    if (key.endsWith(QLatin1Char('.'))) {
        key.chop(1);
    }
    return key;
}

} // namespace kvio
