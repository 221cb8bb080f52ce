/*
 * Turns the status and expiry of a provider's account record into user texts and tells whether a
 * line is expired.
 */
#include "lines/account_status.h"

#include "core/ui_texts.h"
#include "lines/line_session.h"
#include "lines/provider_replies.h"

#include <QDateTime>
#include <QRegularExpression>

namespace kvio {

namespace {
// The largest span either side of 1970 that a date holds.
constexpr qint64 kMaxDateSeconds = 8640000000000LL;
} // namespace

QString accountStatusText(const QString& status) {
    if (status.isEmpty()) {
        return translate(u"common.unknown");
    }
    const QString lower = status.toLower();
    if (lower == QLatin1String("active")) {
        return translate(u"account.active");
    }
    const QString key = QStringLiteral("account.status_") + lower;
    // Getting the key itself back counts as having no translation, and the provider's own word is
    // shown as sent. "Banned" looks up account.status_banned first.
    const QString text = translate(key);
    return text == key ? status : text;
}

bool isLineExpired(const std::optional<QJsonObject>& userInfo) {
    if (!userInfo) {
        return false;
    }
    // An expired status decides alone, whatever the expiry date says.
    if (jsonTextForm(userInfo->value(QLatin1String("status"))).toLower() == QLatin1String("expired")) {
        return true;
    }
    return isPastExpiry(userInfo->value(QLatin1String("exp_date")));
}

bool isLineExpired(const LineSession& session) {
    return isLineExpired(session.userInfo);
}

std::optional<QDate> accountExpiryDate(const QJsonValue& expDate) {
    static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
    const QString text = expDate.isUndefined() || expDate.isNull() ? QString() : jsonTextForm(expDate);
    bool ok = false;
    // Numbers and digit texts are read alike. "1.5" fails the pattern and a number too long for 64
    // bits fails the conversion; both leave ok false.
    const qint64 seconds = whole.match(text).hasMatch() ? text.toLongLong(&ok) : 0;
    if (!ok || seconds <= 0 || seconds > kMaxDateSeconds) {
        return std::nullopt;
    }
    // The day depends on the local zone: 86400 is 02/01/1970 in UTC but 01/01/1970 where clocks
    // are behind it.
    const QDate date = QDateTime::fromSecsSinceEpoch(seconds).toLocalTime().date();
    return date.isValid() ? std::optional(date) : std::nullopt;
}

QString formatAccountExpiry(const QJsonValue& expDate) {
    const std::optional<QDate> date = accountExpiryDate(expDate);
    if (!date) {
        return translate(u"account.unlimited");
    }
    return QStringLiteral("%1/%2/%3")
        .arg(date->day(), 2, 10, QLatin1Char('0'))
        .arg(date->month(), 2, 10, QLatin1Char('0'))
        .arg(date->year());
}

} // namespace kvio
