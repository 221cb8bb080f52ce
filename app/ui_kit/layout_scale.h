#pragma once

#include <QColor>
#include <QFont>
#include <QMarginsF>
#include <QSizeF>
#include <QString>

class QWidget;

namespace kvio {

// Every screen is designed for 1920 x 1080 and scaled to the view at hand.
// The view of a widget is its window's logical size.
QSizeF viewSizeOf(const QWidget* widget);

bool isCompactLayout(QSizeF view);
bool isShortScreen(QSizeF view);
double uiScaleOf(QSizeF view);
double scaled(QSizeF view, double designSize);
QMarginsF screenEdgePadding(QSizeF view, QMarginsF systemPadding = {});
// The television safe area's insets (the SafeAreaFrame's padding).
QMarginsF safeAreaInsets(QSizeF view, QMarginsF systemPadding = {});

inline bool isCompactLayout(const QWidget* w) {
    return isCompactLayout(viewSizeOf(w));
}
inline bool isShortScreen(const QWidget* w) {
    return isShortScreen(viewSizeOf(w));
}
inline double uiScaleOf(const QWidget* w) {
    return uiScaleOf(viewSizeOf(w));
}
inline double scaled(const QWidget* w, double designSize) {
    return scaled(viewSizeOf(w), designSize);
}

// A text style of the kit: the theme's font at a scaled pixel size.
struct KvTextStyle {
    QFont font;
    QColor color;
    double lineHeight = 0; // 0: the font's own

    KvTextStyle withColor(QColor c) const {
        auto copy = *this;
        copy.color = c;
        return copy;
    }
    KvTextStyle withWeight(int weight) const;
    KvTextStyle withSize(double pixelSize) const;
    double pixelSize() const { return font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF(); }
};

// The font of the theme at a pixel size (the scale factor is applied by the caller).
QFont kitFont(double pixelSize, int weight = QFont::Normal);
// The theme's font at a pixel size in a colour, its lines 1.2 times the size apart.
KvTextStyle spacedTextStyle(double pixelSize, int weight, QColor color);
KvTextStyle titleTextStyle(QSizeF view);
KvTextStyle headingTextStyle(QSizeF view);
KvTextStyle bodyTextStyle(QSizeF view);
KvTextStyle captionTextStyle(QSizeF view);
// The big bold title of the sign-in screen, the start-up overlay and the about page.
KvTextStyle headlineStyle(QSizeF view);
inline KvTextStyle headlineStyle(const QWidget* w) {
    return headlineStyle(viewSizeOf(w));
}
inline KvTextStyle titleTextStyle(const QWidget* w) {
    return titleTextStyle(viewSizeOf(w));
}
inline KvTextStyle headingTextStyle(const QWidget* w) {
    return headingTextStyle(viewSizeOf(w));
}
inline KvTextStyle bodyTextStyle(const QWidget* w) {
    return bodyTextStyle(viewSizeOf(w));
}
inline KvTextStyle captionTextStyle(const QWidget* w) {
    return captionTextStyle(viewSizeOf(w));
}

enum class FormFactor { desktop };
FormFactor deviceFormFactor(const QWidget* widget);
bool isTelevision(const QWidget* widget);

// Digits in groups of three: "," in English, a narrow no-break space in French.
QString groupThousands(qint64 n);

} // namespace kvio
