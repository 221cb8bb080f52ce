#pragma once

#include "ui_kit/kit_keys.h"

#include <array>
#include <cstdint>
#include <optional>

namespace kvio {

// What a key asks of a player. Whether the player can do it now (the
// controls hidden, an overlay open, nothing started yet) is the screen's
// to decide; the keymap only says what the key means.
enum class PlayerAction : std::uint8_t {
    none,      // nothing of its own: with the controls hidden it only brings them back
    move,      // an arrow: the focus moves between the controls
    select,    // OK: the focused control's action
    back,      // back out of an overlay, a seek, then the player
    playPause, // pause while playing, else play
    play,
    pause,
    seekBack,    // a step back in the seek controller
    seekForward, // a step forward in the seek controller
    channelUp,   // the next channel of the list
    channelDown, // the previous channel of the list
    lastChannel, // the channel played before this one
    mute,        // sound off, or on again
};

enum class PlayerKind : std::uint8_t { live, vod, replay };

// One key's meaning in each of the three players.
struct PlayerKeyBinding {
    KitKey key;
    PlayerAction live;
    PlayerAction vod; // the movie and episode player
    PlayerAction replay;

    constexpr PlayerAction in(PlayerKind kind) const {
        switch (kind) {
        case PlayerKind::live:
            return live;
        case PlayerKind::vod:
            return vod;
        case PlayerKind::replay:
            return replay;
        }
        return PlayerAction::none;
    }
};

// The players' keys, all in one place. A key not listed means nothing to a
// player (PlayerAction::none). A desktop keyboard's one play/pause key comes
// as Media Play: the live player, with no play of its own, toggles on it.
// clang-format off
inline constexpr std::array kPlayerKeymap{
    //              key                   live                       vod                        replay
    PlayerKeyBinding{KitKey::up,          PlayerAction::move,        PlayerAction::move,        PlayerAction::move},
    PlayerKeyBinding{KitKey::down,        PlayerAction::move,        PlayerAction::move,        PlayerAction::move},
    PlayerKeyBinding{KitKey::left,        PlayerAction::move,        PlayerAction::seekBack,    PlayerAction::seekBack},
    PlayerKeyBinding{KitKey::right,       PlayerAction::move,        PlayerAction::seekForward, PlayerAction::seekForward},
    PlayerKeyBinding{KitKey::ok,          PlayerAction::select,      PlayerAction::select,      PlayerAction::select},
    PlayerKeyBinding{KitKey::back,        PlayerAction::back,        PlayerAction::back,        PlayerAction::back},
    PlayerKeyBinding{KitKey::playPause,   PlayerAction::playPause,   PlayerAction::playPause,   PlayerAction::playPause},
    PlayerKeyBinding{KitKey::play,        PlayerAction::playPause,   PlayerAction::play,        PlayerAction::play},
    PlayerKeyBinding{KitKey::pause,       PlayerAction::none,        PlayerAction::pause,       PlayerAction::pause},
    PlayerKeyBinding{KitKey::rewind,      PlayerAction::none,        PlayerAction::seekBack,    PlayerAction::seekBack},
    PlayerKeyBinding{KitKey::fastForward, PlayerAction::none,        PlayerAction::seekForward, PlayerAction::seekForward},
    PlayerKeyBinding{KitKey::channelUp,   PlayerAction::channelUp,   PlayerAction::none,        PlayerAction::none},
    PlayerKeyBinding{KitKey::channelDown, PlayerAction::channelDown, PlayerAction::none,        PlayerAction::none},
    PlayerKeyBinding{KitKey::lastChannel, PlayerAction::lastChannel, PlayerAction::none,        PlayerAction::none},
    PlayerKeyBinding{KitKey::mute,        PlayerAction::mute,        PlayerAction::none,        PlayerAction::none},
};
// clang-format on

// Keyboard keys that stand for a remote's key in the players: a keyboard
// has no play/pause or mute key of its own. Elsewhere they stay keys of
// their own (Space presses a button, M types a letter).
struct PlayerKeyboardKey {
    int qtKey;
    KitKey key;
};
inline constexpr std::array kPlayerKeyboardKeys{
    PlayerKeyboardKey{Qt::Key_Space, KitKey::playPause},
    PlayerKeyboardKey{Qt::Key_M, KitKey::mute},
};

// The remote's key that a key event is in the players.
KitKey playerKeyOf(const KitKeyEvent& key);
PlayerAction playerActionOf(PlayerKind kind, const KitKeyEvent& key);
// For a seek key of the movie and replay players (they seek alike): true
// forward, false back; none for any other key.
std::optional<bool> seekDirectionOf(const KitKeyEvent& key);

} // namespace kvio
