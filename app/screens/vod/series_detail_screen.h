#pragma once

#include "core/clock.h"
#include "screens/main/item_screens.h"
#include "screens/vod/detail_openers.h"
#include "screens/vod/detail_page_shell.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class QScrollArea;
class QVBoxLayout;

namespace kvio {

class DetailBackdrop;
class DetailBackButton;
class DetailButtonRow;
class DetailHeader;
class DetailPoster;
class StyledText;
using DetailText = StyledText;
class EpisodeTile;
class FocusButton;
class KitSpinner;
class LazyFocusView;
class SeasonChip;
class SeasonTile;
class SeasonsPanelHeader;
class SeriesDetailState;

// The full-screen page of one series: artwork, title, facts, Watch, Trailer
// and Favourite, plot and cast, then the seasons with their availability and
// the selected season's episodes; an episode plays with the series queued.
class SeriesDetailScreen : public DetailPageShell {
    Q_OBJECT

public:
    SeriesDetailScreen(SeriesDetailArgs args, DetailOpeners openers, QWidget* parent = nullptr);
    ~SeriesDetailScreen() override;

    SeriesDetailState& state() const { return *m_state; }
    DetailHeader* header() const { return m_header; }
    FocusButton* watchButton() const { return m_watch; }
    FocusButton* favoriteButton() const { return m_favorite; }
    FocusButton* trailerButton() const { return m_trailer; }
    QWidget* refreshNotice() const { return m_notice; }
    QWidget* failurePage() const { return m_failure; }
    QWidget* seasonsSpinner() const;
    DetailText* noEpisodesText() const { return m_noEpisodes; }
    LazyFocusView* episodeGrid() const { return m_grid; }
    const QList<SeasonTile*>& seasonTiles() const { return m_seasonTiles; }
    int episodeColumns() const { return m_columns; }
    QScrollArea* seasonList() const { return m_seasonList; }
    QScrollArea* pageScroll() const { return m_scroll; }

    // A focused season or episode tile comes into view over this time, its
    // top at this share of the visible height.
    static constexpr Millis kRevealDuration{300};
    static constexpr double kRevealPlace = 0.2;

protected:
    void stopState() override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void relayout();
    void rebuildSeasons();
    void bindEpisode(EpisodeTile* tile, int index);
    void revealEpisode(int index);
    void keepEpisodeVisible(int index);
    void revealSeason(int index);
    void revealPanel();
    // Runs after the next frame; held keys keep replacing the one waiting,
    // and a reveal under way is retargeted rather than queued.
    void scheduleReveal(std::function<void()> reveal);
    bool isCompactPage() const;

    SeriesDetailState* m_state = nullptr;
    DetailPoster* m_poster = nullptr;
    DetailHeader* m_header = nullptr;
    DetailButtonRow* m_buttons = nullptr;
    FocusButton* m_watch = nullptr;
    FocusButton* m_trailer = nullptr;
    FocusButton* m_favorite = nullptr;
    QWidget* m_notice = nullptr;
    FocusButton* m_retry = nullptr;
    // The seasons area.
    QWidget* m_panel = nullptr;
    KitSpinner* m_seasonsSpinner = nullptr;
    DetailText* m_noEpisodes = nullptr;
    SeasonsPanelHeader* m_seasonsHeader = nullptr;
    SeasonsPanelHeader* m_episodesHeader = nullptr;
    QScrollArea* m_seasonList = nullptr;
    QWidget* m_seasonColumn = nullptr;
    QList<SeasonTile*> m_seasonTiles;
    QScrollArea* m_chipStrip = nullptr;
    QList<SeasonChip*> m_chips;
    QString m_seasonsSignature;
    bool m_seasonsCompact = false;
    LazyFocusView* m_grid = nullptr;
    int m_columns = 3;
    // The load failure page.
    QWidget* m_failure = nullptr;
    DetailText* m_failureText = nullptr;
    FocusButton* m_failureRetry = nullptr;
    bool m_opened = false;
    std::function<void()> m_pendingReveal;
    bool m_revealScheduled = false;
};

} // namespace kvio
