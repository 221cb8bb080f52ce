#pragma once

#include <QDate>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace kvio {

class LineSession;

// The user text of a provider's account status.
QString accountStatusText(const QString& status);
// The account record says the line is expired, or its expiry lies in the past.
bool isLineExpired(const std::optional<QJsonObject>& userInfo);
bool isLineExpired(const LineSession& session);
// The local date of an expiry in seconds since 1970; none when it is
// missing, not a whole number, not above 0, or beyond what a date holds.
std::optional<QDate> accountExpiryDate(const QJsonValue& expDate);
// dd/MM/yyyy of an expiry in seconds since 1970; "account.unlimited" when it
// is missing, not a whole number, not above 0, or beyond what a date holds.
QString formatAccountExpiry(const QJsonValue& expDate);

} // namespace kvio
