#pragma once

#include "net/resolve_types.h"

#include <stdexcept>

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

// The request's CancelToken was cancelled. Not a SocketError: a caller that
// gave up is not told the network failed.
class HttpCancelledError : public std::runtime_error {
public:
    HttpCancelledError() : std::runtime_error("HttpCancelledError") {}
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
