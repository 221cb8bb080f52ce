#pragma once

#include "library/favorites_store.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

class QWidget;

namespace kvio {

class LineSession;
class PlaylistStore;
class ServiceApiClient;

// The one way screens reach favourites: always those of the line active at
// the moment of the call. Switches the store when the line's scope changes,
// binds each store to the service, and turns the stores' changes into one
// change count per turn of the event loop.
class FavoritesManager : public QObject {
    Q_OBJECT

public:
    // api and playlists may be absent (no service): favourites then stay local.
    FavoritesManager(LineSession* line, ServiceApiClient* api, PlaylistStore* playlists, QObject* parent = nullptr);
    ~FavoritesManager() override;

    void setCategoryResolver(FavoriteCategoryResolver resolver) { m_resolver = std::move(resolver); }
    void setCatalogueRowLookup(CatalogueRowLookup lookup) { m_lookup = std::move(lookup); }

    QCoro::Task<FavoritesResult<FavoriteItem>> addFavoriteItem(FavoriteTarget target);
    QCoro::Task<FavoritesResult<bool>> removeFavorite(FavoriteTarget target);
    QCoro::Task<FavoritesResult<bool>> removeFavoriteByOrder(qint64 order);
    QCoro::Task<bool> isFavorite(QString type, QString contentId);
    QCoro::Task<QSet<QString>> idsOfFavoriteType(QString type);
    QCoro::Task<FavoritesResult<QList<FavoriteGroup>>> listFavoriteGroups(QString type);
    QCoro::Task<bool> resumeFavoritesSync();

    std::shared_ptr<FavoritesStore> currentFavoritesStore();
    void disposeFavoritesManager();

    int changeCount() const { return m_changeCount; }
    bool isDisposed() const { return m_disposed; }

signals:
    void changeCountChanged(int count);

private:
    void wireFavoritesStore(FavoritesStore& store);
    void scheduleFavoritesChangeNotice();

    QPointer<LineSession> m_line;
    QPointer<ServiceApiClient> m_api;
    QPointer<PlaylistStore> m_playlists;
    std::shared_ptr<FavoritesStore> m_store;
    std::optional<QString> m_scope;
    FavoriteCategoryResolver m_resolver;
    CatalogueRowLookup m_lookup;
    int m_changeCount = 0;
    bool m_noticeQueued = false;
    bool m_disposed = false;
};

// The remote id of the first stored xtream playlist of this host and user name.
QCoro::Task<std::optional<QString>> findServicePlaylistId(QPointer<PlaylistStore> playlists, QString host,
                                                          QString user);

// One favourite flipped: whether the store took it, its error text, and the
// name the toast shows (an addition: the stored item's own).
struct FavoriteFlip {
    bool ok = false;
    std::optional<QString> error;
    std::optional<QString> name;
};
// Removes target when it was a favourite, else adds it. No manager, or a
// store that throws (it cannot write), counts as a refusal.
QCoro::Task<FavoriteFlip> flipFavorite(QPointer<FavoritesManager> favorites, FavoriteTarget target, bool wasFavorite);

// The toasts of a favourite toggle; context is a widget of the screen on show.
void showFavoriteToggledToast(QWidget* context, bool added, std::optional<QString> name);
void showFavoriteErrorToast(QWidget* context, std::optional<QString> text = std::nullopt);

} // namespace kvio
