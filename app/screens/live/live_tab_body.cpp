#include "screens/live/live_tab_body.h"

#include "screens/main/main_screen.h"
#include "screens/main/main_screen_state.h"

namespace kvio {

LiveTabBody::LiveTabBody(MainScreenState& state, QWidget* parent)
    : QWidget(parent), m_state(&state),
      m_section(std::make_unique<LiveSection>(liveSectionInputsOf(state, parent), LiveSectionHooks{}, state.clock())) {
    m_section->setHostWidget(this);
}

LiveTabBody::~LiveTabBody() {
    m_section->close();
}

void LiveTabBody::refreshInputs() {
    if (m_state) {
        m_section->replaceInputs(liveSectionInputsOf(*m_state, parentWidget()));
    }
}

void LiveTabBody::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_section->firstShown();
}

MainTabSection liveMainTabSection() {
    MainTabSection section;
    section.build = [](MainScreen& screen, const TabBodyInputs&, QWidget* parent) -> QWidget* {
        return new LiveTabBody(screen.state(), parent);
    };
    section.update = [](QWidget* body, const TabBodyInputs&) {
        if (auto* live = qobject_cast<LiveTabBody*>(body)) {
            live->refreshInputs();
        }
    };
    return section;
}

bool focusLiveTabCategoryList(QWidget* liveBody) {
    auto* live = qobject_cast<LiveTabBody*>(liveBody);
    if (!live || !live->section().isOpen()) {
        return false;
    }
    live->section().focusLiveCategoryList();
    return true;
}

} // namespace kvio
