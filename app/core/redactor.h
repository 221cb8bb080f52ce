#pragma once

#include <QString>

#include <optional>

namespace kvio {

// Masks credentials in a text before it reaches a log: values recognised by
// position (query values, JSON values, secret headers, stream paths), then
// every secret the app registered, longest first.
QString redactSecrets(const QString& text);
void registerKnownSecret(const std::optional<QString>& secret);
void clearRedactionSecrets();

} // namespace kvio
