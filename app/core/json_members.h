#pragma once

#include <nlohmann/json.hpp>

#include <QString>

#include <cstdint>
#include <limits>
#include <optional>

namespace kvio::json_members {

using Json = nlohmann::ordered_json;

// A member that is a text; none for a missing member, another kind or a non-object.
inline std::optional<QString> text(const Json& object, const char* name) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(it->get<std::string>());
}

inline std::optional<qint64> integer(const Json& object, const char* name) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    const auto it = object.find(name);
    if (it == object.end() || !it->is_number()) {
        return std::nullopt;
    }
    // Whole numbers are read as such: a double would round ids past 2^53.
    if (it->is_number_integer()) {
        if (it->is_number_unsigned()) {
            const auto value = it->get<std::uint64_t>();
            if (value > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) {
                return std::nullopt;
            }
            return static_cast<qint64>(value);
        }
        return it->get<std::int64_t>();
    }
    return static_cast<qint64>(it->get<double>());
}

// A value known to be a text.
inline QString stringText(const Json& value) {
    return QString::fromStdString(value.get<std::string>());
}

inline Json member(const Json& object, const char* name) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(name);
    return it == object.end() ? Json() : *it;
}

// Stored JSON text; a null value when absent or unreadable.
inline Json parse(const std::optional<QString>& stored) {
    if (!stored) {
        return nullptr;
    }
    return Json::parse(stored->toStdString(), nullptr, false);
}

} // namespace kvio::json_members
