#include "core/printable.h"

namespace kvio::detail {

QStringList splitEnumNames(std::string_view list) {
    QStringList names;
    for (const QString& part : QString::fromLatin1(list.data(), qsizetype(list.size())).split(QLatin1Char(','))) {
        names << part.trimmed();
    }
    return names;
}

} // namespace kvio::detail
