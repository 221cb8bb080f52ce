/*
 * Builds the sheet's body as a widget that paints one line of text per group, then wraps it in the
 * shared sheet frame with a close label.
 */
#include "screens/players/player_options_sheet.h"

#include "core/ui_texts.h"
#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/screen_pieces.h"

#include <QPainter>

#include <cmath>

namespace kvio {

namespace {

// The sheet's text: the group titles one a line, or the empty message.
class SheetText final : public QWidget {
public:
    explicit SheetText(QStringList lines) : m_lines(std::move(lines)) {
        // The 24 extra pixels are the 12 above and below the lines. At a scale of 1, three titles
        // need ceil(26 * 1.4 * 3) = 110, so 134 in all.
        setMinimumHeight(int(std::ceil(scaled(this, 26) * 1.4 * std::max<qsizetype>(1, m_lines.size()))) + 24);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const KvTextStyle style{kitFont(scaled(this, 26)), palette::kWhite};
        const double line = std::ceil(scaled(this, 26) * 1.4);
        for (int i = 0; i < m_lines.size(); ++i) {
            drawStyledText(painter, QRectF(16, 12 + i * line, width() - 32, line), m_lines[i], style,
                           Qt::AlignLeft | Qt::AlignVCenter, 2);
        }
    }

private:
    QStringList m_lines;
};

} // namespace

QWidget* makePlayerOptionsSheet(const PlayerOptionsSheetInputs& inputs, QWidget* parent) {
    QStringList lines;
    for (const PlayerOptionGroup& group : inputs.groups) {
        // A group without choices is left out, so a list made up of such groups ends in the empty
        // message too.
        if (!group.choices.isEmpty()) {
            lines << group.title;
        }
    }
    if (lines.isEmpty()) {
        lines << translate(u"sheet.empty");
    }
    return new OptionsSheetFrame(new SheetText(lines), translate(u"common.close"), parent);
}

} // namespace kvio
