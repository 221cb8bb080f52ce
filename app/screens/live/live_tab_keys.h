#pragma once

#include "core/clock.h"
#include "ui_kit/type_to_search.h"

#include <QPointer>

#include <functional>
#include <memory>

class QKeyEvent;
class QLineEdit;

namespace kvio {

class LiveSection;

// The Live tab's own keys, seen after the focused element and before the
// main screen: typing in the category search input, S to search, Escape and
// the remote's Back to step out of the channels. Also the tab's entry focus.
class LiveTabKeys {
public:
    static constexpr Millis kSearchFocusDelay{100};

    // searchInput: the category panel's input (it may come and go).
    LiveTabKeys(LiveSection& section, std::function<QLineEdit*()> searchInput, Clock* clock = nullptr);
    ~LiveTabKeys();

    TypeToSearchResult liveSectionKeyHandler(const QKeyEvent& event);
    // The main screen switched to the Live tab: true when the focus was
    // placed or requested.
    bool focusLiveSectionEntry();

private:
    bool searchInputFocused() const;
    void focusSearchInputSoon();

    LiveSection& m_section;
    std::function<QLineEdit*()> m_searchInput;
    Clock& m_clock;
    std::unique_ptr<ClockTimer> m_searchFocusTimer;
};

} // namespace kvio
