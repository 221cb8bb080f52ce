#pragma once

#include "ui_kit/focus_icon_button.h"

namespace kvio {

// The round back-arrow button of the detail screens.
class DetailBackButton : public FocusIconButton {
    Q_OBJECT

public:
    DetailBackButton(QString focusKey, AsyncAction onBack, std::optional<QString> downKey = {},
                     std::optional<QString> rightKey = {}, QWidget* parent = nullptr);
};

} // namespace kvio
