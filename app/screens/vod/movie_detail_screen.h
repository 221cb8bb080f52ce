#pragma once

#include "core/clock.h"
#include "screens/main/item_screens.h"
#include "screens/vod/detail_openers.h"
#include "screens/vod/detail_page_shell.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QScrollArea;

namespace kvio {

class DetailBackdrop;
class DetailBackButton;
class DetailButtonRow;
class DetailHeader;
class DetailPoster;
class FocusButton;
class KitSpinner;
class MovieDetailState;

// The full-screen page of one movie: artwork, cleaned title, facts,
// categories, Play, Trailer and Favourite, plot and cast. It shows the
// opener's data at once and fills in from the details answer.
class MovieDetailScreen : public DetailPageShell {
    Q_OBJECT

public:
    static constexpr Millis kFocusDelay{100};

    MovieDetailScreen(MovieDetailArgs args, DetailOpeners openers, QWidget* parent = nullptr);
    ~MovieDetailScreen() override;

    MovieDetailState& state() const { return *m_state; }
    DetailHeader* header() const { return m_header; }
    FocusButton* playButton() const { return m_play; }
    FocusButton* trailerButton() const { return m_trailer; }
    FocusButton* favoriteButton() const { return m_favorite; }
    DetailPoster* poster() const { return m_poster; }
    DetailBackdrop* backdrop() const { return m_backdrop; }

protected:
    void stopState() override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void relayout();

    MovieDetailState* m_state = nullptr;
    DetailPoster* m_poster = nullptr;
    DetailHeader* m_header = nullptr;
    DetailButtonRow* m_buttons = nullptr;
    FocusButton* m_play = nullptr;
    FocusButton* m_trailer = nullptr;
    FocusButton* m_favorite = nullptr;
    std::unique_ptr<ClockTimer> m_focusTimer;
    bool m_opened = false;
};

} // namespace kvio
