// The live player's options sheet and its sleep prompt as layers over the
// picture; what they list and when they open lives in LiveOptionsSheet.

#include "core/detached.h"
#include "core/ui_texts.h"
#include "player/player_engine.h"
#include "screens/players/controls/player_option_groups.h"
#include "screens/players/controls/player_options_controller.h"
#include "screens/players/controls/player_options_panel.h"
#include "screens/players/controls/prompt_button.h"
#include "screens/players/controls/sleep_timer.h"
#include "screens/players/core/player_screen_layers.h"
#include "screens/players/live/live_key_node.h"
#include "screens/players/live/live_options_sheet.h"
#include "screens/players/live/live_playback.h"
#include "screens/players/live/live_player_overlay.h"
#include "screens/players/live/live_player_screen.h"
#include "ui_kit/focus_button.h"
#include "ui_kit/focus_registry.h"

#include <QApplication>

namespace kvio {

namespace {

// Keeps the focus on a layer: its arrows never reach the keys of the screen below.
LiveKeyNode* arrowTrap(const QString& label, QWidget* parent) {
    auto* trap = new LiveKeyNode(label, parent);
    trap->setFocusPolicy(Qt::NoFocus);
    trap->setHandler([](const KitKeyEvent& key) { return trapArrowKeys(key); });
    return trap;
}

void dropLayer(LiveKeyNode*& trap, QWidget* park) {
    if (!trap) {
        return;
    }
    // The focus must not fall into the controls while the layer goes.
    if (QWidget* focus = QApplication::focusWidget(); focus && trap->isAncestorOf(focus)) {
        park->setFocus(Qt::OtherFocusReason);
    }
    trap->hide();
    // A choice of the sheet may close it from inside its own rows.
    trap->deleteLater();
    trap = nullptr;
}

} // namespace

// ---- the sheet ----

void LivePlayerScreen::openLiveTrackGroup(const QString& group, const QString& focusKey) {
    if (m_state->isClosed()) {
        return;
    }
    if (m_state->options().hasGroup(group)) {
        m_state->options().open(focusKey, group);
        return;
    }
    showLivePlayerToast(translate(group == u"audio" ? u"lp.no_audio" : u"lp.no_subs"), KitIcon::info);
}

void LivePlayerScreen::rebuildOptions() {
    const LivePlayerControls& controls = m_state->controls();
    if (!controls.panelOpen(LivePanel::options) || !m_state->playback().engine()) {
        m_layers.options = nullptr;
        dropLayer(m_layers.optionsTrap, m_layers.park);
        return;
    }
    QPointer self(this);
    LiveOptionsSheet& sheet = m_state->options();
    PlayerOptionsPanelInputs inputs{sheet.groups(), &sheet.controller(), [self] {
                                        if (self) {
                                            self->m_state->options().close();
                                        }
                                    }};
    if (m_layers.optionsTrap && m_layers.options) {
        m_layers.options->setInputs(std::move(inputs));
        placeLayers();
        return;
    }
    m_layers.optionsTrap = arrowTrap(QStringLiteral("live-options"), m_layers.park);
    // A tap beside the sheet lands on the picture: it closes the sheet.
    m_layers.optionsTrap->setOnTap([self] {
        if (self) {
            self->onLiveVideoTap();
        }
    });
    m_layers.options = new PlayerOptionsPanel(std::move(inputs), m_layers.optionsTrap);
    placeLayers();
    m_layers.optionsTrap->show();
    m_layers.optionsTrap->raise();
    // The overlay's button gives up the focus: the sheet takes it after its first frame.
    m_layers.park->setFocus(Qt::OtherFocusReason);
}

// ---- sleep ----

void LivePlayerScreen::rebuildSleepPrompt() {
    if (!m_state->controls().panelOpen(LivePanel::sleepPrompt)) {
        m_layers.sleepPrompt = nullptr;
        dropLayer(m_layers.sleepTrap, m_layers.park);
        return;
    }
    if (m_layers.sleepTrap) {
        return;
    }
    m_layers.sleepTrap = arrowTrap(QStringLiteral("live-sleep"), m_layers.park);
    m_layers.sleepPrompt = new PlayerMessageLayer(KitIcon::none, 30, QColor(0, 0, 0, 217), m_layers.sleepTrap);
    m_layers.sleepPrompt->setIconPainter([](QPainter& painter, const QRectF& box, const QColor& colour) {
        drawOverlayIcon(painter, OverlayIcon::sleep, box, colour);
    });
    QPointer self(this);
    const QString& key = LiveOptionsSheet::kSleepContinueKey;
    auto* button = new PromptButton({.focusKey = key,
                                     .label = translate(u"popt.continue"),
                                     .action =
                                         [self] {
                                             return runNow([self] {
                                                 if (self) {
                                                     self->m_state->options().continueAfterSleep();
                                                 }
                                             });
                                         },
                                     .tone = KvTone::primary,
                                     .upKey = key,
                                     .downKey = key,
                                     .leftKey = key,
                                     .rightKey = key});
    m_layers.sleepPrompt->setMessage(translate(u"popt.sleep_done"), button);
    placeLayers();
    m_layers.sleepTrap->show();
    m_layers.sleepTrap->raise();
}

} // namespace kvio
