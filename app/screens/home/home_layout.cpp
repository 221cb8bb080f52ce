/*
 * Works out the sizes of the Home screen and the texts its cards and banner show.
 * homeLayoutMetrics turns the window, insets and text scale into one set of figures, and the row,
 * header and banner heights are derived from that set, so it has to be computed first. The
 * remaining functions read loosely typed item and detail maps and turn them into durations,
 * ratings, years, titles and keys. Values that are missing or implausible come back as empty
 * results, which lets callers leave the text out.
 */
#include "screens/home/home_layout.h"

#include "catalog/catalog_items.h"
#include "core/ui_texts.h"
#include "ui_kit/layout_scale.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace kvio {

namespace {

// A line takes 1.25 times the font size, so size 20 at text scale 1 needs 25.
double captionLine(double size, double textScale) {
    return size * 1.25 * textScale;
}

// Continue-watching cards get one title line and no category line, posters two lines and a
// category. The text scale is stored beside the font sizes and not multiplied into them, because
// the height calculations apply it later.
HomeCardMetrics cardMetrics(QSizeF view, double s, double t, bool large, bool cw, double artW, double artH) {
    HomeCardMetrics m;
    m.artWidth = artW;
    m.artHeight = artH;
    m.titleSize = scaled(view, large ? (cw ? 28 : 26) : 23);
    m.metaSize = scaled(view, large ? 22 : 19);
    m.innerGap = 12 * s;
    m.smallGap = 4 * s;
    m.captionPadding = large ? 12 * s : 0;
    m.textScale = t;
    m.titleLines = cw ? 1 : 2;
    m.categoryLine = !cw;
    return m;
}

// Halves go up: 2.5 becomes 3.
int roundHalfUp(double v) {
    return int(std::floor(v + 0.5));
}

// Accepts 1 to 360 minutes. Anything outside is dropped and not clamped, so 361 gives no duration.
std::optional<int> inRange(std::optional<int> minutes) {
    if (!minutes || *minutes < 1 || *minutes > 360) {
        return std::nullopt;
    }
    return minutes;
}

// Reads a bare number without a unit. Up to 360 it is minutes, above that seconds: 90 stays 90,
// and 5400 also becomes 90. With minutesOnly, 5400 is out of range and gives nothing.
std::optional<int> numberRule(qint64 value, bool minutesOnly) {
    if (value <= 0) {
        return std::nullopt;
    }
    if (minutesOnly || value <= 360) {
        // The cap keeps a huge value from overflowing the int, and 100000 is still far enough out
        // of range to be rejected.
        return inRange(int(std::min<qint64>(value, 100000)));
    }
    return inRange(roundHalfUp(double(value) / 60.0));
}

} // namespace

// With art 300 high, title 20, meta 16, inner gap 12, small gap 4, no padding and text scale 1, a
// poster has a caption of 50 + 4 + 20 + 4 + 20 = 98 and a height of 410.
double HomeCardMetrics::cardHeight() const {
    double caption = captionLine(titleSize, textScale) * titleLines + smallGap + captionLine(metaSize, textScale);
    if (categoryLine) {
        caption += smallGap + captionLine(metaSize, textScale);
    }
    return artHeight + innerGap + caption + 2 * captionPadding;
}

double HomeLayoutMetrics::headerHeight() const {
    return 1.25 * textScale * scaled(view, 32);
}

