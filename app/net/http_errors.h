#pragma once

#include "net/resolve_types.h"

namespace kvio {

// A server answered with bytes that are not a valid HTTP/1.1 response, or
// with a body that cannot be decoded.
class HttpProtocolError : public SocketError {
public:
    using SocketError::SocketError;
};

// A connect, head or body time-out of the HTTP client.
class HttpTimeoutError : public SocketError {
public:
    using SocketError::SocketError;
};

// The decoded body went past the caller's limit.
class HttpBodyTooLargeError : public SocketError {
public:
    explicit HttpBodyTooLargeError(qint64 limit)
        : SocketError(QStringLiteral("HttpBodyTooLargeError(limit: %1)").arg(limit)), m_limit(limit) {}
    qint64 limit() const { return m_limit; }

private:
    qint64 m_limit;
};

} // namespace kvio
