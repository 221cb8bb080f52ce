/*
 * Keeps the ids of the favourite live channels in the shared row state and changes them when the
 * user toggles a channel. A change in the FavoritesManager starts loadLiveFavoriteIds(), which
 * replaces the whole set; askToggleLiveFavorite() asks first and then hands over to
 * toggleLiveChannelFavorite(), which edits a single id. The coroutines can outlive this object and
 * the open tab, so after waiting they check both before touching any state.
 */
#include "screens/live/live_favorites_state.h"

#include "core/detached.h"
#include "core/ui_texts.h"
#include "library/favorite_records.h"
#include "library/favorites_manager.h"
#include "screens/live/live_rows.h"

namespace kvio {

LiveFavoritesState::LiveFavoritesState(LiveSectionContext& context, QObject* parent)
    : QObject(parent), m_context(context) {}

LiveFavoritesState::~LiveFavoritesState() = default;

// Only later changes lead to a load from here; the ids already stored need a separate
// loadLiveFavoriteIds() call.
void LiveFavoritesState::listenToFavorites() {
    disconnect(m_favoritesListener);
    m_listenedFavorites = m_context.inputs().favorites;
    if (m_listenedFavorites) {
        m_favoritesListener = connect(m_listenedFavorites.data(), &FavoritesManager::changeCountChanged, this,
                                      [this] { startDetached(loadLiveFavoriteIds()); });
    }
}

void LiveFavoritesState::stopListening() {
    disconnect(m_favoritesListener);
}

QCoro::Task<> LiveFavoritesState::loadLiveFavoriteIds() {
    QPointer self(this);
    // Counted before the null test, so a call without a manager also invalidates a load still
    // running. If loads 4 and 5 overlap, the result of 4 is dropped even when it arrives last.
    const int sequence = ++m_favoritesSequence;
    QPointer<FavoritesManager> favorites = m_context.inputs().favorites;
    if (!favorites) {
        co_return;
    }
    QSet<QString> ids = co_await favorites->idsOfFavoriteType(QStringLiteral("live"));
    if (!self || !m_context.isOpen() || sequence != m_favoritesSequence) {
        co_return;
    }
    m_context.rowState().setFavoriteIds(std::move(ids));
}

QCoro::Task<> LiveFavoritesState::askToggleLiveFavorite(UiRow channel) {
    QPointer self(this);
    QString id;
    // stream_id is preferred and id is the fallback; a channel with neither is ignored without a
    // question.
    for (const char* key : {"stream_id", "id"}) {
        id = rowText(channel, key);
        if (!id.isEmpty()) {
            break;
        }
    }
    if (id.isEmpty()) {
        co_return;
    }
    QString name = rowText(channel, "title");
    if (name.isEmpty()) {
        name = rowText(channel, "name");
    }
    if (name.isEmpty()) {
        name = translate(u"player.channel");
    }
    const bool favorite = favoriteIds().contains(id);
    ConfirmDialogRequest request;
    request.id = QStringLiteral("fav_live_") + id;
    request.title = favorite ? translate(u"fav.remove_q") : translate(u"fav.add_q");
    request.message = name;
    request.confirmLabel = favorite ? translate(u"fav.remove") : translate(u"fav.add");
    request.cancelLabel = translate(u"common.cancel");
    request.danger = favorite;
    bool confirmed = false;
    // The hook, when set, takes the place of the dialog. With neither a hook nor a host widget,
    // confirmed stays false and nothing changes.
    if (m_context.hooks().confirm) {
        confirmed = co_await m_context.hooks().confirm(request);
    } else if (QWidget* host = m_context.hostWidget()) {
        confirmed = co_await showConfirmDialog(host, request);
    }
    if (!self || !confirmed || !m_context.isOpen()) {
        co_return;
    }
    co_await toggleLiveChannelFavorite(std::move(channel));
}

QCoro::Task<> LiveFavoritesState::toggleLiveChannelFavorite(UiRow channel) {
    QPointer self(this);
    const FavoriteTarget target = favoriteTargetFromChannel(channelJson(channel));
    if (!isValidFavoriteKey(target)) {
        favoriteErrorToast(translate(u"live.bad_channel"));
        co_return;
    }
    // Read again after the question, since the set may have changed while the dialog was open.
    // This value fixes the direction for both the store call and the undo.
    const bool wasFavorite = favoriteIds().contains(target.contentId);
    QSet<QString> ids = favoriteIds();
    if (wasFavorite) {
        ids.remove(target.contentId);
    } else {
        ids.insert(target.contentId);
    }
    // Published before the store answers, so the rows show the change without waiting.
    m_context.rowState().setFavoriteIds(ids);

    const FavoriteFlip flip = co_await flipFavorite(m_context.inputs().favorites, target, wasFavorite);
    if (!self || !m_context.isOpen()) {
        co_return;
    }
    if (flip.ok) {
        favoriteToggledToast(!wasFavorite, flip.name);
        co_return;
    }
    // Starts from the current set, not from the earlier copy, because a reload may have replaced
    // it meanwhile. If 3 was added to {1, 2} and 4 arrived during the wait, undoing gives {1, 2,
    // 4}.
    QSet<QString> undone = favoriteIds();
    if (wasFavorite) {
        undone.insert(target.contentId);
    } else {
        undone.remove(target.contentId);
    }
    m_context.rowState().setFavoriteIds(undone);
    favoriteErrorToast(flip.error);
}

// The hook gets the general failure text when none is given; the built-in toast receives the
// optional as it is.
void LiveFavoritesState::favoriteErrorToast(std::optional<QString> text) {
    if (m_context.hooks().toast) {
        m_context.hooks().toast(text.value_or(translate(u"fav.update_failed")), KvToastTone::error);
    } else {
        showFavoriteErrorToast(m_context.hostWidget(), std::move(text));
    }
}

// The name reaches only the built-in toast; the hook gets a fixed text, with a tone that differs
// for adding and removing.
void LiveFavoritesState::favoriteToggledToast(bool added, std::optional<QString> name) {
    if (m_context.hooks().toast) {
        m_context.hooks().toast(added ? translate(u"fav.added_toast") : translate(u"fav.removed_toast"),
                                added ? KvToastTone::success : KvToastTone::info);
    } else {
        showFavoriteToggledToast(m_context.hostWidget(), added, std::move(name));
    }
}

} // namespace kvio

#include "moc_live_favorites_state.cpp"
#include "screens/main/category_rows.h"