// Fits as many posters as the minimum width allows, then widens them to fill the row. In a compact
// layout with 800 of content, a shorter side of 600 and text scale 1, the minimum is 132 and the
// gap 16: 816 / 148 gives 5 columns, each (800 - 64) / 5 = 147.2 wide.
HomeLayoutMetrics homeLayoutMetrics(double availableWidth, QSizeF view, double systemLeft, double systemRight,
                                    double textScale) {
    HomeLayoutMetrics m;
    m.view = view;
    m.large = !isCompactLayout(view);
    m.scale = uiScaleOf(view);
    m.textScale = textScale;
    const double s = m.scale;
    const double t = textScale;
    // Larger text widens the cards by only part of its growth: text scale 1.6 gives a factor of
    // 1.24, and higher scales add nothing more.
    const double f = 1 + 0.4 * (std::clamp(t, 1.0, 1.6) - 1);
    const double shortest = std::min(view.width(), view.height());
    double minimum;
    if (m.large) {
        m.leftInset = systemLeft;
        m.rightInset = systemRight;
        // Raises the row padding to at least 12 scaled units. With scale 1, an inset of 0 gives 12
        // and an inset of 20 stays 20.
        const double extra = std::max(0.0, 12 * s - systemLeft);
        m.contentWidth = availableWidth - systemLeft - systemRight;
        m.rowPadding = systemLeft + extra;
        m.edgeMargin = 12 * s;
        m.posterGap = 24 * s;
        minimum = std::max(280 * s, 132.0) * f;
    } else {
        const QMarginsF edge = screenEdgePadding(view, QMarginsF(systemLeft, 0, systemRight, 0));
        m.leftInset = edge.left();
        m.rightInset = edge.right();
        m.contentWidth = availableWidth - edge.left() - edge.right();
        m.rowPadding = edge.left();
        m.edgeMargin = 0;
        m.posterGap = 16;
        minimum = (shortest >= 600 ? 132.0 : 136.0) * f;
    }
    // The width can be zero or negative when the insets take up the whole window. The lower bounds
    // keep at least one column and a positive poster width.
    const double w = std::max(1.0, m.contentWidth);
    m.columns = std::max(1, int(std::floor((w + m.posterGap) / (minimum + m.posterGap))));
    // When the shorter side is under 600, a wide window gets at most five columns, and the posters
    // grow to fill it.
    if (!m.large && shortest < 600) {
        m.columns = std::min(m.columns, 5);
    }
    const double posterWidth = std::max(1.0, (w - (m.columns - 1) * m.posterGap) / m.columns);
    double cwWidth;
    double cwHeight;
    // Large layouts size these cards by width: 1000 of content gives 270 by about 152. Compact
    // ones start from the height, so a narrow window 400 high gives 120 and a width of about 213.
    if (m.large) {
        cwWidth = 0.27 * w;
        cwHeight = cwWidth * 9 / 16;
        m.cwGap = 24 * s;
        m.rowSpace = 32 * s;
    } else {
        cwHeight = w < 500 ? std::clamp(0.3 * view.height(), 88.0, 170.0) : 170.0;
        cwWidth = cwHeight * 16 / 9;
        m.cwGap = w < 500 ? 12 * s : 24 * s;
        m.rowSpace = w < 500 ? 8 * s : 22 * s;
    }
    m.cw = cardMetrics(view, s, t, m.large, true, cwWidth, cwHeight);
    m.poster = cardMetrics(view, s, t, m.large, false, posterWidth, posterWidth * 1.5);
    return m;
}

// From an hour up the minutes are padded to two digits, so 65 is passed on as 1 and "05".
QString minutesText(int minutes) {
    if (minutes < 60) {
        return translate(u"home.min", {{QStringLiteral("m"), minutes}});
    }
    return translate(u"home.hm", {{QStringLiteral("h"), minutes / 60},
                                  {QStringLiteral("m"), QStringLiteral("%1").arg(minutes % 60, 2, 10, QChar(u'0'))}});
}

QString homeText(const HomeItem& item, const char* key) {
    return homeValueText(item.value(QLatin1String(key)));
}

// Position 600 of 5400 seconds gives a fraction of 0.11 and 80 minutes left. The rest is rounded
// up and never below 1, so an item watched to its end still shows one minute. A missing duration
// reads as 0 and gives no progress.
std::optional<CwProgress> continueWatchingProgress(const HomeItem& item) {
    const qint64 position = qint64(item.value(QLatin1String("position")).toDouble());
    const qint64 duration = qint64(item.value(QLatin1String("duration")).toDouble());
    if (duration < 1) {
        return std::nullopt;
    }
    CwProgress progress;
    progress.fraction = std::clamp(double(position) / double(duration), 0.0, 1.0);
    const qint64 left = std::clamp<qint64>(qint64(std::ceil(double(duration - position) / 60.0)), 1, 100000);
    progress.leftText = translate(u"home.left", {{QStringLiteral("t"), minutesText(int(left))}});
    return progress;
}

// Both numbers must parse before the label names an episode; otherwise the plain series label is
// used.
QString continueWatchingKindLabel(const HomeItem& item) {
    const QString type = homeText(item, "type");
    if (type == u"series" || type == u"episode") {
        bool seasonOk = false;
        bool episodeOk = false;
        const int season = homeText(item, "season").toInt(&seasonOk);
        const int episode = homeText(item, "episode").toInt(&episodeOk);
        if (seasonOk && episodeOk) {
            return translate(u"home.kind_series_ep", {{QStringLiteral("s"), season}, {QStringLiteral("e"), episode}});
        }
        return translate(u"home.kind_series");
    }
    return translate(u"home.kind_movie");
}

std::optional<QString> cardRatingText(const HomeItem& item) {
    return ratingText(homeText(item, "rating"));
}

// Accepts a decimal comma, so "7,5" becomes "7.5". Zero, negatives and values over 10 give no
// rating, and the negated comparison also rejects NaN.
std::optional<QString> ratingText(QString raw) {
    QString text = raw.trimmed();
    text.replace(u',', u'.');
    bool ok = false;
    const double rating = text.toDouble(&ok);
    if (!ok || !(rating > 0) || rating > 10) {
        return std::nullopt;
    }
    return QString::number(rating, 'f', 1);
}

