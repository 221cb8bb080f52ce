/*
 * Creates, polls and cancels pairing sessions through the credentials' client and checks each
 * answer before the caller relies on it. Creation registers the device first, posts the purpose
 * and an optional device name, accepts no status but 201, tests the QR address against the pairing
 * page's origin and then turns the JSON into a ticket. The id in that ticket comes back in the
 * poll and cancel calls as part of the request path, so its form is checked on arrival and again
 * before use. Creation reports trouble by throwing, while a poll answers unknown for a bad status,
 * a bad id or a missing client.
 */
#include "signin/pairing_api.h"

#include "core/origin_text.h"
#include "identity/device_credentials.h"
#include "core/json_members.h"
#include "identity/session_error.h"
#include "service/build_facts.h"

#include <QRegularExpression>
#include <QUrl>

#include <cmath>

namespace kvio {

namespace json = json_members;

namespace {

const QString kSessionsPath = QStringLiteral("/v1/pairing-sessions");

QString sessionPath(const QString& pairingId) {
    return kSessionsPath + QLatin1Char('/') + encodeUriComponent(pairingId);
}

// A missing and an empty member fail alike, so no ticket leaves here with an empty id, address or
// code.
QString requiredText(const OrderedJson& body, const char* name) {
    auto value = json::text(body, name);
    if (!value || value->isEmpty()) {
        throw IdentityFormatError(QStringLiteral("pairing answer without %1").arg(QLatin1String(name)));
    }
    return *value;
}

PairingTicket ticketOf(const OrderedJson& body) {
    PairingTicket ticket;
    ticket.pairingId = requiredText(body, "pairing_id");
    if (!pathSafeId(ticket.pairingId)) {
        throw IdentityFormatError(QStringLiteral("pairing answer with an unusable pairing_id"));
    }
    ticket.qrUrl = requiredText(body, "qr_url");
    ticket.shortCode = requiredText(body, "short_code");
    ticket.expiresAt = QDateTime::fromString(requiredText(body, "expires_at"), Qt::ISODateWithMs);
    if (!ticket.expiresAt.isValid()) {
        throw IdentityFormatError(QStringLiteral("pairing answer with an unreadable expires_at"));
    }
    // The interval is optional: anything but a number from 1 to 3600 leaves the ticket's default
    // of 3 seconds. 4.4 gives 4 and 4.5 gives 5, while 0.5 and 7200 keep the 3. The range test
    // must precede the cast, because converting NaN or a huge double to an integer is undefined.
    const OrderedJson interval = json::member(body, "poll_interval");
    if (interval.is_number()) {
        const double seconds = interval.get<double>();
        if (std::isfinite(seconds) && seconds >= 1 && seconds <= 3600) {
            ticket.pollInterval = std::chrono::seconds(qint64(std::round(seconds)));
        }
    }
    const OrderedJson device = json::member(body, "device");
    ticket.virtualMac = json::text(device, "virtual_mac");
    ticket.deviceKey = json::text(device, "device_key");
    return ticket;
}

} // namespace

PairingApi::PairingApi(DeviceCredentials* credentials, QString pairingPageOrigin)
    : m_credentials(credentials), m_origin(std::move(pairingPageOrigin)) {}

QString PairingApi::defaultPairingPageOrigin() {
    return QString::fromLatin1(build::kPairingPageOrigin);
}

QCoro::Task<PairingTicket> PairingApi::createPairingSession(PairingPurpose purpose) {
    // Both are copied to locals because the awaits below may outlast this object; members must not
    // be read after them. The QPointer turns null if the credentials are destroyed in the
    // meantime.
    QPointer<DeviceCredentials> credentials = m_credentials;
    const QString origin = m_origin;
    if (!credentials) {
        throw SessionError(QStringLiteral("registration_failed"), 0);
    }
    co_await credentials->ensureDeviceRegistered();
    // Tested again because registration suspends, and the credentials may be gone on return.
    // Status 0 marks a failure without a service answer, which the pairing screen words as no
    // connection.
    if (!credentials || !credentials->client()) {
        throw SessionError(QStringLiteral("registration_failed"), 0);
    }
    OrderedJson body = OrderedJson::object();
    body["purpose"] = purpose == PairingPurpose::recover ? "recover" : "add_playlist";
    if (auto name = pairingDeviceName(QString::fromUtf8(build::kDeviceModel), QString::fromUtf8(build::kDeviceMaker))) {
        body["device_name"] = name->toStdString();
    }
    ApiRequestOptions options;
    options.body = std::move(body);
    const ApiResponse answer =
        co_await credentials->client()->apiRequest(QStringLiteral("POST"), kSessionsPath, options);
    if (answer.status != 201) {
        const QString code = answer.error();
        throw SessionError(code.isEmpty() ? QStringLiteral("pairing_failed") : code, answer.status);
    }
    // This test runs before ticketOf, so a 201 without a qr_url counts as a refused link and not
    // as a malformed answer.
    if (!isAcceptedQrUrl(json::text(answer.body, "qr_url").value_or(QString()), origin)) {
        throw SessionError(QStringLiteral("qr_link_refused"), 201);
    }
    co_return ticketOf(answer.body);
}

QCoro::Task<PairingPoll> PairingApi::pollPairingSession(QString pairingId) {
    if (!m_credentials || !m_credentials->client() || !pathSafeId(pairingId)) {
        co_return PairingPoll{};
    }
    const ApiResponse answer = co_await m_credentials->client()->apiGet(sessionPath(pairingId));
    if (answer.status != 200) {
        co_return PairingPoll{};
    }
    static const QMap<QString, PairingState> states = {{QStringLiteral("pending"), PairingState::pending},
                                                       {QStringLiteral("completed"), PairingState::completed},
                                                       {QStringLiteral("expired"), PairingState::expired},
                                                       {QStringLiteral("locked"), PairingState::locked},
                                                       {QStringLiteral("cancelled"), PairingState::cancelled}};
    PairingPoll poll;
    // A status outside the table, or none, becomes unknown, which the screen treats like pending
    // and polls on.
    poll.state = states.value(json::text(answer.body, "status").value_or(QString()), PairingState::unknown);
    poll.playlistId = json::text(answer.body, "playlist_id");
    co_return poll;
}

QCoro::Task<> PairingApi::cancelPairingSession(QString pairingId) {
    if (!m_credentials || !m_credentials->client() || !pathSafeId(pairingId)) {
        co_return;
    }
    // The answer is dropped, so a cancel the service refuses looks the same to the caller as one
    // it accepts.
    co_await m_credentials->client()->apiRequest(QStringLiteral("DELETE"), sessionPath(pairingId));
}

bool isAcceptedQrUrl(const QString& text, const QString& pairingPageOrigin) {
    // Matched against the percent-encoded path, so an escape such as %2F fails on its % sign. An
    // id of 19 characters is too short, 20 and 64 pass, 65 is too long.
    static const QRegularExpression pathForm(QStringLiteral("^/pair/[A-Za-z0-9_-]{20,64}$"));
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || !url.userInfo().isEmpty() || url.hasQuery() ||
        url.hasFragment() || url.port() != -1 || url.host().isEmpty()) {
        return false;
    }
    // The authority as written must be the host alone: this also refuses an
    // empty user info ("@host") and an empty port ("host:").
    const QString scheme = QStringLiteral("https://");
    if (!text.startsWith(scheme, Qt::CaseInsensitive)) {
        return false;
    }
    const qsizetype pathStart = text.indexOf(QLatin1Char('/'), scheme.size());
    // An address without a slash after the host gives -1 and is refused. compare returns 0 for
    // equal text, so a nonzero result means the written authority differs from the parsed host.
    if (pathStart < 0 || text.mid(scheme.size(), pathStart - scheme.size()).compare(url.host(), Qt::CaseInsensitive)) {
        return false;
    }
    if (!pathForm.match(url.path(QUrl::FullyEncoded)).hasMatch()) {
        return false;
    }
    // The configured origin may carry spaces, capitals or trailing slashes; they are evened out
    // before the comparison. An empty origin accepts nothing, since the left side holds at least
    // the scheme and a host.
    QString expected = pairingPageOrigin.trimmed().toLower();
    while (expected.endsWith(QLatin1Char('/'))) {
        expected.chop(1);
    }
    return scheme + url.host().toLower() == expected;
}

std::optional<QString> pairingDeviceName(const QString& model, const QString& maker) {
    const QString m = model.trimmed();
    const QString b = maker.trimmed();
    if (m.isEmpty()) {
        return std::nullopt;
    }
    QString name = m;
    // The maker is put in front unless the model already starts with it, ignoring case. Maker
    // "north" and model "Box 4" give "North Box 4", while model "NORTH Box" stays as it is. The
    // result is cut to 60 characters.
    if (!b.isEmpty() && !m.toLower().startsWith(b.toLower())) {
        name = b.left(1).toUpper() + b.mid(1) + QLatin1Char(' ') + m;
    }
    return name.left(60);
}

} // namespace kvio
