#pragma once

#include "identity/device_facts.h"
#include "service/build_facts.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

namespace kvio {

class DnsSettings;

// What the device report tells the service about this client.
struct ClientFacts {
    QString appVersion;
    std::optional<int> appBuild;
    QString channel;
    QString packageId;
    std::optional<QString> architecture;
    QString keyX;
    QString keyY;
    std::function<std::optional<QString>()> configRevisionSource;
    std::function<OsFacts()> osFactsSource;
    QStringList extraCapabilities{QStringLiteral("identity_reclaim.v1")};
    // Where "client_dns" is read; the process's settings when null.
    DnsSettings* dnsSettings = nullptr;
};

// True when the switch, trimmed and lower-cased, is on, true, 1 or yes and the
// domain list has at least one https origin.
bool isManagedServiceEnabled(const BuildValues& values);
QStringList builtInApiDomains(const BuildValues& values);

ClientFacts clientFactsFor(const BuildValues& values);

// Extra device information: none on this platform, answered at once.
QCoro::Task<> deviceInfoFuture();

QStringList clientCapabilities(const ClientFacts& facts);
// Built afresh at each call; equal texts while nothing it reads changed.
nlohmann::ordered_json clientFactsJson(const ClientFacts& facts);

} // namespace kvio
