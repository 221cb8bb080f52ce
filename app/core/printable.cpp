/*
 * Turns the text that KVIO_ENUM_NAMES stringizes into value names and a bare type name.
 */
#include "core/printable.h"

namespace kvio::detail {

QStringList splitEnumNames(std::string_view list) {
    QStringList names;
    for (const QString& part : QString::fromLatin1(list.data(), qsizetype(list.size())).split(QLatin1Char(','))) {
        // Stringizing leaves a space after each comma, which enumFromName would not match.
        names << part.trimmed();
    }
    return names;
}

QString unqualified(std::string_view name) {
    const auto at = name.rfind("::");
    const auto bare = at == std::string_view::npos ? name : name.substr(at + 2);
    return QString::fromLatin1(bare.data(), qsizetype(bare.size()));
}

} // namespace kvio::detail
