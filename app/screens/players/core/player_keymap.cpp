/*
 * Finds an action in two table lookups: a keyboard key is first turned into the remote's key it
 * stands for, then that key's row is read for the kind of player.
 */
#include "screens/players/core/player_keymap.h"

namespace kvio {

KitKey playerKeyOf(const KitKeyEvent& key) {
    // A key already known as a remote's key skips the keyboard table.
    if (key.key != KitKey::other) {
        return key.key;
    }
    for (const PlayerKeyboardKey& keyboard : kPlayerKeyboardKeys) {
        if (keyboard.qtKey == key.qtKey) {
            return keyboard.key;
        }
    }
    return KitKey::other;
}

PlayerAction playerActionOf(PlayerKind kind, const KitKeyEvent& key) {
    const KitKey remote = playerKeyOf(key);
    for (const PlayerKeyBinding& binding : kPlayerKeymap) {
        if (binding.key == remote) {
            return binding.in(kind);
        }
    }
    return PlayerAction::none;
}

// Reads the vod column for both players: left and rewind give false, right and fast forward give
// true.
std::optional<bool> seekDirectionOf(const KitKeyEvent& key) {
    switch (playerActionOf(PlayerKind::vod, key)) {
    case PlayerAction::seekForward:
        return true;
    case PlayerAction::seekBack:
        return false;
    default:
        return std::nullopt;
    }
}

} // namespace kvio
