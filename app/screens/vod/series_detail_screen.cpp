/*
 * Builds a series page whose data lives in one state object: the state signals a change, rebuild
 * copies it into the widgets, rebuildSeasons renews the season tiles or chips, and relayout places
 * the parts by hand. Input runs the other way, as tiles and buttons call the state, which then
 * signals again. Widths below 600 use a strip of chips and a grid that scrolls with the page;
 * wider ones use a framed panel with its own season list and grid. Scrolling after a focus move is
 * put off by a frame, so that it sees the new layout.
 */
#include "screens/vod/series_detail_screen.h"

#include "catalog/catalog_items.h"
#include "core/detached.h"
#include "core/ui_texts.h"
#include "screens/browse/category_section_base.h"
#include "screens/vod/detail_button_row.h"
#include "screens/vod/detail_header.h"
#include "screens/vod/detail_page_parts.h"
#include "screens/vod/season_episodes.h"
#include "screens/vod/season_tiles.h"
#include "screens/vod/series_detail_state.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/detail_back_button.h"
#include "ui_kit/eased_scroll.h"
#include "ui_kit/focus_button.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/key_handler_scope.h"
#include "ui_kit/kit_appearance.h"
#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/kit_spinner.h"
#include "ui_kit/lazy_focus_view.h"
#include "ui_kit/route_view.h"
#include "ui_kit/scroll_controller.h"
#include "ui_kit/scroll_reveal.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace kvio {

namespace {

// These keys join the buttons into a focus chain: they are given as neighbours to other widgets
// and passed to focusByKey, so a key has to stay unique on the page.
const QString kWatchKey = QStringLiteral("series_watch_btn");
const QString kTrailerKey = QStringLiteral("series_trailer_btn");
const QString kFavoriteKey = QStringLiteral("series_favorite_btn");
const QString kRetryKey = QStringLiteral("series_refresh_retry");
const QString kBackKey = QStringLiteral("series_back_arrow");

// An icon drawn in one colour.
class IconView : public QWidget {
public:
    IconView(KitIcon icon, QColor color, double size, QWidget* parent = nullptr)
        : QWidget(parent), m_icon(icon), m_color(color) {
        setFixedSize(int(size), int(size));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        drawKitIcon(p, m_icon, rect(), m_color);
    }

private:
    KitIcon m_icon;
    QColor m_color;
};

// The framed box of the seasons panel.
class PanelFrame : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = palette::kSurface;
        fill.setAlphaF(0.6f);
        p.setBrush(fill);
        p.setPen(QPen(palette::kBorder, 1));
        // The half pixel inset puts the centre of the 1 pixel pen inside the widget. On the bare
        // rect the outer half of the line would be clipped away.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    }
};

// A neighbour passed as nullopt is left unset. The down neighbour is not a parameter because it
// depends on the loaded data; rebuild sets it for the header buttons.
FocusButton* button(QString key, QString label, KitIcon icon, KvTone tone, std::optional<QString> up,
                    std::optional<QString> left, std::optional<QString> right, AsyncAction action) {
    FocusButtonConfig config;
    config.focusKey = std::move(key);
    config.label = std::move(label);
    config.icon = icon;
    config.tone = tone;
    config.upKey = std::move(up);
    config.leftKey = std::move(left);
    config.rightKey = std::move(right);
    config.action = std::move(action);
    return new FocusButton(std::move(config));
}

// Joins label and availability of the seasons, in order, into one string. rebuildSeasons compares
// it with the last one and keeps the existing tiles, and the focus on them, when the text is the
// same.
QString seasonsSignature(const QVariantList& seasons) {
    QStringList parts;
    for (const QVariant& season : seasons) {
        const QVariantMap map = season.toMap();
        parts << seasonLabel(map) + u'|' + seasonAvailability(map).text;
    }
    return parts.join(u'\n');
}

} // namespace

