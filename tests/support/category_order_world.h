/*
 * Seeds a fake service and a fake provider with matching category ids but different names, so a
 * test can tell which side a name came from. Provider requests are answered from providerReplies,
 * and the service side from the playlists in service. A test makes its world, changes replies or
 * the record if it needs to, takes a controller(), then checks the outcome through puts() and
 * stored(). Controllers made from one world share its store, session and request counter.
 */
#pragma once

// A service line of the service's own provider, for the category order
// controller and its editor: the line's record on two API domains, the
// provider's categories, the device's secure store and the line session.

#include "core/storage_errors.h"
#include "core/ui_texts.h"
#include "core/settings_store.h"
#include "library/category_order_controller.h"
#include "lines/line_session.h"
#include "lines/provider_actions.h"
#include "lines/service_playlist_link.h"
#include "lines/session_catalog_line.h"
#include "net/http_overrides.h"
#include "support/fake_category_order_service.h"
#include "support/fake_clock.h"
#include "support/fake_playlist_service.h"
#include "support/fake_provider.h"
#include "support/memory_secure_storage.h"
#include "support/test_env.h"

#include <QJsonArray>

namespace kvio::test {

inline const QString kUser = QStringLiteral("ann");
inline const QString kPassword = QStringLiteral("pw");
inline const QString kPlaylist = QStringLiteral("pl-1");
inline const QByteArray kOrderPut = "/category-order";

// Ids go in as raw JSON, so the caller chooses their form: "\"1\"" yields a string id, while "4"
// yields {"category_id":4,"category_name":"Docs","parent_id":0}. Names are put between quotes
// without escaping.
inline QByteArray providerList(const QList<std::pair<QByteArray, QByteArray>>& categories) {
    QByteArray body = "[";
    for (const auto& [id, name] : categories) {
        // The opening bracket makes the size 1 before the first entry, so only later entries get a
        // comma in front.
        body += (body.size() > 1 ? "," : "") + QByteArray(R"({"category_id":)") + id + R"(,"category_name":")" + name +
                R"(","parent_id":0})";
    }
    return body + "]";
}

inline QList<qint64> idsOf(const QList<OrderedCategory>& rows) {
    QList<qint64> ids;
    for (const OrderedCategory& row : rows) {
        ids.append(row.id);
    }
    return ids;
}

// A section with no rows keeps its key with an empty list, so it still differs from a section that
// is absent.
inline CategoryIdLists idsOf(const OrderedCategoryLists& lists) {
    CategoryIdLists ids;
    for (auto it = lists.cbegin(); it != lists.cend(); ++it) {
        ids.insert(it.key(), idsOf(it.value()));
    }
    return ids;
}

// A service line of the service's own provider: its record on two API
// domains, the provider's categories, the device's secure store and the line
// session the editor opens over.
struct OrderWorld {
    // Members are built in the order they are declared: the fakes come before the objects built
    // over them, memory before store, and session before line and actions.
    FakeService first;
    FakeService second;
    FakePlaylistService playlists{first};
    FakeCategoryOrderService service{{&first, &second}};
    FakeProvider provider;
    std::unique_ptr<ServiceApiClient> client;
    MemorySecureStorage memory;
    SecureStore store;
    std::unique_ptr<DeviceCredentials> credentials;
    LineSession session{testLineServices()};
    SessionCatalogLine line{&session};
    LineProviderActions actions{session, createHttpClient()};
    // Tests may replace a reply after construction. Only the actions present when the constructor
    // ran have a handler, so a new key added later is not served.
    QMap<QString, QByteArray> providerReplies;
    int requestIds = 0;

