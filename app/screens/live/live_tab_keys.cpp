/*
 * Decides what happens to keys that the focused element in the tab left over, and where the focus
 * lands on entry. The search input is considered first, then the S shortcut, then Back; whatever
 * matches none of them is reported as ignored. Focus moves either by a registered key name or
 * through the category and channel list controllers.
 */
#include "screens/live/live_tab_keys.h"

#include "screens/live/live_section.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/kit_keys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

namespace kvio {

namespace {
const QString kTabKey = QStringLiteral("tab_1");
const QString kSearchKey = QStringLiteral("live_search");
} // namespace

LiveTabKeys::LiveTabKeys(LiveSection& section, std::function<QLineEdit*()> searchInput, Clock* clock)
    : m_section(section), m_searchInput(std::move(searchInput)), m_clock(clock ? *clock : appClock()) {}

LiveTabKeys::~LiveTabKeys() = default;

bool LiveTabKeys::searchInputFocused() const {
    QLineEdit* input = m_searchInput ? m_searchInput() : nullptr;
    return input && input->hasFocus();
}

TypeToSearchResult LiveTabKeys::liveSectionKeyHandler(const QKeyEvent& event) {
    const bool inSearch = searchInputFocused();
    // While typing, every event except Escape goes to the search handler, releases and repeats
    // included, so an S here does not reach the shortcut below.
    if (inSearch && event.key() != Qt::Key_Escape) {
        std::function<void()> onArrowDown;
        // With no categories the callback stays empty, so Down is not asked to select row 0 of an
        // empty list.
        if (!m_section.categoryState().categories().isEmpty()) {
            onArrowDown = [this] { m_section.categoryState().categoryList().selectListIndex(0); };
        }
        return typeToSearchKeyHandler(event, m_searchInput(), onArrowDown, [] { focusByKey(kSearchKey); });
    }
    // Releases and auto-repeats stop here, so a held S or Back acts once.
    if (event.type() != QEvent::KeyPress || event.isAutoRepeat()) {
        return TypeToSearchResult::ignored;
    }
    if (inSearch) {
        // Escape: the whole list comes back and the input lets go.
        clearSearchField(m_searchInput());
        if (m_section.categoryState().categorySearchText().isEmpty()) {
            m_section.categoryState().filterLiveCategories();
        } else {
            m_section.categoryState().setCategorySearchText(QString());
        }
        focusByKey(kSearchKey);
        return TypeToSearchResult::handled;
    }
    const Qt::KeyboardModifiers chords = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    // Shift+S still counts; only Ctrl, Alt and Meta combinations are left to others.
    if (event.key() == Qt::Key_S && !(event.modifiers() & chords)) {
        focusSearchInputSoon();
        return TypeToSearchResult::handled;
    }
    // The browser back key is the app's: it leaves the tab.
    if (isBackKey(event) && !isBrowserBackKey(event)) {
        // With no last key the empty string matches neither prefix and Back goes to the tab
        // button; "live_stream_12" goes to the category list.
        const QString last = FocusRegistry::instance().lastFocusedKey().value_or(QString());
        if (last.startsWith(QLatin1String("live_stream_")) || last.startsWith(QLatin1String("live_preview_"))) {
            m_section.categoryState().focusLiveCategoryList();
        } else {
            focusByKey(kTabKey);
        }
        return TypeToSearchResult::handled;
    }
    return TypeToSearchResult::ignored;
}

void LiveTabKeys::focusSearchInputSoon() {
    // A second S replaces the pending timer. The tab may close or the input vanish during the
    // wait, so both are checked when it fires.
    m_searchFocusTimer = m_clock.after(kSearchFocusDelay, [this] {
        if (!m_section.isOpen()) {
            return;
        }
        if (QLineEdit* input = m_searchInput ? m_searchInput() : nullptr; input && input->isVisible()) {
            input->setFocus(Qt::ShortcutFocusReason);
        }
    });
}

bool LiveTabKeys::focusLiveSectionEntry() {
    // A visible panel takes the entry focus, even without categories; only without one do the
    // channels decide, and an empty channel list yields false.
    if (m_section.panelWidth() > 0) {
        if (m_section.categoryState().categories().isEmpty()) {
            return focusByKey(kSearchKey);
        }
        m_section.categoryState().focusLiveCategoryList();
        return true;
    }
    if (m_section.channelState().channels().isEmpty()) {
        return false;
    }
    if (!m_section.context().previewLayout()) {
        return focusByKey(QStringLiteral("live_stream_0"));
    }
    // The preview arrangement has a list, so entry returns to its selected row, while the grid
    // above starts at tile 0.
    FocusListController& list = m_section.channelState().channelList();
    list.selectListIndex(list.selectedIndex());
    return true;
}

} // namespace kvio
