/*
 * Builds the live player's option groups and runs the panel that lists them, along with the prompt
 * shown when the sleep timer ends. groups() gathers the rows afresh from the engine, the playback
 * and the timer, and the choices act back on the shared LivePlayerState. open() shows the panel
 * and may enter one group a frame later; onGroupChanged() then turns the end of that group into
 * close(), which hands the focus back. On expiry the options panel gives way to the prompt, and
 * continueAfterSleep() leads from there back to playback.
 */
#include "screens/players/live/live_options_sheet.h"

#include "core/detached.h"
#include "core/ui_texts.h"
#include "player/player_engine.h"
#include "screens/players/controls/player_option_groups.h"
#include "screens/players/controls/player_options_controller.h"
#include "screens/players/controls/sleep_timer.h"
#include "screens/players/live/live_playback.h"
#include "screens/players/live/live_player_state.h"
#include "ui_kit/kit_keys.h"

#include <QPointer>

#include <algorithm>

namespace kvio {

namespace {

// The picture modes in the aspect button's order; stretch is the default.
PlayerOptionGroup livePictureGroup(AspectRatioMode current, std::function<void(AspectRatioMode)> onMode) {
    PlayerOptionGroup group{QStringLiteral("picture"), OverlayIcon::picture, translate(u"settings.aspect"), {}};
    for (const AspectRatioMode mode : liveAspectCycle()) {
        const LiveAspectLook look = liveAspectLook(mode);
        std::optional<QString> detail;
        if (mode == AspectRatioMode::stretch) {
            detail = translate(u"lp.aspect_default");
        }
        // Each choice keeps its own copies of onMode and mode, because it runs long after this
        // loop has ended.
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
    // Volume above zero counts as on: 0.3 marks the first choice, and then only the second one can
    // act.
    const bool on = volume > 0;
    PlayerOptionGroup group{
        QStringLiteral("sound"), on ? OverlayIcon::soundOn : OverlayIcon::soundOff, translate(u"lp.sound"), {}};
    group.choices << PlayerOptionChoice{translate(u"common.on"), std::nullopt, on, [toggle, on] {
                                            // toggle flips the sound instead of setting it, so
                                            // without this test choosing "on" while the sound is
                                            // on would mute it.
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

} // namespace

// The state is held by reference and must outlive the sheet. The controller and the timer are
// children of the sheet, so Qt deletes them with it.
LiveOptionsSheet::LiveOptionsSheet(LivePlayerState& state, QObject* parent) : QObject(parent), m_state(state) {
    m_controller = new PlayerOptionsController(this);
    connect(m_controller, &PlayerOptionsController::changed, this, [this] { onGroupChanged(); });
    m_sleepTimer = new SleepTimer(&m_state.clock(), this);
    connect(m_sleepTimer, &SleepTimer::changed, this, &LiveOptionsSheet::changed);
    // The callback can hold a plain this because the timer is a child of the sheet.
    m_sleepTimer->setOnExpired([this] { onSleepExpired(); });
}

LiveOptionsSheet::~LiveOptionsSheet() = default;

// Building the list changes nothing, but its choices later act on the sheet's state, hence the
// const_cast. They go through a QPointer, so a list that outlives the sheet does nothing.
QList<PlayerOptionGroup> LiveOptionsSheet::groups() const {
    QPointer self(const_cast<LiveOptionsSheet*>(this));
    const auto changed = [self] {
        if (self && !self->m_state.isClosed()) {
            emit self->changed();
        }
    };
    QList<PlayerOptionGroup> groups;
    // Without an engine only the track groups drop out; picture, sound and sleep are still listed.
    if (PlayerEngine* engine = m_state.playback().engine()) {
        groups << buildTrackOptionGroups(
            engine, engine->tracks(), changed,
            [self](std::optional<int> height) {
                if (self) {
                    self->m_state.setSelectedQuality(height);
                }
            },
            m_state.selectedQuality());
    }
    groups << livePictureGroup(m_state.aspectRatio(), [self](AspectRatioMode mode) {
        if (self) {
            self->m_state.setLiveAspectRatio(mode);
        }
    });
    groups << liveSoundGroup(m_state.playback().volume(), [self] {
        if (self) {
            self->m_state.toggleLivePlayerSound();
        }
    });
    groups << buildSleepOptionGroup(m_sleepTimer, changed);
    return groups;
}

// Answers false without an engine even for the groups that groups() would still list, which
// matches open() refusing to show the sheet then.
bool LiveOptionsSheet::hasGroup(const QString& id) const {
    if (!m_state.playback().engine()) {
        return false;
    }
    const QList<PlayerOptionGroup> all = groups();
    return std::any_of(all.begin(), all.end(), [&](const PlayerOptionGroup& g) { return g.id == id; });
}

void LiveOptionsSheet::open(const QString& focusKey, const std::optional<QString>& group) {
    if (m_state.isClosed() || !m_state.playback().engine()) {
        return;
    }
    LivePlayerControls& controls = m_state.controls();
    // Cleared before the controller is reset: with the flag still set, a change signal for "no
    // group" would make onGroupChanged() close a panel that is already open.
    m_groupOpenedDirectly = false;
    m_controller->setOpenGroup(std::nullopt);
    m_returnKey = focusKey;
    controls.setPanelOpen(LivePanel::options, true);
    // Shown with the sheet; the open sheet keeps the controls from hiding.
    controls.show(std::nullopt);
    if (!group) {
        return;
    }
    QPointer self(this);
    // The group opens one frame after the panel. The sheet may be closed or gone by then, so
    // everything is checked again.
    afterFrame(this, [self, group] {
        if (!self || self->m_state.isClosed() || !self->m_state.controls().panelOpen(LivePanel::options)) {
            return;
        }
        // Set only here, because until now no group is open, and a change signal with the flag set
        // would close the sheet at once.
        self->m_groupOpenedDirectly = true;
        self->m_controller->setOpenGroup(*group);
    });
}

// For a sheet opened on its list the flag is false, so leaving a group leads back to the list and
// the sheet stays.
void LiveOptionsSheet::onGroupChanged() {
    // A sheet opened straight into a group closes with it, after every choice too.
    if (m_state.controls().panelOpen(LivePanel::options) && m_groupOpenedDirectly && !m_controller->openGroup()) {
        close();
    }
}

void LiveOptionsSheet::close() {
    LivePlayerControls& controls = m_state.controls();
    // A second call finds the panel closed and returns, so the focus is not moved twice.
    if (m_state.isClosed() || !controls.panelOpen(LivePanel::options)) {
        return;
    }
    m_groupOpenedDirectly = false;
    controls.setPanelOpen(LivePanel::options, false);
    controls.show(m_returnKey);
}

void LiveOptionsSheet::onSleepExpired() {
    if (m_state.isClosed()) {
        return;
    }
    if (PlayerEngine* engine = m_state.playback().engine()) {
        // The pause runs on its own; the prompt appears without waiting for it, and also when
        // there is no engine.
        startDetached(engine->pause());
    }
    LivePlayerControls& controls = m_state.controls();
    m_groupOpenedDirectly = false;
    // The panel is shut directly and not through close(), which would show the controls and send
    // the focus to m_returnKey while the prompt needs both the other way.
    controls.setPanelOpen(LivePanel::options, false);
    controls.setPanelOpen(LivePanel::sleepPrompt, true);
    controls.hide();
    QPointer self(this);
    // The focus is asked for a frame later, and not at all if the prompt was answered in between.
    afterFrame(this, [self] {
        if (self && !self->m_state.isClosed() && self->m_state.controls().panelOpen(LivePanel::sleepPrompt)) {
            emit self->focusRequested(kSleepContinueKey);
        }
    });
}

void LiveOptionsSheet::continueAfterSleep() {
    LivePlayerControls& controls = m_state.controls();
    // Acts only while the prompt is up, so a repeated key press does not start a second retry.
    if (m_state.isClosed() || !controls.panelOpen(LivePanel::sleepPrompt)) {
        return;
    }
    controls.setPanelOpen(LivePanel::sleepPrompt, false);
    m_state.playback().retry();
    controls.show(QStringLiteral("options_button"));
}

void LiveOptionsSheet::dispose() {
    m_sleepTimer->disposeSleepTimer();
}

} // namespace kvio

#include "moc_live_options_sheet.cpp"
