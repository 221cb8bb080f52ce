#pragma once

#include "screens/players/live/live_player_overlay.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace kvio {

// One choice of an options group: a radio row of the options sheet.
struct PlayerOptionChoice {
    QString label;
    std::optional<QString> detail;
    bool selected = false;
    std::function<void()> action;
};

// One group of a player's options ("audio", "subs", "quality", "sub_size",
// "sub_bg", "picture", "speed", "sound", "sleep") with its choices in order.
struct PlayerOptionGroup {
    QString id;
    OverlayIcon icon = OverlayIcon::none;
    QString title;
    QList<PlayerOptionChoice> choices;
};

} // namespace kvio
