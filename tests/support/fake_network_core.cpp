/*
 * Answers name lookups from a table and origin checks from preset values, recording each call for
 * the test to inspect. Connect verdicts are the exception: they are worked out from the addresses
 * passed in.
 */
#include "support/fake_network_core.h"

namespace kvio::test {

// The name is logged before the table is consulted, so failed lookups count too. A missing name
// throws inside the coroutine, which means the error surfaces where the task is awaited.
QCoro::Task<ResolveResult> FakeNetworkCore::resolveHost(QString host, bool) {
    lookups.append(host);
    const QString key = hostKey(host);
    if (!table.contains(key)) {
        throw HostLookupError(key, QStringLiteral("no_such_name"), QStringLiteral("cloudflare"));
    }
    ResolveResult result;
    result.host = key;
    result.addresses = table.value(key);
    result.via = QStringLiteral("cloudflare");
    co_return result;
}

QCoro::Task<OriginVerdict> FakeOriginGuard::checkOrigin(QString origin, QString stage, int) {
    checks.append(origin + QLatin1Char(' ') + stage);
    co_return checkAnswer;
}

namespace {
bool isPrivate(const QHostAddress& address) {
    for (const char* net : {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "fc00::/7"}) {
        if (address.isInSubnet(QHostAddress::parseSubnet(QString::fromLatin1(net)))) {
            return true;
        }
    }
    return false;
}
} // namespace

// One unsuitable address refuses the whole origin, even beside public ones. An empty list gives
// unresolved and is not remembered as a refusal.
OriginVerdict FakeOriginGuard::verdictForConnect(const QString& origin, const QList<QHostAddress>& addresses) {
    for (const auto& address : addresses) {
        if (isPrivate(address) || (address.isLoopback() && !allowLoopback) || address.isLinkLocal()) {
            refused.insert(origin);
            return OriginVerdict::refused;
        }
    }
    return addresses.isEmpty() ? OriginVerdict::unresolved : OriginVerdict::allowed;
}

} // namespace kvio::test
