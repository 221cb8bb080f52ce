#pragma once

#include "screens/players/player_option_group.h"
#include "screens/players/player_options_controller.h"

#include <QList>
#include <QWidget>

#include <functional>

namespace kvio {

struct PlayerOptionsSheetInputs {
    QList<PlayerOptionGroup> groups;
    PlayerOptionsController* controller = nullptr;
    std::function<void()> onClose;
};

// The options sheet over a player: the sheet frame with the groups' titles,
// or "sheet.empty" when there is none. The groups' rows and their focus
// come with the options panel; until then the sheet only shows them and the
// back key closes it.
QWidget* makePlayerOptionsSheet(const PlayerOptionsSheetInputs& inputs, QWidget* parent);

} // namespace kvio
