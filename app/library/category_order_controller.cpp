/*
 * Runs the category order editor for one provider line: it links the line to a playlist of the
 * service, loads the rows to show and saves a changed order. loadCategoryOrder has to succeed
 * first, because it sets the link, the expected revision, the loaded types and the known ids that
 * saveCategoryOrder checks an edit against. The provider's lists are uploaded and the service's
 * list is read back, so the rows are the service's entries under the provider's names. A save is
 * stored before it is sent, so a later load or check can still learn its outcome. After a wait, a
 * QPointer to the controller is tested before members are used again.
 */
#include "library/category_order_controller.h"

#include "catalog/catalog_line.h"
#include "core/clock.h"
#include "core/debug_log.h"
#include "core/origin_text.h"
#include "core/storage_errors.h"
#include "core/ui_texts.h"
#include "identity/device_facts.h"
#include "identity/session_error.h"

#include <memory>

namespace kvio {

namespace {

using Json = OrderedJson;

// Applies to each category request. The types are fetched one after another, so three requests
// that all run to their limit add up to 75 seconds.
constexpr std::chrono::milliseconds kProviderTimeout{25000};
// Never resolves: a client over it sends nothing anywhere.
const QString kPlaceholderApiDomain = QStringLiteral("https://category-order.invalid");

// The client, device and store of editors in a session without device
// credentials, made once per process (per domain list) and kept to its end.
struct StandaloneOrderSet {
    // The list the set was built for; a call with a different list replaces the whole set.
    QStringList domains;
    // Declared before the credentials, which are given a plain pointer to it: members are
    // destroyed in reverse order, so the client goes last.
    std::unique_ptr<ServiceApiClient> client;
    std::unique_ptr<DeviceCredentials> credentials;
};

// The reference holds until a call with another domain list, which deletes the old set. The build
// values count only when a set is made; a call with the same domains gets the existing one.
StandaloneOrderSet& standaloneOrderSet(const QStringList& domains, const BuildValues& build) {
    static StandaloneOrderSet* set = nullptr;
    if (!set || set->domains != domains) {
        delete set;
        set = new StandaloneOrderSet;
        set->domains = domains;
        // An empty list is replaced by the placeholder, so the client has a domain to be built
        // with. The controller then counts as not configured, and its load ends before any
        // request.
        set->client =
            std::make_unique<ServiceApiClient>(domains.isEmpty() ? QStringList{kPlaceholderApiDomain} : domains);
        DeviceFacts facts = deviceFactsFor(build);
        facts.formFactor = QStringLiteral("mobile");
        set->credentials = std::make_unique<DeviceCredentials>(set->client.get(), std::move(facts), SecureStore());
    }
    return *set;
}

// Anything other than "live" and "vod" is taken as series, so a new category type needs a branch
// of its own here.
QString actionOf(const QString& type) {
    if (type == QLatin1String("live")) {
        return QStringLiteral("get_live_categories");
    }
    if (type == QLatin1String("vod")) {
        return QStringLiteral("get_vod_categories");
    }
    return QStringLiteral("get_series_categories");
}

// A JSON value's text: a text as it is, anything else as written in JSON.
QString valueText(const Json& value) {
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString::fromStdString(value.dump());
}

// Gives every type a key, so a load that is not ready has the same shape as a ready one.
OrderedCategoryLists emptyLists() {
    OrderedCategoryLists lists;
    for (const QString& type : kCategoryTypes) {
        lists.insert(type, {});
    }
    return lists;
}

// retryRechecks is true for answers about the line's eligibility, which a load with recheck puts
// to the service again, and false for failures and for the off phase.
CategoryOrderLoad notReady(OrderPhase phase, std::optional<QString> message, bool retryRechecks) {
    CategoryOrderLoad load;
    load.categories = emptyLists();
    load.phase = phase;
    load.message = std::move(message);
    load.retryRechecks = retryRechecks;
    return load;
}

// A type with an empty list counts as well, since only the keys are read.
QSet<QString> typesOf(const CategoryIdLists& lists) {
    QSet<QString> types;
    for (auto it = lists.cbegin(); it != lists.cend(); ++it) {
        types.insert(it.key());
    }
    return types;
}

// Reads the upload's reply: with {"live":{"added":[7]}} the type "live" gives {7} and "vod" gives
// nothing. Missing or mistyped parts give an empty set, so no row is marked as added.
QSet<qint64> addedIdsOf(const Json& types, const QString& type) {
    if (!types.is_object() || !types.contains(type.toStdString())) {
        return {};
    }
    const Json& entry = types.at(type.toStdString());
    const QList<qint64> ids = entry.is_object() && entry.contains("added") ? jsonIntegers(entry.at("added"))
                                                                           : QList<qint64>();
    return QSet<qint64>(ids.cbegin(), ids.cend());
}

// The session's credentials, else those of the process's stand-alone set.
DeviceCredentials* credentialsFor(const CategoryOrderLinks& links) {
    // The stand-alone set is not even created when the session has credentials of its own.
    if (links.credentials) {
        return links.credentials;
    }
    return standaloneOrderSet(links.standaloneApiDomains, links.build).credentials.get();
}

CategoryOrderSaveResult plainResult(SaveUiState state, QString message) {
    CategoryOrderSaveResult result;
    result.state = state;
    result.message = std::move(message);
    return result;
}

// Sends the changed lists as a new request, unless the stored one is still
// open or already saved that very order.
QCoro::Task<CategoryOrderStatus> sendCategoryOrder(CategoryOrderApi api, CategoryIdLists changed,
                                                   std::optional<qint64> expectedRevision, QString playlistId) {
    const auto stored = co_await api.readPendingCategoryOrder(playlistId);
    std::shared_ptr<const CategoryOrderStatus> previous;
    if (stored) {
        // More than a look: this can send the stored request again if the service does not know
        // it, and it clears the record once the state is final.
        previous = std::make_shared<const CategoryOrderStatus>(co_await api.fetchCategoryOrderStatus(*stored));
        // The earlier order may still take effect, so a second one is not sent on top of it. The
        // result names the stored request's id and carries its status in previous.
        if (!isFinalCategoryOrderState(previous->state)) {
            CategoryOrderStatus blocked;
            blocked.state = CategoryOrderState::blocked;
            blocked.requestId = stored->requestId;
            blocked.error = QStringLiteral("previous_order_open");
            blocked.previous = previous;
            co_return blocked;
        }
        // The comparison heeds the order of the ids, so the same categories in another sequence
        // are sent as a new request.
        if (previous->state == CategoryOrderState::confirmed && sameCategoryLists(stored->categories, changed)) {
            // That very order is saved already.
            co_return *previous;
        }
        // The editor was loaded before the earlier order took effect. If both expected revision 4
        // and the earlier one was confirmed as 5, the new request has to expect 5, or it would
        // name a revision that this device's own order has replaced. A different expected revision
        // is left as it is.
        if (previous->state == CategoryOrderState::confirmed && previous->confirmedRevision &&
            expectedRevision == stored->expectedRevision) {
            expectedRevision = previous->confirmedRevision;
        }
    }
    CategoryOrderRequest request{api.newRequestId(), playlistId, expectedRevision, changed, appClock().now()};
    // Has to come before the PUT: if the app ends or no answer arrives, the stored id is the only
    // way to ask for the outcome later.
    co_await api.pendingStore().writePendingCategoryOrder(request);
    CategoryOrderStatus status = co_await api.putCategoryOrder(request);
    // Lets the caller take over the earlier order's revision even when this request fails; null
    // when nothing was stored.
    status.previous = previous;
    co_return status;
}

} // namespace

// A linked playlist is eligible whatever its other fields say; those only explain why a link is
// not there yet.
CategoryOrderEligibility linkEligibility(const ServicePlaylistLink& link) {
    if (link.linked) {
        return CategoryOrderEligibility::eligible;
    }
    // An absent provider kind also differs from the text and so counts as external.
    if (link.providerKind != QStringLiteral("kestrivio")) {
        return CategoryOrderEligibility::external;
    }
    if (link.syncState == QStringLiteral("error")) {
        return CategoryOrderEligibility::refused;
    }
    return CategoryOrderEligibility::verifying;
}

// Status 0 means no answer came, so the connection is named instead of the failed step. The
// fallback is a text key, not finished text.
QString noConnectionText(int status, const QString& fallbackKey) {
    return translate(status == 0 ? QStringLiteral("bq.no_connection") : fallbackKey);
}

// Keeps the provider's sequence and drops what cannot be ordered: elements without an id, ids
// below 1 and repeats, where the first one wins. The result is never an error, only a shorter
// list.
QList<OrderedCategory> parseProviderCategories(const Json& array) {
    QList<OrderedCategory> categories;
    if (!array.is_array()) {
        return categories;
    }
    QSet<qint64> seen;
    for (const Json& element : array) {
        if (!element.is_object()) {
            continue;
        }
        const auto idValue = element.find("category_id");
        if (idValue == element.end()) {
            continue;
        }
        bool parsed = false;
        // The id may be a number or a text, so 12 and "12" both give 12; "12a" does not parse and
        // is skipped.
        const qint64 id = valueText(*idValue).toLongLong(&parsed);
        if (!parsed || id < 1 || seen.contains(id)) {
            continue;
        }
        seen.insert(id);
        const auto name = element.find("category_name");
        // A missing or null name is replaced by the id, so the row still has a label; an empty
        // text is kept as it is.
        const bool named = name != element.end() && !name->is_null();
        categories.append(OrderedCategory{id, named ? valueText(*name) : QString::number(id), false});
    }
    return categories;
}

// Each failure, from a missing provider to an exception, ends as an empty, incomplete fetch, so
// one failing type does not stop the others from loading.
QCoro::Task<ProviderCategoryFetch> fetchProviderCategories(ProviderActionSource* provider, QString type) {
    if (!provider) {
        co_return ProviderCategoryFetch{};
    }
    try {
        const HttpResponse reply = co_await provider->requestProviderAction(actionOf(type), {}, kProviderTimeout);
        if (reply.status != 200) {
            co_return ProviderCategoryFetch{};
        }
        // With exceptions switched off, broken JSON gives a discarded value, which the array test
        // below turns away.
        const Json body = Json::parse(reply.body.constData(), reply.body.constData() + reply.body.size(), nullptr,
                                      false);
        if (!body.is_array()) {
            co_return ProviderCategoryFetch{};
        }
        // Complete even when the array is empty: the provider did answer, and has no categories of
        // this type.
        co_return ProviderCategoryFetch{parseProviderCategories(body), true};
    } catch (...) {
        co_return ProviderCategoryFetch{};
    }
}

OrderedJson buildCategoryUpload(const QMap<QString, ProviderCategoryFetch>& fetches) {
    Json body = Json::object();
    for (const QString& type : kCategoryTypes) {
        const auto it = fetches.constFind(type);
        // A type that failed without rows is left out, so the service is not told that its list is
        // empty. A complete but empty list is sent, with no items.
        if (it == fetches.cend() || (!it->complete && it->categories.isEmpty())) {
            continue;
        }
        Json items = Json::array();
        for (const OrderedCategory& category : it->categories) {
            items.push_back(Json{{"category_id", category.id}, {"name", category.name.toStdString()}});
        }
        body[type.toStdString()] = Json{{"complete", it->complete}, {"items", items}};
    }
    return body;
}

// Rows named in ids come first in that sequence, the others follow in their old one. Rows 1, 2, 3,
// 4 with ids 3, 9, 1 give 3, 1, 2, 4: the 9 matches no row and is passed over. No row is lost or
// doubled.
QList<OrderedCategory> applyCategoryIdOrder(const QList<OrderedCategory>& rows,
                                            const std::optional<QList<qint64>>& ids) {
    if (!ids || ids->isEmpty()) {
        return rows;
    }
    QList<OrderedCategory> ordered;
    QList<bool> taken(rows.size(), false);
    for (const qint64 id : *ids) {
        for (qsizetype i = 0; i < rows.size(); ++i) {
            if (!taken[i] && rows[i].id == id) {
                taken[i] = true;
                ordered.append(rows[i]);
                break;
            }
        }
    }
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (!taken[i]) {
            ordered.append(rows[i]);
        }
    }
    return ordered;
}

