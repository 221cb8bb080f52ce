#pragma once

#include "ui_kit/clock_level.h"
#include "ui_kit/focus_tile.h"
#include "ui_kit/kit_painting.h"

#include <QString>
#include <QVariantMap>
#include <QWidget>

class QGraphicsDropShadowEffect;

namespace kvio {

class PosterImage;

// How long the season chips and the episode cards take to change their look.
inline constexpr Millis kSeasonLookChange{200};

// A season of the wide seasons list: its label and availability, filled
// with the accent while selected.
class SeasonTile : public FocusTile {
    Q_OBJECT

public:
    SeasonTile(int index, QVariantMap season, double scale, QWidget* parent = nullptr);
    int index() const { return m_index; }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    QSize sizeHint() const override;

protected:
    void paintTile(QPainter& painter, bool showFocus) override;

private:
    int m_index;
    QString m_label;
    QString m_availability;
    std::optional<int> m_percent;
    double m_scale;
    bool m_selected = false;
};

// A season chip of the compact layout: no focus key, a tap selects.
class SeasonChip : public QWidget {
    Q_OBJECT

public:
    SeasonChip(int index, QVariantMap season, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    // 0 unselected .. 1 selected, moving between the two looks.
    double selectedness() const { return m_selectedness.value(); }
    QSize sizeHint() const override;

signals:
    void tapped(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int m_index;
    QString m_label;
    QString m_availability;
    std::optional<int> m_percent;
    bool m_selected = false;
    ClockLevel m_selectedness;
};

// The header of a half of the seasons panel: icon, title and a count pill.
class SeasonsPanelHeader : public QWidget {
    Q_OBJECT

public:
    SeasonsPanelHeader(KitIcon icon, double scale, QWidget* parent = nullptr);
    void setTitle(const QString& title, std::optional<int> count = std::nullopt);
    void setScale(double scale) { m_scale = scale; updateGeometry(); update(); }
    QString title() const { return m_title; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    KitIcon m_icon;
    double m_scale;
    QString m_title;
    std::optional<int> m_count;
};

// One episode card of the grid (a pooled tile, rebound as the grid scrolls).
class EpisodeTile : public FocusTile {
    Q_OBJECT

public:
    explicit EpisodeTile(QWidget* parent = nullptr);
    void bind(int index, const QVariantMap& episode, bool selected, double scale);
    int index() const { return m_index; }
    bool isSelected() const { return m_selected; }
    QString titleText() const { return m_title; }
    // 0 .. 1: how far the card has taken its selected-or-focused look, and
    // its focused border.
    double litLevel() const { return m_lit.value(); }
    double focusLevel() const { return m_focus.value(); }

    // True while a pointer press or tap is being handled: a tap plays the
    // episode without making it the selected one.
    bool isTapping() const { return m_tapping; }

protected:
    void paintTile(QPainter& painter, bool showFocus) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool m_tapping = false;
    int m_index = -1;
    bool m_selected = false;
    double m_scale = 1;
    QString m_title;
    QString m_badge;
    QString m_duration;
    QString m_date;
    PosterImage* m_picture = nullptr;
    QWidget* m_overlay = nullptr;
    ClockLevel m_lit;
    ClockLevel m_focus;
    QGraphicsDropShadowEffect* m_glow = nullptr;

    void updateLook(bool animate);
    void repaintLook();
    void paintOverlay(QPainter& painter);
    friend class EpisodeOverlay;
};

} // namespace kvio
