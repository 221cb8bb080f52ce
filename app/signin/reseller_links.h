#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <nlohmann/json.hpp>
#include <QList>
#include <QString>

#include <optional>

namespace kvio {

class ServiceApiClient;

// One reseller linked to this device, shown as connection labelNo.
struct ResellerLink {
    QString id;
    int labelNo = 1;
    bool operator==(const ResellerLink&) const = default;
};

// A one-time code the user gives to a reseller.
struct ResellerLinkCode {
    QString code;
    std::optional<QString> virtualMac;
    QDateTime expiresAt;
};

// The "links" of the service's answer, oldest link first when numbering,
// each with a number of its own; ordered by that number.
QList<ResellerLink> parseResellerLinks(const nlohmann::ordered_json& value);

// A date-time text of the service, none when it does not read as one.
std::optional<QDateTime> tryParseDate(const QString& text);

// None when the service did not answer with a list.
QCoro::Task<std::optional<QList<ResellerLink>>> fetchResellerLinks(ServiceApiClient* client);
// True when the link is gone (2xx or 404); an id unfit for a path sends nothing.
QCoro::Task<bool> removeResellerLink(ServiceApiClient* client, QString linkId);
// None unless the service issued a code (201 with a code and a readable expiry).
QCoro::Task<std::optional<ResellerLinkCode>> createResellerLinkCode(ServiceApiClient* client);

} // namespace kvio