SeriesDetailScreen::SeriesDetailScreen(SeriesDetailArgs args, DetailOpeners openers, QWidget* parent)
    : DetailPageShell(kBackKey, kWatchKey, parent) {
    setObjectName(QStringLiteral("SeriesDetailScreen"));
    m_state = new SeriesDetailState(std::move(args), std::move(openers), this);
    // Guarded pointers for the callbacks below, which may run after a frame or from a coroutine,
    // when the screen or its state may be gone. Each callback tests its pointer before use.
    QPointer<SeriesDetailState> state = m_state;
    QPointer<SeriesDetailScreen> self(this);
    m_state->isTopRoute = [self] {
        RouteView* route = self ? routeViewOf(self) : nullptr;
        // Without an enclosing route the screen counts as topmost.
        return !route || route->isTopmostRoute();
    };
    m_state->moveFocus = [self](const QString& key) {
        if (self) {
            // The move waits a frame so that tiles made by a rebuild in the meantime can be found
            // by their key. Both the screen and the shown state are tested again then, since
            // either may have changed.
            afterFrame(self, [self, key] {
                if (self && self->m_state->isShown()) {
                    focusByKey(key);
                }
            });
        }
    };

    m_poster = new DetailPoster(QStringLiteral("series_poster"), translate(u"card.no_image"), m_body);

    // Watch and trailer start with an empty action; rebuild supplies one once there is an episode
    // or a trailer to open. The favorite action never changes, so it is set here once.
    m_watch = button(kWatchKey, translate(u"detail.play"), KitIcon::play, KvTone::primary, kBackKey, std::nullopt,
                     kTrailerKey, {});
    m_trailer = button(kTrailerKey, translate(u"detail.trailer"), KitIcon::movie, KvTone::secondary, kBackKey,
                       kWatchKey, kFavoriteKey, {});
    m_favorite = button(kFavoriteKey, translate(u"detail.favorite"), KitIcon::heartOutline, KvTone::secondary,
                        kBackKey, kTrailerKey, std::nullopt, [state]() -> QCoro::Task<> {
                            if (state) {
                                co_await state->toggleSeriesFavorite();
                            }
                        });
    m_buttons = new DetailButtonRow({m_watch, m_trailer, m_favorite});

    m_notice = new QWidget();
    m_notice->setObjectName(QStringLiteral("series_refresh_error"));
    auto* noticeRow = new QHBoxLayout(m_notice);
    noticeRow->setContentsMargins(0, 0, 0, 0);
    noticeRow->setSpacing(10);
    noticeRow->addWidget(new IconView(KitIcon::error, QColor(0xF5, 0x8A, 0x1F), 22, m_notice), 0, Qt::AlignVCenter);
    noticeRow->addWidget(new DetailText(translate(u"detail.refresh_failed"),
                                        KvTextStyle{kitFont(14), palette::kTextBody, 1.3}, 2, Qt::AlignLeft, m_notice),
                         1, Qt::AlignVCenter);
    m_retry = button(kRetryKey, translate(u"common.retry"), KitIcon::refresh, KvTone::secondary, kWatchKey,
                     std::nullopt, std::nullopt, [state]() -> QCoro::Task<> {
                         if (state) {
                             co_await state->refreshSeriesDetails();
                         }
                     });
    noticeRow->addWidget(m_retry, 0, Qt::AlignVCenter);
    m_header = new DetailHeader(QStringLiteral("series_category"), m_buttons, m_notice, m_body);
    for (FocusButton* b : {m_watch, m_trailer, m_favorite, m_retry}) {
        // Keyboard focus on a button scrolls the page until the button is in view with 40 pixels
        // to spare above and below.
        connect(b, &FocusTile::showFocusChanged, this, [this, b](bool shown) {
            if (shown) {
                m_scroll->ensureWidgetVisible(b, 0, 40);
            }
        });
    }

    // The seasons area.
    m_panel = new PanelFrame(m_body);
    m_seasonsSpinner = new KitSpinner(40, m_body);
    m_noEpisodes = new DetailText(translate(u"detail.no_episodes"), KvTextStyle{kitFont(16), palette::kTextCaption, 0},
                                  1, Qt::AlignLeft, m_body);
    m_seasonsHeader = new SeasonsPanelHeader(KitIcon::series, 1, m_panel);
    m_episodesHeader = new SeasonsPanelHeader(KitIcon::movie, 1, m_panel);
    m_seasonColumn = new QWidget();
    new QVBoxLayout(m_seasonColumn);
    m_seasonColumn->layout()->setContentsMargins(0, 4, 0, 4);
    m_seasonColumn->layout()->setSpacing(0);
    m_seasonList = plainScrollArea(m_seasonColumn);
    m_seasonList->setParent(m_panel);
    // QScrollArea turns on background filling for the widget it is given, so this must follow the
    // call that creates the area. Set earlier, it would be undone and the column would cover the
    // panel's fill.
    m_seasonColumn->setAutoFillBackground(false);
    m_chipStrip = new QScrollArea(m_body);
    m_chipStrip->setFrameShape(QFrame::NoFrame);
    m_chipStrip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_chipStrip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_chipStrip->setStyleSheet(QStringLiteral("background: transparent;"));
    m_chipStrip->setFocusPolicy(Qt::NoFocus);
    // The first function makes the pooled tiles, the second binds one to an episode index. The
    // cast in the second holds because the first creates nothing but EpisodeTile objects.
    m_grid = new LazyFocusView([](QWidget* parent) -> FocusTile* { return new EpisodeTile(parent); },
                               [this](FocusTile* tile, int index) { bindEpisode(static_cast<EpisodeTile*>(tile), index); },
                               m_panel);

    // The load failure page.
    m_failure = new QWidget(m_page);
    auto* failure = new QVBoxLayout(m_failure);
    failure->setSpacing(12);
    failure->addStretch(1);
    failure->addWidget(new IconView(KitIcon::error, palette::kError, 64, m_failure), 0, Qt::AlignHCenter);
    failure->addWidget(new DetailText(translate(u"detail.series_load_failed"),
                                      KvTextStyle{kitFont(18, QFont::Bold), palette::kWhite, 0}, 2, Qt::AlignHCenter,
                                      m_failure));
    m_failureText =
        new DetailText(QString(), KvTextStyle{kitFont(14), palette::kTextBody, 0}, 3, Qt::AlignHCenter, m_failure);
    failure->addWidget(m_failureText);
    m_failureRetry = button(QStringLiteral("series_load_retry"), translate(u"common.retry"), KitIcon::refresh,
                            KvTone::danger, kBackKey, std::nullopt, std::nullopt, [state]() -> QCoro::Task<> {
                                if (state) {
                                    co_await state->loadSeriesInfo();
                                }
                            });
    failure->addWidget(m_failureRetry, 0, Qt::AlignHCenter);
    failure->addStretch(1);

    // Queued because relayout itself sets the header's mode and places it. A direct call on a
    // height change signalled from there would enter relayout again before it had finished.
    connect(m_header, &DetailHeader::heightChanged, this, &SeriesDetailScreen::relayout, Qt::QueuedConnection);
    connect(m_state, &SeriesDetailState::changed, this, &SeriesDetailScreen::rebuild);
    // A new season's episodes start from the top, whatever reveal was under way.
    connect(m_state, &SeriesDetailState::seasonSelected, this, [this] { scrollControllerOf(m_grid).jumpTo(0); });
    onAppearanceChanged(this, [this] {
        // New texts or sizes need not alter the seasons signature, so it is cleared to make
        // rebuildSeasons create the tiles and chips afresh.
        m_seasonsSignature.clear();
        rebuild();
    });
    // Fills the widgets from the state before it is opened, so that visibility and labels are
    // already consistent when the page first shows.
    rebuild();
}

