/*
 * Turns a provider's guide listings into programmes with local times, and answers what is on, next
 * or replayable. readServerClock first works out the provider's offset; buildChannelGuide passes
 * it to parseGuideProgramme for each listing, drops repeated keys and sorts the timed programmes
 * ahead of the untimed. The day lists, nextProgramme and archiveDaysFromGuide rely on that order
 * instead of sorting again. The current time is passed in, so one value of now should serve a
 * whole set of related calls. The functions at the end make the translated texts.
 */
#include "catalog/guide_model.h"

#include "core/number_text.h"
#include "core/ui_texts.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <cmath>

namespace kvio {

namespace {

// Beyond this a provider's number is not a time we can show.
constexpr qint64 kLatestEpochSeconds = 253402300799; // 9999-12-31T23:59:59Z

// Lets a field arrive as text, number or boolean alike. Null, undefined, arrays and objects give
// empty text, which the readers below treat as no value.
QString valueText(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
        return numberText(value.toDouble());
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    default:
        return {};
    }
}

// Goes through the text, so the number 5 and the string " 5 " read the same; "5.5" and empty text
// give nothing.
std::optional<qint64> wholeNumber(const QJsonValue& value) {
    bool ok = false;
    const qint64 n = valueText(value).trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

// A null under the first key counts as absent, but an empty string there still wins over the
// second key.
QJsonValue firstPresent(const QJsonObject& object, const char* a, const char* b) {
    const QJsonValue first = object.value(QLatin1String(a));
    if (!first.isUndefined() && !first.isNull()) {
        return first;
    }
    return object.value(QLatin1String(b));
}

// Keeps apart a channel that says nothing about catch-up (no value) and one that says it has none
// (0 days). A set flag without a readable duration also gives 0; a duration of 400 is cut to 365
// and -3 becomes 0.
std::optional<ChannelArchive> archiveFrom(bool hasArchiveKey, bool hasDurationKey, const QJsonValue& flag,
                                          const QJsonValue& duration) {
    if (!hasArchiveKey && !hasDurationKey) {
        return std::nullopt;
    }
    if (!readArchiveFlag(flag)) {
        return ChannelArchive{0};
    }
    const qint64 days = wholeNumber(duration).value_or(0);
    return ChannelArchive{int(std::clamp<qint64>(days, 0, 365))};
}

QString clockText(const QDateTime& time) {
    return time.toString(QStringLiteral("HH:mm"));
}

QDateTime localMidnight(const QDate& day) {
    return QDateTime(day, QTime(0, 0));
}

} // namespace

bool holdsControlCharacter(const QString& text) {
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control && c != u'\t' && c != u'\n' && c != u'\r') {
            return true;
        }
    }
    return false;
}

// Tries the standard base64 alphabet and then the URL one, which has - and _ in place of + and /.
// "TmV3cw==" comes out as "News"; a text that neither decoding accepts is returned trimmed.
QString decodeGuideText(const QJsonValue& value) {
    const QString text = valueText(value);
    const QByteArray latin = text.toLatin1();
    for (auto encoding : {QByteArray::Base64Encoding, QByteArray::Base64UrlEncoding}) {
        // Without the abort flag, characters outside the alphabet would be skipped, and an
        // ordinary title with spaces could decode to rubbish.
        auto decoded = QByteArray::fromBase64Encoding(latin, encoding | QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) {
            continue;
        }
        // Stateless makes a sequence cut off at the end count as an error, instead of being kept
        // for a next call that never comes.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString result = utf8.decode(*decoded);
        // A plain word can be valid base64 of valid UTF-8 ("Film" reads
        // "\x16)f"): a decoding with control characters is not text.
        if (!utf8.hasError() && !holdsControlCharacter(result)) {
            return result.trimmed();
        }
    }
    return text.trimmed();
}

