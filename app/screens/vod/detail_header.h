#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

class QVBoxLayout;

namespace kvio {

class CategoryTile;
class DetailButtonRow;
class StyledText;
using DetailText = StyledText;
class WrapLayout;

// What a detail page's header shows, top to bottom.
struct DetailHeaderContent {
    QString title;
    QStringList facts;
    QString categories;
    QString plot;
    QString cast; // the names; shown through "detail.cast"
};

// The header column of both detail pages: title, fact chips, category tile,
// the buttons, an optional notice, plot and cast. Its sizes follow the
// layout (compact: centred, smaller title).
class DetailHeader : public QWidget {
    Q_OBJECT

public:
    struct Metrics {
        double titleSize = 32;
        int plotLines = 0;
        double buttonsGap = 22;
        double plotGap = 22;
        double castGap = 14;
        double noticeGap = 14;
    };

    DetailHeader(QString categoryKey, DetailButtonRow* buttons, QWidget* notice = nullptr, QWidget* parent = nullptr);
    void setContent(const DetailHeaderContent& content);
    void setLayoutMode(bool compact, double scale, const Metrics& metrics);
    const DetailHeaderContent& content() const { return m_content; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // Lays the column out afresh at x, y and width; answers its height.
    int placeAt(int x, int y, int width);

signals:
    // The column needs another height than it was given.
    void heightChanged();

protected:
    bool event(QEvent* event) override;

private:
    void restyle();

    QString m_categoryKey;
    DetailHeaderContent m_content;
    bool m_compact = false;
    double m_scale = 1;
    Metrics m_metrics;
    QVBoxLayout* m_column = nullptr;
    DetailText* m_title = nullptr;
    QWidget* m_factsBox = nullptr;
    WrapLayout* m_facts = nullptr;
    QWidget* m_categoryBox = nullptr;
    CategoryTile* m_category = nullptr;
    QWidget* m_buttonsBox = nullptr;
    DetailButtonRow* m_buttons = nullptr;
    QWidget* m_noticeBox = nullptr;
    QWidget* m_plotBox = nullptr;
    DetailText* m_plot = nullptr;
    QWidget* m_castBox = nullptr;
    DetailText* m_cast = nullptr;
};

} // namespace kvio
