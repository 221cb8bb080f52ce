#pragma once

#include "catalog/guide_model.h"
#include "screens/players/live/live_guide_panels.h"
#include "ui_kit/focus_tile.h"
#include "ui_kit/kit_painting.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include <QScrollArea>

namespace kvio {

class LiveBadge;

// The neighbours of a tile of the guide panels; a direction without one is
// taken by the tile (the focus stays).
struct GuideKeys {
    std::optional<QString> left, right, up, down;
};

// A rounded pill with an icon and an optional label; the focused one is
// filled with the accent colour.
class GuidePanelButton final : public FocusTile {
    Q_OBJECT

public:
    GuidePanelButton(KitIcon icon, const QString& key, std::function<void()> action, const QString& label,
                     const GuideKeys& keys, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    const QString& label() const { return m_label; }

protected:
    void paintTile(QPainter& painter, bool showFocus) override;

private:
    KitIcon m_icon;
    QString m_label;
};

// The card of one programme: its status badge, times, length, language,
// title, description and, while it runs, its progress.
class ProgrammeCard final : public FocusTile {
    Q_OBJECT

public:
    ProgrammeCard(GuideProgrammePtr programme, EpgStatus status, QDateTime now, const QString& key,
                  QWidget* parent = nullptr);
    EpgStatus status() const { return m_status; }
    const GuideProgrammePtr& programme() const { return m_programme; }
    // The live programme's progress from 0 to 1; none for the others or a zero length.
    std::optional<double> progress() const;
    // The texts the card shows, in order (badge, time, length, language, title, description, progress).
    QStringList texts() const;
    // Fixes the height for the given width.
    void fitWidth(int width);

protected:
    void paintTile(QPainter& painter, bool showFocus) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    double layoutCard(QPainter* painter, double width);

    GuideProgrammePtr m_programme;
    EpgStatus m_status;
    QDateTime m_now;
    LiveBadge* m_liveBadge = nullptr;
};

// The full-screen layer of the live player's guide: whichever of the guide
// panel, the all-programmes panel and the replay list shows, rebuilt from
// LiveGuidePanels when what it shows changed (the focus and the list's
// scroll position are kept).
class LiveGuideLayer final : public QWidget {
    Q_OBJECT

public:
    LiveGuideLayer(LiveGuidePanels& panels, QWidget* parent = nullptr);
    void refresh();
    GuideLayerKind shownKind() const { return m_kind; }
    QScrollArea* programmeList() const { return m_list; }
    // The text of the message or the loading view in place of the list; empty when a list shows.
    QString shownMessage() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString signature() const;
    void rebuildContent();
    void refit();
    QWidget* buildGuidePanel();
    QWidget* buildAllProgrammesPanel();
    QWidget* buildReplayList();
    QScrollArea* makeList(QWidget* content, const QString& listKey);
    // The cards of programmes keyed keyPrefix and the index; the first one's up is firstUpKey.
    QWidget* programmeCards(const QList<GuideProgrammePtr>& programmes, const QString& keyPrefix,
                            const QString& firstUpKey, const QString& listKey);
    // The tabs of days keyed keyPrefix and the index; the shown day's down is shownDownKey.
    QWidget* dayTabs(const QString& rowKey, const QString& keyPrefix, const QList<QDate>& days,
                     const QList<int>& counts, const std::optional<QDate>& shown, const QString& upKey,
                     const std::optional<QString>& shownDownKey, std::function<void(QDate)> select);

    LiveGuidePanels& m_panels;
    GuideLayerKind m_kind = GuideLayerKind::none;
    QString m_signature;
    QPointer<QWidget> m_content;
    QPointer<QScrollArea> m_list;
    QString m_listKey;
    // The card a newly made list opens at (today's programme on now); none: the top.
    QPointer<QWidget> m_openRow;
};

// Scrolls the nearest scroll area after this frame so that row lies at the
// alignment's fraction of the viewport (200 ms ease-out; at once under
// reduced motion).
void revealFocusedRow(QWidget* row, double alignment = 0.2);

} // namespace kvio
