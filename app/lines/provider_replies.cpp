/*
 * Turns a provider's raw reply (status, headers, body) into an outcome the failover can act on: a
 * kind, a short detail and, for rate limits, a wait. Login checks and catalogue actions have
 * separate classifiers that share the rules for temporary statuses and Retry-After. They differ in
 * the statuses left at the end: a login check calls them intercepted, apart from a 401 or 403 with
 * a JSON body, while a catalogue action calls them an account matter. The tests run in a fixed
 * order and the first match decides. Expiry dates and Retry-After dates are measured against
 * appClock().
 */
#include "lines/provider_replies.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimeZone>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace kvio {

namespace {

// An HTTP date in any of its three forms, always in UTC.
QDateTime parseHttpDate(QString text) {
    // Collapsing blanks matters for the asctime form, which pads the day: "Nov  6" becomes "Nov 6"
    // and then fits the single "d" of the pattern below.
    text = text.simplified();
    if (text.endsWith(QLatin1String(" GMT"))) {
        // Qt's RFC 2822 reader wants a numeric offset, so " GMT" is swapped for " +0000" before
        // parsing.
        const QDateTime fixdate = QDateTime::fromString(text.chopped(4) + QStringLiteral(" +0000"), Qt::RFC2822Date);
        if (fixdate.isValid()) {
            return fixdate;
        }
        // The weekday is left out: Qt checks it against the 19xx reading of the year.
        const QString dayOn = text.chopped(4).section(QLatin1String(", "), 1);
        // For "Sunday, 06-Nov-24 08:49:37" dayOn is "06-Nov-24 08:49:37", read as 1924 and moved
        // to 2024. Text without ", " leaves dayOn empty, which fails here and ends in an invalid
        // date.
        QDateTime rfc850 = QDateTime::fromString(dayOn, QStringLiteral("dd-MMM-yy hh:mm:ss"));
        if (rfc850.isValid()) {
            // Two-digit years are read as 19xx; the date lies in this century.
            rfc850 = rfc850.addYears(rfc850.date().year() < 1970 ? 100 : 0);
            // The pattern has no zone, so the parsed time counts as local. This relabels the same
            // clock time as UTC; without it the result would be off by the machine's offset.
            rfc850.setTimeZone(QTimeZone::utc());
            return rfc850;
        }
        return {};
    }
    QDateTime asctime = QDateTime::fromString(text, QStringLiteral("ddd MMM d hh:mm:ss yyyy"));
    asctime.setTimeZone(QTimeZone::utc());
    return asctime;
}

// retryAfter stays empty here; the 429 branch of the login classifier fills it in afterwards.
OriginOutcome outcomeOf(AttemptKind kind, const QString& detail) {
    return {kind, detail, std::nullopt};
}

QString withoutLeadingSpace(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace()) {
        ++i;
    }
    return text.mid(i);
}

} // namespace

QString jsonTextForm(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double: {
        const double d = value.toDouble();
        // Below this bound a double holds whole numbers exactly, so the cast loses nothing. It
        // also keeps every digit: 1735689600 stays "1735689600", where the plain double form would
        // give "1.73569e+09" and isPastExpiry would not read it as digits.
        if (std::trunc(d) == d && std::fabs(d) < 9.0e15) {
            return QString::number(qint64(d));
        }
        return QString::number(d);
    }
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Null:
        return QStringLiteral("null");
    default:
        // Arrays, objects and missing members give empty text, unlike a JSON null, which gives
        // "null".
        return {};
    }
}

// Accepts the number 1, the text "1" and true. A missing member, 0 or the text "true" is a
// refusal.
bool acceptsAuth(const QJsonValue& auth) {
    return (auth.isDouble() && auth.toDouble() == 1.0) || (auth.isString() && auth.toString() == QLatin1String("1")) ||
           (auth.isBool() && auth.toBool());
}

bool isPastExpiry(const QJsonValue& expDate) {
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    const QString text = jsonTextForm(expDate);
    // Missing, null, negative and fractional values fail this test and so count as not expired.
    if (!digits.match(text).hasMatch()) {
        return false;
    }
    bool ok = false;
    const qint64 seconds = text.toLongLong(&ok);
    // Digits too long for qint64 clear ok and also mean not expired, as does "0". An expiry equal
    // to the current second has not passed yet.
    return ok && seconds > 0 && seconds < appClock().now().toSecsSinceEpoch();
}

