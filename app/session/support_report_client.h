#pragma once

#include "core/printable.h"
#include "lines/playlist_sync.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace kvio {

class CatalogRepository;
class PlaylistStore;
class ServiceApiClient;

enum class ReportOutcome { sent, offline, refused, tooMany, unavailable };

struct SupportReportResult {
    ReportOutcome outcome = ReportOutcome::unavailable;
    std::optional<QString> reference;
};

// Sends a user's problem report to support. Without an API client (a
// store-only session) every report is unavailable.
class SupportReportClient {
public:
    explicit SupportReportClient(ServiceApiClient* apiClient = nullptr);

    ServiceApiClient* apiClient() const { return m_apiClient; }

    // Never fails for network reasons. The caller's idempotency key lets the
    // service recognise a repeated send of the same form.
    QCoro::Task<SupportReportResult> sendSupportReport(QString category, bool diagnosticsConsent, QString description,
                                                       std::optional<nlohmann::ordered_json> diagnostics,
                                                       QString idempotencyKey, std::optional<QString> playlistId);

private:
    QPointer<ServiceApiClient> m_apiClient;
};

// The report body, members in the service's order.
nlohmann::ordered_json supportReportBody(const QString& category, bool diagnosticsConsent, const QString& description,
                                         const std::optional<nlohmann::ordered_json>& diagnostics,
                                         const std::optional<QString>& playlistId);

// What the diagnostics are built from: the report form's catalogue (none when
// it has none) and, from the service session, its playlist store and the
// result of its last playlist synchronisation.
struct SupportDiagnosticsSource {
    PlaylistStore* playlistStore = nullptr;
    const CatalogRepository* catalog = nullptr;
    std::optional<PlaylistSyncResult> lastSyncResult;
};

// Build facts, the last connection checks, catalogue counts, the number of
// playlists and the last synchronisation error: no address, name or password.
// A failing read of the playlists fails the call.
QCoro::Task<nlohmann::ordered_json> buildSupportDiagnostics(SupportDiagnosticsSource source);

// {"live", "movies", "series"}: the item counts of the catalogue's bulk lists.
nlohmann::ordered_json reportContentCounts(const CatalogRepository& catalog);

} // namespace kvio

KVIO_ENUM_NAMES(kvio::ReportOutcome, sent, offline, refused, tooMany, unavailable)
