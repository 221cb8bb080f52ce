#pragma once

#include <QString>

#include <optional>

namespace kvio {

enum class PlayerTrackType { audio, subtitle, video };

// One audio, subtitle or video track of the open stream. libmpv lists them
// with these fields; the engine marks the selected one.
struct PlayerTrack {
    PlayerTrackType kind = PlayerTrackType::audio;
    QString id;
    std::optional<QString> language;
    std::optional<QString> title;
    std::optional<QString> codec;
    std::optional<int> channels;
    std::optional<int> height;
    std::optional<int> bitrate;
    bool selected = false;
    bool operator==(const PlayerTrack& other) const {
        return kind == other.kind && id == other.id && selected == other.selected;
    }
};

} // namespace kvio