namespace {

std::optional<nlohmann::json> parseJson(const QString& body) {
    // The last argument turns parse exceptions off; bad input then comes back as a discarded
    // value. A body of just "null" is valid JSON and gives a filled optional.
    nlohmann::json value = nlohmann::json::parse(body.toStdString(), nullptr, false);
    if (value.is_discarded()) {
        return std::nullopt;
    }
    return value;
}

bool isJsonErrorReply(const HttpHeaders& headers, const QString& body) {
    // A JSON content type is enough, whatever the body holds. Without it the body has to open with
    // a bracket and parse completely, so "{oops" does not count.
    if (QString::fromLatin1(headers.valueOr("content-type")).toLower().contains(QLatin1String("json"))) {
        return true;
    }
    const QString trimmed = withoutLeadingSpace(body);
    if (!trimmed.startsWith(QLatin1Char('{')) && !trimmed.startsWith(QLatin1Char('['))) {
        return false;
    }
    const auto json = parseJson(trimmed);
    return json && (json->is_object() || json->is_array());
}

LoginReply classifyAccount(const QJsonObject& root) {
    const QJsonObject user = root.value(QLatin1String("user_info")).toObject();
    // Auth is judged first: without it the status and expiry are not looked at and no user_info is
    // handed out. The expired and suspended answers below do carry user_info.
    if (!acceptsAuth(user.value(QLatin1String("auth")))) {
        return {outcomeOf(AttemptKind::account, QStringLiteral("invalid")), std::nullopt, std::nullopt};
    }
    const QString status = jsonTextForm(user.value(QLatin1String("status"))).toLower();
    if (status == QLatin1String("expired")) {
        return {outcomeOf(AttemptKind::account, QStringLiteral("expired")), user, std::nullopt};
    }
    if (status == QLatin1String("banned") || status == QLatin1String("disabled")) {
        return {outcomeOf(AttemptKind::account, QStringLiteral("suspended")), user, std::nullopt};
    }
    // The date is checked besides the status, so an account still marked active with a past
    // exp_date is reported as expired.
    if (isPastExpiry(user.value(QLatin1String("exp_date")))) {
        return {outcomeOf(AttemptKind::account, QStringLiteral("expired")), user, std::nullopt};
    }
    // server_info is optional: the login stands without it, and any other kind than an object is
    // dropped.
    const QJsonValue server = root.value(QLatin1String("server_info"));
    return {outcomeOf(AttemptKind::ok, QStringLiteral("ok")), user,
            server.isObject() ? std::optional<QJsonObject>(server.toObject()) : std::nullopt};
}

QString httpDetail(int status) {
    return QStringLiteral("http_%1").arg(status);
}

} // namespace

// Codes such as 501 and 505 are left out, so they reach the last branch of each classifier:
// intercepted for a login, account for a catalogue action.
bool isTemporaryStatus(int status) {
    return status == 500 || status == 502 || status == 503 || status == 504 || (status >= 520 && status <= 527) ||
           status == 530;
}

Millis parseRetryAfter(const std::optional<QString>& value) {
    using std::chrono::seconds;
    const QString text = value.value_or(QString()).trimmed();
    qint64 secs = 30;
    static const QRegularExpression whole(QStringLiteral("^[0-9]+$"));
    if (whole.match(text).hasMatch()) {
        bool ok = false;
        secs = text.toLongLong(&ok);
        if (!ok) {
            // A number too big for qint64 asks for a very long wait, so it gets the upper bound
            // rather than the default.
            secs = 900;
        }
    } else if (!text.isEmpty()) {
        const QDateTime at = parseHttpDate(text);
        if (at.isValid()) {
            // A date already past gives a negative number, which the clamp raises to 5. A date
            // 90.5 s ahead gives 90.
            secs = appClock().now().msecsTo(at) / 1000;
        }
    }
    // So "120" stays 120 s, "0" becomes 5 s, and "-5", neither digits nor a date, keeps the
    // default 30 s.
    return std::chrono::duration_cast<Millis>(seconds(std::clamp<qint64>(secs, 5, 900)));
}

