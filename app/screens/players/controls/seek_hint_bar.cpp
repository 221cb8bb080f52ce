/*
 * Paints a centred row of key caps and hint texts for seeking, shown while the seek bar has focus
 * or a seek is pending or settling. The controller's changed() signal drives it: the row repaints,
 * and wantedChanged() is emitted when the need for the row flips. pieces() is the one source of
 * the row's content, used by both texts() and the painting. Painting measures the pieces first and
 * then draws them with the same widths, shrinking the whole row if it is too wide.
 */
#include "screens/players/controls/seek_hint_bar.h"

#include "core/ui_texts.h"
#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace kvio {

// One piece of the row: a key cap (arrows or a text) or a hint text.
struct SeekHintBar::Piece {
    // The text stays empty for arrows and dot, which are drawn from an icon and a fixed character.
    enum Kind { arrows, cap, words, dot } kind;
    QString text;
};

SeekHintBar::SeekHintBar(SeekController* controller, QWidget* parent) : QWidget(parent), m_controller(controller) {
    // Clicks and taps go through to whatever lies beneath the row.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    if (m_controller) {
        // Taken before connecting, so the first signal is compared with the real starting state.
        m_wanted = isWanted();
        connect(m_controller, &SeekController::changed, this, [this] {
            const bool wanted = isWanted();
            // Repaints even if the row stays wanted, because the confirm and cancel hints come and
            // go while the bar keeps its focus.
            update();
            if (wanted != m_wanted) {
                m_wanted = wanted;
                emit wantedChanged();
            }
        });
    }
}

void SeekHintBar::setMetrics(const VodBarMetrics& metrics) {
    m_metrics = metrics;
    update();
}

bool SeekHintBar::isWanted() const {
    return m_controller && (m_controller->barFocused() || m_controller->isBusy());
}

bool SeekHintBar::showsConfirm() const {
    return m_controller && m_controller->isBusy();
}

// The taller of the padded text line and the arrow icon wins. If the scaled sizes were 21 and 26
// at scale 1, the text gives 26 + 6 = 32, so the row is 32 high.
double SeekHintBar::rowHeight() const {
    const double text = std::ceil(scaled(m_metrics.screen, 21) * 1.2);
    return std::max(text + 6 * m_metrics.scale, std::ceil(scaled(m_metrics.screen, 26)));
}

// Four pieces at rest, ten while a seek can be confirmed or cancelled. The list ends with words in
// both cases, so a cap always has its text after it.
QList<SeekHintBar::Piece> SeekHintBar::pieces() const {
    QList<Piece> list{{Piece::arrows, {}},
                      {Piece::words, translate(u"vod.hint_seek")},
                      {Piece::dot, {}},
                      {Piece::words, translate(u"vod.hint_hold")}};
    if (showsConfirm()) {
        list << Piece{Piece::dot, {}} << Piece{Piece::cap, translate(u"common.ok")}
             << Piece{Piece::words, translate(u"vod.hint_confirm")} << Piece{Piece::dot, {}}
             << Piece{Piece::cap, translate(u"common.back")} << Piece{Piece::words, translate(u"common.cancel")};
    }
    return list;
}

QStringList SeekHintBar::texts() const {
    QStringList out;
    for (const Piece& piece : pieces()) {
        if (piece.kind == Piece::words || piece.kind == Piece::cap) {
            out << piece.text;
        }
    }
    return out;
}

void SeekHintBar::paintEvent(QPaintEvent*) {
    if (!isWanted()) {
        return;
    }
    QPainter painter(this);
    const QList<Piece> list = pieces();
    // The key covers the confirm state, the texts and the scale, so a changed translation gives a
    // new key. Piece kinds need no hashing, as they follow from the confirm state.
    std::size_t key = qHash(showsConfirm());
    for (const Piece& piece : list) {
        key = qHashMulti(key, piece.text);
    }
    key = qHashMulti(key, m_metrics.scale);
    m_picture.draw(painter, *this, key, [&](QPainter& p) {
        p.setRenderHint(QPainter::Antialiasing);
        const double s = m_metrics.scale;
        const QSizeF screen = m_metrics.screen;
        const KvTextStyle hint{kitFont(scaled(screen, 21)), palette::kTextBody};
        const KvTextStyle capText{kitFont(scaled(screen, 21), QFont::DemiBold), palette::kWhite};
        const double arrow = scaled(screen, 26);
        // Widths first: the row is scaled down as a whole when it is too wide.
        QList<double> widths;
        double total = 0;
        for (int i = 0; i < list.size(); ++i) {
            const Piece& piece = list[i];
            double w = 0;
            switch (piece.kind) {
            case Piece::arrows:
                // Two icons side by side with 12 units of padding at both ends, which is where the
                // drawing below places them.
                w = 2 * arrow + 24 * s;
                break;
            case Piece::cap:
                w = std::ceil(textWidth(piece.text, capText.font)) + 24 * s;
                break;
            case Piece::words:
                w = std::ceil(textWidth(piece.text, hint.font)) + 2;
                break;
            case Piece::dot:
                w = std::ceil(textWidth(QStringLiteral("·"), hint.font)) + 32 * s;
                break;
            }
            widths << w;
            total += w;
            // 10 between a key cap and its text.
            if ((piece.kind == Piece::arrows || piece.kind == Piece::cap) && i + 1 < list.size()) {
                total += 10 * s;
            }
        }
        // A row of 1200 in a width of 900 gets a factor of 0.75; a row that fits is never
        // enlarged.
        const double fit = total > width() ? width() / total : 1.0;
        p.translate(width() / 2.0, height() / 2.0);
        p.scale(fit, fit);
        // The origin is now the widget's centre, so a row of 600 starts at -300.
        double x = -total / 2;
        // Dividing by the factor cancels the scaling vertically: at 0.75 a height of 36 becomes 48
        // and is painted as 36 again, so the caps still fill the row.
        const double h = height() / fit;
        for (int i = 0; i < list.size(); ++i) {
            const Piece& piece = list[i];
            const QRectF box(x, -h / 2, widths[i], h);
            if (piece.kind == Piece::arrows || piece.kind == Piece::cap) {
                // Inset by one unit at top and bottom, because the outline straddles its rectangle
                // and would be cut off at the widget's edge.
                const QRectF capBox = box.adjusted(0, 1, 0, -1);
                p.setPen(QPen(QColor(255, 255, 255, 128), 1));
                p.setBrush(Qt::NoBrush);
                p.drawRoundedRect(capBox, 8 * s, 8 * s);
                if (piece.kind == Piece::cap) {
                    drawStyledText(p, capBox, piece.text, capText, Qt::AlignCenter);
                } else {
                    const QRectF left(capBox.left() + 12 * s, capBox.center().y() - arrow / 2, arrow, arrow);
                    drawKitIcon(p, KitIcon::chevron, left, palette::kWhite, true);
                    drawKitIcon(p, KitIcon::chevron, left.translated(arrow, 0), palette::kWhite);
                }
                // The gap must equal the one added while measuring, or the row would drift off
                // centre.
                x += widths[i] + 10 * s;
                continue;
            }
            // The dot is centred in a box 32 units wider than itself, which leaves 16 units of
            // space on both sides.
            drawStyledText(p, box, piece.kind == Piece::dot ? QStringLiteral("·") : piece.text, hint,
                           Qt::AlignCenter);
            x += widths[i];
        }
    });
}

} // namespace kvio

#include "moc_seek_hint_bar.cpp"
