/*
 * Carries the reason for a failed catalogue request as a value that can be thrown, copied and
 * compared.
 */
#pragma once

#include <QString>

#include <exception>
#include <optional>

namespace kvio {

// Why a catalogue request gave no usable answer: "server" (with the HTTP
// status), "timeout", "offline", "format" or "unknown".
class CatalogFailure : public std::exception {
public:
    // The text is built from the members, because the kind parameter has already been moved from.
    // This relies on m_text being declared after the other two.
    explicit CatalogFailure(QString kind, std::optional<int> status = std::nullopt)
        : m_kind(std::move(kind)), m_status(status), m_text(textOf(m_kind, m_status).toUtf8()) {}

    const QString& kind() const { return m_kind; }
    std::optional<int> status() const { return m_status; }
    // "CatalogFailure(server 404)", "CatalogFailure(timeout)".
    QString toString() const { return QString::fromUtf8(m_text); }
    const char* what() const noexcept override { return m_text.constData(); }
    bool operator==(const CatalogFailure& other) const { return m_kind == other.m_kind && m_status == other.m_status; }

private:
    static QString textOf(const QString& kind, std::optional<int> status) {
        return status ? QStringLiteral("CatalogFailure(%1 %2)").arg(kind).arg(*status)
                      : QStringLiteral("CatalogFailure(%1)").arg(kind);
    }

    // Not checked against a fixed set; catalogFailureOf() also uses "too_large".
    QString m_kind;
    std::optional<int> m_status;
    // Stored so that what() can return a pointer that stays valid as long as the object.
    QByteArray m_text;
};

} // namespace kvio
