#include "screens/live/live_tab_body.h"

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

} // namespace kvio
