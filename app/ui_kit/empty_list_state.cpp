/*
 * Paints a centred placeholder for a list without entries: an icon, a title and a body text, in
 * one variant for an empty category and one for missing favorites. The texts are looked up during
 * painting, so a repaint after an appearance change is enough to refresh them.
 */
#include "ui_kit/empty_list_state.h"

#include "core/ui_texts.h"
#include "ui_kit/kit_appearance.h"
#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"

#include <QPainter>

namespace kvio {

EmptyListState::EmptyListState(Kind kind, QWidget* parent) : QWidget(parent), m_kind(kind) {
    onAppearanceChanged(this, [this] { update(); });
}

QString EmptyListState::titleText() const {
    return m_kind == Kind::category ? translate(u"live.category_empty") : translate(u"section.no_favorites");
}

QString EmptyListState::bodyText() const {
    return m_kind == Kind::category ? translate(u"live.category_empty_sub") : translate(u"section.no_favorites_sub");
}

void EmptyListState::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const KvTextStyle title{kitFont(18, QFont::Bold), palette::kWhite, 1.3};
    const KvTextStyle body{kitFont(14), palette::kTextBody, 1.4};
    // Keeps 16 pixels free on both sides and caps the text at 520: a widget 400 wide gives 368.
    const double w = std::min(double(width()) - 32, 520.0);
    const double art = m_kind == Kind::favorites ? 72 : 40;
    // Measured with the same style, width and limit as the drawing below, so the reserved heights
    // fit the text.
    const double titleH = styledTextHeight(titleText(), title, w, 2);
    const double bodyH = styledTextHeight(bodyText(), body, w, 4);
    const double total = art + 16 + titleH + 8 + bodyH;
    // Centres the block, but starts at the top edge when it is taller than the widget.
    double y = std::max(0.0, (height() - total) / 2);
    const double cx = width() / 2.0;
    if (m_kind == Kind::favorites) {
        QColor fill = palette::kAccent;
        fill.setAlphaF(0.2);
        QColor ring = palette::kAccent;
        ring.setAlphaF(0.4);
        p.setPen(QPen(ring, 2));
        p.setBrush(fill);
        p.drawEllipse(QRectF(cx - 36, y, 72, 72));
        drawKitIcon(p, KitIcon::select, QRectF(cx - 18, y + 18, 36, 36), palette::kAccent);
    } else {
        drawKitIcon(p, KitIcon::live, QRectF(cx - 20, y, 40, 40), palette::kTextCaption);
    }
    y += art + 16;
    drawStyledText(p, QRectF(cx - w / 2, y, w, titleH), titleText(), title, Qt::AlignHCenter | Qt::AlignTop, 2);
    y += titleH + 8;
    drawStyledText(p, QRectF(cx - w / 2, y, w, bodyH), bodyText(), body, Qt::AlignHCenter | Qt::AlignTop, 4);
}

} // namespace kvio

#include "moc_empty_list_state.cpp"
