#pragma once

#include "ui_kit/layout_scale.h"

#include <QLabel>

namespace kvio {

// A plain-text label in a kit text style (texts of the service stay plain).
QLabel* styledLabel(const QString& text, const KvTextStyle& style, bool wrap = true, QWidget* parent = nullptr);
// A thin line between rows.
QWidget* dividerLine();
// Controls size themselves for the window they stand in: once placed, they
// are asked again (their first answer came before they had a window).
void refreshSizeHints(QWidget* root);
// Removes and deletes every item of the layout, nested layouts included.
void clearLayout(QLayout* layout);

} // namespace kvio
