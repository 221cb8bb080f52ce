/*
 * Builds a round back icon button whose tooltip and accessible name are translated again after an
 * appearance change, with optional focus keys for the neighbours below and to the right.
 */
#include "ui_kit/detail_back_button.h"

#include "core/ui_texts.h"
#include "ui_kit/kit_appearance.h"

namespace kvio {

DetailBackButton::DetailBackButton(QString focusKey, AsyncAction onBack, std::optional<QString> downKey,
                                   std::optional<QString> rightKey, QWidget* parent)
    : FocusIconButton(std::move(focusKey), KitIcon::back, translate(u"detail.back"), std::move(onBack), Shape::round,
                      parent) {
    setDownKey(std::move(downKey));
    setRightKey(std::move(rightKey));
    onAppearanceChanged(this, [this] {
        setToolTip(translate(u"detail.back"));
        // Reads back the tooltip just set, so the two texts cannot differ.
        setAccessibleName(toolTip());
    });
}

} // namespace kvio

#include "moc_detail_back_button.cpp"
