#pragma once

#include "core/event_logger.h"
#include "core/key_value_store.h"
#include "core/serial_queue.h"
#include "core/shared_task.h"
#include "service/service_api_client.h"

#include <QObject>
#include <QPointer>

namespace kvio {

// Reportable events kept across runs (at most 200) and uploaded in batches of
// 50. Data is reduced again here: nothing that looks like an address, a
// credential, an identifier or free text is stored.
class DiagnosticsQueue : public QObject {
    Q_OBJECT

public:
    // client may be null (a store-only session never uploads).
    explicit DiagnosticsQueue(ServiceApiClient* client = nullptr, QObject* parent = nullptr);

    // Completes when stored or found unacceptable; fails only when storage fails.
    QCoro::Task<> enqueueDiagnostic(QString category, QString code, EventData data = {});
    // An unreadable or malformed stored value counts as empty.
    QCoro::Task<OrderedJson> loadDiagnosticsQueue() const;
    QCoro::Task<int> countQueuedEvents() const;
    // The number of events the service accepted. A caller that comes while an
    // upload runs joins it, so no event is sent twice.
    QCoro::Task<int> uploadDiagnostics();

    static inline const QString kStorageKey = QStringLiteral("kvio_diag_queue_v1");
    static constexpr int kCap = 200;
    static constexpr int kBatchSize = 50;

private:
    QCoro::Task<int> runUpload();
    QCoro::Task<> removeSent(OrderedJson batch);

    QPointer<ServiceApiClient> m_client;
    SerialQueue m_chain;
    SharedTask<int> m_upload;
};

OrderedJson sanitizeDiagnosticData(const EventData& data);
// How many events at the front of the queue are the end of the batch sent.
int sentPrefixLength(const OrderedJson& queue, const OrderedJson& batch);
// Installs the logger's sink: every admitted event is queued without waiting.
void installDiagnosticsSink(DiagnosticsQueue* queue);

} // namespace kvio
