#pragma once

#include "core/printable.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>

namespace kvio {

using OrderedJson = nlohmann::ordered_json;

enum class UpdateMethod { none, playInAppUpdate, storeListing, apkDownload, appInstaller, appStore };

// What the service decided for this build, as far as it is trusted.
struct UpdateDecision {
    QString decision = QStringLiteral("none");
    UpdateMethod method = UpdateMethod::none;
    std::optional<QString> versionName;
    std::optional<qint64> versionCode;
    QMap<QString, QString> notes;
    std::optional<QUrl> destination;
    std::optional<QString> sha256;
    std::optional<qint64> size;
    std::optional<int> snoozeHours;
    std::optional<QString> blockedReason;

    bool isRequired() const { return decision == u"required"; }
    bool isNone() const { return decision == u"none"; }
    bool operator==(const UpdateDecision&) const = default;
};

enum class CheckResult { available, upToDate, blocked, unverified, rejected, unreachable };

struct UpdateCheckOutcome {
    CheckResult result = CheckResult::unreachable;
    UpdateDecision decision;
    std::optional<QString> reason;
    std::optional<OrderedJson> payload;
    std::optional<QString> signature;
    std::optional<QString> status;

    static UpdateCheckOutcome of(CheckResult result, std::optional<QString> reason = std::nullopt) {
        UpdateCheckOutcome outcome;
        outcome.result = result;
        outcome.reason = std::move(reason);
        return outcome;
    }
};

// A release field of the wrong JSON kind; the check that read it failed.
class UpdateDecisionFormatError : public std::runtime_error {
public:
    explicit UpdateDecisionFormatError(const char* field)
        : std::runtime_error(std::string("UpdateDecisionFormatError(") + field + ")") {}
};

// This build as a decision must name it.
struct UpdateBuildTarget {
    QString platform;
    QString packageId;
    QString channel;
    qint64 versionCode = 0;
};

UpdateMethod updateMethodFrom(const QString& text);

// False for an empty host and for IP address literals; otherwise the host
// equals a listed name or lies under one.
bool isTrustedUpdateHost(const QUrl& url, const QStringList& hosts);
bool isTrustedDestination(const QUrl& url, const QStringList& hosts);

// Reads the release of a decision payload; throws UpdateDecisionFormatError
// for a field of the wrong kind.
UpdateDecision parseUpdateDecision(const OrderedJson& payload, const QStringList& hosts, qint64 buildVersionCode);

// The outcome of a payload whose signature and target checks passed.
UpdateCheckOutcome buildCheckOutcome(const OrderedJson& payload, const QString& signature, const QStringList& hosts,
                                     qint64 buildVersionCode);

// Lower-case hex of 64 digits, else none.
std::optional<QString> normalizedSha256(const QString& text);

} // namespace kvio

KVIO_ENUM_NAMES(kvio::UpdateMethod, none, playInAppUpdate, storeListing, apkDownload, appInstaller, appStore)
KVIO_ENUM_NAMES(kvio::CheckResult, available, upToDate, blocked, unverified, rejected, unreachable)
