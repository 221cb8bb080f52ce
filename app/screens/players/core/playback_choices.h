#pragma once

#include "screens/players/controls/player_option_group.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace kvio {

class PlayerEngine;

// What the movie, episode and replay players' options set for the screen
// only: sound, speed, the subtitles' size and background, the picture's fit
// and the chosen quality. Every engine of the screen gets them as it opens,
// and a choice goes to the current engine at once. Knows nothing of widgets.
class PlaybackChoices final : public QObject {
    Q_OBJECT

public:
    enum class Choice { volume, rate, subtitleSize, subtitleBackground, aspectMode, quality };
    Q_ENUM(Choice)

    // The subtitle size and the picture fit start from the settings.
    explicit PlaybackChoices(double subtitleBackground, QObject* parent = nullptr);

    double volume() const { return m_volume; }
    double rate() const { return m_rate; }
    int subtitleSize() const { return m_subtitleSize; }
    double subtitleBackground() const { return m_subtitleBackground; }
    const QString& aspectMode() const { return m_aspectMode; }
    std::optional<int> qualityHeight() const { return m_qualityHeight; }

    // The engine the choices go to (none: they are only kept); a new one
    // gets the sound, the speed and the subtitle style.
    void attach(PlayerEngine* engine);

    void setVolume(double volume);
    void setRate(double rate);
    void setSubtitleSize(int size);
    void setSubtitleBackground(double opacity);
    void setAspectMode(const QString& mode);
    void setQualityHeight(std::optional<int> height);

    // The track groups of the attached engine and the fixed groups, in the
    // options' order; none without an engine. tracksChanged runs after a
    // track choice.
    QList<PlayerOptionGroup> optionGroups(std::function<void()> tracksChanged) const;

signals:
    void changed(PlaybackChoices::Choice what);

private:
    void applySubtitleStyle();

    QPointer<PlayerEngine> m_engine;
    double m_volume = 1.0;
    double m_rate = 1.0;
    int m_subtitleSize = 24;
    double m_subtitleBackground = 0;
    QString m_aspectMode;
    std::optional<int> m_qualityHeight;
};

} // namespace kvio