// Numeric values go straight to numberRule. Text is lowercased first, since the patterns know only
// small letters, and each pattern must match the whole text.
std::optional<int> parseDurationMinutes(const QVariant& value, bool minutesOnly) {
    if (!value.isValid() || value.isNull()) {
        return std::nullopt;
    }
    const auto type = value.typeId();
    if (type == QMetaType::Int || type == QMetaType::LongLong || type == QMetaType::Double || type == QMetaType::UInt ||
        type == QMetaType::ULongLong) {
        return numberRule(qint64(value.toDouble()), minutesOnly);
    }
    const QString text = value.toString().trimmed().toLower();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    static const QRegularExpression clock2(QStringLiteral("^(\\d{1,3}):(\\d{1,2})$"));
    static const QRegularExpression clock3(QStringLiteral("^(\\d{1,3}):(\\d{1,2}):(\\d{1,2})$"));
    static const QRegularExpression iso(QStringLiteral("^pt(?:(\\d+)h)?(?:(\\d+)m)?(?:(\\d+)s)?$"));
    static const QRegularExpression hours(
        QStringLiteral("^(\\d+)\\s*(?:h|hr|hrs|hour|hours)\\s*(?:(\\d+)\\s*(?:m|min|mins|minute|minutes))?$"));
    static const QRegularExpression mins(QStringLiteral("^(\\d+)\\s*(?:m|min|mins|minute|minutes|mn)\\.?$"));
    static const QRegularExpression secs(QStringLiteral("^(\\d+)\\s*(?:s|sec|secs|second|seconds)$"));
    static const QRegularExpression plain(QStringLiteral("^\\d+$"));
    QRegularExpressionMatch match;
    // Two parts are minutes and seconds, not hours and minutes: "45:30" gives 46, as 30 seconds or
    // more round up.
    if ((match = clock2.match(text)).hasMatch()) {
        const int b = match.captured(2).toInt();
        if (b > 59) {
            return std::nullopt;
        }
        return inRange(match.captured(1).toInt() + (b > 29 ? 1 : 0));
    }
    // Three parts start with hours, so "01:32:45" gives 60 + 32 + 1 = 93.
    if ((match = clock3.match(text)).hasMatch()) {
        const int b = match.captured(2).toInt();
        const int c = match.captured(3).toInt();
        if (b > 59 || c > 59) {
            return std::nullopt;
        }
        return inRange(match.captured(1).toInt() * 60 + b + (c > 29 ? 1 : 0));
    }
    // Every part of this pattern is optional, so a bare "pt" matches as well and the length check
    // turns it away. Parts left out read as 0.
    if ((match = iso.match(text)).hasMatch() && text.size() > 2) {
        return inRange(match.captured(1).toInt() * 60 + match.captured(2).toInt() +
                       (match.captured(3).toInt() > 29 ? 1 : 0));
    }
    // "1 h 30 min" gives 90 and "2h" gives 120. Minutes after the hours need their unit, so "1h30"
    // is not recognised.
    if ((match = hours.match(text)).hasMatch()) {
        return inRange(match.captured(1).toInt() * 60 + match.captured(2).toInt());
    }
    if ((match = mins.match(text)).hasMatch()) {
        return inRange(match.captured(1).toInt());
    }
    if ((match = secs.match(text)).hasMatch()) {
        return inRange(roundHalfUp(match.captured(1).toDouble() / 60.0));
    }
    // Cutting the digits to twelve keeps the conversion within 64 bits.
    if (plain.match(text).hasMatch()) {
        return numberRule(text.left(12).toLongLong(), minutesOnly);
    }
    return std::nullopt;
}

// The sources are tried from the most exact to the least. A positive number of seconds settles the
// matter even when it is out of range: 30000 makes 500 minutes and gives nothing, without a look
// at the other fields.
std::optional<int> durationMinutesOf(const QVariantMap& details) {
    const QVariant secs = details.value(QStringLiteral("duration_secs"));
    bool ok = false;
    const double seconds =
        secs.typeId() == QMetaType::QString ? double(secs.toString().trimmed().toLongLong(&ok)) : secs.toDouble(&ok);
    if (ok && seconds > 0) {
        return inRange(roundHalfUp(seconds / 60.0));
    }
    if (auto minutes = parseDurationMinutes(details.value(QStringLiteral("duration")), false)) {
        return minutes;
    }
    // This field is read as minutes only, so a large number is not taken for seconds.
    return parseDurationMinutes(details.value(QStringLiteral("episode_run_time")), true);
}

QString formatItemDuration(const std::optional<QVariantMap>& details) {
    if (!details) {
        return {};
    }
    const auto minutes = durationMinutesOf(*details);
    return minutes ? minutesText(*minutes) : QString();
}

