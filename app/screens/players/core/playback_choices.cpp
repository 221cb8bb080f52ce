/*
 * Keeps option values that outlast any single engine and passes them to the one attached. A setter
 * stores its value, hands it to the engine if there is one and then emits changed(); the aspect
 * mode and the quality are only stored and announced here. attach() repeats the stored volume,
 * rate and subtitle style on a new engine, and optionGroups() builds the options from the engine's
 * tracks and these values, with effects that lead back to the setters.
 */
#include "screens/players/core/playback_choices.h"

#include "core/settings_store.h"
#include "player/player_engine.h"
#include "screens/players/controls/player_option_groups.h"
#include "screens/players/core/player_picture_mode.h"

#include <algorithm>

namespace kvio {

PlaybackChoices::PlaybackChoices(double subtitleBackground, QObject* parent)
    : QObject(parent),
      m_subtitleSize(subtitleFontSize()),
      m_subtitleBackground(subtitleBackground),
      m_aspectMode(aspectRatioSetting()) {}

void PlaybackChoices::attach(PlayerEngine* engine) {
    m_engine = engine;
    if (!engine) {
        return;
    }
    engine->setVolume(m_volume);
    engine->setRate(m_rate);
    applySubtitleStyle();
}

void PlaybackChoices::setVolume(double volume) {
    // Kept within 0 to 1, so 1.5 is stored, and sent to the engine, as 1.0.
    m_volume = std::clamp(volume, 0.0, 1.0);
    if (m_engine) {
        m_engine->setVolume(m_volume);
    }
    emit changed(Choice::volume);
}

void PlaybackChoices::setRate(double rate) {
    // Taken as given, with no range applied, unlike the volume.
    m_rate = rate;
    if (m_engine) {
        m_engine->setRate(rate);
    }
    emit changed(Choice::rate);
}

void PlaybackChoices::setSubtitleSize(int size) {
    m_subtitleSize = size;
    applySubtitleStyle();
    emit changed(Choice::subtitleSize);
}

void PlaybackChoices::setSubtitleBackground(double opacity) {
    m_subtitleBackground = std::clamp(opacity, 0.0, 1.0);
    applySubtitleStyle();
    emit changed(Choice::subtitleBackground);
}

void PlaybackChoices::setAspectMode(const QString& mode) {
    m_aspectMode = mode;
    emit changed(Choice::aspectMode);
}

void PlaybackChoices::setQualityHeight(std::optional<int> height) {
    m_qualityHeight = height;
    emit changed(Choice::quality);
}

// The engine takes scale and background in one call, so a change of either sends both. Without an
// engine nothing is lost: attach() calls this again.
void PlaybackChoices::applySubtitleStyle() {
    if (m_engine) {
        m_engine->setSubtitleStyle(PlayerEngine::subtitleScaleFor(m_subtitleSize), m_subtitleBackground);
    }
}

QList<PlayerOptionGroup> PlaybackChoices::optionGroups(std::function<void()> tracksChanged) const {
    if (!m_engine) {
        return {};
    }
    // The sheet may outlive the screen by a frame: every effect checks first.
    QPointer self(const_cast<PlaybackChoices*>(this));
    // Turns a setter's member pointer into a callback taking one value; the auto parameters let
    // one wrapper serve the int, double, string and optional setters. It needs the non-const
    // pointer above because the setters change the object, while this method is const.
    const auto effect = [self](auto set) {
        return [self, set](auto value) {
            if (self) {
                (self.data()->*set)(value);
            }
        };
    };
    const QList<PlayerOptionGroup> tracks =
        buildTrackOptionGroups(m_engine.data(), m_engine->tracks(), std::move(tracksChanged),
                               effect(&PlaybackChoices::setQualityHeight), m_qualityHeight);
    return arrangePlaybackOptionGroups(
        tracks, PlaybackOptionValues{m_subtitleSize, m_subtitleBackground, m_aspectMode, m_rate, m_volume},
        PlaybackOptionEffects{effect(&PlaybackChoices::setSubtitleSize),
                              effect(&PlaybackChoices::setSubtitleBackground),
                              effect(&PlaybackChoices::setAspectMode), effect(&PlaybackChoices::setRate),
                              effect(&PlaybackChoices::setVolume)});
}

} // namespace kvio

#include "moc_playback_choices.cpp"