// Sorts each differing type into changed or incomplete. With 1, 2, 3 loaded, an edit to 3, 1, 2 is
// a change, while 3, 1 or 3, 1, 1 is incomplete. Equal lists appear in neither, even for a type
// that failed to load.
OrderEditDiff diffCategoryOrder(const CategoryIdLists& edited, const CategoryIdLists& loaded,
                                const QSet<QString>& loadedTypes) {
    OrderEditDiff diff;
    for (const QString& type : kCategoryTypes) {
        const QList<qint64> e = edited.value(type);
        const QList<qint64> l = loaded.value(type);
        if (e == l) {
            continue;
        }
        const QSet<qint64> editedIds(e.cbegin(), e.cend());
        // No repeats in the edit, equal lengths and every loaded id present: together these prove
        // a pure reordering, given that the loaded ids do not repeat.
        const bool reordering = loadedTypes.contains(type) && editedIds.size() == e.size() && e.size() == l.size() &&
                                std::all_of(l.cbegin(), l.cend(), [&](qint64 id) { return editedIds.contains(id); });
        if (reordering) {
            diff.changed.insert(type, e);
        } else {
            diff.incomplete.append(type);
        }
    }
    return diff;
}

// The sequence within a type matters, and a type with an empty list differs from one that is
// absent.
bool sameCategoryLists(const CategoryIdLists& a, const CategoryIdLists& b) {
    return a == b;
}

