#pragma once

#include <QString>

#include <exception>

namespace kvio::catalog_log {

// Debug lines carry only redacted texts: errors can hold addresses with the password.
void debugLine(const QString& text);
// The error's type name without the namespace ("CatalogFailure", "HttpTimeoutError").
QString typeNameOf(const std::exception_ptr& error);
// An error as it may be shown or printed: a CatalogFailure's text form
// ("CatalogFailure(timeout)"), else the error's type name. Never the message,
// which can carry a request address with the password.
QString safeErrorText(const std::exception_ptr& error);

} // namespace kvio::catalog_log
