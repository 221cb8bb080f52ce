#include "lines/failover_runner.h"

#include "net/doh_transport.h"
#include "net/http_errors.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

namespace kvio {

namespace {
ProviderAttemptHook& attemptHook() {
    static ProviderAttemptHook hook;
    return hook;
}
// An HTTP date in any of its three forms, always in UTC.
QDateTime parseHttpDate(QString text) {
    text = text.simplified();
    if (text.endsWith(QLatin1String(" GMT"))) {
        const QDateTime fixdate = QDateTime::fromString(text.chopped(4) + QStringLiteral(" +0000"), Qt::RFC2822Date);
        if (fixdate.isValid()) {
            return fixdate;
        }
        // The weekday is left out: Qt checks it against the 19xx reading of the year.
        const QString dayOn = text.chopped(4).section(QLatin1String(", "), 1);
        QDateTime rfc850 = QDateTime::fromString(dayOn, QStringLiteral("dd-MMM-yy hh:mm:ss"));
        if (rfc850.isValid()) {
            // Two-digit years are read as 19xx; the date lies in this century.
            rfc850 = rfc850.addYears(rfc850.date().year() < 1970 ? 100 : 0);
            rfc850.setTimeZone(QTimeZone::utc());
            return rfc850;
        }
        return {};
    }
    QDateTime asctime = QDateTime::fromString(text, QStringLiteral("ddd MMM d hh:mm:ss yyyy"));
    asctime.setTimeZone(QTimeZone::utc());
    return asctime;
}

} // namespace

namespace detail {
std::exception_ptr attemptTimeoutError() {
    return std::make_exception_ptr(HttpTimeoutError(QStringLiteral("Provider attempt timed out")));
}
} // namespace detail

OriginOutcome cancelledOutcome() {
    return {AttemptKind::cancelled, QStringLiteral("cancelled"), std::nullopt};
}

bool isTemporaryStatus(int status) {
    return status == 500 || status == 502 || status == 503 || status == 504 || (status >= 520 && status <= 527) ||
           status == 530;
}

OriginOutcome classifyTransportError(const std::exception_ptr& error) {
    const auto outcome = [](const char* detail) {
        return OriginOutcome{AttemptKind::transport, QString::fromLatin1(detail), std::nullopt};
    };
    QString text;
    try {
        std::rethrow_exception(error);
    } catch (const HttpTimeoutError&) {
        return outcome("timeout");
    } catch (const DohTlsError&) {
        return outcome("tls");
    } catch (const SocketError& e) {
        // Our socket errors carry the system's words in their message already.
        text = e.message() + QLatin1Char(' ');
    } catch (const std::exception& e) {
        text = QString::fromUtf8(e.what());
    } catch (...) {
        text = QStringLiteral("unknown error");
    }
    text = text.toLower();
    if (text.contains(QLatin1String("host lookup")) || text.contains(QLatin1String("no address associated")) ||
        text.contains(QLatin1String("nodename"))) {
        return outcome("dns");
    }
    if (text.contains(QLatin1String("handshake")) || text.contains(QLatin1String("certificate"))) {
        return outcome("tls");
    }
    for (const char* word : {"reset", "closed", "broken pipe", "aborted"}) {
        if (text.contains(QLatin1String(word))) {
            return outcome("reset");
        }
    }
    return outcome("connect");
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
            secs = 900;
        }
    } else if (!text.isEmpty()) {
        const QDateTime at = parseHttpDate(text);
        if (at.isValid()) {
            secs = appClock().now().msecsTo(at) / 1000;
        }
    }
    return std::chrono::duration_cast<Millis>(seconds(std::clamp<qint64>(secs, 5, 900)));
}

void setProviderAttemptHook(ProviderAttemptHook hook) {
    attemptHook() = std::move(hook);
}

void reportProviderAttempt(const QString& origin, const QString& detail, qint64 ms) {
    if (!attemptHook()) {
        return;
    }
    try {
        attemptHook()(origin, detail, ms);
    } catch (...) {
        // Telemetry must never change a request's course.
    }
}

} // namespace kvio