// The api takes its client and store from m_credentials, so that member has to be declared ahead
// of m_api in the class.
CategoryOrderController::CategoryOrderController(CategoryOrderLinks links, QObject* parent)
    : QObject(parent), m_credentials(credentialsFor(links)),
      m_api(m_credentials->client(), PendingCategoryOrderStore(m_credentials->secureStore()), links.requestIds),
      m_provider(links.provider), m_configured(links.credentials || !links.standaloneApiDomains.isEmpty()) {
    // Without a line the three texts stay empty, and loadCategoryOrder answers with the sign-in
    // message.
    if (links.line) {
        m_server = links.line->serverUrl();
        m_username = links.line->username();
        m_password = links.line->password();
    }
}

CategoryOrderSaveResult CategoryOrderController::categoryOrderResultText(
    const CategoryOrderStatus& status, const std::optional<QSet<QString>>& types) const {
    return kvio::categoryOrderResultText(status, types, m_knownIds);
}

// Gives nullopt when the controller or the credentials went away during a wait, which is not an
// error to show. m_link is set only at the end, so a failed attempt leaves the earlier link in
// place.
QCoro::Task<std::optional<ServicePlaylistLink>> CategoryOrderController::linkCategoryOrderPlaylist(bool recheck) {
    QPointer self(this);
    const QPointer<DeviceCredentials> credentials = m_credentials;
    // Copied before the first wait, because the members go with the controller.
    const QString server = m_server;
    const QString username = m_username;
    const QString password = m_password;
    if (!credentials) {
        // Status 0 makes the load show the no-connection text.
        throw SessionError(QStringLiteral("registration_failed"), 0);
    }
    co_await credentials->ensureDeviceRegistered();
    if (!self || !credentials) {
        co_return std::nullopt;
    }
    ServicePlaylistLink link = co_await ensureServicePlaylist(*credentials, password, server, username);
    if (!self || !credentials) {
        co_return std::nullopt;
    }
    // A new registration is asked for only on request and only while the line is not eligible; a
    // good link is left alone.
    if (recheck && linkEligibility(link) != CategoryOrderEligibility::eligible) {
        link = co_await registerLineWithService(*credentials, link, password, server, username);
        if (!self) {
            co_return std::nullopt;
        }
    }
    // Ids and flags only: the line's address and login stay out of the log.
    debugLog(QStringLiteral("KVIO_BQ playlist=%1 provider=%2 linked=%3 sync=%4 eligibility=%5 recheck=%6")
                 .arg(pathSafeId(link.id).value_or(QStringLiteral("?")), link.providerKind.value_or(QStringLiteral("-")),
                      link.linked ? QStringLiteral("true") : QStringLiteral("false"),
                      link.syncState.value_or(QStringLiteral("-")), enumName(linkEligibility(link)),
                      recheck ? QStringLiteral("true") : QStringLiteral("false")));
    m_link = link;
    co_return link;
}

