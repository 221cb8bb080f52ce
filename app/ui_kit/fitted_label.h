#pragma once

#include "ui_kit/layout_scale.h"

#include <QWidget>

namespace kvio {

// How a button label fits a narrow width: one line scaled down as a whole
// (never up), or two centred lines at the largest of four font sizes.
struct FittedText {
    int lines = 1;
    double scale = 1.0;   // one line: the factor it is drawn at
    double fontSize = 14; // two lines: the font size
};
FittedText fitLabelText(const QString& text, const QFont& font, double availableWidth);

class FittedLabel : public QWidget {
    Q_OBJECT

public:
    FittedLabel(QString text, KvTextStyle style, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return m_text; }
    FittedText fitted() const { return fitLabelText(m_text, m_style.font, width()); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    KvTextStyle m_style;
};

// Paints text fitted into box with style (used by buttons on compact layouts).
void paintFittedText(QPainter& painter, const QRectF& box, const QString& text, const KvTextStyle& style);

} // namespace kvio
