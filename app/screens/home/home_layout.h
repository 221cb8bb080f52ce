#pragma once

#include "screens/home/home_rows.h"

#include <QSizeF>
#include <QString>
#include <QVariantMap>

#include <optional>

class QWidget;

namespace kvio {

// What one card of a row kind is drawn with.
struct HomeCardMetrics {
    double artWidth = 0;
    double artHeight = 0;
    double titleSize = 0;
    double metaSize = 0;
    double innerGap = 0;
    double smallGap = 0;
    double captionPadding = 0;
    double textScale = 1;
    int titleLines = 1;
    bool categoryLine = false;

    // Art, caption lines and the caption padding above and below.
    double cardHeight() const;
};

// The Home page's sizes for one available width, on one screen.
struct HomeLayoutMetrics {
    bool large = true;
    double scale = 1; // uiScaleOf
    double textScale = 1;
    QSizeF view; // the screen
    double leftInset = 0;
    double rightInset = 0;
    double contentWidth = 0;
    double rowPadding = 0;
    double edgeMargin = 0;
    double posterGap = 0;
    int columns = 1;
    double cwGap = 0;
    double rowSpace = 0;
    HomeCardMetrics cw;
    HomeCardMetrics poster;

    // The header of a content row (title line).
    double headerHeight() const;
    const HomeCardMetrics& cardsOf(const QString& rowId) const { return rowId == u"cw" ? cw : poster; }
    double gapOf(const QString& rowId) const { return rowId == u"cw" ? cwGap : posterGap; }
};

// From the available width, the screen and its system side padding.
HomeLayoutMetrics homeLayoutMetrics(double availableWidth, QSizeF view, double systemLeft = 0, double systemRight = 0,
                                    double textScale = 1);

// "home.min" below an hour, else "home.hm" with two-digit minutes.
QString minutesText(int minutes);

struct CwProgress {
    double fraction = 0;
    QString leftText;
};
// The watched fraction and the time left; none without a duration.
std::optional<CwProgress> continueWatchingProgress(const HomeItem& item);
QString continueWatchingKindLabel(const HomeItem& item);
// "7.5" for "7,5", "8.0" for 8; none outside (0, 10] or for no number.
std::optional<QString> ratingText(QString raw);
// The item's "rating" through ratingText.
std::optional<QString> cardRatingText(const HomeItem& item);

// Minutes 1..360 of a details map, or none.
std::optional<int> durationMinutesOf(const QVariantMap& details);
std::optional<int> parseDurationMinutes(const QVariant& value, bool minutesOnly);
QString formatItemDuration(const std::optional<QVariantMap>& details);

// "type:" and the id, else stream_id, else series_id: the key the banner's
// details are cached under.
QString featuredDetailsKey(const HomeItem& item);
// The item's, else the details', backdrop when it is an http address; "".
QString featuredBackdropOf(const HomeItem& item, const QVariantMap& details);

// The banner's height and the estimated height of a row (large layouts).
double estimatedRowHeight(const HomeLayoutMetrics& m, const QString& rowId, bool withSpaceAbove,
                          bool errorWithoutItems);
double featuredBannerHeight(const HomeLayoutMetrics& m, const QString& firstRowAfterBanner,
                            std::optional<double> viewportHeight);

// The backdrop's opacity and its lift for a page offset, at its height.
double backdropOpacity(double offset, double height);
double backdropLift(double offset, double height);

// A JSON item value as text (as the rows hold it).
QString homeText(const HomeItem& item, const char* key);
// The item's title: cleaned "title", else "name".
QString homeItemTitle(const HomeItem& item);
// The year of a card: "year", else "release_date", else a year in the title.
QString homeItemYear(const HomeItem& item, const QVariantMap& details = {});

} // namespace kvio