// Only the number 1, the texts "1" and "true" in any case, and a true boolean switch it on; 2 or
// "yes" do not.
bool readArchiveFlag(const QJsonValue& value) {
    if (value.isBool()) {
        return value.toBool();
    }
    if (value.isDouble()) {
        return value.toDouble() == 1.0;
    }
    if (value.isString()) {
        const QString t = value.toString().trimmed();
        return t == QLatin1String("1") || t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    }
    return false;
}

// The UTC tag on the result only keeps the digits as written, free of local clock changes. It is a
// reading of some clock, not yet a moment in time: readProviderTime applies the offset.
std::optional<QDateTime> parseWallClockText(const QJsonValue& value) {
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})[ T](\\d{2}):(\\d{2})(?::(\\d{2}))?$"));
    const auto m = pattern.match(valueText(value).trimmed());
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    const int year = m.captured(1).toInt();
    const int month = m.captured(2).toInt();
    const int day = m.captured(3).toInt();
    const int hour = m.captured(4).toInt();
    const int minute = m.captured(5).toInt();
    const int second = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
    if (month < 1 || month > 12 || hour > 23 || minute > 59) {
        return std::nullopt;
    }
    // Counting on from the first of the month exposes days that do not exist: 30 February lands in
    // March and day 00 in January, so the comparison below refuses both.
    const QDate date = QDate(year, month, 1).addDays(day - 1);
    if (!date.isValid() || date.month() != month || date.day() != day) {
        return std::nullopt;
    }
    // Seconds have no upper check above and simply carry over: 23:59:60 becomes midnight of the
    // next day.
    return QDateTime(date, QTime(0, 0), Qt::UTC).addSecs(qint64(hour) * 3600 + minute * 60 + second);
}

// Zero and negative numbers count as no time, so a provider's 0 lets the text fields be used
// instead.
std::optional<QDateTime> readEpochTime(const QJsonValue& value) {
    const auto seconds = wholeNumber(value);
    if (!seconds || *seconds <= 0 || *seconds > kLatestEpochSeconds) {
        return std::nullopt;
    }
    return QDateTime::fromSecsSinceEpoch(*seconds, Qt::UTC).toLocalTime();
}

// Compares the server's wall clock with its own epoch stamp. When either is unusable the clock has
// no offset, and the provider's wall times are then read as the viewer's local time.
ServerClock readServerClock(const QJsonValue& serverInfo) {
    if (!serverInfo.isObject()) {
        return {};
    }
    const QJsonObject info = serverInfo.toObject();
    const auto wall = parseWallClockText(info.value(QLatin1String("time_now")));
    const auto seconds = wholeNumber(info.value(QLatin1String("timestamp_now")));
    if (!wall || !seconds || *seconds <= 0 || *seconds > kLatestEpochSeconds) {
        return {};
    }
    const qint64 difference = wall->toSecsSinceEpoch() - *seconds;
    // Rounding to quarter hours absorbs small differences between the two readings: 14:00:03
    // against 12:00:00 UTC is 7203 seconds, about 8.003 quarters, so 8 quarters or 120 minutes.
    const int minutes = int(15 * std::round(double(difference) / 900.0));
    if (minutes < -840 || minutes > 840) {
        return {};
    }
    return ServerClock{minutes};
}

// Takes a bare wall-clock text first, then an ISO text with a zone. Anything else gives no time.
std::optional<QDateTime> readProviderTime(const ServerClock& clock, const QJsonValue& value) {
    const QString text = valueText(value).trimmed();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    if (const auto wall = parseWallClockText(text)) {
        if (clock.offsetMinutes) {
            // The reading is ahead of UTC by the offset, so the offset comes off: 14:00 at +120
            // minutes is 12:00 UTC.
            return wall->addSecs(-qint64(*clock.offsetMinutes) * 60).toLocalTime();
        }
        return QDateTime(wall->date(), wall->time(), Qt::LocalTime);
    }
    // A text with fractions of a second and no zone fits neither pattern, and is refused here
    // rather than silently taken as local time.
    static const QRegularExpression zone(QStringLiteral("(Z|[+-]\\d{2}(:?\\d{2})?)$"));
    if (!zone.match(text).hasMatch()) {
        return std::nullopt;
    }
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid()) {
        return std::nullopt;
    }
    return parsed.toLocalTime();
}

