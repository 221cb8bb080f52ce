#pragma once

#include "ui_kit/layout_scale.h"

#include <QColor>
#include <QRectF>
#include <QString>

#include <functional>

class QPainter;
class QObject;
class QVariantAnimation;

namespace kvio {

// Shared drawing helpers of the kit's controls.
enum class KitIcon {
    none,
    back,
    chevron,
    check,
    navigate,
    select,
    radio,
    radioFilled,
    movie,
    live,
    series,
    search,
    settings,
    error,
    heart,
    heartOutline,
    refresh,
    help,
    play,
    info,
    close,
    sort,
    // The picture modes of a player, and its sound on or off.
    aspectStretch,
    aspectFit,
    aspectFill,
    aspectOriginal,
    aspectZoom,
    soundOn,
    soundOff,
    // The help pages' documents and contact methods.
    document,
    shield,
    mail,
    phone,
    chat,
    send,
    link
};

void drawKitIcon(QPainter& painter, KitIcon icon, const QRectF& box, const QColor& color, bool mirrored = false);
// Text in style, within box, aligned; at most maxLines with an ellipsis; plain text always.
void drawStyledText(QPainter& painter, const QRectF& box, const QString& text, const KvTextStyle& style,
                    Qt::Alignment alignment, int maxLines = 1);
// The height maxLines of text take at width in style (at most).
double styledTextHeight(const QString& text, const KvTextStyle& style, double width, int maxLines);
double textWidth(const QString& text, const QFont& font);

// The box of a focusable tile: gold when selected, lighter and ringed in
// white when focused.
struct TileDecoration {
    QColor fill;
    QColor border;
    double borderWidth = 1;
    double radius = 14;
};
TileDecoration tileDecoration(const QWidget* view, bool focused, bool selected = false, double radius = 14);
void paintDecoration(QPainter& painter, const QRectF& box, const TileDecoration& decoration);
// Makes spinner an endless turn of 0 to 360 degrees each period; turned
// gets the angle, for as long as context lives.
void setUpSpinner(QVariantAnimation& spinner, int periodMs, QObject* context, std::function<void(double)> turned);
// Linear blend of two colours, t in 0..1.
QColor mixColors(const QColor& a, const QColor& b, double t);

} // namespace kvio
