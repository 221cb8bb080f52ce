#pragma once

#include "net/http_client.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>

#include <chrono>

namespace kvio {

using ProviderParams = QMap<QString, QString>;

// Sends one player-API action over the active line's servers. Answers the
// first usable HTTP response (any status); fails with CatalogFailure when no
// server gave one.
class ProviderActionSource {
public:
    virtual ~ProviderActionSource() = default;
    virtual QCoro::Task<HttpResponse> requestProviderAction(QString action, ProviderParams params,
                                                            std::chrono::milliseconds attemptTimeout) = 0;
};

// The body of a 200 answer to the action; fails with CatalogFailure "offline"
// without a source and "server" with the status for any other status.
QCoro::Task<QByteArray> requestProviderBody(ProviderActionSource* source, QString action, ProviderParams params,
                                            std::chrono::milliseconds attemptTimeout);

} // namespace kvio