// The way back from readProviderTime: 12:00 UTC at +120 minutes gives 14:00. The digits are tagged
// UTC, as in parseWallClockText, so results of the two can be compared directly.
QDateTime providerWallTime(const ServerClock& clock, const QDateTime& time) {
    if (clock.offsetMinutes) {
        const QDateTime utc = time.toUTC().addSecs(qint64(*clock.offsetMinutes) * 60);
        return QDateTime(utc.date(), utc.time(), Qt::UTC);
    }
    const QDateTime local = time.toLocalTime();
    return QDateTime(local.date(), local.time(), Qt::UTC);
}

std::optional<ChannelArchive> readChannelArchive(const QJsonObject& channel) {
    return archiveFrom(channel.contains(QLatin1String("tv_archive")),
                       channel.contains(QLatin1String("tv_archive_duration")),
                       channel.value(QLatin1String("tv_archive")), channel.value(QLatin1String("tv_archive_duration")));
}

std::optional<ChannelArchive> readChannelArchive(const CatalogRow* channel) {
    if (!channel) {
        return std::nullopt;
    }
    return archiveFrom(channel->contains(u"tv_archive"), channel->contains(u"tv_archive_duration"),
                       channel->value(u"tv_archive").toJson(), channel->value(u"tv_archive_duration").toJson());
}

// Epoch stamps take precedence, and the text fields fill in what they leave open. The times may
// still be missing or in the wrong order afterwards; isTimed tells, and such a programme is kept
// as untimed.
GuideProgramme parseGuideProgramme(const QJsonObject& listing, const ServerClock& clock, bool textsAreUtc) {
    GuideProgramme p;
    p.listing = listing;
    std::optional<QDateTime> start = readEpochTime(listing.value(QLatin1String("start_timestamp")));
    std::optional<QDateTime> end = readEpochTime(firstPresent(listing, "stop_timestamp", "end_timestamp"));
    const QJsonValue startText = listing.value(QLatin1String("start"));
    const QJsonValue endText = firstPresent(listing, "end", "stop");
    if (!start || !end) {
        const auto textStart = parseWallClockText(startText);
        const auto textEnd = parseWallClockText(endText);
        std::optional<qint64> spanMs;
        if (textStart && textEnd) {
            // With one stamp missing, the distance between the two texts is enough, whatever clock
            // they were written in: a start stamp with texts 20:00 and 20:45 puts the end 45
            // minutes later.
            spanMs = textStart->msecsTo(*textEnd);
        }
        if (start && !end) {
            end = spanMs ? std::optional<QDateTime>(start->addMSecs(*spanMs)) : readProviderTime(clock, endText);
        } else if (end && !start) {
            start = spanMs ? std::optional<QDateTime>(end->addMSecs(-*spanMs)) : readProviderTime(clock, startText);
        } else if (!start && !end) {
            start = readProviderTime(clock, startText);
            end = readProviderTime(clock, endText);
        }
    }
    p.start = start;
    p.end = end;
    if (start) {
        const auto wall = parseWallClockText(startText);
        // The text is the provider's wall clock unless the listings write UTC; in that case, or
        // without a readable text, the reading is worked out from the start.
        p.serverStart = wall && !textsAreUtc ? *wall : providerWallTime(clock, *start);
    }
    const QString id = valueText(firstPresent(listing, "id", "epg_id")).trimmed();
    p.title = decodeGuideText(listing.value(QLatin1String("title")));
    p.description = decodeGuideText(listing.value(QLatin1String("description")));
    p.language = valueText(firstPresent(listing, "lang", "language")).trimmed().toUpper();
    if (listing.contains(QLatin1String("has_archive"))) {
        const QJsonValue flag = listing.value(QLatin1String("has_archive"));
        // A null flag leaves hasArchive unset, which isReplayable takes as no objection, unlike an
        // explicit false.
        if (!flag.isNull()) {
            p.hasArchive = readArchiveFlag(flag);
        }
    }
    // Without an id the title's hash stands in, with a fixed seed so that equal titles give equal
    // parts. Such listings are therefore duplicates when title and start agree; "x" marks an
    // unknown start.
    const QString idPart = id.isEmpty() ? QString::number(qHash(p.title, 0)) : id;
    const QString startPart = start ? QString::number(start->toMSecsSinceEpoch()) : QStringLiteral("x");
    p.key = idPart + QLatin1Char('@') + startPart;
    return p;
}