LoginReply classifyLoginReply(int status, const HttpHeaders& headers, const QString& body) {
    const auto plain = [](AttemptKind kind, const QString& detail) {
        return LoginReply{outcomeOf(kind, detail), std::nullopt, std::nullopt};
    };
    if (status >= 300 && status <= 399) {
        return plain(AttemptKind::intercepted, QStringLiteral("redirect"));
    }
    if (status == 429) {
        LoginReply reply = plain(AttemptKind::rateLimited, QStringLiteral("rate_limited"));
        const auto retry = headers.value("retry-after");
        reply.outcome.retryAfter =
            parseRetryAfter(retry ? std::optional<QString>(QString::fromLatin1(*retry)) : std::nullopt);
        return reply;
    }
    // Tested before the HTML check, so a 503 with an HTML error page stays temporary instead of
    // counting as intercepted.
    if (isTemporaryStatus(status)) {
        return plain(AttemptKind::temporary, httpDetail(status));
    }
    const QString contentType = QString::fromLatin1(headers.valueOr("content-type")).toLower();
    // Runs before the 401 and 403 test below, so a 403 page in HTML does not pass for a verdict on
    // the account.
    if (contentType.contains(QLatin1String("text/html")) || contentType.contains(QLatin1String("xhtml")) ||
        withoutLeadingSpace(body).startsWith(QLatin1Char('<'))) {
        return plain(AttemptKind::intercepted, QStringLiteral("html"));
    }
    if (status == 200) {
        const auto json = parseJson(body);
        if (!json) {
            return plain(AttemptKind::intercepted, QStringLiteral("non_json"));
        }
        // An empty {} or [] is taken as a refused login, not as a foreign server.
        if ((json->is_array() || json->is_object()) && json->empty()) {
            return plain(AttemptKind::account, QStringLiteral("invalid"));
        }
        if (json->is_object()) {
            // The body is parsed again with Qt because classifyAccount and LoginReply work on
            // QJsonObject. If Qt refuses it, root is empty and the reply ends as not_xtream.
            const QJsonObject root = QJsonDocument::fromJson(body.toUtf8()).object();
            if (root.value(QLatin1String("user_info")).isObject()) {
                return classifyAccount(root);
            }
        }
        return plain(AttemptKind::intercepted, QStringLiteral("not_xtream"));
    }
    if ((status == 401 || status == 403) && isJsonErrorReply(headers, body)) {
        return plain(AttemptKind::account, QStringLiteral("invalid"));
    }
    return plain(AttemptKind::intercepted, httpDetail(status));
}

// The body is not parsed: a 200 is ok unless it looks like an HTML page, so broken JSON still
// passes here.
OriginOutcome classifyProviderReply(int status, const HttpHeaders& headers, const QByteArray& body) {
    const auto outcome = [](AttemptKind kind, const QString& detail) {
        return OriginOutcome{kind, detail, std::nullopt};
    };
    if (status >= 300 && status <= 399) {
        return outcome(AttemptKind::intercepted, QStringLiteral("redirect"));
    }
    if (status == 200) {
        const bool htmlType =
            QString::fromLatin1(headers.valueOr("content-type")).toLower().contains(QLatin1String("text/html"));
        // Bytes read as character codes: a page starts with "<" after blanks.
        const QByteArray head = body.left(64);
        // The scan covers at most the first 64 bytes, which keeps it cheap on long lists. The
        // uchar cast stops bytes from 0x80 up from turning negative; an empty or all-blank head is
        // not markup.
        qsizetype i = 0;
        while (i < head.size() && QChar::isSpace(uchar(head.at(i)))) {
            ++i;
        }
        const bool markup = i < head.size() && head.at(i) == '<';
        return htmlType || markup ? outcome(AttemptKind::intercepted, QStringLiteral("html"))
                                  : outcome(AttemptKind::ok, QStringLiteral("ok"));
    }
    if (status == 429) {
        OriginOutcome limited = outcome(AttemptKind::rateLimited, QStringLiteral("rate_limited"));
        const auto retry = headers.value("retry-after");
        limited.retryAfter =
            parseRetryAfter(retry ? std::optional<QString>(QString::fromLatin1(*retry)) : std::nullopt);
        return limited;
    }
    if (isTemporaryStatus(status)) {
        return outcome(AttemptKind::temporary, QStringLiteral("http_%1").arg(status));
    }
    // Everything else, such as 401, 403 or 404, lands here whatever its body says.
    return outcome(AttemptKind::account, QStringLiteral("http_%1").arg(status));
}

} // namespace kvio
