/*
 * Shows one movie and lays it out, while MovieDetailState holds the data and runs the actions. The
 * first show event opens the state; from then on its changed signal leads to rebuild, which copies
 * the state into the widgets and ends in relayout. Relayout also runs on resizes and header height
 * changes, and it sets the body size that the scroll area scrolls. Button actions go back to the
 * state through guarded pointers, because they are coroutines that can outlive the page.
 */
#include "screens/vod/movie_detail_screen.h"

#include "core/detached.h"
#include "core/ui_texts.h"
#include "screens/vod/detail_button_row.h"
#include "screens/vod/detail_header.h"
#include "screens/vod/detail_page_parts.h"
#include "screens/vod/movie_detail_state.h"
#include "screens/vod/series_facts.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/detail_back_button.h"
#include "ui_kit/focus_button.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/key_handler_scope.h"
#include "ui_kit/kit_appearance.h"
#include "ui_kit/kit_spinner.h"
#include "ui_kit/route_view.h"
#include "ui_kit/scroll_reveal.h"

#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace kvio {

namespace {

// MovieDetailState gives the focus back by these same strings: it repeats the Play and Trailer
// keys as literals and tests for the "movie_" prefix. Change them in both places together.
const QString kPlayKey = QStringLiteral("movie_play_btn");
const QString kTrailerKey = QStringLiteral("movie_trailer_btn");
const QString kFavoriteKey = QStringLiteral("movie_favorite_btn");
const QString kBackKey = QStringLiteral("movie_back_arrow");

// Up leads to the back arrow from each of the three buttons; nullopt marks an end of the row, left
// of Play and right of Favourite.
FocusButton* detailButton(QString key, KitIcon icon, KvTone tone, std::optional<QString> left,
                          std::optional<QString> right, AsyncAction action) {
    FocusButtonConfig config;
    config.focusKey = std::move(key);
    config.icon = icon;
    config.tone = tone;
    config.upKey = kBackKey;
    config.leftKey = std::move(left);
    config.rightKey = std::move(right);
    config.action = std::move(action);
    return new FocusButton(std::move(config));
}

} // namespace

MovieDetailScreen::MovieDetailScreen(MovieDetailArgs args, DetailOpeners openers, QWidget* parent)
    : DetailPageShell(kBackKey, kPlayKey, parent) {
    setObjectName(QStringLiteral("MovieDetailScreen"));
    m_state = new MovieDetailState(std::move(args), std::move(openers), this);
    QPointer<MovieDetailState> state = m_state;

    m_poster = new DetailPoster(QStringLiteral("movie_poster"), translate(u"card.no_image"), m_body);

    m_play = detailButton(kPlayKey, KitIcon::play, KvTone::primary, std::nullopt, kTrailerKey,
                          [state]() -> QCoro::Task<> {
                              if (state) {
                                  co_await state->playMovie();
                              }
                          });
    // Starts without an action; rebuild sets one when the movie has a trailer id.
    m_trailer = detailButton(kTrailerKey, KitIcon::movie, KvTone::secondary, kPlayKey, kFavoriteKey, {});
    m_favorite = detailButton(kFavoriteKey, KitIcon::heartOutline, KvTone::secondary, kTrailerKey, std::nullopt,
                              [state]() -> QCoro::Task<> {
                                  if (state) {
                                      co_await state->toggleMovieFavorite();
                                  }
                              });
    m_buttons = new DetailButtonRow({m_play, m_trailer, m_favorite});
    m_header = new DetailHeader(QStringLiteral("movie_category"), m_buttons, nullptr, m_body);
    for (FocusButton* button : {m_play, m_trailer, m_favorite}) {
        connect(button, &FocusTile::showFocusChanged, this, [button](bool shown) {
            if (shown) {
                keepScrollTargetVisible(button, 24);
            }
        });
    }

    // Queued, so a height change signalled while relayout is placing the header starts a new pass
    // later instead of re-entering the running one.
    connect(m_header, &DetailHeader::heightChanged, this, &MovieDetailScreen::relayout, Qt::QueuedConnection);
    connect(m_state, &MovieDetailState::changed, this, &MovieDetailScreen::rebuild);
    onAppearanceChanged(this, [this] { rebuild(); });
    rebuild();
}

// The state is a child object and is destroyed after this body, so closing it here makes answers
// arriving in between count as not shown.
MovieDetailScreen::~MovieDetailScreen() {
    m_state->close();
}

void MovieDetailScreen::stopState() {
    m_state->close();
}

void MovieDetailScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A widget gets a show event each time it is shown again, but the requests, the first focus
    // and the automatic play belong to the first one.
    if (m_opened) {
        return;
    }
    m_opened = true;
    // Must come before the callbacks below, since isShown is false until the state is open.
    m_state->open();
    QPointer<MovieDetailScreen> self(this);
    m_focusTimer = appClock().after(kFocusDelay, [self] {
        if (self && self->m_state->isShown()) {
            focusByKey(kPlayKey);
        }
    });
    if (m_state->args().playNow) {
        // Automatic play waits for a frame and checks again, as the page may have been closed by
        // then.
        afterFrame(this, [self] {
            if (self && self->m_state->isShown() && self->m_state->movieData()) {
                startDetached(self->m_state->playMovie());
            }
        });
    }
}

void MovieDetailScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

// Safe to repeat: it reads everything from the state and keeps nothing of its own, so a data
// change, a favourite change and an appearance change can share it.
void MovieDetailScreen::rebuild() {
    const MovieDetailState& s = *m_state;
    m_spinner->setVisible(s.loading());
    m_scroll->setVisible(!s.loading());
    const MovieMaps maps = s.maps();
    m_backdrop->setUrl(movieBackgroundUrl(s.movieInfo(), s.args().item));
    m_poster->setUrl(moviePosterUrl(s.movieInfo(), s.args().item));
    m_play->setLabel(translate(u"detail.play"));
    m_trailer->setLabel(translate(u"detail.trailer"));
    QPointer<MovieDetailState> state = m_state;
    // Set anew on each rebuild, because the details answer can bring a trailer id that the
    // opener's data lacked.
    m_trailer->setAction(s.trailerId().isEmpty() ? AsyncAction() : AsyncAction([state]() -> QCoro::Task<> {
        if (state) {
            co_await state->openMovieTrailer();
        }
    }));
    m_favorite->setLabel(translate(s.favorited() ? u"detail.favorited" : u"detail.favorite"));
    m_favorite->setIcon(s.favorited() ? KitIcon::heart : KitIcon::heartOutline);
    m_header->setContent(DetailHeaderContent{cleanedMovieTitle(maps), movieFacts(maps),
                                             movieCategoryNames(maps, s.args().catalog), moviePlot(maps),
                                             movieCastText(maps)});
    // New texts can change the header's height, and with it the body's.
    relayout();
}

// Places the poster above the header on windows narrower than 600, and beside it otherwise. The
// header reports its height for the width it is given, so it is placed before the body's height is
// known.
void MovieDetailScreen::relayout() {
    layoutShell();
    const double w = width();
    const double h = height();
    if (w <= 0 || h <= 0) {
        return;
    }
    const double k = detailScale(this);
    const bool compact = w < 600;
    const bool shortScreen = h < 480;
    const double e = (compact ? 16 : 28) * k;
    const double top = 40 * uiScaleOf(this) + 38;

    DetailHeader::Metrics metrics;
    metrics.titleSize = compact ? 24 : 32;
    m_header->setLayoutMode(compact, k, metrics);
    const int contentWidth = int(w - 2 * e);
    double bodyHeight = 0;
    if (compact) {
        // At width 400 the poster is 192 wide and 288 high, centred at x 104.
        const double poster = std::clamp(0.48 * w, 140.0, 220.0);
        m_poster->setGeometry(int((w - poster) / 2), int(top), int(poster), int(poster * 1.5));
        const int y = int(top + poster * 1.5 + 20);
        const int headerHeight = m_header->placeAt(int(e), y, contentWidth);
        bodyHeight = y + headerHeight + e;
    } else {
        // At width 1280 and k 1 this gives 332.8; the factor stops at 1.6, so the poster never
        // exceeds 544.
        double poster = std::clamp(0.26 * w, 200.0, 340.0) * std::min(k, 1.6);
        if (shortScreen) {
            // Sized by height so that the whole poster fits: with h 400, e 28 and top 78 it is 196
            // wide and 294 high, ending at 372, one margin above the bottom.
            poster = std::clamp((h - e - top) / 1.5, 120.0, 260.0);
        }
        const double gap = (shortScreen ? 20 : 34) * k;
        m_poster->setGeometry(int(e), int(top), int(poster), int(poster * 1.5));
        const int x = int(e + poster + gap);
        // With the 332.8 poster, e 28 and gap 34, x is 394 and the header gets 858; the floor of
        // 120 keeps the width positive on tight windows.
        const int headerWidth = std::max(120, int(w - x - e));
        const int headerHeight = m_header->placeAt(x, int(top), headerWidth);
        // The taller of the two columns decides the height, plus a bottom margin.
        bodyHeight = std::max(top + poster * 1.5, top + headerHeight) + e;
    }
    // The scroll area does not resize its widget, so this call sets the scroll range; rounding up
    // keeps a fraction of a pixel from being cut off.
    m_body->resize(int(w), int(std::ceil(bodyHeight)));
}

} // namespace kvio

#include "moc_movie_detail_screen.cpp"
