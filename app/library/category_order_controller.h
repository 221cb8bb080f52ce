#pragma once

#include "catalog/provider_action_source.h"
#include "core/printable.h"
#include "identity/device_credentials.h"
#include "lines/service_playlist_link.h"
#include "library/category_order_api.h"
#include "library/category_order_save_result.h"
#include "service/build_facts.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace kvio {

class CatalogLine;

// One row of an order.
struct OrderedCategory {
    qint64 id = 0;
    QString name;
    // The service learned of the category in this load.
    bool isNew = false;
    bool operator==(const OrderedCategory&) const = default;
};

using OrderedCategoryLists = QMap<QString, QList<OrderedCategory>>;

struct ProviderCategoryFetch {
    QList<OrderedCategory> categories;
    bool complete = false;
};

enum class CategoryOrderEligibility { eligible, verifying, refused, external };
enum class OrderPhase { ready, off, refused, unsupported, checkUnavailable, categoriesFailed };

// What the editor shows after a load.
struct CategoryOrderLoad {
    // Always the three types; empty lists unless the phase is ready.
    OrderedCategoryLists categories;
    bool revisionKnown = false;
    std::optional<QString> message;
    std::optional<CategoryOrderSaveResult> pendingResult;
    OrderPhase phase = OrderPhase::off;
    QSet<QString> failedTypes;
    // The editor's retry asks for the line to be registered again.
    bool retryRechecks = false;
};

struct OrderEditDiff {
    CategoryIdLists changed;
    QStringList incomplete;
};

// What an editor's controller is made over; the composition root fills it.
struct CategoryOrderLinks {
    // The session's device credentials; null in a session without the service.
    DeviceCredentials* credentials = nullptr;
    // Without credentials: the service the stand-alone client talks to, that is
    // the build's API domains while the managed service is switched on, else
    // none (the editor then reports that order sync is not configured).
    QStringList standaloneApiDomains;
    // The build whose device facts the stand-alone client registers with.
    BuildValues build;
    // The active line (read once, at construction) and its provider requests.
    const CatalogLine* line = nullptr;
    ProviderActionSource* provider = nullptr;
    // Ids of new order requests; random UUIDs when empty.
    CategoryOrderApi::RequestIdSource requestIds;
};

CategoryOrderEligibility linkEligibility(const ServicePlaylistLink& link);
// "bq.no_connection" for status 0, else the fallback key; translated.
QString noConnectionText(int status, const QString& fallbackKey);

// The provider's categories of a JSON array: objects with a "category_id" of
// 1 or more (first one wins), named by "category_name" or their id.
QList<OrderedCategory> parseProviderCategories(const OrderedJson& array);
QCoro::Task<ProviderCategoryFetch> fetchProviderCategories(ProviderActionSource* provider, QString type);
OrderedJson buildCategoryUpload(const QMap<QString, ProviderCategoryFetch>& fetches);
// The rows in the order of ids, then the rows the ids do not name, in their own order.
QList<OrderedCategory> applyCategoryIdOrder(const QList<OrderedCategory>& rows, const std::optional<QList<qint64>>& ids);
OrderEditDiff diffCategoryOrder(const CategoryIdLists& edited, const CategoryIdLists& loaded,
                                const QSet<QString>& loadedTypes);
bool sameCategoryLists(const CategoryIdLists& a, const CategoryIdLists& b);

// The logic of the category order editor for the active line: links the line
// to its service playlist, loads the provider's and the service's categories
// and the saved order, checks and sends an edited order, and re-checks a
// request stored from an earlier save. One per editor visit.
class CategoryOrderController : public QObject {
    Q_OBJECT

public:
    explicit CategoryOrderController(CategoryOrderLinks links, QObject* parent = nullptr);

    QCoro::Task<CategoryOrderLoad> loadCategoryOrder(bool recheck = false);
    QCoro::Task<CategoryOrderSaveResult> saveCategoryOrder(CategoryIdLists edited, CategoryIdLists loaded);
    QCoro::Task<CategoryOrderSaveResult> checkPendingCategoryOrder();
    CategoryOrderSaveResult categoryOrderResultText(const CategoryOrderStatus& status,
                                                    const std::optional<QSet<QString>>& types) const;

    const CategoryOrderApi& api() const { return m_api; }
    const std::optional<ServicePlaylistLink>& link() const { return m_link; }
    const std::optional<qint64>& expectedRevision() const { return m_expectedRevision; }
    const QSet<QString>& loadedTypes() const { return m_loadedTypes; }
    const CategoryIdSets& knownIds() const { return m_knownIds; }
    bool isConfigured() const { return m_configured; }

private:
    // Sets the link; none when the controller went away meanwhile.
    QCoro::Task<std::optional<ServicePlaylistLink>> linkCategoryOrderPlaylist(bool recheck);
    QCoro::Task<CategoryOrderLoad> loadCategoryOrderEditor(ServicePlaylistLink link);

    QPointer<DeviceCredentials> m_credentials;
    CategoryOrderApi m_api;
    ProviderActionSource* m_provider;
    QString m_server;
    QString m_username;
    QString m_password;
    bool m_configured = true;
    std::optional<ServicePlaylistLink> m_link;
    std::optional<qint64> m_expectedRevision;
    QSet<QString> m_loadedTypes;
    CategoryIdSets m_knownIds;
};

} // namespace kvio

KVIO_ENUM_NAMES(kvio::CategoryOrderEligibility, eligible, verifying, refused, external)
KVIO_ENUM_NAMES(kvio::OrderPhase, ready, off, refused, unsupported, checkUnavailable, categoriesFailed)