QCoro::Task<CategoryOrderLoad> CategoryOrderController::loadCategoryOrder(bool recheck) {
    QPointer self(this);
    // This test and the next one need no network, so an unconfigured or signed-out session sends
    // nothing.
    if (!m_configured) {
        co_return notReady(OrderPhase::off, translate(u"bq.not_configured"), false);
    }
    if (m_server.isEmpty() || m_username.isEmpty() || m_password.isEmpty()) {
        co_return notReady(OrderPhase::off, translate(u"bq.sign_in"), false);
    }
    std::optional<ServicePlaylistLink> link;
    try {
        link = co_await linkCategoryOrderPlaylist(recheck);
    } catch (const SessionError& error) {
        co_return notReady(OrderPhase::checkUnavailable,
                           noConnectionText(error.status(), QStringLiteral("bq.check_unavailable")), false);
    } catch (const KeyValueStoreTimeout&) {
        co_return notReady(OrderPhase::checkUnavailable, translate(u"bq.check_unavailable"), false);
    }
    // An empty link means that an object went away during linking, so there is no message to give.
    if (!self || !link) {
        co_return notReady(OrderPhase::off, std::nullopt, false);
    }
    if (!pathSafeId(link->id)) {
        // An id that cannot stand in a request path is no usable link.
        m_link.reset();
        co_return notReady(OrderPhase::checkUnavailable, translate(u"bq.check_unavailable"), false);
    }
    // Only an eligible link goes on to the editor; the other three answers end here with a phase
    // and text of their own.
    switch (linkEligibility(*link)) {
    case CategoryOrderEligibility::verifying:
        co_return notReady(OrderPhase::checkUnavailable, translate(u"bq.verifying"), true);
    case CategoryOrderEligibility::refused:
        co_return notReady(OrderPhase::refused, translate(u"bq.refused"), true);
    case CategoryOrderEligibility::external:
        co_return notReady(OrderPhase::unsupported, translate(u"bq.kestrivio_only"), true);
    case CategoryOrderEligibility::eligible:
        break;
    }
    // C++ allows no co_await inside a catch handler, and the 404 case below has to wait. The
    // errors are therefore copied out and handled after the try block.
    std::optional<CategoryOrderApiError> refusal;
    std::optional<SessionError> sessionError;
    try {
        CategoryOrderLoad load = co_await loadCategoryOrderEditor(*link);
        co_return load;
    } catch (const CategoryOrderApiError& error) {
        refusal = error;
    } catch (const SessionError& error) {
        sessionError = error;
    }
    if (!self) {
        co_return notReady(OrderPhase::off, std::nullopt, false);
    }
    if (sessionError) {
        co_return notReady(OrderPhase::categoriesFailed,
                           noConnectionText(sessionError->status(), QStringLiteral("bq.load_failed")), false);
    }
    // A refusal is certain to be set here: success has returned from the try block, and a session
    // error has been answered just above.
    if (refusal->status() == 404) {
        // The service no longer knows the playlist: the next load links the line afresh.
        const QPointer<DeviceCredentials> credentials = m_credentials;
        if (credentials) {
            co_await forgetServicePlaylistId(*credentials, m_server, m_username);
            if (!self) {
                co_return notReady(OrderPhase::off, std::nullopt, false);
            }
        }
        m_link.reset();
        co_return notReady(OrderPhase::categoriesFailed, translate(u"bq.load_failed"), false);
    }
    // The service can still refuse a line that looked eligible when it was linked. The reasons
    // lead to the same phases and texts as the switch above; an unknown reason falls through to
    // the general failure.
    if (refusal->status() == 409) {
        const QString reason = refusal->reason().value_or(QString());
        if (reason == QLatin1String("not_kestrivio")) {
            co_return notReady(OrderPhase::unsupported, translate(u"bq.kestrivio_only"), true);
        }
        if (reason == QLatin1String("verifying")) {
            co_return notReady(OrderPhase::checkUnavailable, translate(u"bq.verifying"), true);
        }
        if (reason == QLatin1String("refused")) {
            co_return notReady(OrderPhase::refused, translate(u"bq.refused"), true);
        }
    }
    co_return notReady(OrderPhase::categoriesFailed, noConnectionText(refusal->status(), QStringLiteral("bq.load_failed")),
                       false);
}

