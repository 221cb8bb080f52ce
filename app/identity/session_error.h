#pragma once

#include <QString>

#include <stdexcept>

namespace kvio {

// The error of identity, pairing and sign-in calls. Status 0: no answer came
// from the service (callers treat it as a missing network).
class SessionError : public std::runtime_error {
public:
    SessionError(const QString& code, int status)
        : std::runtime_error(QStringLiteral("SessionError(%1, %2)").arg(code).arg(status).toStdString()), m_code(code),
          m_status(status) {}
    const QString& code() const { return m_code; }
    int status() const { return m_status; }

private:
    QString m_code;
    int m_status;
};

// An answer of the service that lacks what the call needs.
class IdentityFormatError : public std::runtime_error {
public:
    explicit IdentityFormatError(const QString& message)
        : std::runtime_error(QStringLiteral("IdentityFormatError(%1)").arg(message).toStdString()) {}
};

} // namespace kvio
