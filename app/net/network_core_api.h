#pragma once

#include "net/resolve_types.h"

#include <QCoro/QCoroTask>
#include <QUrl>

namespace kvio {

// What the HTTP connector needs of the network core: resolution of the hosts
// it dials and the current DNS mode. The network core implements it.
class NetworkCoreApi {
public:
    virtual ~NetworkCoreApi() = default;
    // Fails with HostLookupError.
    virtual QCoro::Task<ResolveResult> resolveHost(QString host, bool fresh = false) = 0;
    virtual DnsMode currentMode() const = 0;
};

// What the HTTP connector asks the origin guard before it dials a guarded
// media origin. The origin guard implements it.
class OriginGuardApi {
public:
    virtual ~OriginGuardApi() = default;
    virtual bool isGuardedUrl(const QUrl& url) const = 0;
    virtual bool isOriginRefused(const QString& origin) const = 0;
    virtual QCoro::Task<OriginVerdict> checkOrigin(QString origin, QString stage, int index = 0) = 0;
    virtual OriginVerdict verdictForConnect(const QString& origin, const QList<QHostAddress>& addresses) = 0;
};

} // namespace kvio
