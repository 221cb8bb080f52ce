#pragma once

#include "screens/live/live_section.h"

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

} // namespace kvio
