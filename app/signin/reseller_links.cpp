/*
 * Lists, removes and creates reseller links through the service API, keeping no state between
 * calls. A missing client or a refused request becomes an empty optional or false. A fetched list
 * goes through parseResellerLinks, which puts the entries in order of age and gives each a
 * distinct number before sorting by it.
 */
#include "signin/reseller_links.h"

#include "core/crypto.h"
#include "core/json_members.h"
#include "core/origin_text.h"
#include "service/service_api_client.h"

#include <QSet>

#include <algorithm>
#include <map>

namespace kvio {

namespace {

using Json = nlohmann::ordered_json;

// A requested number: a whole number of 1 or more, or a text holding one.
std::optional<int> requestedNumber(const Json& value) {
    if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        // The range is checked on 64 bits before narrowing, so 4294967297 gives none instead of
        // wrapping to 1.
        return n >= 1 && n <= std::numeric_limits<int>::max() ? std::optional(int(n)) : std::nullopt;
    }
    if (value.is_string()) {
        bool ok = false;
        // Spaces around the number are allowed: " 7 " gives 7, while "7a" and "0" give none.
        const int n = QString::fromStdString(value.get<std::string>()).trimmed().toInt(&ok);
        return ok && n >= 1 ? std::optional(n) : std::nullopt;
    }
    return std::nullopt;
}

QString textForm(const Json& value) {
    if (value.is_null()) {
        return {};
    }
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString::fromStdString(value.dump());
}

} // namespace

std::optional<QDateTime> tryParseDate(const QString& text) {
    const QDateTime parsed = QDateTime::fromString(text.trimmed(), Qt::ISODateWithMs);
    return parsed.isValid() ? std::optional(parsed) : std::nullopt;
}

QList<ResellerLink> parseResellerLinks(const Json& value) {
    struct Element {
        QString id;
        std::optional<QDateTime> linkedAt;
        std::optional<int> requested;
    };
    QList<Element> elements;
    std::map<QString, std::optional<QDateTime>> lastTimeOf;
    if (value.is_array()) {
        for (const Json& item : value) {
            const auto id = json_members::text(item, "id");
            if (!id) {
                continue;
            }
            Element element{*id, tryParseDate(textForm(json_members::member(item, "linked_at"))),
                            requestedNumber(json_members::member(item, "label_no"))};
            // When an id occurs more than once, its last entry decides the time, even if that
            // entry has none. The entries themselves all stay in the list.
            lastTimeOf[element.id] = element.linkedAt;
            elements.push_back(std::move(element));
        }
    }
    for (Element& element : elements) {
        element.linkedAt = lastTimeOf[element.id];
    }
    // Dated links come first, oldest at the front, and undated ones follow. The stable sort keeps
    // the service's order among equals.
    std::stable_sort(elements.begin(), elements.end(), [](const Element& a, const Element& b) {
        if (a.linkedAt && b.linkedAt) {
            return *a.linkedAt < *b.linkedAt;
        }
        return a.linkedAt.has_value() && !b.linkedAt.has_value();
    });
    QList<std::optional<int>> numbers(elements.size());
    QSet<int> held;
    for (qsizetype i = 0; i < elements.size(); ++i) {
        // Requested numbers are granted in order of age, so the oldest link wins a number asked
        // for twice.
        if (const auto wanted = elements[i].requested; wanted && !held.contains(*wanted)) {
            numbers[i] = *wanted;
            held.insert(*wanted);
        }
    }
    int next = 1;
    for (qsizetype i = 0; i < elements.size(); ++i) {
        if (numbers[i]) {
            continue;
        }
        // The rest take the lowest free numbers: requests of 2, 2 and none become 2, 1 and 3.
        while (held.contains(next)) {
            ++next;
        }
        numbers[i] = next;
        held.insert(next);
    }
    QList<ResellerLink> links;
    for (qsizetype i = 0; i < elements.size(); ++i) {
        links.push_back({elements[i].id, *numbers[i]});
    }
    std::stable_sort(links.begin(), links.end(),
                     [](const ResellerLink& a, const ResellerLink& b) { return a.labelNo < b.labelNo; });
    return links;
}

QCoro::Task<std::optional<QList<ResellerLink>>> fetchResellerLinks(ServiceApiClient* client) {
    if (!client) {
        co_return std::nullopt;
    }
    const ApiResponse response = co_await client->apiGet(QStringLiteral("/v1/reseller-links"));
    if (!response.ok()) {
        co_return std::nullopt;
    }
    // A successful answer whose links value is not an array gives an empty list, which callers can
    // tell from the none of a failed request.
    co_return parseResellerLinks(json_members::member(response.body, "links"));
}

QCoro::Task<bool> removeResellerLink(ServiceApiClient* client, QString linkId) {
    // The id came from the service: only a plain one may name a path.
    const auto safe = pathSafeId(linkId);
    if (!client || !safe) {
        co_return false;
    }
    ApiRequestOptions options;
    // Derived from the id, so repeated attempts to remove the same link carry the same key.
    options.idempotencyKey = QStringLiteral("link-revoke-") + *safe;
    const ApiResponse response =
        co_await client->apiRequest(QStringLiteral("DELETE"), QStringLiteral("/v1/reseller-links/") + *safe, options);
    co_return response.ok() || response.status == 404;
}

QCoro::Task<std::optional<ResellerLinkCode>> createResellerLinkCode(ServiceApiClient* client) {
    if (!client) {
        co_return std::nullopt;
    }
    ApiRequestOptions options;
    options.body = Json::object();
    // A new key for each call makes every request for a code a separate one, unlike the fixed key
    // of a removal.
    options.idempotencyKey = generateUuid();
    const ApiResponse response =
        co_await client->apiRequest(QStringLiteral("POST"), QStringLiteral("/v1/reseller-links/code"), options);
    if (response.status != 201) {
        co_return std::nullopt;
    }
    const auto code = json_members::text(response.body, "code");
    const auto expiresText = json_members::text(response.body, "expires_at");
    const auto expires = expiresText ? tryParseDate(*expiresText) : std::nullopt;
    // Both parts are required: a code whose expiry is missing or unreadable is not handed out.
    if (!code || !expires) {
        co_return std::nullopt;
    }
    // A MAC that is not a text counts as none.
    co_return ResellerLinkCode{*code, json_members::text(response.body, "virtual_mac"), *expires};
}

} // namespace kvio
