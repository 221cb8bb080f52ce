#pragma once

#include "library/favorite_records.h"

#include <optional>

namespace kvio::test {

// A target of the given type and id, with only the fields a test names.
inline FavoriteTarget target(const char* type, const QString& id, std::optional<QString> name = std::nullopt) {
    FavoriteTarget t;
    t.type = QString::fromLatin1(type);
    t.contentId = id;
    t.name = std::move(name);
    return t;
}

} // namespace kvio::test
