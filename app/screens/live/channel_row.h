#pragma once

#include "screens/live/live_layout_metrics.h"
#include "screens/live/now_next_loader.h"
#include "ui_kit/focus_tile.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace kvio {

class MarqueeText;
class PosterWithFallback;

// What every row of one channel list follows: the time of the programme
// progress, the channel being played and the live favourites. The owner
// sets them; rows repaint on each change.
class ChannelRowState final : public QObject {
    Q_OBJECT

public:
    explicit ChannelRowState(QDateTime clock = {}, QObject* parent = nullptr);

    const QDateTime& clock() const { return m_clock; }
    const std::optional<QString>& playingId() const { return m_playingId; }
    const QSet<QString>& favoriteIds() const { return m_favoriteIds; }
    void setClock(QDateTime clock);
    void setPlayingId(std::optional<QString> id);
    void setFavoriteIds(QSet<QString> ids);

signals:
    void clockChanged();
    void playingIdChanged();
    void favoriteIdsChanged();

private:
    QDateTime m_clock;
    std::optional<QString> m_playingId;
    QSet<QString> m_favoriteIds;
};

struct ChannelRowInputs {
    int index = 0;
    QVariantMap channel;
    QString focusKey;
    NowNextLoader* loader = nullptr;
    ChannelRowState* state = nullptr;
    bool inPlayerSidebar = false;
    std::function<bool(const QString& direction)> onDirection;
    std::function<void()> onFocus;
    std::function<void()> onSelect;
    std::function<void()> onLongPress;
};

// One channel of a vertical channel list: number, logo, name with its
// marks, and the current programme with its progress and times once the
// guide knows it. Bound to its guide entry while it shows a channel; a row
// reused for another channel withdraws the old channel's waiting request.
class ChannelRow final : public FocusTile {
    Q_OBJECT

public:
    ChannelRow(const LiveLayoutMetrics& metrics, QWidget* parent = nullptr);
    ~ChannelRow() override;

    void bindChannel(ChannelRowInputs inputs);
    void setMetrics(const LiveLayoutMetrics& metrics);
    void unbindChannel();

    // What the row shows, read by tests and the owner.
    QString boundId() const { return m_boundId; }
    QString numberText() const { return QString::number(m_inputs.index + 1); }
    QString nameText() const;
    std::optional<NowNextProgramme> currentProgramme() const;
    bool isPlaying() const;
    bool isFavorite() const;
    std::optional<QString> logoUrl() const { return channelLogoUrl(m_inputs.channel); }
    bool showsLogoFallback() const;
    // The programme's title, its range and progress, when one is current.
    QString programmeRangeText() const;
    double programmeProgress() const;
    int nameLines() const { return currentProgramme() ? 1 : 2; }
    QSize sizeHint() const override;

protected:
    void paintTile(QPainter& painter, bool showFocus) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebindGuide();
    void dropGuide();
    void placeChildren();
    QRectF contentBox() const;
    QRectF textBox() const;

    LiveLayoutMetrics m_metrics;
    ChannelRowInputs m_inputs;
    QString m_boundId;
    QPointer<NowNextLoader> m_boundLoader;
    QPointer<ChannelRowState> m_boundState;
    ChannelRowGuide* m_guide = nullptr;
    QList<QMetaObject::Connection> m_stateConnections;
    QMetaObject::Connection m_loaderGone;
    PosterWithFallback* m_logo = nullptr;
    std::optional<QString> m_logoFor;
    MarqueeText* m_marquee = nullptr;
};

} // namespace kvio
