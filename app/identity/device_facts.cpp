/*
 * Gathers the build and operating-system facts that device registration sends and turns them into
 * ordered JSON. A build's values are paired with a source function, so making the facts does not
 * yet query the system; the first use does, and that reading is kept for the process. Facts
 * without a value are left out of the JSON.
 */
#include "identity/device_facts.h"

#include "service/build_facts.h"

#include <QRegularExpression>
#include <QtGlobal>

#include <sys/utsname.h>

namespace kvio {

QString buildProcessor() {
#if defined(Q_PROCESSOR_ARM_64)
    return QStringLiteral("arm64");
#elif defined(Q_PROCESSOR_X86_32)
    return QStringLiteral("x86");
#else
    return QStringLiteral("x64");
#endif
}

// The match is anchored at the start and needs three numbers: "5.15.0-91-generic" gives "5.15.0",
// while "5.15" gives none.
std::optional<QString> kernelVersion(const QString& release) {
    static const QRegularExpression pattern(QStringLiteral("^\\s*(\\d+)\\.(\\d+)\\.(\\d+)"));
    const auto match = pattern.match(release);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    return match.captured(1) + u'.' + match.captured(2) + u'.' + match.captured(3);
}

OsFacts readOsFacts() {
    OsFacts facts;
    utsname names{};
    // If uname fails, osVersion stays empty and os_version is later left out; the processor is
    // still filled in.
    if (uname(&names) == 0) {
        facts.osVersion = kernelVersion(QString::fromLocal8Bit(names.release));
    }
    facts.processor = buildProcessor();
    facts.cpuAbis = {facts.processor};
    return facts;
}

const OsFacts& osFactsInstance() {
    static const OsFacts facts = readOsFacts();
    return facts;
}

DeviceFacts deviceFactsFor(const BuildValues& values) {
    DeviceFacts facts;
    facts.appVersion = values.appVersion;
    facts.appBuild = values.appBuild;
    facts.installChannel = enumName(installChannelFrom(values.installChannel));
    facts.osFactsSource = [] { return osFactsInstance(); };
    return facts;
}

DeviceFacts buildDeviceFacts() {
    return deviceFactsFor(BuildValues{});
}

nlohmann::ordered_json osFactsJson(const OsFacts& facts) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["device_class"] = facts.deviceClass.toStdString();
    json["os_name"] = facts.osName.toStdString();
    if (facts.osVersion) {
        json["os_version"] = facts.osVersion->toStdString();
    }
    if (!facts.cpuAbis.isEmpty()) {
        auto abis = nlohmann::ordered_json::array();
        for (const QString& abi : facts.cpuAbis) {
            abis.push_back(abi.toStdString());
        }
        json["cpu_abis"] = abis;
    }
    return json;
}

nlohmann::ordered_json deviceFactsJson(const DeviceFacts& facts) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["platform"] = facts.platform.toStdString();
    json["form_factor"] = facts.formFactor.toStdString();
    if (facts.appVersion) {
        json["app_version"] = facts.appVersion->toStdString();
    }
    if (facts.appBuild) {
        json["app_build"] = *facts.appBuild;
    }
    if (facts.installChannel) {
        json["install_channel"] = facts.installChannel->toStdString();
    }
    // An unset source falls back to the process's cached reading, so DeviceFacts made by hand
    // still work.
    const OsFacts os = facts.osFactsSource ? facts.osFactsSource() : osFactsInstance();
    // Held in a variable because items() keeps a reference to the object it walks; on a temporary
    // that reference could dangle during the loop.
    const nlohmann::ordered_json osJson = osFactsJson(os);
    for (const auto& [key, value] : osJson.items()) {
        json[key] = value;
    }
    return json;
}

} // namespace kvio
