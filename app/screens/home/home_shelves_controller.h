#pragma once

#include "catalog/catalog_row.h"
#include "core/async_state.h"
#include "core/clock.h"
#include "core/serial_queue.h"
#include "screens/home/curated_home.h"
#include "screens/home/home_rows.h"
#include "screens/home/home_snapshot_store.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

namespace kvio {

class CatalogRepository;
class PlaylistStore;

// What a refresh of the Home rows reads of the screen that owns them (the
// main screen fills it).
class HomeFeedHost {
public:
    virtual ~HomeFeedHost() = default;
    // The catalogue scope of the active line right now.
    virtual QString homeFeedScope() const = 0;
    // The active line's catalogue; the loaders answer empty rows without one.
    virtual CatalogRepository* homeRepository() const = 0;
    // The service client and the stored playlists (either may be absent).
    virtual CuratedHomeLinks curatedHomeLinks() const = 0;
    // Called after every refresh, also a failed one: the host sets its
    // "rows loaded" flag (with a rebuild) when it is still shown and the flag
    // is not set yet.
    virtual void homeRowsRefreshed() = 0;
};

// The loaders of one refresh, none taking arguments.
struct HomeFeedSources {
    std::function<QCoro::Task<RowList>()> movies;
    std::function<QCoro::Task<RowList>()> series;
    std::function<QCoro::Task<CuratedMatch>()> curatedFetch;
    std::function<QCoro::Task<std::optional<CuratedMatch>>()> curatedStored;
    std::function<QCoro::Task<HomeItems>()> continueWatching;
};

// The failure reason of a row whose loader failed: a catalogue failure's
// kind, "timeout" for the row's time limit, "offline" for a failed
// connection, name lookup or TLS handshake, else "unknown".
QString homeFailureReason(const std::exception_ptr& error);

// Thrown into a row loader's wait when its time limit passes.
class HomeRowTimeout : public std::runtime_error {
public:
    HomeRowTimeout() : std::runtime_error("HomeRowTimeout") {}
};

// True when fewer than two playlists are stored, or when they cannot be read.
QCoro::Task<bool> hasAtMostOnePlaylist(QPointer<PlaylistStore> playlists);

// Continue watching of a scope: history and progress joined, kept to the
// scope (unscoped entries too with includeUnscoped), categories filled from
// the catalogue.
QCoro::Task<HomeItems> loadContinueWatching(QPointer<CatalogRepository> repository, QString scope,
                                            bool includeUnscoped);

// Fills the four Home rows of the active catalogue scope: restored from the
// scope's snapshot at once, then each row by its own loader and time limit,
// merged so that a failed reload keeps the earlier items (stale).
class HomeShelvesController : public QObject {
    Q_OBJECT

public:
    static constexpr Millis kListLimit{175000};
    static constexpr Millis kRowLimit{60000};
    static constexpr Millis kCuratedFetchLimit{20000};
    static constexpr int kContinueWatchingLimit = 20;

    explicit HomeShelvesController(QObject* parent = nullptr, Clock* clock = nullptr);
    ~HomeShelvesController() override;

    const HomeRows& value() const { return m_value; }
    // While the provider cannot be reached, every row that shows items shows
    // them as stale with that reason ("offline", "timeout"), loads from the
    // catalogue's caches included; none: rows load as usual again.
    void setProviderUnreachable(std::optional<QString> reason);
    // One change of the rows as held (Home taking a removed entry out of
    // continue watching at once); notifies like any load.
    void updateHomeRows(const std::function<void(HomeRows&)>& change);
    int generation() const { return m_generation; }

    // The main screen's reload of every row for its current scope; completes
    // when the rows settled and the snapshot was saved. Never fails.
    QCoro::Task<> refreshHomeRows(HomeFeedHost* host, bool forceCurated = false);
    // The sources refreshHomeRows builds over a host.
    static HomeFeedSources feedSourcesFor(HomeFeedHost& host, QString scope, bool forceCurated,
                                          bool includeUnscopedHistory);

    QCoro::Task<> refreshShelves(QString scope, HomeFeedSources sources, bool includeContinueWatching);
    // True once the rows of scope settled; false when the wait is replaced,
    // the scope changes or the controller goes.
    QCoro::Task<bool> whenHomeRowsSettled(QString scope, bool requireSeries);
    bool rowsSettledFor(const QString& scope, bool requireSeries) const;

    // Chained after every save before it; the write runs off the UI thread.
    QCoro::Task<> saveHomeSnapshotChained(QString scope);

signals:
    void valueChanged(const HomeRows& rows);

private:
    using RowLoader = std::function<QCoro::Task<HomeShelf>()>;
    using RowHandler = std::function<void(HomeShelf)>;
    struct InFlight {
        int generation = 0;
        AsyncStatePtr<void> done;
    };
    struct SettledWait {
        AsyncStatePtr<bool> answer;
        QString scope;
        bool requireSeries = false;
    };
    struct RowResults {
        std::optional<HomeShelf> featured;
        std::optional<HomeShelf> continueWatching;
        std::optional<HomeShelf> movies;
        std::optional<HomeShelf> series;
        std::optional<bool> featuredIsCurated;
    };

    bool isCurrent(int generation, const QString& scope) const {
        return m_generation == generation && m_value.scope == scope;
    }
    void setValue(HomeRows rows);
    void applyRowResults(const RowResults& results);
    void markRowsStale(HomeRows& rows) const;
    void fillFallbackFeatured(int generation, const QString& scope);
    void completeSettledWait(bool answer);
    QCoro::Task<> runRowLoader(QString name, RowLoader loader, RowHandler handle, Millis limit, int generation,
                               QString scope);
    QCoro::Task<> rowLoop(QString name, RowLoader loader, RowHandler handle, Millis limit, int generation,
                          QString scope);
    QCoro::Task<HomeShelf> loadFeatured(HomeFeedSources sources, int generation, QString scope);
    QCoro::Task<> restoreHomeSnapshot(QString scope, int generation);
    QCoro::Task<> saveHomeSnapshotNow(QString scope);

    Clock* m_clock;
    HomeRows m_value;
    std::optional<QString> m_unreachable;
    int m_generation = 0;
    QHash<QString, InFlight> m_inFlight;
    QSet<QString> m_rerun;
    // Scopes whose snapshot this controller has read: each is read once.
    QSet<QString> m_restoredScopes;
    std::optional<SettledWait> m_settledWait;
    SerialQueue m_saveChain;
    std::optional<QString> m_lastSavedSignature;
    HomeSnapshotStore m_snapshots;
};

} // namespace kvio
