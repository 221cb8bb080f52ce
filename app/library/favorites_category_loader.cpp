/*
 * Turns the favourites of the current line into the rows of one content tab. A load remembers the
 * requested category, takes a new generation number, awaits the manager's groups and flattens them
 * into a page. A later load or a reset moves the generation on, so the earlier answer comes back
 * as none. The remembered category is also what a change of favourites passes to the reload
 * callback, so after a reset nothing reloads until the next load.
 */
#include "library/favorites_category_loader.h"

#include "core/ui_texts.h"
#include "library/favorites_manager.h"

#include <QSet>

namespace kvio {

namespace {

std::string textOf(const QString& text) {
    return text.toStdString();
}

// A name that cleanDisplayText turns down falls through just like an absent one, so the row still
// gets a title.
QString rowTitle(const FavoriteItem& item) {
    auto clean = [](const std::optional<QString>& v) -> std::optional<QString> {
        return v ? cleanDisplayText(OrderedJson(v->toStdString())) : std::nullopt;
    };
    if (auto title = clean(item.streamName)) {
        return *title;
    }
    if (auto title = clean(item.serieTitle)) {
        return *title;
    }
    return translate(u"fav.title_unavailable");
}

} // namespace

FavoritesCategoryLoader::FavoritesCategoryLoader(FavoritesManager* manager, LiveUrlResolver liveUrl,
                                                 ReloadCallback reload, QObject* parent)
    : QObject(parent), m_manager(manager), m_liveUrl(std::move(liveUrl)), m_reload(std::move(reload)) {
    if (manager) {
        m_listener = connect(manager, &FavoritesManager::changeCountChanged, this,
                             [this] { onFavoritesCategoryChanged(); });
    }
}

FavoritesCategoryLoader::~FavoritesCategoryLoader() {
    disposeFavoritesCategoryLoader();
}

void FavoritesCategoryLoader::onFavoritesCategoryChanged() {
    if (m_requested && !m_disposed && m_reload) {
        // Works on a copy because the callback may start a load or a reset, and both change
        // m_requested while the argument is still in use.
        const OrderedJson category = *m_requested;
        m_reload(category);
    }
}

void FavoritesCategoryLoader::resetFavoritesLoader() {
    m_requested.reset();
    ++m_generation;
}

// The destructor calls this again after an explicit disposal, so each step can be repeated. A load
// still waiting is dropped by the flag, not by the generation.
void FavoritesCategoryLoader::disposeFavoritesCategoryLoader() {
    m_disposed = true;
    m_requested.reset();
    disconnect(m_listener);
}

OrderedJson FavoritesCategoryLoader::rowOf(const FavoriteItem& item, const QString& contentType) const {
    OrderedJson row = OrderedJson::object();
    const bool episode = item.type == QLatin1String("episode");
    // In the series tab an episode stands for its whole series: with serieId 42 the row gets the
    // id "42", not the episode's own id.
    if (contentType == QLatin1String("series") && episode) {
        row["id"] = item.serieId ? textOf(QString::number(*item.serieId)) : std::string();
    } else {
        row["id"] = textOf(item.contentId);
    }
    row["title"] = textOf(rowTitle(item));
    row["icon"] = textOf(item.streamIcon.value_or(item.serieCover.value_or(QString())));
    if (contentType == QLatin1String("live")) {
        row["isLive"] = true;
        QString url;
        // A resolver that throws costs this row its address only; the other rows are still built.
        if (!item.contentId.isEmpty() && m_liveUrl) {
            try {
                url = m_liveUrl(item.contentId);
            } catch (...) {
                url.clear();
            }
        }
        row["streamUrl"] = textOf(url);
    } else if (contentType == QLatin1String("series")) {
        row["year"] = textOf(item.year.value_or(QStringLiteral("N/A")));
        row["type"] = "series";
        row["plot"] = "";
    } else {
        row["year"] = textOf(item.year.value_or(QStringLiteral("N/A")));
        row["type"] = "movie";
        row["streamUrl"] = "";
    }
    return row;
}

QCoro::Task<std::optional<FavoritesCategoryPage>>
FavoritesCategoryLoader::loadFavoritesCategoryPage(OrderedJson category) {
    QPointer self(this);
    const qint64 generation = ++m_generation;
    m_requested = category;
    const auto typeValue = category.is_object() && category.contains("contentType") ? category["contentType"]
                                                                                    : OrderedJson();
    const QString contentType = typeValue.is_null() ? QStringLiteral("vod") : jsonTextForm(typeValue);
    FavoritesCategoryPage page;
    try {
        if (!m_manager) {
            throw std::runtime_error("no favourites manager");
        }
        const auto result = co_await m_manager->listFavoriteGroups(contentType);
        // The loader may be destroyed during the await, and rowOf below reads its members.
        if (!self) {
            co_return std::nullopt;
        }
        QList<FavoriteItem> items;
        if (result.value) {
            for (const auto& group : *result.value) {
                items += group.items;
            }
        }
        // Collected in a pass of its own because an episode can come before its series in the
        // list. With series 42 and two of its episodes marked, the series tab shows the series row
        // alone; without the series, only the first episode gives a row.
        QSet<QString> seriesIds;
        for (const auto& item : items) {
            if (item.type == QLatin1String("series")) {
                seriesIds.insert(item.contentId);
            }
        }
        QSet<QString> episodeRows;
        for (const auto& item : items) {
            const bool episode = item.type == QLatin1String("episode");
            const QString serieId = item.serieId ? QString::number(*item.serieId) : QString();
            if (episode && seriesIds.contains(serieId)) {
                continue;
            }
            OrderedJson row = rowOf(item, contentType);
            if (episode) {
                const QString id = QString::fromStdString(row["id"].get<std::string>());
                if (episodeRows.contains(id)) {
                    continue;
                }
                episodeRows.insert(id);
            }
            page.rows.push_back(std::move(row));
        }
        page.failed = !result.ok;
    } catch (...) {
        // Rows built before the throw are discarded, so a page that failed this way is empty.
        page = FavoritesCategoryPage{{}, true};
    }
    // An await that throws skips the earlier check, so self is tested again before any member. If
    // load A took generation 1 and load B then took 2, A finds 2 here and returns none.
    if (!self || m_disposed || m_generation != generation) {
        co_return std::nullopt;
    }
    co_return page;
}

} // namespace kvio

#include "moc_favorites_category_loader.cpp"
