#pragma once

#include <QString>
#include <QWidget>

namespace kvio {

struct CategoryTileConfig {
    QString viewKey;
    QString name;
    double fontSize = 16;
    double paddingH = 12;
    double paddingV = 6;
    double textScale = 1;
};

// A small pill naming an item's categories ("Category: …"), in the accent
// border; not focusable.
class CategoryTile : public QWidget {
    Q_OBJECT

public:
    explicit CategoryTile(CategoryTileConfig config, QWidget* parent = nullptr);

    const CategoryTileConfig& config() const { return m_config; }
    QString text() const { return m_text; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double iconSize() const;

    CategoryTileConfig m_config;
    QString m_text;
};

} // namespace kvio
