/*
 * Shows a plain text whose height follows from the width it is given. The size methods and
 * paintEvent work from the same stored text, style and line limit, so measuring and drawing change
 * together.
 */
#pragma once

#include "ui_kit/layout_scale.h"

#include <QString>
#include <QWidget>

namespace kvio {

// A wrapped plain text of at most maxLines (0: no limit), cut with an ellipsis.
class StyledText : public QWidget {
    Q_OBJECT

public:
    StyledText(QString text, KvTextStyle style, int maxLines = 0, Qt::Alignment alignment = Qt::AlignLeft,
               QWidget* parent = nullptr);
    void setText(const QString& text);
    void setStyle(const KvTextStyle& style);
    void setAlignment(Qt::Alignment alignment);
    void setMaxLines(int maxLines);
    QString text() const { return m_text; }
    const KvTextStyle& style() const { return m_style; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Zero or a negative limit becomes 1000 lines, which stands for no limit where the helpers
    // need a number.
    int lineCount() const { return m_maxLines > 0 ? m_maxLines : 1000; }

    QString m_text;
    KvTextStyle m_style;
    int m_maxLines;
    Qt::Alignment m_alignment;
};

} // namespace kvio
