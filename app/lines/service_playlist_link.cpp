/*
 * Ties a provider line to its playlist record at the service and remembers that tie in the secure
 * store. ensureServicePlaylist checks a stored link against the service's list and otherwise hands
 * over to linkOrRegisterLine, which trusts a stored link or posts the line.
 * registerLineWithService posts without looking at the store. Requests wait for the device
 * registration first, and those with a password also need a client that passes
 * mayCarryLinePasswords. Accepted registrations go through storeReplyLink, so the stored record
 * follows the service's answer.
 */
#include "lines/service_playlist_link.h"

#include "core/crypto.h"
#include "core/secure_store.h"
#include "identity/device_credentials.h"
#include "core/json_members.h"

#include <QPointer>
#include <QUrl>

#include <algorithm>

namespace kvio {

namespace json = json_members;

namespace {

const QString kPlaylistsPath = QStringLiteral("/v1/playlists");

// Null counts as no text, while a value of another kind throws with the member's name.
std::optional<QString> optionalText(const OrderedJson& object, const char* name) {
    const OrderedJson value = json::member(object, name);
    if (value.is_null()) {
        return std::nullopt;
    }
    if (!value.is_string()) {
        throw PlaylistFormatError(QString::fromLatin1(name));
    }
    return QString::fromStdString(value.get<std::string>());
}

OrderedJson optionalObject(const OrderedJson& object, const char* name) {
    const OrderedJson value = json::member(object, name);
    if (!value.is_null() && !value.is_object()) {
        throw PlaylistFormatError(QString::fromLatin1(name));
    }
    // Null becomes an empty object, so callers can look up members without a test of their own.
    return value.is_null() ? OrderedJson::object() : value;
}

// The record {"id", "linked"}; none when absent. A record that cannot be read
// is removed, so the line is simply linked again.
QCoro::Task<std::optional<ServicePlaylistLink>> readStoredLink(SecureStore store, QString key) {
    const std::optional<QString> text = co_await store.secureRead(key);
    if (!text) {
        co_return std::nullopt;
    }
    const OrderedJson record = json::parse(text);
    const auto id = json::text(record, "id");
    if (!id) {
        co_await store.secureDelete(key);
        co_return std::nullopt;
    }
    ServicePlaylistLink link;
    link.id = *id;
    // Only a JSON true counts; a missing member or the text "true" reads as not linked. The
    // remaining fields stay unset, since the stored record does not hold them.
    link.linked = json::member(record, "linked") == OrderedJson(true);
    co_return link;
}

// The client once the device is registered; a client that went away counts as no network.
QCoro::Task<QPointer<ServiceApiClient>> registeredClient(DeviceCredentials& credentials) {
    // Guarded before the wait, because the client may be destroyed while the registration runs.
    QPointer<ServiceApiClient> client = credentials.client();
    co_await credentials.ensureDeviceRegistered();
    if (!client) {
        throw SessionError(QStringLiteral("registration_failed"), 0);
    }
    co_return client;
}

// The same, for a request whose body holds the line's password.
QCoro::Task<QPointer<ServiceApiClient>> clientForPassword(DeviceCredentials& credentials) {
    QPointer<ServiceApiClient> client = co_await registeredClient(credentials);
    // Checked after the registration wait, against the domains the client has at that point, and
    // before a body with the password is built.
    if (!mayCarryLinePasswords(client)) {
        throw SessionError(QStringLiteral("playlist_failed"), 0);
    }
    co_return client;
}

QCoro::Task<ServicePlaylistLink> storeReplyLink(SecureStore store, const ApiResponse& answer, QString server,
                                                QString username) {
    // Parsed before anything is written: a malformed reply throws and leaves the stored record as
    // it was. The answer is taken by reference, so callers must await this while their response is
    // still alive.
    const ServicePlaylistLink link = parseServicePlaylistLink(json::member(answer.body, "playlist"));
    co_await writeLineLink(store, server, username, link.id, link.linked);
    co_return link;
}

} // namespace

ServicePlaylistLink parseServicePlaylistLink(const OrderedJson& record) {
    if (!record.is_object()) {
        throw PlaylistFormatError(QStringLiteral("record"));
    }
    const auto id = json::text(record, "id");
    if (!id) {
        throw PlaylistFormatError(QStringLiteral("id"));
    }
    ServicePlaylistLink link;
    link.id = *id;
    // Without a subscription object the line counts as not linked, which is no error.
    link.linked = optionalObject(record, "subscription").value("linked", OrderedJson()) == OrderedJson(true);
    link.providerKind = optionalText(optionalObject(record, "provider"), "kind");
    link.syncState = optionalText(record, "sync_state");
    link.name = optionalText(record, "name");
    const OrderedJson credentials = json::member(record, "credentials");
    // Credentials of any other kind are ignored, unlike the members above, which throw.
    if (credentials.is_object()) {
        link.credentials = credentials;
    }
    return link;
}

QString lineLinkStorageKey(const QString& server, const QString& username) {
    const QUrl url(server, QUrl::StrictMode);
    // Scheme, port and path do not enter the key, so two ports of one host share a record for the
    // same user name. An address that strict parsing rejects is used whole, in lower case.
    const QString host = url.isValid() ? url.host().toLower() : server.toLower();
    return kLineLinkKeyPrefix + sha256Hex((host + u'|' + username).toUtf8());
}

bool mayCarryLinePasswords(const ServiceApiClient* client) {
    if (!client) {
        return false;
    }
    const QStringList domains = client->domains();
    return std::all_of(domains.begin(), domains.end(),
                       [](const QString& domain) { return domain.startsWith(QLatin1String("https://")); });
}

QCoro::Task<> writeLineLink(SecureStore store, QString server, QString username, QString id, bool linked) {
    const OrderedJson record = {{"id", id.toStdString()}, {"linked", linked}};
    // Replaces the whole record under the key. Name, credentials and sync state are not kept, so
    // they are missing when the link is read back.
    co_await store.secureWrite(lineLinkStorageKey(server, username), QString::fromStdString(record.dump()));
}

QCoro::Task<ServicePlaylistLink> ensureServicePlaylist(DeviceCredentials& credentials, QString password, QString server,
                                                       QString username) {
    const SecureStore store = credentials.secureStore();
    // The credentials object can go away during any wait below, so it is watched from here on; the
    // store was taken out beforehand and stays usable.
    QPointer<DeviceCredentials> self(&credentials);
    const auto stored = co_await readStoredLink(store, lineLinkStorageKey(server, username));
    if (stored && self) {
        const QPointer<ServiceApiClient> client = co_await registeredClient(*self);
        const ApiResponse answer = co_await client->apiGet(kPlaylistsPath);
        // A failed listing throws instead of falling through to a registration, since it says
        // nothing about whether the record still exists.
        if (answer.status != 200) {
            throw SessionError(QStringLiteral("playlists_failed"), answer.status);
        }
        const OrderedJson list = json::member(answer.body, "playlists");
        if (!list.is_array()) {
            // Not an empty list: registering again would give the line a second record.
            throw SessionError(QStringLiteral("playlists_failed"), answer.status);
        }
        for (const OrderedJson& record : list) {
            // A record marked deleted is skipped like a foreign one, so the line is registered
            // again.
            if (!record.is_object() || json::text(record, "id") != std::optional(stored->id) ||
                json::member(record, "deleted") == OrderedJson(true)) {
                continue;
            }
            const ServicePlaylistLink link = parseServicePlaylistLink(record);
            // Refreshes the stored linked flag, which may have changed at the service since the
            // last write.
            co_await writeLineLink(store, server, username, link.id, link.linked);
            co_return link;
        }
        // Has to happen before linkOrRegisterLine, which returns any stored link unchecked and
        // would otherwise hand back the id the service no longer lists.
        co_await store.secureDelete(lineLinkStorageKey(server, username));
    }
    if (!self) {
        throw SessionError(QStringLiteral("registration_failed"), 0);
    }
    co_return co_await linkOrRegisterLine(*self, password, server, username);
}

QCoro::Task<ServicePlaylistLink> linkOrRegisterLine(DeviceCredentials& credentials, QString password, QString server,
                                                    QString username) {
    const SecureStore store = credentials.secureStore();
    // Answers without any network request. If nothing is stored, credentials is used again after
    // this wait, so the caller has to keep it alive until then.
    if (const auto stored = co_await readStoredLink(store, lineLinkStorageKey(server, username))) {
        co_return *stored;
    }
    const QPointer<ServiceApiClient> client = co_await clientForPassword(credentials);
    ApiRequestOptions options;
    options.body = OrderedJson{{"type", "xtream"},
                               {"server_urls", OrderedJson::array({server.toStdString()})},
                               {"username", username.toStdString()},
                               {"password", password.toStdString()}};
    // Made anew on each call, so a second call is a separate request to the service and not a
    // repeat of the first.
    options.idempotencyKey = generateUuid();
    const ApiResponse answer = co_await client->apiRequest(QStringLiteral("POST"), kPlaylistsPath, options);
    if (answer.status != 200 && answer.status != 201) {
        throw SessionError(QStringLiteral("playlist_failed"), answer.status);
    }
    co_return co_await storeReplyLink(store, answer, server, username);
}

QCoro::Task<ServicePlaylistLink> registerLineWithService(DeviceCredentials& credentials, ServicePlaylistLink base,
                                                         QString password, QString server, QString username) {
    const SecureStore store = credentials.secureStore();
    const QPointer<ServiceApiClient> client = co_await clientForPassword(credentials);
    // Credentials from the service's record win over the arguments. The arguments still form the
    // storage key when the reply is stored.
    const OrderedJson lineCredentials = base.credentials
                                            ? *base.credentials
                                            : OrderedJson{{"server_urls", OrderedJson::array({server.toStdString()})},
                                                          {"username", username.toStdString()},
                                                          {"password", password.toStdString()}};
    OrderedJson body = OrderedJson::object();
    if (base.name) {
        body["name"] = base.name->toStdString();
    }
    body["type"] = "xtream";
    // Copied last, so a credentials member called "name" or "type" replaces the value set above.
    for (const auto& [key, value] : lineCredentials.items()) {
        body[key] = value;
    }
    ApiRequestOptions options;
    options.body = body;
    options.idempotencyKey = generateUuid();
    const ApiResponse answer = co_await client->apiRequest(QStringLiteral("POST"), kPlaylistsPath, options);
    if (answer.status == 200 || answer.status == 201) {
        co_return co_await storeReplyLink(store, answer, server, username);
    }
    // A refusal is returned as a result, not thrown: the caller gets its own link back with linked
    // off. The record in the store is left unchanged.
    if (answer.status == 422) {
        ServicePlaylistLink refused = base;
        refused.linked = false;
        refused.syncState = QStringLiteral("error");
        co_return refused;
    }
    throw SessionError(QStringLiteral("playlist_failed"), answer.status);
}

QCoro::Task<> forgetServicePlaylistId(DeviceCredentials& credentials, QString server, QString username) {
    // Removes just the local record; the service is not told. The next linkOrRegisterLine for this
    // line therefore posts it again.
    co_await credentials.secureStore().secureDelete(lineLinkStorageKey(server, username));
}

} // namespace kvio