// Reads start and end unchecked, so both programmes must have them; buildChannelGuide sorts only
// the timed ones.
bool compareProgrammes(const GuideProgramme& a, const GuideProgramme& b) {
    if (*a.start != *b.start) {
        return *a.start < *b.start;
    }
    return *a.end < *b.end;
}

ChannelGuide buildChannelGuide(const QJsonArray& listings, const ServerClock& clock) {
    QList<QJsonObject> maps;
    for (const QJsonValue& v : listings) {
        if (v.isObject()) {
            maps.push_back(v.toObject());
        }
    }
    bool textsAreUtc = false;
    // Finds out whether the start texts are in UTC rather than the provider's wall clock. At
    // offset 0 the two read the same, so there is nothing to tell apart.
    if (clock.offsetMinutes && *clock.offsetMinutes != 0) {
        bool compared = false;
        bool allMatch = true;
        for (const QJsonObject& m : maps) {
            const auto wall = parseWallClockText(m.value(QLatin1String("start")));
            const auto stamp = readEpochTime(m.value(QLatin1String("start_timestamp")));
            if (wall && stamp) {
                compared = true;
                const QDateTime utc = stamp->toUTC();
                if (QDateTime(utc.date(), utc.time(), Qt::UTC) != *wall) {
                    // One listing whose text differs from its stamp in UTC settles it, so the rest
                    // need not be read.
                    allMatch = false;
                    break;
                }
            }
        }
        // Without compared, a guide where no listing has both a text and a stamp would pass as
        // UTC.
        textsAreUtc = compared && allMatch;
    }
    QSet<QString> seen;
    QList<GuideProgrammePtr> timed;
    QList<GuideProgrammePtr> untimed;
    for (const QJsonObject& m : maps) {
        auto programme = std::make_shared<GuideProgramme>(parseGuideProgramme(m, clock, textsAreUtc));
        // The first listing with a key wins; later ones are dropped even if their other fields
        // differ.
        if (seen.contains(programme->key)) {
            continue;
        }
        seen.insert(programme->key);
        (programme->isTimed() ? timed : untimed).push_back(programme);
    }
    // Stable, so programmes with the same start and end keep their listing order.
    std::stable_sort(timed.begin(), timed.end(),
                     [](const GuideProgrammePtr& a, const GuideProgrammePtr& b) { return compareProgrammes(*a, *b); });
    ChannelGuide guide;
    guide.programmes = timed + untimed;
    return guide;
}

// Comparing with the last day is enough to avoid repeats, as timed programmes are sorted by start.
// A day appears only if a programme starts on it.
QList<QDate> listGuideDays(const ChannelGuide& guide) {
    QList<QDate> days;
    for (const auto& p : guide.programmes) {
        if (!p->isTimed()) {
            continue;
        }
        const QDate day = p->start->toLocalTime().date();
        if (days.isEmpty() || days.last() != day) {
            days.push_back(day);
        }
    }
    return days;
}

// A programme belongs to the day it starts on: one from 23:30 to 00:30 is listed on the first day
// only. The upper bound is the next midnight, not 24 hours later, so days with a clock change keep
// their true length.
QList<GuideProgrammePtr> listProgrammesOfDay(const ChannelGuide& guide, const QDate& day) {
    const QDateTime from = localMidnight(day);
    const QDateTime to = localMidnight(day.addDays(1));
    QList<GuideProgrammePtr> out;
    for (const auto& p : guide.programmes) {
        if (p->isTimed() && from <= *p->start && *p->start < to) {
            out.push_back(p);
        }
    }
    return out;
}