SeriesDetailScreen::~SeriesDetailScreen() {
    // Closes the state while the members of this class still exist. stopState makes the same call,
    // so close has to stand being called twice.
    m_state->close();
}

QWidget* SeriesDetailScreen::seasonsSpinner() const {
    return m_seasonsSpinner;
}

void SeriesDetailScreen::stopState() {
    m_state->close();
}

void SeriesDetailScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Loading and the initial focus belong to the first show only. When the page shows again, for
    // example after being hidden, the data and the focus are left as they were.
    if (m_opened) {
        return;
    }
    m_opened = true;
    m_state->open();
    QPointer<SeriesDetailScreen> self(this);
    afterFrame(this, [self] {
        if (self && self->m_state->isShown()) {
            focusByKey(kWatchKey);
        }
    });
}

void SeriesDetailScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

bool SeriesDetailScreen::isCompactPage() const {
    return width() < 600;
}

// Copies the whole state into the widgets on each change signal, so it must stay cheap to repeat.
// The season tiles are renewed before relayout runs, because relayout positions what
// rebuildSeasons has chosen.
void SeriesDetailScreen::rebuild() {
    const SeriesDetailState& s = *m_state;
    QPointer<SeriesDetailState> state = m_state;
    // Exactly one of spinner, failure page and content is visible: loading wins over a failure,
    // and the content needs neither of them.
    m_spinner->setVisible(s.loading());
    m_failure->setVisible(!s.loading() && s.loadFailed());
    m_scroll->setVisible(!s.loading() && !s.loadFailed());
    m_failureText->setText(s.errorText());
    // The watch button is on the content page, which is hidden after a failed load, so the back
    // button must not name it as a neighbour then.
    m_back->setDownKey(s.loadFailed() ? std::nullopt : std::optional(kWatchKey));
    m_back->setRightKey(s.loadFailed() ? std::nullopt : std::optional(kWatchKey));

    const SeriesMaps maps = s.maps();
    m_backdrop->setUrl(seriesBackgroundUrl(maps));
    m_poster->setUrl(seriesPosterUrl(maps));
    const bool hasEpisodes = !s.selectedEpisodes().isEmpty();
    m_watch->setLabel(translate(u"detail.play"));
    // With no episodes the button gets an empty action instead of one that would find nothing to
    // play. The episode is looked up when the button is pressed, not captured here.
    m_watch->setAction(hasEpisodes ? AsyncAction([state]() -> QCoro::Task<> {
        if (state) {
            state->playSelectedEpisode();
        }
        co_return;
    })
                                   : AsyncAction());
    m_trailer->setLabel(translate(u"detail.trailer"));
    m_trailer->setAction(s.trailerId().isEmpty() ? AsyncAction() : AsyncAction([state]() -> QCoro::Task<> {
        if (state) {
            co_await state->openSeriesTrailer();
        }
    }));
    m_favorite->setLabel(translate(s.favorited() ? u"detail.favorited" : u"detail.favorite"));
    m_favorite->setIcon(s.favorited() ? KitIcon::heart : KitIcon::heartOutline);
    // While the refresh notice is shown, its retry button sits between the header buttons and the
    // seasons, so down goes first to retry and from there to the first season. Otherwise down
    // skips straight to the first season.
    const QString down = s.refreshFailed() ? kRetryKey : seasonKey(0);
    for (FocusButton* b : {m_watch, m_trailer, m_favorite}) {
        b->setDownKey(down);
    }
    m_retry->setDownKey(s.seasons().isEmpty() ? std::nullopt : std::optional(seasonKey(0)));
    m_notice->setVisible(s.refreshFailed());
    m_header->setContent(DetailHeaderContent{cleanTitle(seriesDisplayTitle(maps)), seriesFacts(maps),
                                             seriesCategoryNames(maps, s.args().catalog), seriesPlot(maps),
                                             seriesCastText(maps)});
    rebuildSeasons();
    relayout();
}

