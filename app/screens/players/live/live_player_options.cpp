// The live player's options sheet and its sleep prompt: the groups it puts
// into the shared sheet, opening and closing the sheet (from its button or
// straight into a track group) and the sleep timer running out.

#include "core/detached.h"
#include "core/ui_texts.h"
#include "player/player_engine.h"
#include "screens/players/live/live_key_node.h"
#include "screens/players/live/live_playback.h"
#include "screens/players/live/live_player_overlay.h"
#include "screens/players/live/live_player_screen.h"
#include "screens/players/controls/player_option_groups.h"
#include "screens/players/controls/player_options_controller.h"
#include "screens/players/controls/player_options_panel.h"
#include "screens/players/core/player_screen_layers.h"
#include "screens/players/controls/prompt_button.h"
#include "screens/players/controls/sleep_timer.h"
#include "ui_kit/focus_button.h"
#include "ui_kit/focus_registry.h"

#include <QApplication>

namespace kvio {

namespace {

const QString kSleepContinueKey = QStringLiteral("sleep_continue");

// The picture modes in the aspect button's order; stretch is the default.
PlayerOptionGroup livePictureGroup(AspectRatioMode current, std::function<void(AspectRatioMode)> onMode) {
    PlayerOptionGroup group{QStringLiteral("picture"), OverlayIcon::picture, translate(u"settings.aspect"), {}};
    for (const AspectRatioMode mode : liveAspectCycle()) {
        const LiveAspectLook look = liveAspectLook(mode);
        std::optional<QString> detail;
        if (mode == AspectRatioMode::stretch) {
            detail = translate(u"lp.aspect_default");
        }
        group.choices << PlayerOptionChoice{translate(look.labelKey), detail, mode == current, [onMode, mode] {
                                                if (onMode) {
                                                    onMode(mode);
                                                }
                                            }};
    }
    return group;
}

// On or off; a choice acts only when it changes the sound.
PlayerOptionGroup liveSoundGroup(double volume, std::function<void()> toggle) {
    const bool on = volume > 0;
    PlayerOptionGroup group{QStringLiteral("sound"), on ? OverlayIcon::soundOn : OverlayIcon::soundOff,
                            translate(u"lp.sound"), {}};
    group.choices << PlayerOptionChoice{translate(u"common.on"), std::nullopt, on, [toggle, on] {
                                            if (!on && toggle) {
                                                toggle();
                                            }
                                        }};
    group.choices << PlayerOptionChoice{translate(u"common.off"), std::nullopt, !on, [toggle, on] {
                                            if (on && toggle) {
                                                toggle();
                                            }
                                        }};
    return group;
}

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

// ---- the groups ----

QList<PlayerOptionGroup> LivePlayerScreen::buildLiveOptionGroups() const {
    QPointer self(const_cast<LivePlayerScreen*>(this));
    const auto changed = [self] {
        if (self && !self->m_state->isClosed()) {
            self->rebuild();
        }
    };
    QList<PlayerOptionGroup> groups;
    if (PlayerEngine* engine = m_state->playback().engine()) {
        groups << buildTrackOptionGroups(
            engine, engine->tracks(), changed,
            [self](std::optional<int> height) {
                if (self) {
                    self->m_state->setSelectedQuality(height);
                }
            },
            m_state->selectedQuality());
    }
    groups << livePictureGroup(m_state->aspectRatio(), [self](AspectRatioMode mode) {
        if (self) {
            self->m_state->setLiveAspectRatio(mode);
        }
    });
    groups << liveSoundGroup(m_state->playback().volume(), [self] {
        if (self) {
            self->m_state->toggleLivePlayerSound();
        }
    });
    groups << buildSleepOptionGroup(m_sleepTimer, changed);
    return groups;
}

// ---- opening and closing the sheet ----

void LivePlayerScreen::openLiveOptions(const QString& focusKey, const std::optional<QString>& group) {
    if (m_state->isClosed() || !m_state->playback().engine()) {
        return;
    }
    LivePlayerControls& controls = m_state->controls();
    m_optionsGroupOpenedDirectly = false;
    m_optionsController->setOpenGroup(std::nullopt);
    m_optionsReturnKey = focusKey;
    controls.setPanelOpen(LivePanel::options, true);
    // Shown with the sheet; the open sheet keeps the controls from hiding.
    controls.show(std::nullopt);
    if (!group) {
        return;
    }
    QPointer self(this);
    afterFrame(this, [self, group] {
        if (!self || !self->isShownScreen() || !self->m_state->controls().panelOpen(LivePanel::options)) {
            return;
        }
        self->m_optionsGroupOpenedDirectly = true;
        self->m_optionsController->setOpenGroup(*group);
    });
}

void LivePlayerScreen::onLiveOptionsGroupChanged() {
    // A sheet opened straight into a group closes with it, after every choice too.
    if (m_state->controls().panelOpen(LivePanel::options) && m_optionsGroupOpenedDirectly &&
        !m_optionsController->openGroup()) {
        closeLiveOptions();
    }
}

void LivePlayerScreen::closeLiveOptions() {
    LivePlayerControls& controls = m_state->controls();
    if (m_state->isClosed() || !controls.panelOpen(LivePanel::options)) {
        return;
    }
    m_optionsGroupOpenedDirectly = false;
    controls.setPanelOpen(LivePanel::options, false);
    controls.show(m_optionsReturnKey);
}

void LivePlayerScreen::openLiveTrackGroup(const QString& group, const QString& focusKey) {
    if (m_state->isClosed()) {
        return;
    }
    if (m_state->playback().engine()) {
        const QList<PlayerOptionGroup> groups = buildLiveOptionGroups();
        const bool present =
            std::any_of(groups.begin(), groups.end(), [&](const PlayerOptionGroup& g) { return g.id == group; });
        if (present) {
            openLiveOptions(focusKey, group);
            return;
        }
    }
    showLivePlayerToast(translate(group == u"audio" ? u"lp.no_audio" : u"lp.no_subs"), KitIcon::info);
}

void LivePlayerScreen::rebuildOptions() {
    const LivePlayerControls& controls = m_state->controls();
    if (!controls.panelOpen(LivePanel::options) || !m_state->playback().engine()) {
        m_optionsPanel = nullptr;
        dropLayer(m_optionsTrap, m_park);
        return;
    }
    QPointer self(this);
    PlayerOptionsPanelInputs inputs{buildLiveOptionGroups(), m_optionsController, [self] {
                                        if (self) {
                                            self->closeLiveOptions();
                                        }
                                    }};
    if (m_optionsTrap && m_optionsPanel) {
        m_optionsPanel->setInputs(std::move(inputs));
        placeLayers();
        return;
    }
    m_optionsTrap = arrowTrap(QStringLiteral("live-options"), m_park);
    // A tap beside the sheet lands on the picture: it closes the sheet.
    m_optionsTrap->setOnTap([self] {
        if (self) {
            self->onLiveVideoTap();
        }
    });
    m_optionsPanel = new PlayerOptionsPanel(std::move(inputs), m_optionsTrap);
    placeLayers();
    m_optionsTrap->show();
    m_optionsTrap->raise();
    // The overlay's button gives up the focus: the sheet takes it after its first frame.
    m_park->setFocus(Qt::OtherFocusReason);
}

// ---- sleep ----

void LivePlayerScreen::onLiveSleepTimerExpired() {
    if (!isShownScreen()) {
        return;
    }
    if (PlayerEngine* engine = m_state->playback().engine()) {
        startDetached(engine->pause());
    }
    LivePlayerControls& controls = m_state->controls();
    m_optionsGroupOpenedDirectly = false;
    controls.setPanelOpen(LivePanel::options, false);
    controls.setPanelOpen(LivePanel::sleepPrompt, true);
    controls.hide();
    QPointer self(this);
    afterFrame(this, [self] {
        if (self && self->isShownScreen() && self->m_state->controls().panelOpen(LivePanel::sleepPrompt)) {
            focusByKey(kSleepContinueKey);
        }
    });
}

void LivePlayerScreen::continueAfterSleep() {
    LivePlayerControls& controls = m_state->controls();
    if (m_state->isClosed() || !controls.panelOpen(LivePanel::sleepPrompt)) {
        return;
    }
    controls.setPanelOpen(LivePanel::sleepPrompt, false);
    m_state->playback().retry();
    controls.show(QStringLiteral("options_button"));
}

void LivePlayerScreen::rebuildSleepPrompt() {
    if (!m_state->controls().panelOpen(LivePanel::sleepPrompt)) {
        m_sleepLayer = nullptr;
        dropLayer(m_sleepTrap, m_park);
        return;
    }
    if (m_sleepTrap) {
        return;
    }
    m_sleepTrap = arrowTrap(QStringLiteral("live-sleep"), m_park);
    m_sleepLayer = new PlayerMessageLayer(KitIcon::none, 30, QColor(0, 0, 0, 217), m_sleepTrap);
    m_sleepLayer->setIconPainter([](QPainter& painter, const QRectF& box, const QColor& colour) {
        drawOverlayIcon(painter, OverlayIcon::sleep, box, colour);
    });
    QPointer self(this);
    m_sleepLayer->setMessage(translate(u"popt.sleep_done"),
                             new PromptButton({.focusKey = kSleepContinueKey,
                                              .label = translate(u"popt.continue"),
                                              .action = [self] {
                                                  return runNow([self] {
                                                      if (self) {
                                                          self->continueAfterSleep();
                                                      }
                                                  });
                                              },
                                              .tone = KvTone::primary,
                                              .upKey = kSleepContinueKey,
                                              .downKey = kSleepContinueKey,
                                              .leftKey = kSleepContinueKey,
                                              .rightKey = kSleepContinueKey}));
    placeLayers();
    m_sleepTrap->show();
    m_sleepTrap->raise();
}

} // namespace kvio
