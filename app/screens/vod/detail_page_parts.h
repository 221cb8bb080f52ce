#pragma once

#include "ui_kit/layout_scale.h"
#include "ui_kit/styled_text.h"

#include <QImage>
#include <QLayout>
#include <QList>
#include <QString>
#include <QWidget>

namespace kvio {

// The size factor of the detail pages' design sizes: 1 on compact and small
// windows, growing with the window on large ones.
double detailScale(const QWidget* widget);

// The page's picture behind everything, scaled to cover and decoded 1280
// wide, under a gradient of the page colour (72 % at the top, 94 % in the
// middle, opaque at the bottom).
class DetailBackdrop : public QWidget {
    Q_OBJECT

public:
    explicit DetailBackdrop(QWidget* parent = nullptr);
    void setUrl(const QString& url);
    QString url() const { return m_url; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_url;
    QImage m_image;
    int m_generation = 0;
};

// The detail pages' wrapped texts.
using DetailText = StyledText;

// A fact chip: its text on one line in a dark pill with an accent border.
class FactChip : public QWidget {
    Q_OBJECT

public:
    FactChip(QString text, double scale, QWidget* parent = nullptr);
    QString text() const { return m_text; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    double m_scale;
};

// Children left to right, wrapping onto new lines.
class WrapLayout : public QLayout {
public:
    WrapLayout(int horizontalGap, int verticalGap, QWidget* parent = nullptr);
    ~WrapLayout() override;
    void setGaps(int horizontal, int vertical);
    void setCentred(bool centred) { m_centred = centred; }
    void addItem(QLayoutItem* item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;
    void clear();

private:
    int arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> m_items;
    int m_hGap;
    int m_vGap;
    bool m_centred = false;
};

// A poster card: the picture (decoded 600 wide) behind a thin border; the
// placeholder with icon and text when there is none.
class DetailPoster : public QWidget {
    Q_OBJECT

public:
    DetailPoster(QString elementKey, QString placeholderText, QWidget* parent = nullptr);
    void setUrl(const QString& url);
    QString url() const { return m_url; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_url;
    QString m_placeholder;
    class PosterImage* m_image = nullptr;
};

} // namespace kvio