// Recreates tiles or chips only when the seasons text or the layout kind differs from the last
// build; otherwise it just updates selection, titles and the grid. It does not call relayout,
// which lets relayout call it safely when the width crosses the compact limit.
void SeriesDetailScreen::rebuildSeasons() {
    const SeriesDetailState& s = *m_state;
    const bool compact = isCompactPage();
    const QString signature = seasonsSignature(s.seasons());
    const double k = detailScale(this);
    if (signature != m_seasonsSignature || compact != m_seasonsCompact) {
        m_seasonsSignature = signature;
        m_seasonsCompact = compact;
        // A focused season tile is replaced: the refresh's focus repair moves
        // the focus to its successor.
        qDeleteAll(m_seasonTiles);
        m_seasonTiles.clear();
        // The chips are children of the strip, so they go before it. Deleting the strip first
        // would destroy them and leave m_chips with dangling pointers. On the first run the lists
        // are empty and takeWidget returns null, which delete accepts.
        qDeleteAll(m_chips);
        m_chips.clear();
        delete m_chipStrip->takeWidget();
        const QVariantList seasons = s.seasons();
        QPointer<SeriesDetailState> state = m_state;
        if (compact) {
            auto* strip = new QWidget();
            auto* row = new QHBoxLayout(strip);
            row->setContentsMargins(0, 4, 12, 4);
            row->setSpacing(8);
            for (int i = 0; i < seasons.size(); ++i) {
                auto* chip = new SeasonChip(i, seasons.at(i).toMap(), strip);
                connect(chip, &SeasonChip::tapped, this, [state](int index) {
                    if (state) {
                        state->selectSeason(index);
                    }
                });
                row->addWidget(chip);
                m_chips.append(chip);
            }
            row->addStretch(1);
            m_chipStrip->setWidget(strip);
            strip->adjustSize();
        } else {
            auto* column = static_cast<QVBoxLayout*>(m_seasonColumn->layout());
            // Deleted tiles have already left the layout, but the stretch of the previous build
            // remains. If it stayed, the new tiles would be added below it and pushed down.
            while (QLayoutItem* item = column->takeAt(0)) {
                delete item;
            }
            for (int i = 0; i < seasons.size(); ++i) {
                const QVariantMap season = seasons.at(i).toMap();
                auto* tile = new SeasonTile(i, season, k, m_seasonColumn);
                const bool hasEpisodes = !season.value(QStringLiteral("episodes")).toList().isEmpty();
                // The order is left, right, up, down. With three seasons, tile 0 goes up to the
                // watch button and down to season 1, while tile 2 goes up to season 1 and has
                // nothing below. A season without episodes has no right neighbour.
                tile->setNeighbours(std::nullopt, hasEpisodes ? std::optional(episodeKey(0)) : std::nullopt,
                                    i == 0 ? kWatchKey : seasonKey(i - 1),
                                    i + 1 < seasons.size() ? std::optional(seasonKey(i + 1)) : std::nullopt);
                tile->setOnSelect([state, i] {
                    if (state) {
                        state->selectSeason(i);
                    }
                });
                // Moving the focus onto a season also selects it. If it is already selected, as
                // when coming back from the episodes, only the panel is brought into view and the
                // list keeps its position.
                tile->setOnFocus([this, state, i] {
                    if (!state) {
                        return;
                    }
                    if (i != state->selectedSeason()) {
                        state->selectSeason(i);
                        scheduleReveal([this, i] { revealSeason(i); });
                    } else {
                        scheduleReveal([this] { revealPanel(); });
                    }
                });
                // The first episode may lie outside the grid's bound rows.
                tile->setOnDirection([this, hasEpisodes](const QString& direction) {
                    if (direction != u"right" || !hasEpisodes) {
                        return false;
                    }
                    // The jump comes first so that the grid has the first row bound when the focus
                    // looks for its key. The handler returns true only when it has moved the focus
                    // itself.
                    scrollControllerOf(m_grid).jumpTo(0);
                    focusByKey(episodeKey(0));
                    return true;
                });
                column->addWidget(tile);
                m_seasonTiles.append(tile);
            }
            column->addStretch(1);
        }
    }
    for (SeasonTile* tile : std::as_const(m_seasonTiles)) {
        tile->setSelected(tile->index() == s.selectedSeason());
    }
    for (int i = 0; i < m_chips.size(); ++i) {
        m_chips.at(i)->setSelected(i == s.selectedSeason());
    }
    const QVariantList episodes = s.selectedEpisodes();
    // The bound check covers an empty seasons list, where the selected index has no entry; the
    // label is then empty.
    const QString label =
        s.selectedSeason() < s.seasons().size() ? seasonLabel(s.seasons().at(s.selectedSeason()).toMap()) : QString();
    m_seasonsHeader->setTitle(translate(u"detail.seasons"));
    m_episodesHeader->setTitle(translate(u"detail.episodes") + QStringLiteral(" · ") + label, int(episodes.size()));
    // The episodes or the selected one may have changed while the tiles stayed, so the visible
    // cards are bound again in any case.
    m_grid->rebind();
}

