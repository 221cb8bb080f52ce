/*
 * Builds plain labels and divider lines for rows, and looks after the widgets of a layout: tiles
 * are told to report their size again once placed, and a layout can be emptied before it is
 * refilled.
 */
#include "screens/settings/settings_labels.h"

#include "ui_kit/focus_tile.h"
#include "ui_kit/kit_palette.h"

#include <QLayout>

namespace kvio {

QLabel* styledLabel(const QString& text, const KvTextStyle& style, bool wrap, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(wrap);
    label->setFont(style.font);
    QPalette colors = label->palette();
    colors.setColor(QPalette::WindowText, style.color);
    label->setPalette(colors);
    label->setFocusPolicy(Qt::NoFocus);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

QWidget* dividerLine() {
    auto* line = new QWidget();
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette colors = line->palette();
    colors.setColor(QPalette::Window, palette::kBorder);
    line->setPalette(colors);
    return line;
}

void refreshSizeHints(QWidget* root) {
    for (auto* tile : root->findChildren<FocusTile*>()) {
        tile->updateGeometry();
    }
}

void clearLayout(QLayout* layout) {
    if (!layout) {
        return;
    }
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Deletion waits for the event loop, so a widget may be cleared from its own handler;
            // hiding keeps it from showing until then.
            widget->hide();
            widget->deleteLater();
        }
        if (QLayout* inner = item->layout()) {
            clearLayout(inner);
            // A nested layout is its own layout item, so this one delete frees both; deleting the
            // item too would free it twice.
            delete inner;
        } else {
            delete item;
        }
    }
}

} // namespace kvio