// Refusals of the upload and of the category list go up to loadCategoryOrder as exceptions. Only
// reading the saved order may fail, with 503 or no answer, and still give a usable editor.
QCoro::Task<CategoryOrderLoad> CategoryOrderController::loadCategoryOrderEditor(ServicePlaylistLink link) {
    QPointer self(this);
    const CategoryOrderApi api = m_api;
    ProviderActionSource* provider = m_provider;

    QMap<QString, ProviderCategoryFetch> fetches;
    QSet<QString> loadedTypes;
    for (const QString& type : kCategoryTypes) {
        fetches.insert(type, co_await fetchProviderCategories(provider, type));
        if (!self) {
            co_return notReady(OrderPhase::off, std::nullopt, false);
        }
        // A type missing from this set may be shown from the service's list, but diffCategoryOrder
        // reports an edit of it as incomplete.
        if (fetches.value(type).complete) {
            loadedTypes.insert(type);
        }
    }
    m_loadedTypes = loadedTypes;
    // With no list at all there is nothing to upload or compare, so the load ends before the
    // service is asked.
    if (loadedTypes.isEmpty()) {
        co_return notReady(OrderPhase::categoriesFailed, translate(u"bq.load_failed"), false);
    }

    const Json upload = buildCategoryUpload(fetches);
    Json added = Json::object();
    if (!upload.empty()) {
        added = co_await api.uploadCategoryLists(link.id, upload);
        if (!self) {
            co_return notReady(OrderPhase::off, std::nullopt, false);
        }
    }
    // Read after the upload, so that the answer can include categories the provider has just
    // added.
    const ServiceCategoryLists serviceLists = co_await api.fetchServiceCategories(link.id);
    if (!self) {
        co_return notReady(OrderPhase::off, std::nullopt, false);
    }

    std::optional<ServerCategoryOrder> saved;
    std::optional<QString> message;
    std::optional<CategoryOrderApiError> refusal;
    try {
        saved = co_await api.fetchCategoryOrder(link.id);
    } catch (const CategoryOrderApiError& error) {
        refusal = error;
    }
    if (!self) {
        co_return notReady(OrderPhase::off, std::nullopt, false);
    }
    if (refusal) {
        if (refusal->status() != 503 && refusal->status() != 0) {
            throw *refusal;
        }
        // The order can be looked at but not saved until the panel answers again.
        message = translate(u"bq.panel_unreachable");
    }
    // Left empty when the order could not be read. saveCategoryOrder then refuses, since it has no
    // revision to build on.
    m_expectedRevision = saved ? std::optional(saved->revision) : std::nullopt;

    OrderedCategoryLists rows;
    int missing = 0;
    for (const QString& type : kCategoryTypes) {
        QMap<qint64, QString> providerNames;
        for (const OrderedCategory& category : fetches.value(type).categories) {
            providerNames.insert(category.id, category.name);
        }
        const QSet<qint64> addedIds = addedIdsOf(added, type);
        QList<OrderedCategory> typeRows;
        for (const ServiceCategory& entry : serviceLists.value(type)) {
            // Entries the service does not call available are not shown but counted over all
            // types, for the message further down.
            if (!entry.available) {
                ++missing;
                continue;
            }
            // The provider's current name wins, then the name the service holds, then the bare id.
            const QString name = providerNames.contains(entry.id) ? providerNames.value(entry.id)
                                                                  : entry.name.value_or(QString::number(entry.id));
            typeRows.append(OrderedCategory{entry.id, name, addedIds.contains(entry.id)});
        }
        // Without a saved order for the type the service's sequence stands. With one, categories
        // it does not list go to the end.
        rows.insert(type, applyCategoryIdOrder(typeRows, saved && saved->categories.contains(type)
                                                             ? std::optional(saved->categories.value(type))
                                                             : std::nullopt));
    }
    CategoryIdSets knownIds;
    for (const QString& type : kCategoryTypes) {
        // The subscript creates the key, so a type without rows has an empty set. Only ids that
        // are shown count as known, and saving refuses others.
        QSet<qint64>& ids = knownIds[type];
        for (const OrderedCategory& row : rows.value(type)) {
            ids.insert(row.id);
        }
    }
    m_knownIds = knownIds;
    QSet<QString> failedTypes;
    for (const QString& type : kCategoryTypes) {
        if (!loadedTypes.contains(type)) {
            failedTypes.insert(type);
        }
    }
    // There is one message, and the graver one wins: an unreachable panel, then types that failed
    // to load, then the number of missing categories, with a text of its own for exactly one.
    if (!message) {
        if (!failedTypes.isEmpty()) {
            message = translate(u"bq.some_failed", {{QStringLiteral("types"), categoryTypeLabels(failedTypes)}});
        } else if (missing == 1) {
            message = translate(u"bq.missing_one", {{QStringLiteral("n"), missing}});
        } else if (missing > 1) {
            message = translate(u"bq.missing", {{QStringLiteral("n"), missing}});
        }
    }

    std::optional<CategoryOrderSaveResult> pendingResult;
    // A request can be left from an earlier save whose outcome stayed open; its result is shown
    // along with the fresh rows.
    const auto stored = co_await api.readPendingCategoryOrder(link.id);
    if (!self) {
        co_return notReady(OrderPhase::off, std::nullopt, false);
    }
    if (stored) {
        const CategoryOrderStatus status = co_await api.fetchCategoryOrderStatus(*stored);
        if (!self) {
            co_return notReady(OrderPhase::off, std::nullopt, false);
        }
        // The result text is limited to the types that the stored request was changing.
        pendingResult = categoryOrderResultText(status, typesOf(stored->categories));
    }

    CategoryOrderLoad load;
    load.categories = rows;
    load.revisionKnown = m_expectedRevision.has_value();
    load.message = message;
    load.pendingResult = pendingResult;
    load.phase = OrderPhase::ready;
    load.failedTypes = failedTypes;
    load.retryRechecks = false;
    co_return load;
}