void SeriesDetailScreen::bindEpisode(EpisodeTile* tile, int index) {
    const QVariantList episodes = m_state->selectedEpisodes();
    // rebuild rebinds the grid before relayout gives it the new episode count. After a change from
    // 20 episodes to 8, an index such as 12 can still be asked for and is skipped.
    if (index >= episodes.size()) {
        return;
    }
    const QVariantMap episode = episodes.at(index).toMap();
    tile->bind(index, episode, index == m_state->selectedEpisode(), detailScale(this));
    // In the compact layout the chips take no focus, so an empty season key is passed instead of a
    // tile to go back to.
    const EpisodeNeighbours n = episodeNeighbours(index, m_columns, int(episodes.size()),
                                                  isCompactPage() ? QString() : seasonKey(m_state->selectedSeason()));
    tile->setNeighbours(n.left, n.right, n.up, n.down);
    QPointer<SeriesDetailState> state = m_state;
    QPointer<EpisodeTile> guard(tile);
    // The tile is pooled, so the handler asks it for its present index rather than keeping the one
    // from this call.
    tile->setOnFocus([this, state, guard] {
        if (!state || !guard) {
            return;
        }
        const int i = guard->index();
        // Focus from keys selects the card and scrolls it to the reveal position. Focus from a tap
        // leaves the selection alone and moves the view only as far as needed, so the card does
        // not slide away under the pointer.
        if (!guard->isTapping() && i != state->selectedEpisode()) {
            state->setSelectedEpisode(i);
            scheduleReveal([this, i] { revealEpisode(i); });
        } else {
            // The selected card keeps its place; it only comes fully into view.
            scheduleReveal([this, i] { keepEpisodeVisible(i); });
        }
    });
    tile->setOnSelect([state, guard] {
        if (!state || !guard) {
            return;
        }
        const int i = guard->index();
        const QVariantList list = state->selectedEpisodes();
        // The list is read anew on selection and may be shorter than when the tile was bound,
        // hence the range check before at().
        if (i < 0 || i >= list.size()) {
            return;
        }
        if (!guard->isTapping()) {
            state->setSelectedEpisode(i);
        }
        state->playEpisode(list.at(i).toMap());
    });
}

