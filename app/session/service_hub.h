#pragma once

#include "core/clock.h"
#include "core/key_value_store.h"
#include "session/client_facts.h"
#include "service/service_api_client.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <functional>
#include <optional>

namespace kvio {

// A message of the service for the user; texts by language code.
struct ServiceNotice {
    qint64 id = 0;
    QString severity = QStringLiteral("info");
    QMap<QString, QString> text;
    QMap<QString, QString> title;
    bool requiresAck = false;

    QString noticeBodyFor(const QString& language) const;
    std::optional<QString> noticeTitleFor(const QString& language) const;
    bool operator==(const ServiceNotice&) const = default;
};

struct ClientActionResult {
    QString result;
    std::optional<QString> code;
    std::optional<QMap<QString, qint64>> appliedRevisions;
};

// The answer format is wrong as a whole (a list or notice of the wrong shape).
class HubFormatError : public std::runtime_error {
public:
    explicit HubFormatError(const char* what) : std::runtime_error(what) {}
};

namespace hub_keys {
inline const QString kReportSent = QStringLiteral("kvio_report_sent_v1");
inline const QString kNoticesSeen = QStringLiteral("kvio_notices_seen_v1");
} // namespace hub_keys

// The device's periodic conversation with the service: the device report when
// the facts changed, the client actions with their acknowledgements, and the
// notices with their receipts.
class ServiceHub : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<QCoro::Task<ClientActionResult>()>;
    using Handlers = QMap<QString, Handler>;

    ServiceHub(ServiceApiClient* client, KeyValueStore store, ClientFacts facts,
               Millis refreshInterval = kRefreshInterval, QObject* parent = nullptr);

    Millis refreshInterval() const { return m_refreshInterval; }
    const ClientFacts& clientFacts() const { return m_facts; }

    QCoro::Task<bool> sendDeviceReport();
    QCoro::Task<bool> sendDeviceReportIfChanged();
    // The number of actions acknowledged.
    QCoro::Task<int> runClientActions(Handlers handlers);
    // Fails with HubFormatError when the list or a notice has the wrong shape.
    QCoro::Task<QList<ServiceNotice>> fetchNotices();
    QCoro::Task<> recordNoticeReceipt(ServiceNotice notice, bool acknowledged);
    QCoro::Task<QSet<qint64>> loadSeenNoticeIds();

    static inline const QStringList kActionTypes{QStringLiteral("refresh_config"), QStringLiteral("sync_playlists"),
                                                 QStringLiteral("check_updates"), QStringLiteral("send_diagnostics")};
    static inline constexpr Millis kRefreshInterval{900000};
    static constexpr int kSeenCap = 200;

private:
    void applyPollAfterOf(const ApiResponse& response);

    QPointer<ServiceApiClient> m_client;
    KeyValueStore m_store;
    ClientFacts m_facts;
    Millis m_refreshInterval;
};

QString sha256HexOfJson(const OrderedJson& value);
// None when the entry is not a notice; HubFormatError when "text" or "title" is not an object.
std::optional<ServiceNotice> parseServiceNotice(const OrderedJson& entry);
bool isClientActionId(const QString& id);

} // namespace kvio
