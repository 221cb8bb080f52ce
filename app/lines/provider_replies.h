#pragma once

#include "core/clock.h"
#include "lines/origin_health_registry.h"
#include "net/http_headers.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace kvio {

// What a server said to a check of a line, and the account objects when it accepted it.
struct LoginReply {
    OriginOutcome outcome;
    std::optional<QJsonObject> userInfo;
    std::optional<QJsonObject> serverInfo;
};

// A JSON value's text: strings as they are, whole numbers without a fraction.
QString jsonTextForm(const QJsonValue& value);
// An expiry in whole seconds since 1970 (as a number or its text) above 0 that lies before now.
bool isPastExpiry(const QJsonValue& expDate);

// 500, 502, 503, 504, 520 to 527 and 530: worth another try later.
bool isTemporaryStatus(int status);
// Seconds or an HTTP date; 30 s when absent or unreadable; always 5 to 900 s.
Millis parseRetryAfter(const std::optional<QString>& value);
// A reply to a check of a line (no action). Never fails, whatever the bytes.
LoginReply classifyLoginReply(int status, const HttpHeaders& headers, const QString& body);
// A reply to a catalogue action: only whether the server answered as the player API.
OriginOutcome classifyProviderReply(int status, const HttpHeaders& headers, const QByteArray& body);

} // namespace kvio