// Keeps only the newest request: several focus moves within one frame replace each other, and one
// callback runs the last. If focus passes seasons 1, 2 and 3 before the frame, only season 3 is
// revealed.
void SeriesDetailScreen::scheduleReveal(std::function<void()> reveal) {
    m_pendingReveal = std::move(reveal);
    if (m_revealScheduled) {
        return;
    }
    m_revealScheduled = true;
    QPointer<SeriesDetailScreen> self(this);
    afterFrame(this, [self] {
        if (!self) {
            return;
        }
        // Flag and pending function are both reset before the call, so a reveal may itself
        // schedule another one.
        self->m_revealScheduled = false;
        auto reveal = std::exchange(self->m_pendingReveal, {});
        if (reveal && self->m_state->isShown()) {
            reveal();
        }
    });
}

void SeriesDetailScreen::revealPanel() {
    if (!isCompactPage()) {
        keepScrollTargetVisible(m_panel, 0, kRevealDuration, easeOut());
    }
}

void SeriesDetailScreen::revealSeason(int index) {
    // The reveal runs a frame after it was asked for, and a rebuild in between may have left fewer
    // tiles or, in the compact layout, none.
    if (index < 0 || index >= m_seasonTiles.size()) {
        return;
    }
    if (const auto offsets = itemRevealOffsets(m_seasonTiles.at(index))) {
        const double view = offsets->area->viewport()->height();
        // Subtracting a share of the view height leaves the tile that far below the top edge, so
        // that the seasons before it stay visible.
        animateScrollTo(offsets->area, offsets->start - kRevealPlace * view, kRevealDuration, easeOut());
    }
    revealPanel();
}

void SeriesDetailScreen::revealEpisode(int index) {
    if (!isCompactPage()) {
        // The position is computed from the grid's geometry because the card may have no tile
        // bound yet. The integer division gives the row: index 7 with 5 columns is row 1. The max
        // avoids dividing by zero while no columns are set.
        const LazyFocusView::Geometry& g = m_grid->itemGeometry();
        const double top = g.topPadding + (index / std::max(1, g.columns)) * g.rowExtent;
        animateScrollTo(m_grid, top - kRevealPlace * m_grid->viewport()->height(), kRevealDuration, easeOut());
        revealPanel();
    } else if (FocusTile* tile = m_grid->tileAt(index)) {
        // The compact grid does not scroll by itself: the page brings the card up.
        const double top = tile->mapTo(m_body, QPoint(0, 0)).y();
        animateScrollTo(m_scroll, top - kRevealPlace * m_scroll->viewport()->height(), kRevealDuration, easeOut());
    }
}

