#pragma once

#include "screens/live/live_section_context.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <optional>

namespace kvio {

class FavoritesManager;

// The Live tab's favourite channels: their ids, loaded again whenever the
// line's favourites change, and the toggle of one channel, shown at once
// and undone when the store refuses it.
class LiveFavoritesState final : public QObject {
    Q_OBJECT

public:
    explicit LiveFavoritesState(LiveSectionContext& context, QObject* parent = nullptr);
    ~LiveFavoritesState() override;

    const QSet<QString>& favoriteIds() const { return m_context.rowState().favoriteIds(); }
    int favoritesSequence() const { return m_favoritesSequence; }

    // Follows the favourites of the current inputs (again after new ones).
    void listenToFavorites();
    void stopListening();
    QCoro::Task<> loadLiveFavoriteIds();
    QCoro::Task<> askToggleLiveFavorite(UiRow channel);
    QCoro::Task<> toggleLiveChannelFavorite(UiRow channel);

private:
    void favoriteErrorToast(std::optional<QString> text);
    void favoriteToggledToast(bool added, std::optional<QString> name);

    LiveSectionContext& m_context;
    int m_favoritesSequence = 0;
    QPointer<FavoritesManager> m_listenedFavorites;
    QMetaObject::Connection m_favoritesListener;
};

} // namespace kvio