// Checks run from cheap to costly and nothing is sent until all have passed: a link and a
// revision, whole lists, an actual change, and known ids.
QCoro::Task<CategoryOrderSaveResult> CategoryOrderController::saveCategoryOrder(CategoryIdLists edited,
                                                                                CategoryIdLists loaded) {
    QPointer self(this);
    if (!m_link || !m_expectedRevision) {
        co_return plainResult(SaveUiState::networkUnavailable, translate(u"bq.cannot_save"));
    }
    const OrderEditDiff diff = diffCategoryOrder(edited, loaded, m_loadedTypes);
    // A single incomplete type refuses the whole save, even when other types were reordered
    // properly.
    if (!diff.incomplete.isEmpty()) {
        const QSet<QString> incomplete(diff.incomplete.cbegin(), diff.incomplete.cend());
        co_return plainResult(SaveUiState::invalid,
                              translate(u"bq.list_incomplete", {{QStringLiteral("types"), categoryTypeLabels(incomplete)}}));
    }
    // An unchanged order gives the default result, without a request.
    if (diff.changed.isEmpty()) {
        co_return CategoryOrderSaveResult{};
    }
    // Gathers the offending ids of all types instead of stopping at the first, so the result can
    // point at each of them.
    CategoryIdSets unknown;
    for (auto it = diff.changed.cbegin(); it != diff.changed.cend(); ++it) {
        const QSet<qint64> known = m_knownIds.value(it.key());
        for (const qint64 id : it.value()) {
            if (id < 1 || !known.contains(id)) {
                unknown[it.key()].insert(id);
            }
        }
    }
    if (!unknown.isEmpty()) {
        CategoryOrderSaveResult result = plainResult(SaveUiState::invalid, translate(u"bq.list_changed"));
        result.unknownIds = unknown;
        co_return result;
    }
    // The arguments are taken by value, so the sending goes on with its own copies even if the
    // controller goes away.
    const CategoryOrderStatus status = co_await sendCategoryOrder(m_api, diff.changed, m_expectedRevision, m_link->id);
    if (!self) {
        co_return CategoryOrderSaveResult{};
    }
    // The earlier order's revision is taken first and this one's may then replace it. With 5
    // confirmed before and 6 now, 6 remains; if this request ends in a conflict, 5 is kept for the
    // next save.
    if (status.previous && status.previous->state == CategoryOrderState::confirmed &&
        status.previous->confirmedRevision) {
        m_expectedRevision = status.previous->confirmedRevision;
    }
    // Also covers the order that turned out to be saved already, where the earlier status is
    // returned as this one's.
    if (status.state == CategoryOrderState::confirmed && status.confirmedRevision) {
        m_expectedRevision = status.confirmedRevision;
    }
    co_return categoryOrderResultText(status, typesOf(diff.changed));
}

// Asks again about an open request without reloading the rows. With no link or nothing stored the
// default result comes back.
QCoro::Task<CategoryOrderSaveResult> CategoryOrderController::checkPendingCategoryOrder() {
    QPointer self(this);
    if (!m_link) {
        co_return CategoryOrderSaveResult{};
    }
    const CategoryOrderApi api = m_api;
    const auto stored = co_await api.readPendingCategoryOrder(m_link->id);
    if (!self || !stored) {
        co_return CategoryOrderSaveResult{};
    }
    const CategoryOrderStatus status = co_await api.fetchCategoryOrderStatus(*stored);
    if (!self) {
        co_return CategoryOrderSaveResult{};
    }
    // Without the new revision, the next save would still expect the one from before this order.
    if (status.state == CategoryOrderState::confirmed && status.confirmedRevision) {
        m_expectedRevision = status.confirmedRevision;
    }
    co_return categoryOrderResultText(status, typesOf(stored->categories));
}

} // namespace kvio

#include "moc_category_order_controller.cpp"
