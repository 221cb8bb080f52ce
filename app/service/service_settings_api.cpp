/*
 * Carries settings reads and patches to the service client, converting between its nlohmann bodies
 * and Qt's JSON objects by way of serialized text.
 */
#include "service/service_settings_api.h"

#include <QJsonDocument>

namespace kvio {

namespace {

// Setting values are scalars, so Qt's JSON forms carry them without loss.
SettingsApi::Reply toReply(const ApiResponse& response) {
    SettingsApi::Reply reply;
    reply.status = response.status;
    // A body that is not an object ends up as an empty QJsonObject, leaving only the status to
    // judge by.
    reply.body = QJsonDocument::fromJson(QByteArray::fromStdString(response.body.dump())).object();
    return reply;
}

// Used once the QPointer is null; the body takes the client's one-code "error" form.
SettingsApi::Reply unreachable() {
    SettingsApi::Reply reply;
    reply.body.insert(QStringLiteral("error"), QStringLiteral("connection"));
    return reply;
}

} // namespace

QCoro::Task<SettingsApi::Reply> ServiceSettingsApi::getSettings() {
    if (!m_client) {
        co_return unreachable();
    }
    co_return toReply(co_await m_client->apiGet(kPath));
}

QCoro::Task<SettingsApi::Reply> ServiceSettingsApi::patchSettings(QJsonObject body) {
    if (!m_client) {
        co_return unreachable();
    }
    ApiRequestOptions options;
    options.body = OrderedJson::parse(QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString());
    co_return toReply(co_await m_client->apiRequest(QStringLiteral("PATCH"), kPath, std::move(options)));
}

} // namespace kvio