// The first match is the earliest because of the guide's order. A programme starting exactly now
// is not next, and null means none follows.
GuideProgrammePtr nextProgramme(const ChannelGuide& guide, const QDateTime& now) {
    for (const auto& p : guide.programmes) {
        if (p->isTimed() && *p->start > now) {
            return p;
        }
    }
    return nullptr;
}

// Running and coming programmes go first, and untimed ones only fill places left over among the
// four. One that ends exactly now is already out.
QList<GuideProgrammePtr> guidePanelProgrammes(const ChannelGuide& guide, const QDateTime& now) {
    QList<GuideProgrammePtr> out;
    for (const auto& p : guide.programmes) {
        if (p->isTimed() && *p->end > now) {
            out.push_back(p);
        }
    }
    for (const auto& p : guide.programmes) {
        if (!p->isTimed()) {
            out.push_back(p);
        }
    }
    return out.mid(0, 4);
}

bool isReplayable(const GuideProgramme& programme, const QDateTime& now, const ChannelArchive& archive) {
    if (archive.days <= 0 || !programme.isTimed() || now < *programme.end) {
        return false;
    }
    // The start decides, so a programme partly out of the window is not replayable. The window is
    // counted in 24-hour days, and a start exactly at its edge still passes.
    if (*programme.start < now.addSecs(-qint64(archive.days) * 24 * 3600)) {
        return false;
    }
    return programme.hasArchive.value_or(true);
}

EpgStatus guideProgrammeStatus(const ChannelGuide& guide, const GuideProgrammePtr& programme, const QDateTime& now,
                               const ChannelArchive& archive) {
    if (!programme || !programme->isTimed()) {
        return EpgStatus::unknown;
    }
    if (now < *programme->end) {
        if (now < *programme->start) {
            // Compares pointers, so programme must come from this same guide: an equal copy would
            // be reported as upcoming. Of several that start together, only the first is up next.
            return nextProgramme(guide, now) == programme ? EpgStatus::upNext : EpgStatus::upcoming;
        }
        return EpgStatus::live;
    }
    return isReplayable(*programme, now, archive) ? EpgStatus::replay : EpgStatus::ended;
}

QList<GuideProgrammePtr> listReplayableProgrammesOfDay(const ChannelGuide& guide, const QDate& day,
                                                       const QDateTime& now, const ChannelArchive& archive) {
    QList<GuideProgrammePtr> out;
    for (const auto& p : listProgrammesOfDay(guide, day)) {
        if (isReplayable(*p, now, archive)) {
            out.push_back(p);
        }
    }
    return out;
}

// Estimates the window from the guide itself: the first ended programme flagged as archived is the
// earliest such one, and its age shows how far back the archive reaches.
ChannelArchive archiveDaysFromGuide(const ChannelGuide& guide, const QDateTime& now) {
    for (const auto& p : guide.programmes) {
        if (p->isTimed() && p->hasArchive.value_or(false) && !(*p->end > now)) {
            const qint64 minutes = p->start->secsTo(now) / 60;
            // Rounds up to whole days: a start 49 hours ago is 2940 minutes, and (2940 + 1439) /
            // 1440 gives 3.
            const qint64 days = (minutes + 1439) / 1440;
            return ChannelArchive{int(std::clamp<qint64>(days, 1, 14))};
        }
    }
    return ChannelArchive{0};
}

QList<QDate> listArchiveDays(const QDateTime& now, const ChannelArchive& archive) {
    QList<QDate> days;
    const QDate today = now.toLocalTime().date();
    // Today comes first, and the list has one date more than the window has days: a 24-hour window
    // reaches into yesterday, so 1 day gives two dates. A window of 0 gives none.
    for (int i = 0; archive.days >= 1 && i <= archive.days; ++i) {
        days.push_back(today.addDays(-i));
    }
    return days;
}

