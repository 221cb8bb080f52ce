/*
 * Looks fields up by scanning one ordered list, so repeated fields stay separate, and sends lookup
 * and removal through the same case-insensitive comparison so they agree on which fields match.
 */
#include "net/http_headers.h"

namespace kvio {

namespace {
bool sameName(QByteArrayView a, QByteArrayView b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}
} // namespace

HttpHeaders::HttpHeaders(std::initializer_list<Field> fields) : m_fields(fields) {}

std::optional<QByteArray> HttpHeaders::value(QByteArrayView name) const {
    for (const auto& field : m_fields) {
        if (sameName(field.first, name)) {
            return field.second;
        }
    }
    return std::nullopt;
}

QByteArray HttpHeaders::valueOr(QByteArrayView name, const QByteArray& fallback) const {
    // The fallback stands in only for an absent field; one present with an empty value gives that
    // empty value.
    return value(name).value_or(fallback);
}

QList<QByteArray> HttpHeaders::values(QByteArrayView name) const {
    QList<QByteArray> out;
    for (const auto& field : m_fields) {
        if (sameName(field.first, name)) {
            out.append(field.second);
        }
    }
    return out;
}

bool HttpHeaders::contains(QByteArrayView name) const {
    return value(name).has_value();
}

void HttpHeaders::set(const QByteArray& name, const QByteArray& value) {
    // Removing first leaves a single field, now in last place: setting A in A, B, A gives B, A.
    remove(name);
    m_fields.append({name, value});
}

void HttpHeaders::add(const QByteArray& name, const QByteArray& value) {
    m_fields.append({name, value});
}

void HttpHeaders::remove(QByteArrayView name) {
    m_fields.removeIf([name](const Field& field) { return sameName(field.first, name); });
}

} // namespace kvio
