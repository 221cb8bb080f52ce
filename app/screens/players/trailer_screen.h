#pragma once

#include <QString>
#include <QWidget>

namespace kvio {

class FocusIconButton;

// What plays a trailer of the video site inside the program. None is built
// in: the site's own embedded player, or a downloader of its streams, would
// run outside code unchecked. While none is set, trailers are not shown here
// and the detail screens open them outside the program.
class TrailerPlayback {
public:
    virtual ~TrailerPlayback() = default;
    // The view that plays the trailer of this video id.
    virtual QWidget* createTrailerView(const QString& videoId, QWidget* parent) = 0;
};

void setTrailerPlayback(TrailerPlayback* playback);
TrailerPlayback* trailerPlayback();

// The trailer page: a header with a back button and "Trailer: " and the
// title, and below it the trailer's playback.
class TrailerScreen final : public QWidget {
    Q_OBJECT

public:
    TrailerScreen(QString videoId, QString title, TrailerPlayback* playback, QWidget* parent = nullptr);

    const QString& videoId() const { return m_videoId; }
    QString headerText() const;
    FocusIconButton* backButton() const { return m_back; }
    QWidget* playbackView() const { return m_view; }
    QRect headerTextBox() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString m_videoId;
    QString m_title;
    FocusIconButton* m_back = nullptr;
    QWidget* m_view = nullptr;
};

// The detail screens' trailer opener: pushes the trailer page above from's
// page and answers true; answers false, pushing nothing, while no trailer
// playback is set (the detail screens then open the trailer outside).
bool openTrailerScreen(QWidget* from, const QString& trailerId, const QString& title);

} // namespace kvio
