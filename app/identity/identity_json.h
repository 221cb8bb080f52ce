#pragma once

#include <nlohmann/json.hpp>

#include <QString>

#include <optional>

namespace kvio::identity_json {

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
    return static_cast<qint64>(it->get<double>());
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

} // namespace kvio::identity_json
