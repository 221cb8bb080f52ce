#include "catalog/catalog_queries.h"

#include "catalog/catalog_failure_of.h"
#include "catalog/catalog_log.h"
#include "catalog/catalog_repository.h"
#include "catalog/catalog_sort.h"
#include "catalog/stream_addresses.h"

#include <QJsonArray>
#include <QPointer>

#include <algorithm>
#include <vector>

namespace kvio {

namespace a = catalog_actions;
using catalog_log::debugLine;
using catalog_log::typeNameOf;

namespace {

const RowList& noRows() {
    static const RowList empty = std::make_shared<const RowVector>();
    return empty;
}

// "live", "series" or "vod" for any type; the index and memo sections.
QString indexSectionOf(const QString& type) {
    const QString lowered = type.toLower();
    if (lowered == QLatin1String("live")) {
        return QStringLiteral("live");
    }
    if (lowered == QLatin1String("series")) {
        return QStringLiteral("series");
    }
    return QStringLiteral("vod");
}

QString categoryActionOfSection(const QString& section) {
    if (section == QLatin1String("live")) {
        return a::kLiveCategories;
    }
    if (section == QLatin1String("series")) {
        return a::kSeriesCategories;
    }
    return a::kVodCategories;
}

qint64 addedValueOf(const CatalogRow& row) {
    const CatalogValue* value = row.find(u"added");
    if (!value || value->isNull()) {
        value = row.find(u"last_modified");
    }
    if (!value) {
        return 0;
    }
    bool ok = false;
    const qint64 n = value->toText().toLongLong(&ok);
    return ok ? n : 0;
}

QCoro::Task<std::optional<QJsonObject>> noInfo() {
    co_return std::nullopt;
}

RowList shared(RowVector rows) {
    return std::make_shared<const RowVector>(std::move(rows));
}

} // namespace

QString seriesInfoCacheKey(const QString& seriesId) {
    return QStringLiteral("get_series_info?series_id=") + seriesId;
}

CatalogQueries::CatalogQueries(CatalogRepository& repo) : m_repo(repo) {}

int CatalogQueries::countSectionTitles(const QString& type) const {
    return int(m_repo.listForType(type)->size());
}

QCoro::Task<RowList> CatalogQueries::loadMovieList() {
    QPointer<CatalogRepository> repo(&m_repo);
    co_await m_repo.ensureBulkList(a::kVodStreams);
    co_return repo ? repo->listFor(a::kVodStreams) : noRows();
}

QCoro::Task<RowList> CatalogQueries::loadSeriesList() {
    QPointer<CatalogRepository> repo(&m_repo);
    co_await m_repo.ensureBulkList(a::kSeries);
    co_return repo ? repo->listFor(a::kSeries) : noRows();
}

RowList CatalogQueries::cachedCategoryList(const QString& action) const {
    const auto cached = m_repo.cachedResponse(action);
    return cached && cached->isList() ? cached->list : nullptr;
}

QCoro::Task<RowList> CatalogQueries::loadCategoryList(QString action) {
    QPointer<CatalogRepository> repo(&m_repo);
    const RowList cached = cachedCategoryList(action);
    if (cached && !cached->isEmpty()) {
        co_return cached;
    }
    const ActionAnswer outcome = co_await m_repo.fetchActionOutcome(action, {}, false);
    if (!repo) {
        co_return noRows();
    }
    if (outcome.answer.isList()) {
        // Only a real answer is stored: a failure's fallback would pass for a
        // fresh empty list for a day.
        if (!outcome.failure && (!outcome.answer.list->isEmpty() || !cached)) {
            m_repo.rememberResponse(action, outcome.answer);
        }
        co_return outcome.answer.list->isEmpty() && cached ? cached : outcome.answer.list;
    }
    co_return cached ? cached : noRows();
}

QCoro::Task<RowList> CatalogQueries::loadLiveCategories() {
    return loadCategoryList(a::kLiveCategories);
}

QCoro::Task<RowList> CatalogQueries::loadVodCategories() {
    return loadCategoryList(a::kVodCategories);
}

QCoro::Task<RowList> CatalogQueries::loadSeriesCategories() {
    return loadCategoryList(a::kSeriesCategories);
}

CategoryIndexPtr CatalogQueries::categoryIndexFor(const QString& type, const RowList& list) {
    const QString section = indexSectionOf(type);
    const RowList rows = list ? list : noRows();
    if (const auto it = m_categoryIndexes.find(section);
        it != m_categoryIndexes.end() && it->second->signature.matches(rows)) {
        return it->second;
    }
    const RowKeyId categoryKey = rowKeyId(u"category_id");
    QHash<QString, RowVector> byCategory;
    // The 200 best so far as a heap whose top is the worst of them: a lower
    // value, or an equal value later in the list. Rows with equal values thus
    // keep list order, and each row costs a comparison, not a shift.
    struct Candidate {
        qint64 added;
        qsizetype position;
        RowPtr row;
    };
    const auto better = [](const Candidate& a, const Candidate& b) {
        return a.added != b.added ? a.added > b.added : a.position < b.position;
    };
    std::vector<Candidate> newest;
    newest.reserve(kNewestLimit);
    qsizetype position = 0;
    for (const RowPtr& row : *rows) {
        ++position;
        if (!row) {
            continue;
        }
        if (const CatalogValue* id = row->find(categoryKey); id && !id->isNull()) {
            byCategory[id->toText()].push_back(row);
        }
        const qint64 added = addedValueOf(*row);
        if (int(newest.size()) < kNewestLimit) {
            newest.push_back(Candidate{added, position, row});
            std::push_heap(newest.begin(), newest.end(), better);
        } else if (added > newest.front().added) {
            std::pop_heap(newest.begin(), newest.end(), better);
            newest.back() = Candidate{added, position, row};
            std::push_heap(newest.begin(), newest.end(), better);
        }
    }
    std::sort(newest.begin(), newest.end(), better);
    auto index = std::make_shared<CategoryIndex>();
    for (auto it = byCategory.begin(); it != byCategory.end(); ++it) {
        index->byCategory.insert(it.key(), shared(std::move(it.value())));
    }
    RowVector top;
    top.reserve(qsizetype(newest.size()));
    for (Candidate& entry : newest) {
        top.push_back(std::move(entry.row));
    }
    index->newest = shared(std::move(top));
    index->signature = ListSignature::of(rows);
    m_categoryIndexes[section] = index;
    return index;
}

QHash<QString, int> CatalogQueries::categoryItemCounts(const QString& type) {
    const RowList rows = m_repo.listForType(type);
    if (const auto it = m_categoryCountsMemo.find(type);
        it != m_categoryCountsMemo.end() && it->second.signature.matches(rows)) {
        return it->second.counts;
    }
    const RowKeyId categoryKey = rowKeyId(u"category_id");
    QHash<QString, int> counts;
    for (const RowPtr& row : *rows) {
        if (!row) {
            counts[QString()] += 1;
            continue;
        }
        const CatalogValue* id = row->find(categoryKey);
        counts[id && !id->isNull() ? id->toText() : QStringLiteral("null")] += 1;
    }
    m_categoryCountsMemo[type] = Counts{ListSignature::of(rows), counts};
    return counts;
}

bool CatalogQueries::hasLiveCategoryRows(const QString& categoryId) const {
    if (categoryId == QLatin1String("__all__") || categoryId == QLatin1String("__recent__")) {
        return !m_repo.listFor(a::kLiveStreams)->isEmpty();
    }
    const RowList rows = m_repo.cachedLiveCategoryChannels(categoryId);
    return rows && !rows->isEmpty();
}

QStringList CatalogQueries::categoryNamesOfItem(const QString& type, const CatalogRow& row) {
    const QString action = type == QLatin1String("series") || type == QLatin1String("episode") ? a::kSeriesCategories
                           : type == QLatin1String("live")                                    ? a::kLiveCategories
                                                                                              : a::kVodCategories;
    const RowList categories = cachedCategoryList(action);
    if (!categories || categories->isEmpty()) {
        return {};
    }
    auto memo = m_categoryNamesMemo.find(action);
    if (memo == m_categoryNamesMemo.end() || !memo->second.signature.matches(categories)) {
        QHash<QString, QString> names;
        for (const RowPtr& category : *categories) {
            if (!category) {
                continue;
            }
            const QString id = category->value(u"category_id").toText().trimmed();
            const QString name = category->value(u"category_name").toText().trimmed();
            if (!id.isEmpty() && !name.isEmpty() && name != QLatin1String("null") && !names.contains(id)) {
                names.insert(id, name);
            }
        }
        memo = m_categoryNamesMemo.insert_or_assign(action, Names{ListSignature::of(categories), names}).first;
    }
    QStringList ids;
    const auto addId = [&ids](const QString& text) {
        const QString id = text.trimmed();
        if (!id.isEmpty() && id != QLatin1String("null") && !ids.contains(id)) {
            ids.push_back(id);
        }
    };
    if (const CatalogValue* many = row.find(u"category_ids"); many && many->isJson()) {
        const QJsonValue list = many->toJson();
        if (list.isArray()) {
            for (const QJsonValue& element : list.toArray()) {
                addId(CatalogValue::fromJson(element).toText());
            }
        }
    }
    addId(row.value(u"category_id").toText());
    QStringList answer;
    for (const QString& id : ids) {
        const auto name = memo->second.names.constFind(id);
        if (name != memo->second.names.constEnd() && !answer.contains(*name)) {
            answer.push_back(*name);
        }
    }
    return answer;
}

ResolvedFavoriteCategory CatalogQueries::resolveFavoriteCategory(const QString& type,
                                                                  const std::optional<QString>& id) const {
    if (type == QLatin1String("episode") || !id) {
        return {};
    }
    const RowList rows = type == QLatin1String("live")  ? m_repo.listFor(a::kLiveStreams)
                         : type == QLatin1String("vod") ? m_repo.listFor(a::kVodStreams)
                                                        : m_repo.listFor(a::kSeries);
    const RowKeyId idKey = rowKeyId(type == QLatin1String("series") ? u"series_id" : u"stream_id");
    const auto found = std::find_if(rows->begin(), rows->end(), [&](const RowPtr& row) {
        const CatalogValue* value = row ? row->find(idKey) : nullptr;
        return value && value->toText() == *id;
    });
    if (found == rows->end()) {
        return {};
    }
    const CatalogValue* category = (*found)->find(u"category_id");
    if (!category || category->isNull()) {
        return {};
    }
    ResolvedFavoriteCategory answer{category->toText(), std::nullopt};
    const QString action = type == QLatin1String("live")  ? a::kLiveCategories
                           : type == QLatin1String("vod") ? a::kVodCategories
                                                          : a::kSeriesCategories;
    if (const RowList categories = cachedCategoryList(action)) {
        for (const RowPtr& row : *categories) {
            if (row && row->value(u"category_id").toText() == *answer.categoryId) {
                if (const CatalogValue* name = row->find(u"category_name"); name && !name->isNull()) {
                    answer.categoryName = name->toText();
                }
                break;
            }
        }
    }
    return answer;
}

std::optional<RowsById> CatalogQueries::catalogueRowsByIds(const QString& type, const QSet<QString>& ids) const {
    RowList rows;
    if (type == QLatin1String("live")) {
        rows = m_repo.listFor(a::kLiveStreams);
    } else if (type == QLatin1String("vod")) {
        rows = m_repo.listFor(a::kVodStreams);
    } else if (type == QLatin1String("series")) {
        rows = m_repo.listFor(a::kSeries);
    }
    if (!rows || rows->isEmpty()) {
        return std::nullopt;
    }
    const RowKeyId idKey = rowKeyId(type == QLatin1String("series") ? u"series_id" : u"stream_id");
    RowsById answer;
    for (const RowPtr& row : *rows) {
        if (answer.size() >= ids.size()) {
            break;
        }
        const CatalogValue* value = row ? row->find(idKey) : nullptr;
        if (!value) {
            continue;
        }
        const QString id = value->toText();
        if (ids.contains(id)) {
            answer.insert(id, row);
        }
    }
    return answer;
}

RowPtr CatalogQueries::findCatalogRecord(const QString& streamId) const {
    const auto idOf = [](const CatalogRow& row) {
        const CatalogValue* value = row.find(u"stream_id");
        return value ? value->toText() : row.value(u"id").toText();
    };
    for (const RowPtr& row : *m_repo.listFor(a::kLiveStreams)) {
        if (row && idOf(*row) == streamId) {
            return row;
        }
    }
    const CategoryChannelCache& cache = m_repo.categoryChannelCache();
    for (const QString& categoryId : cache.categoryIds()) {
        for (const RowPtr& row : *cache.find(categoryId)->rows) {
            if (row && idOf(*row) == streamId) {
                return row;
            }
        }
    }
    return nullptr;
}

RowList CatalogQueries::pickSectionList(const QString& type) {
    RowList rows;
    QString section;
    if (type == QLatin1String("live")) {
        rows = m_repo.listFor(a::kLiveStreams);
        section = QStringLiteral("live");
    } else if (type == QLatin1String("vod") || type == QLatin1String("movie") || type == QLatin1String("movies")) {
        rows = m_repo.listFor(a::kVodStreams);
        section = QStringLiteral("vod");
    } else if (type == QLatin1String("series")) {
        rows = m_repo.listFor(a::kSeries);
        section = QStringLiteral("series");
    } else {
        return noRows();
    }
    const RowList categories = cachedCategoryList(categoryActionOfSection(section));
    if (const auto it = m_searchListMemo.find(section); it != m_searchListMemo.end() &&
                                                       it->second.signature.matches(rows) &&
                                                       it->second.categories.get() == categories.get()) {
        return it->second.items;
    }
    RowList items = buildSearchItems(rows, section);
    m_searchListMemo[section] = SearchList{categories, items, ListSignature::of(rows)};
    return items;
}

RowList CatalogQueries::buildSearchItems(const RowList& rows, const QString& section) const {
    if (section != QLatin1String("live") && section != QLatin1String("vod") && section != QLatin1String("series")) {
        return rows;
    }
    QHash<QString, QString> names;
    if (const RowList categories = cachedCategoryList(categoryActionOfSection(section))) {
        for (const RowPtr& category : *categories) {
            if (!category) {
                continue;
            }
            const CatalogValue* name = category->find(u"category_name");
            if (name && name->isText()) {
                names.insert(category->value(u"category_id").toText(), name->text());
            }
        }
    }
    const bool live = section == QLatin1String("live");
    std::optional<XtreamEndpoint> endpoint;
    const RowKeyId categoryName = rowKeyId(u"category_name");
    const RowKeyId title = rowKeyId(u"title");
    const RowKeyId streamUrl = rowKeyId(u"streamUrl");
    const QString unknownCategory = QStringLiteral("Unknown Category");
    const QString unknown = QStringLiteral("Unknown");
    RowVector items;
    items.reserve(rows->size());
    for (const RowPtr& row : *rows) {
        if (!row) {
            continue;
        }
        // The copy shares the row's texts; only the three keys are new.
        auto item = std::make_shared<CatalogRow>(*row);
        const auto name = names.constFind(row->value(u"category_id").toText());
        item->set(categoryName, name == names.constEnd() ? unknownCategory : *name);
        const CatalogValue* given = row->find(u"name");
        if (!given || given->isNull()) {
            given = row->find(title);
        }
        item->set(title, given && !given->isNull() ? *given : CatalogValue(unknown));
        if (live) {
            const QString streamId = row->value(u"stream_id").toText();
            if (!streamId.isEmpty()) {
                if (!endpoint) {
                    endpoint = m_repo.currentEndpoint();
                }
                item->set(streamUrl, liveStreamUrl(*endpoint, streamId));
            }
        }
        items.push_back(std::move(item));
    }
    return shared(std::move(items));
}

QCoro::Task<RowList> CatalogQueries::loadForSearch(QString action, QString section, QString what) {
    QPointer<CatalogRepository> repo(&m_repo);
    const RowList rows = m_repo.listFor(action);
    if (rows->isEmpty()) {
        debugLine(QStringLiteral("Loading %1 for search...").arg(what));
        co_await m_repo.ensureBulkList(action);
        if (!repo) {
            co_return noRows();
        }
    } else {
        debugLine(QStringLiteral("Returning %1 %2 from cache").arg(rows->size()).arg(what));
    }
    co_return buildSearchItems(m_repo.listFor(action), section);
}

QCoro::Task<RowList> CatalogQueries::loadLiveForSearch() {
    return loadForSearch(a::kLiveStreams, QStringLiteral("live"), QStringLiteral("live streams"));
}

QCoro::Task<RowList> CatalogQueries::loadMoviesForSearch() {
    return loadForSearch(a::kVodStreams, QStringLiteral("vod"), QStringLiteral("movies"));
}

QCoro::Task<RowList> CatalogQueries::loadSeriesForSearch() {
    return loadForSearch(a::kSeries, QStringLiteral("series"), QStringLiteral("series"));
}

QCoro::Task<QJsonObject> CatalogQueries::fetchMovieInfo(QString vodId) {
    const DecodedCatalog answer =
        co_await m_repo.fetchAction(QStringLiteral("get_vod_info"), {{QStringLiteral("vod_id"), vodId}}, true);
    co_return !answer.isList() && answer.value.isObject() ? answer.value.toObject() : QJsonObject();
}

QCoro::Task<QJsonObject> CatalogQueries::fetchSeriesInfo(QString seriesId) {
    const DecodedCatalog answer = co_await m_repo.fetchAction(QStringLiteral("get_series_info"),
                                                              {{QStringLiteral("series_id"), seriesId}}, true);
    co_return !answer.isList() && answer.value.isObject() ? answer.value.toObject() : QJsonObject();
}

QCoro::Task<std::optional<QJsonObject>> CatalogQueries::refreshSeriesInfo(QString seriesId) {
    QPointer<CatalogRepository> repo(&m_repo);
    auto& pending = m_pendingRequests[seriesInfoCacheKey(seriesId)];
    co_return co_await pending.join(
        [repo, this, seriesId]() { return repo ? refreshSeriesInfoOnce(seriesId) : noInfo(); });
}

QCoro::Task<std::optional<QJsonObject>> CatalogQueries::refreshSeriesInfoOnce(QString seriesId) {
    QPointer<CatalogRepository> repo(&m_repo);
    const int generation = m_repo.infoGeneration();
    const QString scope = catalogScope();
    const auto lineKey = [&repo]() { return repo->lineSession() ? repo->lineSession()->lineScopeKey() : QString(); };
    const QString line = lineKey();
    const auto obsolete = [&]() { return !repo || repo->isDisposed() || catalogScope() != scope || lineKey() != line; };
    if (m_repo.isDisposed()) {
        co_return std::nullopt;
    }
    DecodedCatalog answer;
    try {
        const QByteArray body =
            co_await requestProviderBody(m_repo.links().actionSource, QStringLiteral("get_series_info"),
                                         {{QStringLiteral("series_id"), seriesId}}, Millis(25000));
        if (!repo) {
            co_return std::nullopt;
        }
        answer = co_await decodeCatalogJson(body);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (obsolete()) {
            co_return std::nullopt;
        }
        debugLine(QStringLiteral("Series details not refreshed: ") + typeNameOf(error));
        throw catalogFailureOf(error);
    }
    if (obsolete()) {
        co_return std::nullopt;
    }
    if (answer.isList() || !answer.value.isObject()) {
        throw CatalogFailure(QStringLiteral("format"));
    }
    m_repo.rememberResponse(seriesInfoCacheKey(seriesId), answer, generation);
    co_return answer.value.toObject();
}

} // namespace kvio