// Scrolls by the smallest amount that shows the card with a 12 pixel margin, and not at all if it
// already fits. In the compact layout the page is the scroller, so the card needs a bound tile to
// be measured; without one nothing moves.
void SeriesDetailScreen::keepEpisodeVisible(int index) {
    QAbstractScrollArea* area = m_grid;
    double top = 0;
    double bottom = 0;
    if (!isCompactPage()) {
        const LazyFocusView::Geometry& g = m_grid->itemGeometry();
        top = g.topPadding + (index / std::max(1, g.columns)) * g.rowExtent;
        bottom = top + g.tileHeight;
        revealPanel();
    } else if (FocusTile* tile = m_grid->tileAt(index)) {
        area = m_scroll;
        top = tile->mapTo(m_body, QPoint(0, 0)).y();
        bottom = top + tile->height();
    } else {
        return;
    }
    const double margin = 12;
    const double view = area->viewport()->height();
    // Compares with where a running animation will end, not with the momentary position, which
    // would give a wrong distance halfway through a scroll.
    const double current = currentScrollTarget(scrollControllerOf(area));
    // With a view of 400 and a target of 100, a card from 450 to 560 needs 572, beyond 500, so the
    // view goes to 172. A card starting at 90 takes it to 78. The top is tested first and so wins
    // for a card taller than the view.
    if (top - margin < current) {
        animateScrollTo(area, top - margin, kRevealDuration, easeOut());
    } else if (bottom + margin > current + view) {
        animateScrollTo(area, bottom + margin - view, kRevealDuration, easeOut());
    }
}

