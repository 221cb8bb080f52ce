#pragma once

#include "screens/browse/category_section_base.h"
#include "screens/live/live_category_state.h"
#include "screens/live/live_channel_state.h"
#include "screens/live/live_favorites_state.h"
#include "screens/live/live_preview_state.h"
#include "screens/live/live_section_context.h"

#include <QObject>

#include <memory>

namespace kvio {

class MainScreenState;

// The inputs as the main screen's state gives them (the Live tab is tab 1).
LiveSectionInputs liveSectionInputsOf(MainScreenState& state, QWidget* mainFocus = nullptr);

// The Live tab's state, driven without a window. It makes the tab's parts
// and hands them to each other: the context they share (inputs, hooks,
// clock, host, the rows' state and the guide loader), the category panel,
// the channels of the selected category, the favourites, and the preview
// with its lending to the live player. It also is the tab's category layout.
class LiveSection final : public QObject, public CategorySectionBase {
    Q_OBJECT

public:
    static constexpr Millis kClockTick = LivePreviewState::kClockTick;
    static constexpr Millis kGuideSettle = LiveChannelState::kGuideSettle;
    static constexpr Millis kSearchFocusDelay{100};

    LiveSection(LiveSectionInputs inputs, LiveSectionHooks hooks = {}, Clock* clock = nullptr,
                QObject* parent = nullptr);
    ~LiveSection() override;

    // The widget of the tab: toasts, dialogs and the player go over it, and
    // its route's tickers drive the visibility.
    void setHostWidget(QWidget* host);

    // Lifecycle entry points.
    void firstShown();
    void replaceInputs(LiveSectionInputs inputs);
    void close();
    bool isOpen() const { return m_context.isOpen(); }

    // The parts.
    LiveSectionContext& context() { return m_context; }
    const LiveSectionContext& context() const { return m_context; }
    LiveCategoryState& categoryState() { return m_categories; }
    const LiveCategoryState& categoryState() const { return m_categories; }
    LiveChannelState& channelState() { return m_channels; }
    const LiveChannelState& channelState() const { return m_channels; }
    LiveFavoritesState& favoritesState() { return m_favorites; }
    const LiveFavoritesState& favoritesState() const { return m_favorites; }
    LivePreviewState& previewState() { return m_preview; }
    const LivePreviewState& previewState() const { return m_preview; }

signals:
    // The tab rebuilds from the state.
    void changed();

private:
    void rebuild();

    // Declared first, the context outlives the parts that hold it.
    LiveSectionContext m_context;
    LiveChannelState m_channels;
    LiveFavoritesState m_favorites;
    LivePreviewState m_preview;
    LiveCategoryState m_categories;
};

} // namespace kvio
