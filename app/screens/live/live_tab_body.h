#pragma once

#include "screens/live/live_section.h"
#include "screens/main/main_tab_sections.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace kvio {

class MainScreenState;

// The Live tab's body in the main screen: owns the section made from the
// state's inputs, lends it this widget for toasts, dialogs and the player,
// starts it when first shown and follows its route's tickers for visibility.
// The channel list, grid and preview views go inside it.
class LiveTabBody final : public QWidget {
    Q_OBJECT

public:
    LiveTabBody(MainScreenState& state, QWidget* parent = nullptr);
    ~LiveTabBody() override;

    LiveSection& section() { return *m_section; }
    // The main screen's inputs changed (categories, selected item, favourites loading).
    void refreshInputs();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QPointer<MainScreenState> m_state;
    std::unique_ptr<LiveSection> m_section;
};

// The Live tab's part of the main screen: its body built over the screen's
// state, new inputs passed on, and the category list's focus.
MainTabSection liveMainTabSection();
bool focusLiveTabCategoryList(QWidget* liveBody);

} // namespace kvio
