/*
 * Builds a support report, posts it and reduces the service's answer to one of a few outcomes. The
 * caller collects diagnostics with buildSupportDiagnostics and passes them to sendSupportReport,
 * whose body comes from supportReportBody; that is where consent decides whether they are
 * included. The functions share no state beyond the client pointer, which may become null at any
 * time because it is a QPointer.
 */
#include "session/support_report_client.h"

#include "catalog/catalog_repository.h"
#include "lines/playlist_store.h"
#include "service/build_facts.h"
#include "session/connection_checker.h"
#include "service/service_api_client.h"

#include <algorithm>

namespace kvio {

using Json = nlohmann::ordered_json;

namespace {

// A list that is not loaded counts as 0, so the report cannot tell it from an empty one.
qsizetype rowCount(const RowList& rows) {
    return rows ? rows->size() : 0;
}

} // namespace

SupportReportClient::SupportReportClient(ServiceApiClient* apiClient) : m_apiClient(apiClient) {}

Json supportReportBody(const QString& category, bool diagnosticsConsent, const QString& description,
                       const std::optional<Json>& diagnostics, const std::optional<QString>& playlistId) {
    Json body = Json::object();
    body["category"] = category.toStdString();
    body["description"] = description.trimmed().toStdString();
    body["diagnostics_consent"] = diagnosticsConsent;
    // Diagnostics are left out without consent even when the caller passes them; the consent flag
    // itself is sent either way.
    if (diagnosticsConsent && diagnostics) {
        body["diagnostics"] = *diagnostics;
    }
    // Absent optional values are omitted from the body, not sent as null.
    if (playlistId) {
        body["playlist_id"] = playlistId->toStdString();
    }
    return body;
}

QCoro::Task<SupportReportResult> SupportReportClient::sendSupportReport(QString category, bool diagnosticsConsent,
                                                                        QString description,
                                                                        std::optional<Json> diagnostics,
                                                                        QString idempotencyKey,
                                                                        std::optional<QString> playlistId) {
    // Only the local pointer is used after the request: the client may go first.
    QPointer<ServiceApiClient> client = m_apiClient;
    if (!client) {
        co_return SupportReportResult{ReportOutcome::unavailable, std::nullopt};
    }
    ApiRequestOptions options;
    options.body = supportReportBody(category, diagnosticsConsent, description, diagnostics, playlistId);
    options.idempotencyKey = idempotencyKey;
    const ApiResponse response =
        co_await client->apiRequest(QStringLiteral("POST"), QStringLiteral("/v1/support/reports"), options);
    std::optional<QString> reference;
    // find on a body that is not an object returns end, and a reference that is not a string is
    // ignored, so neither case throws.
    if (const auto it = response.body.find("reference"); it != response.body.end() && it->is_string()) {
        reference = QString::fromStdString(it->get<std::string>());
    }
    // 201 counts as sent even without a reference, while another success status needs one. A 200
    // with a reference is sent; a 200 without it falls to the default below and is reported as
    // refused.
    if (response.status == 201 || (response.ok() && reference)) {
        co_return SupportReportResult{ReportOutcome::sent, reference};
    }
    switch (response.status) {
    // Status 0 means that no answer arrived, which is how a network failure becomes an outcome and
    // not an exception.
    case 0:
        co_return SupportReportResult{ReportOutcome::offline, std::nullopt};
    case 404:
        co_return SupportReportResult{ReportOutcome::unavailable, std::nullopt};
    case 429:
        co_return SupportReportResult{ReportOutcome::tooMany, std::nullopt};
    default:
        co_return SupportReportResult{ReportOutcome::refused, std::nullopt};
    }
}

Json reportContentCounts(const CatalogRepository& catalog) {
    Json counts = Json::object();
    counts["live"] = rowCount(catalog.listFor(catalog_actions::kLiveStreams));
    counts["movies"] = rowCount(catalog.listFor(catalog_actions::kVodStreams));
    counts["series"] = rowCount(catalog.listFor(catalog_actions::kSeries));
    return counts;
}

QCoro::Task<Json> buildSupportDiagnostics(SupportDiagnosticsSource source) {
    qsizetype playlists = 0;
    // Without a store the count stays 0 and the member is still written.
    if (source.playlistStore) {
        playlists = (co_await source.playlistStore->listPlaylists(false)).size();
    }
    Json payload = Json::object();
    Json app = Json::object();
    app["build"] = build::kAppBuild;
    // The running platform; the payload names it as the service knows it.
    app["platform"] = "linux";
    // The install channel's name, as the device facts send it.
    app["channel"] = enumName(installChannelFrom(QString::fromLatin1(build::kInstallChannel))).toStdString();
    payload["app"] = std::move(app);
    // The member is absent when no connection check has left results, which differs from an empty
    // object.
    if (const auto checks = lastConnectionCheckResults()) {
        Json byName = Json::object();
        for (const ConnectionCheckResult& result : *checks) {
            // Keyed by check name, so a later result with the same name replaces the earlier one.
            byName[result.name.toStdString()] = result.toMap();
        }
        payload["checks"] = std::move(byName);
    }
    if (source.catalog) {
        payload["catalog"] = reportContentCounts(*source.catalog);
    }
    // The count is capped, so 140 playlists are reported as 100.
    payload["playlists"] = std::clamp<qsizetype>(playlists, 0, 100);
    // A last synchronisation that succeeded, or none at all, adds no member.
    if (source.lastSyncResult && source.lastSyncResult->error) {
        payload["last_sync_error"] = source.lastSyncResult->error->toStdString();
    }
    co_return payload;
}

} // namespace kvio
