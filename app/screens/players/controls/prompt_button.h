#pragma once

#include "ui_kit/focus_button.h"

#include <QRect>
#include <QString>

class QPainter;
class QWidget;

namespace kvio {

// The look of the live player's prompt buttons (the sleep prompt's
// Continue, the failed channel's Retry): white-bordered with an amber fill
// and a dark label when focused, a faint white fill and a white label
// otherwise. Sizes follow the window of scaleFrom.
void paintPromptButton(QPainter& painter, const QRect& rect, bool focused, const QString& label,
                       const QWidget* scaleFrom);

// A focus button drawn as a prompt button.
class PromptButton final : public FocusButton {
    Q_OBJECT

public:
    using FocusButton::FocusButton;

protected:
    void paintTile(QPainter& painter, bool showFocus) override;
};

} // namespace kvio
