#pragma once

#include "service/build_facts.h"

#include <nlohmann/json.hpp>

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kvio {

// What the device reports about its operating system; one cached instance per process.
struct OsFacts {
    QString platform = QStringLiteral("linux");
    QString deviceClass = QStringLiteral("desktop");
    QString osName = QStringLiteral("Linux");
    // The kernel's major.minor.patch.
    std::optional<QString> osVersion;
    QStringList cpuAbis;
    QString processor;
};

// What device registration sends about the build and the device.
struct DeviceFacts {
    QString platform = QStringLiteral("linux");
    QString formFactor = QStringLiteral("desktop");
    std::optional<QString> appVersion;
    std::optional<int> appBuild;
    std::optional<QString> installChannel;
    std::function<OsFacts()> osFactsSource;
};

// "arm64", "x86" or "x64", by the processor this program was built for.
QString buildProcessor();
// major.minor.patch from the start of a kernel release text ("6.1.0-18-amd64"), else none.
std::optional<QString> kernelVersion(const QString& release);
OsFacts readOsFacts();
const OsFacts& osFactsInstance();
// The facts of a build, reading the process's OsFacts.
DeviceFacts deviceFactsFor(const BuildValues& values);
DeviceFacts buildDeviceFacts();

nlohmann::ordered_json osFactsJson(const OsFacts& facts);
nlohmann::ordered_json deviceFactsJson(const DeviceFacts& facts);

} // namespace kvio
