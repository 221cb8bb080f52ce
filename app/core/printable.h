#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <string_view>
#include <type_traits>

namespace kvio {

// Printed names of enumerations: "PinCheck.ok". An enumeration takes part by
// declaring its values in order (0, 1, 2, ...) and naming them once with
// KVIO_ENUM_NAMES right after its declaration.
template <typename E> struct EnumNames;

namespace detail {
QStringList splitEnumNames(std::string_view list);
// "kvio::PinCheck" -> "PinCheck"
QString unqualified(std::string_view name);
} // namespace detail

template <typename E> const QStringList& enumValueNames() {
    static const QStringList names = detail::splitEnumNames(EnumNames<E>::values);
    return names;
}

// The value's own name ("ok"); empty for a value outside the declared ones.
template <typename E> QString enumName(E value) {
    const auto& names = enumValueNames<E>();
    const auto index = qsizetype(static_cast<std::underlying_type_t<E>>(value));
    return index >= 0 && index < names.size() ? names.at(index) : QString();
}

// "PinCheck.ok".
template <typename E> QString printable(E value) {
    static const QString type = detail::unqualified(EnumNames<E>::type);
    return type + QLatin1Char('.') + enumName(value);
}

// The value whose name is text; nullopt when no value has that name.
template <typename E> std::optional<E> enumFromName(const QString& text) {
    const qsizetype index = enumValueNames<E>().indexOf(text);
    if (index < 0) {
        return std::nullopt;
    }
    return static_cast<E>(index);
}

} // namespace kvio

#define KVIO_ENUM_NAMES(Enum, ...)                                                                                     \
    template <> struct kvio::EnumNames<Enum> {                                                                         \
        static constexpr std::string_view type = #Enum;                                                                \
        static constexpr std::string_view values = #__VA_ARGS__;                                                       \
    };