// The type is part of the key because ids of different types may coincide, as in "movie:12" and
// "series:12". The first id that is not empty wins, and an item without one gets only its type and
// the colon.
QString featuredDetailsKey(const HomeItem& item) {
    QString type = homeText(item, "type");
    if (type.isEmpty()) {
        type = QStringLiteral("movie");
    }
    for (const char* key : {"id", "stream_id", "series_id"}) {
        const QString id = homeText(item, key);
        if (!id.isEmpty()) {
            return type + u':' + id;
        }
    }
    return type + u':';
}

// The item's own picture wins over the fetched one. Texts that do not begin with "http", such as a
// relative path, are passed over.
QString featuredBackdropOf(const HomeItem& item, const QVariantMap& details) {
    const QString own = homeText(item, "backdrop");
    if (own.startsWith(u"http")) {
        return own;
    }
    const QString fetched = details.value(QStringLiteral("backdrop")).toString();
    return fetched.startsWith(u"http") ? fetched : QString();
}

// A failed continue-watching row without items is counted with a fixed 106 scaled units in place
// of its cards. For other rows the flag changes nothing.
double estimatedRowHeight(const HomeLayoutMetrics& m, const QString& rowId, bool withSpaceAbove,
                          bool errorWithoutItems) {
    const double s = m.scale;
    const double header = m.headerHeight() + 12 * s;
    const double space = withSpaceAbove ? m.rowSpace : 0;
    if (rowId == u"cw" && errorWithoutItems) {
        return space + header + 26 * s + 80 * s;
    }
    return space + header + m.cardsOf(rowId).cardHeight();
}

double featuredBannerHeight(const HomeLayoutMetrics& m, const QString& firstRowAfterBanner,
                            std::optional<double> viewportHeight) {
    const double s = m.scale;
    const double t = m.textScale;
    if (m.large) {
        // The first row under the banner fits on the first screen, whichever row it is: the
        // posters of the latest rows are taller than continue watching. A window a title
        // bar short of 1080 (1061) still shows the posters' year, rating and category
        // lines: the banner gives up those few pixels before the row does.
        if (!firstRowAfterBanner.isEmpty() && viewportHeight) {
            // With scale 1 and a viewport of 900, a row of 560 leaves the banner 340. A row of 700
            // would leave 200, which is raised to 300.
            return std::clamp(*viewportHeight - estimatedRowHeight(m, firstRowAfterBanner, false, false), 300 * s,
                              424 * s);
        }
        return 424 * s;
    }
    if (m.contentWidth >= 500) {
        return 300 * std::clamp(t, 1.0, 1.4);
    }
    // With a height of 600 and text scale 1.2 this gives 270 + 20 = 290. A height of 800 would
    // give 380, which is cut to 320.
    const double h = viewportHeight ? *viewportHeight : m.view.height() - 52;
    return std::clamp(0.45 * h + 100 * std::clamp(t - 1, 0.0, 1.0), 150.0, 320.0);
}

// The backdrop has faded out once 70 percent of its height is scrolled: for height 400, offset 140
// gives one half and 280 gives 0. The check above the formula avoids dividing by zero.
double backdropOpacity(double offset, double height) {
    if (height <= 0) {
        return 0;
    }
    return std::clamp(1 - offset / (0.7 * height), 0.0, 1.0);
}

// Follows the scroll offset up to the full height. A negative height is raised to 0 because
// std::clamp needs its upper bound not to be below the lower one.
double backdropLift(double offset, double height) {
    return std::clamp(offset, 0.0, std::max(0.0, height));
}

QString homeItemTitle(const HomeItem& item) {
    QString raw = homeText(item, "title");
    if (raw.isEmpty()) {
        raw = homeText(item, "name");
    }
    return cleanTitle(raw);
}

// Looks in the item's own date fields, then the fetched details, then the title, and returns an
// empty text when none holds a year.
QString homeItemYear(const HomeItem& item, const QVariantMap& details) {
    for (const char* key : {"year", "release_date"}) {
        const QString text = homeText(item, key).trimmed();
        if (!text.isEmpty()) {
            if (auto year = yearFromDateValue(text)) {
                return *year;
            }
            // Only the first filled field counts. If "year" holds text without a usable year,
            // "release_date" is not tried and the search goes on with the details.
            break;
        }
    }
    const QString released = details.value(QStringLiteral("releasedate")).toString().trimmed();
    if (!released.isEmpty()) {
        if (auto year = yearFromDateValue(released)) {
            return *year;
        }
    }
    // The title is taken raw here, not through cleanTitle as in homeItemTitle, because the year is
    // searched for in the text as delivered.
    QString raw = homeText(item, "title");
    if (raw.isEmpty()) {
        raw = homeText(item, "name");
    }
    return yearFromTitle(raw).value_or(QString());
}

} // namespace kvio
