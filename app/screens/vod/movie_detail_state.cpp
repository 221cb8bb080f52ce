/*
 * Holds a movie page's data and runs its requests, favourite toggle, player and trailer without
 * touching the page's widgets. Opening starts two coroutines, one for details and one for the
 * favourite mark, and both report through the changed signal. After a wait, each coroutine checks
 * a guarded pointer to the state and then isShown before using members, because the page may have
 * closed or been destroyed meanwhile. Closing is final: the closed flag is never cleared.
 */
#include "screens/vod/movie_detail_state.h"

#include "catalog/catalog_repository.h"
#include "core/detached.h"
#include "core/ui_texts.h"
#include "library/favorites_manager.h"
#include "screens/vod/series_info.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/route_view.h"
#include "ui_kit/toast.h"

#include <QWidget>

#include <stdexcept>

namespace kvio {

namespace {

bool isPresent(const QVariantMap& map, const char* key) {
    const auto it = map.constFind(QLatin1StringView(key));
    return it != map.constEnd() && it->isValid() && !it->isNull();
}

} // namespace

// The first present key decides even if its value is unusable: an "info" that is a list gives none
// and does not fall through to "movie_data".
std::optional<QVariantMap> movieInfoMapOf(const QVariantMap& data) {
    QVariant value = QVariant(data);
    if (isPresent(data, "info")) {
        value = data.value(QStringLiteral("info"));
    } else if (isPresent(data, "movie_data")) {
        value = data.value(QStringLiteral("movie_data"));
    }
    if (value.typeId() != QMetaType::QVariantMap) {
        return std::nullopt;
    }
    return value.toMap();
}

// Parameters are taken by value because the coroutine suspends while the trailer page is open,
// when the caller's objects may be gone.
QCoro::Task<> openDetailTrailer(TrailerOpener opener, QPointer<QWidget> host, QString trailerId, QString title,
                                QString returnKey, std::function<bool()> shown) {
    if (trailerId.isEmpty()) {
        showToast(translate(u"detail.no_trailer"), KvToastTone::info, KitIcon::info, host);
        co_return;
    }
    if (QPointer<RouteView> page = opener ? opener(host, trailerId, title) : nullptr) {
        const QVariant result = co_await page->result();
        // An empty shown function counts as not shown, so nothing happens after the page closes.
        if (!host || !shown || !shown()) {
            co_return;
        }
        focusByKey(returnKey);
        // Any result but the failure marker ends here; the marker goes on to the outside
        // addresses.
        if (result.toString() != trailerPageFailedResult()) {
            co_return;
        }
    }
    try {
        // The watch address is tried when the app address returns false. An exception from either
        // one skips to the toast.
        if (launchExternalUrl(trailerAppAddress(trailerId)) || launchExternalUrl(trailerWatchAddress(trailerId))) {
            co_return;
        }
    } catch (const std::exception&) {
        logDroppedFailure(QStringLiteral("Trailer launch"));
    }
    if (shown && shown()) {
        showToast(translate(u"detail.trailer_failed"), KvToastTone::error, KitIcon::error, host);
    }
}

// The args are moved into m_args first, so the catalogue and favourites pointers must be read from
// the member. This relies on m_args being declared before them.
MovieDetailState::MovieDetailState(MovieDetailArgs args, DetailOpeners openers, QWidget* host)
    : QObject(host), m_args(std::move(args)), m_openers(std::move(openers)), m_host(host), m_catalog(m_args.catalog),
      m_favorites(m_args.favorites) {}

MovieDetailState::~MovieDetailState() = default;

// Runs once, even after close. The favourites listener re-reads the mark on each change, so a
// change made elsewhere also reaches this page.
void MovieDetailState::open() {
    if (m_opened) {
        return;
    }
    m_opened = true;
    m_favorited = false;
    startDetached(loadMovieDetails());
    startDetached(loadMovieFavoriteState());
    if (m_favorites) {
        connect(m_favorites, &FavoritesManager::changeCountChanged, this,
                [this] { startDetached(loadMovieFavoriteState()); });
    }
}

// May run more than once, since both stopState and the screen's destructor call it.
void MovieDetailState::close() {
    m_closed = true;
    if (m_favorites) {
        disconnect(m_favorites, nullptr, this, nullptr);
    }
}

MovieMaps MovieDetailState::maps() const {
    return MovieMaps{m_movieInfo, m_movieData.value_or(QVariantMap()), m_args.item};
}

QString MovieDetailState::trailerId() const {
    return m_movieInfo ? seriesTextOf(m_movieInfo->value(QStringLiteral("youtube_trailer"))).value_or(QString())
                       : QString();
}

// The new data replaces the old whole, but the info is replaced only when the new data yields a
// map; otherwise the earlier info stays and may come from the opener's item.
void MovieDetailState::applyData(const QVariantMap& data) {
    m_movieData = data;
    if (auto info = movieInfoMapOf(data)) {
        m_movieInfo = std::move(info);
    }
    m_loading = false;
    emit changed();
}

QCoro::Task<> MovieDetailState::loadMovieDetails() {
    QPointer self(this);
    // Applied before the request, so the page has something to show while waiting, or for good
    // when there is no catalogue.
    applyData(m_args.item);
    if (!m_catalog) {
        co_return;
    }
    QJsonObject answer;
    try {
        answer = co_await m_catalog->fetchMovieInfo(m_args.streamId);
    } catch (const std::exception&) {
        logDroppedFailure(QStringLiteral("Movie details"));
        if (self && isShown()) {
            m_loading = false;
            emit changed();
        }
        co_return;
    }
    // An empty answer (a failure, or not a map) leaves the opener's data.
    if (!self || !isShown() || answer.isEmpty()) {
        co_return;
    }
    applyData(answer.toVariantMap());
}

// Gathers up to three sources for the favourite's identity: the opener's item, the "movie_data"
// map and the info map. The target can therefore carry more once the details have arrived.
FavoriteTarget MovieDetailState::movieFavoriteTarget() const {
    const OrderedJson item = favoriteJsonOf(m_args.item);
    const QVariant rawDetails = m_movieData ? m_movieData->value(QStringLiteral("movie_data")) : QVariant();
    const std::optional<OrderedJson> details =
        rawDetails.typeId() == QMetaType::QVariantMap ? std::optional(favoriteJsonOf(rawDetails.toMap())) : std::nullopt;
    const std::optional<OrderedJson> info = m_movieInfo ? std::optional(favoriteJsonOf(*m_movieInfo)) : std::nullopt;
    // The pointers refer to locals of this method, and null stands for a source that is absent.
    return favoriteTargetFromMovie(item, OrderedJson(m_args.streamId.toStdString()), details ? &*details : nullptr,
                                   info ? &*info : nullptr);
}

QCoro::Task<> MovieDetailState::loadMovieFavoriteState() {
    QPointer self(this);
    QPointer<FavoritesManager> favorites = m_favorites;
    if (!favorites) {
        co_return;
    }
    // Remembered before the wait: if this read starts at 0 and a toggle raises the counter to 1
    // meanwhile, the answer is dropped below instead of undoing the user's choice.
    const int toggles = m_favoriteToggles;
    const bool answer = co_await favorites->isFavorite(QStringLiteral("vod"), movieFavoriteTarget().contentId);
    if (self && isShown() && toggles == m_favoriteToggles && answer != m_favorited) {
        m_favorited = answer;
        emit changed();
    }
}

QCoro::Task<> MovieDetailState::toggleMovieFavorite() {
    QPointer self(this);
    DetailFavoriteToggle toggle;
    toggle.favorites = m_favorites;
    toggle.target = movieFavoriteTarget();
    toggle.wasFavorite = m_favorited;
    // Raised before the toggle starts, so reads already under way become outdated at once.
    ++m_favoriteToggles;
    // The callbacks capture the guarded pointer, not this, because the toggle may still call them
    // after the state is destroyed.
    toggle.setFlag = [self](bool on) {
        if (self && self->isShown()) {
            self->m_favorited = on;
            emit self->changed();
        }
    };
    toggle.shown = [self] { return self && self->isShown(); };
    toggle.toastHost = m_host;
    co_await toggleDetailFavorite(std::move(toggle));
}

// Returns false when no player opened, and true once an opened player has closed, even if this
// page has gone by then.
QCoro::Task<bool> MovieDetailState::playMovie() {
    QPointer self(this);
    if (!m_movieData) {
        showToast(translate(u"detail.movie_unavailable"), KvToastTone::error, KitIcon::error, m_host);
        co_return false;
    }
    // Read before the player opens, as focus moves afterwards. A last key of "movie_favorite_btn"
    // is returned to; a key without the prefix, or none, gives the Play button.
    const std::optional<QString> last = focusRegistry().lastFocusedKey();
    const QString returnKey =
        last && last->startsWith(QLatin1StringView("movie_")) ? *last : QStringLiteral("movie_play_btn");
    QPointer<RouteView> route;
    try {
        const MoviePlayTarget target = moviePlayTarget(*m_movieData, m_args.item, m_args.streamId);
        if (!m_catalog) {
            // Missing catalogue and missing player are thrown so that they share the log entry and
            // toast of the other failures.
            throw std::runtime_error("no catalogue");
        }
        const QString url = movieStreamUrl(m_catalog->currentEndpoint(), target.streamId, target.extension);
        if (m_openers.player) {
            route = m_openers.player(m_host, VodPlayRequest{target.item, url, std::nullopt, 0});
        }
        if (!route) {
            throw std::runtime_error("no player");
        }
    } catch (const std::exception&) {
        logDroppedFailure(QStringLiteral("Movie play"));
        if (self && isShown()) {
            showToast(translate(u"detail.play_failed"), KvToastTone::error, KitIcon::error, m_host);
        }
        co_return false;
    }
    // The route was checked above with no suspension since, so it is still valid here.
    co_await route->result();
    if (self && isShown()) {
        focusByKey(returnKey);
    }
    co_return true;
}

QCoro::Task<> MovieDetailState::openMovieTrailer() {
    QPointer self(this);
    // The shown callback is what stops focus changes and toasts after this page has closed.
    co_await openDetailTrailer(m_openers.trailer, m_host, trailerId(), movieDisplayTitle(maps()),
                               QStringLiteral("movie_trailer_btn"), [self] { return self && self->isShown(); });
}

} // namespace kvio

#include "moc_movie_detail_state.cpp"
