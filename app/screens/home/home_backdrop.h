#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

namespace kvio {

class MainScreenState;

// What Home tells the backdrop behind the main screen: the picture of the
// banner's item and how far the Home page is scrolled. With a state, both
// are also kept in its Home rows (HomeFeed::heroBackdropUrl, homeScrollOffset).
class HomeBackdropFeed : public QObject {
    Q_OBJECT

public:
    explicit HomeBackdropFeed(MainScreenState* state = nullptr, QObject* parent = nullptr);

    std::optional<QString> url() const { return m_url; }
    double offset() const { return m_offset; }
    void setUrl(std::optional<QString> url);
    void setOffset(double offset);

signals:
    void urlChanged();
    void offsetChanged();

private:
    QPointer<MainScreenState> m_state;
    std::optional<QString> m_url;
    double m_offset = 0;
};

// The banner item's picture across the top of the main screen, under dark
// scrims, rising and fading as Home scrolls down.
class HomeBackdrop : public QWidget {
    Q_OBJECT

public:
    explicit HomeBackdrop(HomeBackdropFeed* feed, QWidget* parent = nullptr);

    // 64.8 % of the screen's height (at most 75 % of its width when compact).
    double backdropHeight() const;
    double opacity() const;
    bool drawsImage() const { return !m_image.isNull() && opacity() > 0; }
    QString shownUrl() const { return m_loadedUrl; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void load();

    QPointer<HomeBackdropFeed> m_feed;
    QString m_loadedUrl;
    QImage m_image;
    int m_generation = 0;
};

} // namespace kvio