// Places the parts from top to bottom, with y holding the next free position, and finally sizes
// the body to y. It relies on m_columns and the grid geometry being set together, since
// bindEpisode derives the neighbours from the same column count.
void SeriesDetailScreen::relayout() {
    layoutShell();
    const QRect all = rect();
    const double w = width();
    const double h = height();
    if (w <= 0 || h <= 0) {
        return;
    }
    const SeriesDetailState& s = *m_state;
    const double k = detailScale(this);
    const bool compact = isCompactPage();
    // A resize across the compact limit needs chips instead of tiles, or the reverse, before
    // anything is placed.
    if (compact != m_seasonsCompact) {
        rebuildSeasons();
    }
    const bool shortScreen = h < 480;
    const double e = (compact ? 16 : 24) * k;
    const double top = 40 * uiScaleOf(this) + 38;
    m_failure->setGeometry(all.adjusted(24, 24, -24, -24));

    DetailHeader::Metrics metrics;
    metrics.titleSize = compact ? 24 : 30;
    metrics.buttonsGap = 20;
    metrics.plotGap = 18;
    metrics.castGap = 12;
    metrics.plotLines = compact ? 8 : 5;
    m_header->setLayoutMode(compact, k, metrics);

    double y = 0;
    const int contentWidth = int(w - 2 * e);
    if (compact) {
        // The poster takes 42 percent of the width within limits: a width of 400 gives 168 by 252,
        // while 300 would give 126 and is raised to 130.
        const double poster = std::clamp(0.42 * w, 130.0, 200.0);
        m_poster->setGeometry(int((w - poster) / 2), int(top), int(poster), int(poster * 1.5));
        y = top + poster * 1.5 + 18;
        const int headerHeight = m_header->placeAt(int(e), int(y), contentWidth);
        y += headerHeight + 22;
    } else {
        double poster = std::clamp(0.2 * w, 170.0, 260.0) * std::min(k, 1.6);
        if (shortScreen) {
            // On a short page the height decides: at 400 the poster is about 165 wide and 248
            // high, 62 percent of the page height.
            poster = std::clamp(0.62 * h / 1.5, 110.0, 200.0);
        }
        const double gap = (shortScreen ? 18 : 30) * k;
        m_poster->setGeometry(int(e), int(top), int(poster), int(poster * 1.5));
        const int x = int(e + poster + gap);
        const int headerWidth = std::max(120, int(w - x - e));
        const int headerHeight = m_header->placeAt(x, int(top), headerWidth);
        // The seasons start below whichever is taller, the poster or the header text beside it.
        y = std::max(top + poster * 1.5, top + headerHeight) + 22 * k;
    }

    const bool pending = s.seasonsPending();
    const bool seasons = !s.seasons().isEmpty();
    m_seasonsSpinner->setVisible(pending);
    // Nothing is claimed about the episodes while no answer has come.
    m_noEpisodes->setVisible(!pending && !seasons && (s.hasAnswer() || !s.refreshFailed()));
    m_panel->setVisible(!pending && seasons && !compact);
    m_chipStrip->setVisible(!pending && seasons && compact);
    // Only the wide layout shows the panel, so the grid moves to the body for the compact one.
    // Changing the parent hides a widget, which is why setVisible has to follow.
    if (QWidget* home = compact ? m_body : m_panel; m_grid->parentWidget() != home) {
        m_grid->setParent(home);
    }
    m_grid->setVisible(!pending && seasons);
    const QVariantList episodes = s.selectedEpisodes();
    if (pending) {
        const int size = int(48 * k);
        m_seasonsSpinner->setGeometry(int(w - size) / 2, int(y + 16), size, size);
        y += size + 32;
    } else if (!seasons) {
        m_noEpisodes->setStyle(KvTextStyle{kitFont(16 * k), palette::kTextCaption, 0});
        m_noEpisodes->setAlignment(compact ? Qt::AlignHCenter : Qt::AlignLeft);
        const int textHeight = m_noEpisodes->heightForWidth(contentWidth - 48);
        m_noEpisodes->setGeometry(int(e + 24), int(y + 24), contentWidth - 48, textHeight);
        y += textHeight + 48;
    } else if (compact) {
        m_chipStrip->setGeometry(int(e), int(y), contentWidth, 44);
        y += 44 + 12;
        m_columns = w >= 380 ? 2 : 1;
        const double cellW = (contentWidth - 12.0 * (m_columns - 1)) / m_columns;
        const double cellH = cellW / 1.4;
        // Rounds up to whole rows, and the height drops the gap after the last one. With k = 1 and
        // a width of 400, the content is 368 and cells are 178 by about 127; five episodes make 3
        // rows and a grid 406 high. The max keeps the height from going negative without episodes.
        const int rows = (int(episodes.size()) + m_columns - 1) / m_columns;
        const double gridHeight = rows * (cellH + 12) - 12;
        m_grid->setGeometry(int(e), int(y), contentWidth, int(std::ceil(std::max(0.0, gridHeight))));
        m_grid->setGeometryOf(LazyFocusView::Geometry{int(episodes.size()), m_columns, cellH + 12, cellH, 0, 0, 12, 0});
        y += gridHeight + e;
    } else {
        // The panel takes 62 percent of the page height within limits: 720 gives about 446, and
        // 400 would give 248 and is raised to 280. List and grid scroll inside this fixed height.
        const double panelHeight = std::clamp(0.62 * h, 280.0, 520.0 * std::min(k, 1.6));
        m_panel->setGeometry(int(e), int(y), contentWidth, int(panelHeight));
        const double listWidth = std::clamp(0.2 * w, 150.0, 220.0 * std::min(k, 1.6));
        m_seasonsHeader->setScale(std::min(k, 1.6));
        m_episodesHeader->setScale(std::min(k, 1.6));
        const int headerHeight = m_seasonsHeader->sizeHint().height();
        m_seasonsHeader->setGeometry(0, 0, int(listWidth), headerHeight);
        m_seasonList->setGeometry(0, headerHeight, int(listWidth), int(panelHeight) - headerHeight - 2);
        m_seasonColumn->setFixedWidth(int(listWidth));
        const int gridX = int(listWidth) + 1;
        const int gridWidth = contentWidth - gridX;
        m_episodesHeader->setGeometry(gridX, 0, gridWidth, headerHeight);
        const double inset = 12;
        m_columns = gridColumnCount(5, w - listWidth - 2 * inset - 24, 200 * std::min(k, 1.6));
        // What remains after the two insets and the 12 pixel gaps is shared by the columns: a grid
        // 751 wide with 3 columns gives cells of about 234 by 167.
        const double cellW = (gridWidth - 2 * inset - 12.0 * (m_columns - 1)) / m_columns;
        const double cellH = cellW / 1.4;
        m_grid->setGeometry(gridX, headerHeight, gridWidth, int(panelHeight) - headerHeight - 2);
        m_grid->setGeometryOf(
            LazyFocusView::Geometry{int(episodes.size()), m_columns, cellH + 12, cellH, inset, 0, 12, inset});
        y += panelHeight + e;
    }
    // The body needs its full height here, since it is what the page scrolls; y already includes
    // the bottom margin where a grid is shown.
    m_body->resize(int(w), int(std::ceil(y)));
    m_back->raise();
}

} // namespace kvio

#include "moc_series_detail_screen.cpp"
