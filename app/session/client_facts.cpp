/*
 * Gathers what the app reports about itself to the service. Build values and operating system
 * facts fill a ClientFacts, which clientFactsJson turns into one JSON object together with the
 * capabilities, key fingerprint, configuration revision and DNS state. Values that may change
 * while the app runs are fetched through callbacks or the DNS settings at that moment, so each
 * object reflects the time of its call.
 */
#include "session/client_facts.h"

#include "net/dns_settings.h"
#include "service/config_signature.h"
#include "service/service_api_client.h"

namespace kvio {

bool isManagedServiceEnabled(const BuildValues& values) {
    static const QStringList on{QStringLiteral("on"), QStringLiteral("true"), QStringLiteral("1"),
                                QStringLiteral("yes")};
    // Both conditions are needed: " Yes " passes after trimming and lowering, but a domain list
    // holding only the pairing page origin parses to nothing and keeps the service off.
    return on.contains(values.managedService.trimmed().toLower()) && !builtInApiDomains(values).isEmpty();
}

QStringList builtInApiDomains(const BuildValues& values) {
    return parseApiDomains(values.apiDomains, values.pairingPageOrigin);
}

ClientFacts clientFactsFor(const BuildValues& values) {
    ClientFacts facts;
    facts.appVersion = values.appVersion;
    facts.appBuild = values.appBuild;
    facts.channel = enumName(installChannelFrom(values.installChannel));
    facts.packageId = values.packageId;
    const QString processor = osFactsInstance().processor;
    // "universal" names no single processor, so the field stays unset and clientFactsJson leaves
    // out "architecture".
    if (processor != QStringLiteral("universal")) {
        facts.architecture = processor;
    }
    facts.keyX = values.configKeyX;
    facts.keyY = values.configKeyY;
    // Kept as a callback so that the facts are read again for each JSON object.
    facts.osFactsSource = [] { return osFactsInstance(); };
    return facts;
}

QCoro::Task<> deviceInfoFuture() {
    co_return;
}

QStringList clientCapabilities(const ClientFacts& facts) {
    QStringList capabilities{QStringLiteral("client_actions.v1"),    QStringLiteral("notices.v1"),
                             QStringLiteral("notices.receipts"),     QStringLiteral("source.admin"),
                             QStringLiteral("content.v1"),           QStringLiteral("support.reports.v1"),
                             QStringLiteral("settings.sync.v1"),     QStringLiteral("pairing.login.v1"),
                             QStringLiteral("login_servers.v1"),     QStringLiteral("kestrivio_login.v1"),
                             QStringLiteral("client_dns.v1"),        QStringLiteral("device_facts.v1"),
                             QStringLiteral("telemetry.domains.v1"), QStringLiteral("deliveries.v1"),
                             QStringLiteral("playlist_refresh.v1")};
    capabilities += facts.extraCapabilities;
    for (const char* type : {"refresh_config", "sync_playlists", "check_updates", "send_diagnostics"}) {
        capabilities << QStringLiteral("action.") + QLatin1String(type);
    }
    // Tied to the same fingerprint test as "config_key_fingerprint" in clientFactsJson, so the
    // capability and the fingerprint appear together or not at all.
    if (configKeyFingerprint(facts.keyX, facts.keyY)) {
        capabilities << QStringLiteral("signed_config");
    }
    return capabilities;
}

nlohmann::ordered_json clientFactsJson(const ClientFacts& facts) {
    nlohmann::ordered_json json = osFactsJson(facts.osFactsSource ? facts.osFactsSource() : osFactsInstance());
    if (!facts.appVersion.isEmpty()) {
        json["app_version"] = facts.appVersion.toStdString();
    }
    // Unset optional facts leave their member out instead of sending null, whereas the channel and
    // package id are written even when empty.
    if (facts.appBuild) {
        json["app_build"] = *facts.appBuild;
    }
    json["channel"] = facts.channel.toStdString();
    json["package_id"] = facts.packageId.toStdString();
    if (facts.architecture) {
        json["architecture"] = facts.architecture->toStdString();
    }
    auto capabilities = nlohmann::ordered_json::array();
    for (const QString& capability : clientCapabilities(facts)) {
        capabilities.push_back(capability.toStdString());
    }
    json["capabilities"] = capabilities;
    if (const auto fingerprint = configKeyFingerprint(facts.keyX, facts.keyY)) {
        json["config_key_fingerprint"] = fingerprint->toStdString();
    }
    if (facts.configRevisionSource) {
        if (const auto revision = facts.configRevisionSource()) {
            json["config_revision"] = revision->toStdString();
        }
    }
    const DnsSettings& dns = facts.dnsSettings ? *facts.dnsSettings : DnsSettings::instance();
    const auto& server = dns.serverPolicy();
    // The mode is the effective one, while the revision comes from the server policy whichever
    // mode applies, and is 0 without such a policy. Nlohmann reads these braces as an object only
    // while each inner pair starts with a text.
    json["client_dns"] = {{"mode", enumName(dns.effectiveDnsPolicy().mode).toStdString()},
                          {"source", dns.dnsPolicySource().toStdString()},
                          {"revision", server ? server->revision : qint64(0)}};
    return json;
}

} // namespace kvio