std::optional<int> programmeMinutes(const GuideProgramme& programme) {
    if (!programme.isTimed()) {
        return std::nullopt;
    }
    const qint64 seconds = programme.start->secsTo(*programme.end);
    // A started minute counts as a whole one: 90 seconds give 149 / 60 = 2.
    return int((seconds + 59) / 60);
}

// Each date is read in its own time zone, so callers convert both to local time first.
bool isSameDate(const QDateTime& a, const QDateTime& b) {
    return a.date() == b.date();
}

QString programmeTimeText(const GuideProgramme& programme) {
    if (!programme.isTimed()) {
        return translate(u"epg.no_time");
    }
    const QDateTime start = programme.start->toLocalTime();
    const QDateTime end = programme.end->toLocalTime();
    // One millisecond is taken off so that an end at midnight still belongs to the evening: 23:00
    // to 00:00 is shown without a second day.
    if (isSameDate(start, end.addMSecs(-1))) {
        return translate(u"epg.time_range",
                         {{QStringLiteral("start"), clockText(start)}, {QStringLiteral("end"), clockText(end)}});
    }
    return translate(u"epg.time_range_day", {{QStringLiteral("start"), clockText(start)},
                                             {QStringLiteral("end"), clockText(end)},
                                             {QStringLiteral("day"), guideDateText(end.date())}});
}

QString programmeDurationText(const GuideProgramme& programme) {
    const auto minutes = programmeMinutes(programme);
    if (!minutes) {
        return {};
    }
    if (*minutes < 60) {
        return translate(u"epg.minutes", {{QStringLiteral("n"), *minutes}});
    }
    // The minutes are padded to two digits: 65 minutes give h = 1 and m = "05".
    return translate(u"epg.hours_minutes",
                     {{QStringLiteral("h"), *minutes / 60},
                      {QStringLiteral("m"), QStringLiteral("%1").arg(*minutes % 60, 2, 10, QLatin1Char('0'))}});
}

// Needs a valid date, since its weekday and month serve as list positions. The names come as one
// translated text split at spaces, with the weekdays starting on Monday. With a wrong number of
// names the weekday is left out and the month shown as a number; trimming removes the gap that an
// empty weekday may leave.
QString guideDateText(const QDate& day) {
    const QStringList weekdays = translate(u"epg.weekdays").split(QLatin1Char(' '));
    const QStringList months = translate(u"fav.months").split(QLatin1Char(' '));
    const QString wd = weekdays.size() == 7 ? weekdays.at(day.dayOfWeek() - 1) : QString();
    const QString m = months.size() == 12 ? months.at(day.month() - 1) : QString::number(day.month());
    return translate(u"epg.day_date",
                     {{QStringLiteral("wd"), wd}, {QStringLiteral("d"), day.day()}, {QStringLiteral("m"), m}})
        .trimmed();
}

QString guideDayLabel(const QDate& day, const QDateTime& now) {
    const QDate today = now.toLocalTime().date();
    if (day == today) {
        return translate(u"epg.today");
    }
    if (day == today.addDays(-1)) {
        return translate(u"epg.yesterday");
    }
    if (day == today.addDays(1)) {
        return translate(u"epg.tomorrow");
    }
    return guideDateText(day);
}

// Live and unknown have no label here and give empty text.
QString programmeStatusLabel(EpgStatus status) {
    switch (status) {
    case EpgStatus::upNext:
        return translate(u"live.next");
    case EpgStatus::upcoming:
        return translate(u"epg.upcoming");
    case EpgStatus::replay:
        return translate(u"epg.replay");
    case EpgStatus::ended:
        return translate(u"epg.ended");
    default:
        return {};
    }
}

// One day has a text of its own; every other count, 0 included, goes through the text with a
// number.
QString archiveWindowText(int days) {
    return days == 1 ? translate(u"replay.window_one") : translate(u"replay.window", {{QStringLiteral("n"), days}});
}

QString archiveWindowShortText(int days) {
    return days == 1 ? translate(u"replay.window_short_one")
                     : translate(u"replay.window_short", {{QStringLiteral("n"), days}});
}

} // namespace kvio