    // The real secure store of the test home, or the world's memory when asked.
    explicit OrderWorld(bool inMemory = false, std::optional<QStringList> domains = std::nullopt)
        : store(inMemory ? SecureStore(memory) : SecureStore()) {
        // Both domains know the device id and secret that the client is given below.
        for (FakeService* domain : {&first, &second}) {
            domain->setDevice(QStringLiteral("dev-1"), QStringLiteral("device-secret"));
        }
        // Without a chosen list the client gets both domains, first ahead of second.
        client = std::make_unique<ServiceApiClient>(domains.value_or(QStringList{first.origin(), second.origin()}),
                                                    createHttpClient(FakeService::trust()));
        client->setCredentials(DeviceSecretPair{QStringLiteral("dev-1"), QStringLiteral("device-secret")});
        credentials = std::make_unique<DeviceCredentials>(client.get(), buildDeviceFacts(), store);

        provider.addAccount(kUser, kPassword);
        // The live ids mix quoted strings with one bare number, so both JSON forms reach the
        // reader. Id 4 has no counterpart in the service's playlist below.
        providerReplies["get_live_categories"] =
            providerList({{"\"1\"", "News"}, {"\"2\"", "Sport"}, {"\"3\"", "Kids"}, {"4", "Docs"}});
        providerReplies["get_vod_categories"] = providerList({{"10", "Action"}, {"11", "Drama"}});
        providerReplies["get_series_categories"] = providerList({{"20", "Crime"}});
        for (const QString& action : providerReplies.keys()) {
            // The handler looks its reply up at request time, which is why later changes to
            // providerReplies take effect. It holds this, so the world must stay where it was
            // built.
            provider.setActionHandler(action, [this, action](const ProviderRequest&) {
                const QByteArray reply = providerReplies.value(action);
                // A reply such as "HTTP 503 {}" sets the status: the three characters from index 5
                // give 503, and the body starts at index 9. Other replies go out with status 200.
                return reply.startsWith("HTTP ") ? FakeProvider::json(reply.mid(5, 3).toInt(), reply.mid(9))
                                                 : FakeProvider::json(200, reply);
            });
        }
        session.fillLineSession(provider.origin(0), {provider.origin(0)}, kUser, kPassword,
                                QDateTime::currentDateTime(), std::nullopt);

        FakeCategoryOrderService::Playlist playlist;
        playlist.revision = 7;
        playlist.categories["live"] = {{1, "News (service)"}, {2, "Sport (service)"}, {3, "Kids (service)"}};
        playlist.categories["vod"] = {{10, "Action (service)"}, {11, "Drama (service)"}};
        playlist.categories["series"] = {{20, "Crime (service)"}};
        service.playlists.insert(kPlaylist, playlist);
        addRecord(kPlaylist, true, QStringLiteral("kestrivio"));
    }
    ~OrderWorld() {
        // Entries in the test home's real store would outlast this world and reach the next test,
        // so they are deleted here. The clean-up is skipped while memory has a write gate.
        if (!memory.writeGate) {
            for (const QString& id : {kPlaylist, QStringLiteral("srv-1")}) {
                await(store.secureDelete(pendingCategoryOrderKey(id)));
            }
            await(forgetServicePlaylistId(*credentials, provider.origin(0), kUser));
        }
    }

    // The service's record of the line, and the device's link to it.
    void addRecord(const QString& id, bool linked, std::optional<QString> kind, std::optional<QString> sync = {}) {
        // Clearing first leaves one record at most, so a second call replaces the record the
        // constructor made.
        playlists.playlists.clear();
        // The record is a reference into the fake's own data, so the inserts below change what the
        // service holds.
        QJsonObject& record =
            playlists.addRecord(id, FakePlaylistService::xtreamCredentials(provider.origin(0), kUser, kPassword));
        record.insert("subscription", QJsonObject{{"linked", linked}});
        // An empty optional leaves the field out altogether, which is a different record from one
        // with an empty kind.
        if (kind) {
            record.insert("provider", QJsonObject{{"kind", *kind}});
        }
        if (sync) {
            record.insert("sync_state", *sync);
        }
        // The device's link uses the same origin and user as the session, and the same linked flag
        // as the record above.
        await(writeLineLink(store, provider.origin(0), kUser, id, linked));
    }

    // The links point into this world, so a controller built from them must be gone before the
    // world is. Request ids are predictable: the first is "req-1", and the count runs on across
    // controllers.
    CategoryOrderLinks links() {
        CategoryOrderLinks links;
        links.credentials = credentials.get();
        links.line = &line;
        links.provider = &actions;
        links.requestIds = [this] { return QStringLiteral("req-%1").arg(++requestIds); };
        return links;
    }
    std::unique_ptr<CategoryOrderController> controller() {
        return std::make_unique<CategoryOrderController>(links());
    }
    std::optional<QString> stored(const QString& playlist = kPlaylist) const {
        return await(store.secureRead(pendingCategoryOrderKey(playlist)));
    }
    QList<FakeCategoryOrderService::Call> puts() const { return service.callsTo("PUT", kOrderPut); }
};

// Returns once the write has ended. The setting is not put back here, so it holds until something
// writes or resets it.
inline void useLanguage(const QString& language) {
    await(writeSetting(QStringLiteral("ui_language"), language));
}

} // namespace kvio::test
