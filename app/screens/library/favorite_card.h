#pragma once

#include "library/favorites_store.h"
#include "screens/library/favorites_texts.h"
#include "ui_kit/focus_tile.h"
#include "ui_kit/kit_painting.h"

#include <QImage>
#include <QWidget>

namespace kvio {

// The sizes of one layout of the favourites grid (pixels).
struct FavoritesGridMetrics {
    int columns = 6;
    double columnGap = 24;
    double rowGap = 32;
    double padding = 12;
    double cardWidth = 0;
    double pictureHeight = 0;
    double pictureGap = 12;
    double titleSize = 26;
    double metaSize = 22;
    double cardHeight = 0;
    double rowStride() const { return cardHeight + rowGap; }
};
FavoritesGridMetrics favoritesGridMetrics(const QWidget* view, bool liveTab, double availableWidth);

// The decode width of a card's picture: card width x pixel ratio, 64..900.
int favoriteDecodeWidth(double cardWidth, double devicePixelRatio);

// The type's icon in grey centred in box (live, movie, episode, else series).
void paintFavouriteTypeBadge(QPainter& painter, const QRectF& box, const QString& type, double iconSize);

// Text with "★" drawn as a gold star icon between its two parts; a single
// space for an empty text; at most two lines.
void paintRatingStarText(QPainter& painter, const QRectF& box, const QString& text, const KvTextStyle& style);

// One favourite in the grid (focus key "fav_item_" + index): its picture with
// a heart badge and a gold ring while focused, the title and the meta line.
// Pooled: bind gives it another item.
class FavoriteCard : public FocusTile {
    Q_OBJECT

public:
    explicit FavoriteCard(QWidget* parent = nullptr);

    void bind(const FavoriteItem& item, int index, bool liveTab, const FavoritesGridMetrics& metrics,
              const QDateTime& now);
    const FavoriteItem& item() const { return m_item; }
    int index() const { return m_index; }
    // The view's identity keys: "fav_" + type + "_" + content id, and of the picture.
    QString identityKey() const;
    QString pictureKey() const;
    QString metaText() const { return m_meta; }
    QString titleText() const;
    bool titleDimmed() const;
    // The type badge stands in for the picture (no image, loading or failed).
    bool showsTypeBadge() const;
    bool imageRequested() const { return m_requested; }

protected:
    void paintTile(QPainter& painter, bool showFocus) override;

private:
    void requestImage();

    FavoriteItem m_item;
    int m_index = -1;
    bool m_live = false;
    FavoritesGridMetrics m_metrics;
    QString m_meta;
    QString m_imageUrl;
    QImage m_image;
    bool m_requested = false;
    int m_requestedWidth = 0;
    int m_generation = 0;
};

// A tab chip of the favourites screen: icon, label and the tab's count.
class FavoritesTabChip : public FocusTile {
    Q_OBJECT

public:
    FavoritesTabChip(int index, QWidget* parent = nullptr);
    void setState(int count, bool shown);
    int count() const { return m_count; }
    bool isShownTab() const { return m_shown; }
    QSize sizeHint() const override;

protected:
    void paintTile(QPainter& painter, bool showFocus) override;

private:
    int m_index;
    int m_count = 0;
    bool m_shown = false;
};

// The empty tab: its icon, "fav.empty_" text and "fav.tap_" text, centred.
class FavoritesEmptyState : public QWidget {
    Q_OBJECT

public:
    explicit FavoritesEmptyState(QWidget* parent = nullptr);
    void setTab(int tab);
    QString titleText() const;
    QString bodyText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_tab = 0;
};

} // namespace kvio
