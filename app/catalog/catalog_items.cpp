/*
 * Turns rows as the service sends them, with varying key names and value types, into uniform movie
 * and series items. Each item field is filled from the first usable key in a list, with helpers
 * that reduce years, ratings and added times to one form and others that clean titles for display.
 * The helpers come in two kinds: those taking a CatalogValue, and those reading a field's text in
 * place through a TextScratch to spare a QString per row. Item building goes through one builder
 * per thread, so an item must be taken before the next one is begun on that thread.
 */
#include "catalog/catalog_items.h"

#include "catalog/row_reads.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>

namespace kvio {

namespace {

// Key ids of the literal field names, looked up once per name and thread.
// A few dozen names: a small open table by the literal's address, per thread.
RowKeyId literalKeyId(const char* key) {
    // The table compares addresses, not characters, so key must be a string literal or another
    // text that stays unchanged at its address for the life of the thread. Equal literals at two
    // addresses take two places but get their id from the same rowKeyId lookup. Being
    // thread_local, the table needs no lock.
    constexpr size_t kPlaces = 128;
    struct Place {
        const char* key = nullptr;
        RowKeyId id = 0;
    };
    thread_local Place places[kPlaces];
    // The low three address bits are dropped before the remainder is taken: address 4104 gives
    // 513, and 513 % 128 is place 1. A place taken by another key sends the search on to the next,
    // wrapping at the end.
    size_t at = (reinterpret_cast<std::uintptr_t>(key) >> 3) % kPlaces;
    for (size_t probes = 0; probes < kPlaces; ++probes, at = (at + 1) % kPlaces) {
        if (places[at].key == key) {
            return places[at].id;
        }
        // Places are never emptied, so the first free one proves that the key has not been stored
        // yet.
        if (!places[at].key) {
            places[at] = {key, rowKeyId(QString::fromLatin1(key))};
            return places[at].id;
        }
    }
    // Reached when all 128 places hold other keys: the id is still right, but it is looked up anew
    // on each call.
    return rowKeyId(QString::fromLatin1(key));
}

// A null row acts like a row without the key, so callers need no check of their own.
CatalogField field(const CatalogRow* row, const char* key) {
    return row ? row->find(literalKeyId(key)) : CatalogField();
}

// Text of the first key that gives one.
std::optional<QString> firstText(const CatalogRow* row, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        if (auto text = cleanText(field(row, key))) {
            return text;
        }
    }
    return std::nullopt;
}

// The whole text must be a number: "12a" gives nothing, not 12.
std::optional<qint64> parseWholeNumber(const QString& text) {
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

} // namespace

// Tries a leading year first, then seconds since the epoch. "2019-05" gives "2019" by the pattern;
// "1577836800" fails the pattern, as a third digit pair follows "15", and is read as seconds,
// giving "2020". The year is taken in UTC, so it does not depend on the machine's time zone.
std::optional<QString> yearFromDateValue(const QString& raw) {
    static const QRegularExpression leadingYear(QStringLiteral("^((?:19|20)\\d{2})(?:-|$)"));
    const QString text = raw.trimmed();
    const auto match = leadingYear.match(text);
    if (match.hasMatch()) {
        return match.captured(1);
    }
    // A text that is no number becomes 0 and so falls under the limit below, which also keeps
    // small numbers from being read as moments in 1970.
    const qint64 seconds = parseWholeNumber(text).value_or(0);
    if (seconds <= 100000) {
        return std::nullopt;
    }
    const QDateTime moment = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    if (!moment.isValid()) {
        return std::nullopt;
    }
    return QString::number(moment.date().year());
}

namespace {

// Gives a year not yet checked against the allowed range; extractYear does that with inYearRange.
// An integer of four digits is the year itself, while any other integer is tried as epoch seconds.
std::optional<qint64> yearCandidate(const CatalogValue& value) {
    if (value.isNull()) {
        return std::nullopt;
    }
    if (value.isInteger()) {
        const qint64 n = value.toInteger();
        if (n >= 1000 && n <= 9999) {
            return n;
        }
        auto year = yearFromDateValue(QString::number(n));
        return year ? parseWholeNumber(*year) : std::nullopt;
    }
    const QString text = value.toText().trimmed();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    // Four characters are a year or nothing: "1850" gives 1850, which the range check then
    // refuses, and "soon" gives nothing.
    if (text.size() == 4) {
        return parseWholeNumber(text);
    }
    auto year = yearFromDateValue(text);
    return year ? parseWholeNumber(*year) : std::nullopt;
}

bool inYearRange(qint64 year) {
    return year >= 1900 && year <= maxCatalogYear();
}

// Item rows keep their numbers as doubles, and an absent number becomes a null value so that its
// key is still present.
template <typename T> CatalogValue numberOrNull(const std::optional<T>& n) {
    return n ? CatalogValue(double(*n)) : CatalogValue();
}

} // namespace

int maxCatalogYear() {
    // Fixed at first use, so a process that runs past New Year keeps the old limit until it
    // restarts.
    static const int year = QDate::currentDate().year() + 2;
    return year;
}

// The word "null" counts as no text in exactly this lower-case spelling; "Null" is kept as a text.
std::optional<QString> cleanText(const CatalogValue& value) {
    if (value.isNull()) {
        return std::nullopt;
    }
    const QString text = value.toText().trimmed();
    if (text.isEmpty() || text == QLatin1String("null")) {
        return std::nullopt;
    }
    return text;
}

namespace {
// Where the last "(YYYY" or " - YYYY" (19xx or 20xx) followed by ")", a blank,
// "[" or the end starts; scanned by hand, as it runs for every row of a large list.
qsizetype lastTitleYear(QStringView title) {
    // In "Film (1999) - 2005" the bracket at 5 sets last to 6, then the dash group starting at 11
    // sets it to 14, so the later year wins.
    qsizetype last = -1;
    const qsizetype n = title.size();
    qsizetype i = 0;
    while (i < n) {
        qsizetype start = -1;
        if (title[i] == QLatin1Char('(')) {
            start = i + 1;
        } else if (i + 2 < n && title[i].isSpace() && title[i + 1] == QLatin1Char('-') && title[i + 2].isSpace()) {
            start = i + 3;
        }
        // Covers both a position that opens no year and one with fewer than four characters left,
        // so the indexing below stays within the title.
        if (start < 0 || start + 4 > n) {
            ++i;
            continue;
        }
        const QStringView century = title.mid(start, 2);
        const bool year =
            (century == u"19" || century == u"20") && title[start + 2].isDigit() && title[start + 3].isDigit();
        const qsizetype end = start + 4;
        if (year &&
            (end == n || title[end] == QLatin1Char(')') || title[end] == QLatin1Char('[') || title[end].isSpace())) {
            last = start;
            // Goes on at the character after the year, not past it: in "A - 1999 - 2005" the blank
            // that ends 1999 also opens the next " - ".
            i = end;
        } else {
            ++i;
        }
    }
    return last;
}
} // namespace

// Returns the four digits without a check against maxCatalogYear, so "(2099)" gives "2099" here,
// while extractYear tests the range itself.
std::optional<QString> yearFromTitle(const QString& title) {
    const qsizetype at = lastTitleYear(title);
    return at < 0 ? std::nullopt : std::optional<QString>(title.mid(at, 4));
}

namespace {
// A field as cleanText reads a text: trimmed, nothing when blank or "null";
// viewed in the row or scratch, without a QString. Only for texts.
std::optional<QStringView> cleanView(const CatalogField& value, TextScratch& scratch) {
    // The view may point into scratch, so use it before the same scratch serves another read.
    const QStringView text = value.textView(scratch).trimmed();
    if (text.isEmpty() || text == u"null") {
        return std::nullopt;
    }
    return text;
}

// Must give the same answers as the CatalogValue overload above: change the two together. Values
// that are not text are passed on to that overload, and an absent field gives nothing.
std::optional<qint64> yearCandidate(const CatalogField& value, TextScratch& scratch) {
    if (!value.isText()) {
        return value ? yearCandidate(value.value()) : std::nullopt;
    }
    const QStringView text = value.textView(scratch).trimmed();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    if (text.size() == 4) {
        bool ok = false;
        const qint64 n = text.toLongLong(&ok);
        return ok ? std::optional<qint64>(n) : std::nullopt;
    }
    auto year = yearFromDateValue(text.toString());
    return year ? parseWholeNumber(*year) : std::nullopt;
}

// The year of a row's date fields, else of its "name" or "title" text.
std::optional<int> extractYear(const CatalogRow* row, std::initializer_list<const char*> keys, TextScratch& scratch) {
    // A year out of range does not end the search: with "year" 0 and "releaseDate" "2019-05", the
    // first is refused and the second gives 2019.
    for (const char* key : keys) {
        if (auto year = yearCandidate(field(row, key), scratch); year && inYearRange(*year)) {
            return int(*year);
        }
    }
    // The first of the two keys with a clean text decides. If "name" has a text without a year,
    // "title" is not looked at.
    for (const char* key : {"name", "title"}) {
        const CatalogField title = field(row, key);
        std::optional<QStringView> text;
        QString scalar;
        if (title.isText()) {
            text = cleanView(title, scratch);
        } else if (auto clean = cleanText(title)) {
            // The text is kept in scalar, declared outside this branch, because the view set next
            // points into it.
            scalar = *clean;
            text = scalar;
        }
        if (!text) {
            continue;
        }
        const qsizetype at = lastTitleYear(*text);
        const qint64 n = at < 0 ? 0 : text->mid(at, 4).toLongLong();
        return at >= 0 && inYearRange(n) ? std::optional<int>(int(n)) : std::nullopt;
    }
    return std::nullopt;
}
} // namespace

// For callers without a scratch of their own; the item builders pass theirs to share it between
// fields.
std::optional<int> extractYear(const CatalogRow* row, std::initializer_list<const char*> keys) {
    TextScratch scratch;
    return extractYear(row, keys, scratch);
}

namespace {
// "7" or "7.5" or "7,5" with at most 15 digits, without the general parser:
// the digits as a whole number are exact in a double, and so is the power of
// ten, so one division gives the correctly rounded value the parser gives.
std::optional<double> plainDecimal(QStringView text) {
    static constexpr double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    // "7,5" runs as digits 7, then the comma sets fraction to 0, then digits 75 and fraction 1, so
    // the result is 75 / 10 = 7.5. While fraction is -1 no separator has been seen. The text must
    // hold nothing but digits, dots and commas, as leadingNumber ensures, since other characters
    // would be counted as digits.
    qint64 digits = 0;
    int count = 0;
    int fraction = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'.' || c == u',') {
            // A second separator, or one at either end, is left to the general parser in
            // leadingNumber.
            if (fraction >= 0 || i == 0 || i + 1 == text.size()) {
                return std::nullopt;
            }
            fraction = 0;
            continue;
        }
        if (++count > 15) {
            return std::nullopt;
        }
        digits = digits * 10 + (c - u'0');
        if (fraction >= 0) {
            ++fraction;
        }
    }
    return double(digits) / kPowers[std::max(fraction, 0)];
}
} // namespace

namespace {
// Reads as far as digits and separators go: "7.5/10" gives 7.5. A sign is not accepted, so "-3"
// gives nothing, and neither does "1.2.3", which both parsers refuse.
std::optional<double> leadingNumber(QStringView text) {
    qsizetype end = 0;
    while (end < text.size() && ((text[end] >= u'0' && text[end] <= u'9') || text[end] == u'.' || text[end] == u',')) {
        ++end;
    }
    if (end == 0) {
        return std::nullopt;
    }
    if (const auto plain = plainDecimal(text.left(end))) {
        return plain;
    }
    QString number = text.left(end).toString();
    number.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double d = number.toDouble(&ok);
    return ok && std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

// A row's field read in place: its text is not made a QString.
std::optional<double> leadingNumberOf(const CatalogField& value, TextScratch& scratch) {
    return value.isText() ? leadingNumber(value.textView(scratch).trimmed()) : parseLeadingNumber(value.value());
}

// A rating out of 10 (or 100), else one out of 5 doubled; the second is read only when needed.
template <typename Rating, typename Rating5> std::optional<double> ratingFrom(Rating rating, Rating5 rating5) {
    // A rating of 8 stays 8 and one of 75 becomes 7.5. Zero, a negative or anything over 100
    // counts as no rating, so the second source is asked: 4.2 there gives 8.4. Results thus lie
    // above 0 and at most 10.
    if (auto r = rating(); r && *r > 0) {
        if (*r <= 10) {
            return *r;
        }
        if (*r <= 100) {
            return *r / 10.0;
        }
    }
    if (auto r5 = rating5(); r5 && *r5 > 0 && *r5 <= 5) {
        return *r5 * 2.0;
    }
    return std::nullopt;
}

std::optional<double> ratingOf(const CatalogRow* row, TextScratch& scratch) {
    // Both reads may share scratch because the first has become a plain number before the second
    // starts.
    return ratingFrom([&] { return leadingNumberOf(field(row, "rating"), scratch); },
                      [&] { return leadingNumberOf(field(row, "rating_5based"), scratch); });
}
} // namespace

std::optional<double> parseLeadingNumber(const CatalogValue& value) {
    if (value.isNull()) {
        return std::nullopt;
    }
    if (value.isNumber()) {
        const double d = value.toNumber();
        return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
    }
    // The text made here lives until the end of the full expression, so the view on it holds for
    // the whole call.
    return leadingNumber(QStringView(value.toText()).trimmed());
}

// The same rule as for item rows, for callers that hold the two values and not a row.
std::optional<double> normaliseRating(const CatalogValue& rating, const CatalogValue& rating5) {
    return ratingFrom([&] { return parseLeadingNumber(rating); }, [&] { return parseLeadingNumber(rating5); });
}

namespace {
// Above this a time is taken as milliseconds. As seconds it would lie in the year 5138, so
// ordinary times in seconds stay well below it.
constexpr double kMillisFrom = 100000000000.0;

std::optional<qint64> addedFromText(QStringView text) {
    if (text.isEmpty()) {
        return std::nullopt;
    }
    bool whole = false;
    // "1577836800000" is over the limit and becomes 1577836800, while "1577836800" is kept as it
    // is. Zero and negative numbers give nothing, and do not go on to the date reading below.
    if (const qint64 n = text.toLongLong(&whole); whole) {
        if (double(n) > kMillisFrom) {
            return n / 1000;
        }
        return n > 0 ? std::optional<qint64>(n) : std::nullopt;
    }
    // A cheap test that spares the date parser texts which cannot be a dated ISO time.
    if (!text.contains(QLatin1Char('-'))) {
        return std::nullopt;
    }
    const QDateTime moment = QDateTime::fromString(text.toString(), Qt::ISODateWithMs);
    if (!moment.isValid()) {
        return std::nullopt;
    }
    // Rounds down also before 1970: -1500 milliseconds become -2 seconds, where integer division
    // would give -1.
    return qint64(std::floor(double(moment.toMSecsSinceEpoch()) / 1000.0));
}
} // namespace

// Gives seconds since the epoch. Numbers follow the same limit as texts, with fractions of a
// second dropped.
std::optional<qint64> normaliseAdded(const CatalogValue& value) {
    if (value.isNull()) {
        return std::nullopt;
    }
    if (value.isNumber()) {
        const double d = value.toNumber();
        if (!std::isfinite(d)) {
            return std::nullopt;
        }
        if (d > kMillisFrom) {
            return qint64(std::floor(d / 1000.0));
        }
        return d > 0 ? std::optional<qint64>(qint64(d)) : std::nullopt;
    }
    return addedFromText(QStringView(value.toText()).trimmed());
}

// True when every part between "-" or "/" is a known tag or a pair of capitals outside
// excludedPairs. "EN-4K+" splits into "EN" and "4K" and passes. "UP" is excluded and not among the
// tags, so it fails, as does an empty part.
bool isTagPrefix(QStringView group) {
    // Plain arrays: this runs for every titled row of a large list.
    static constexpr std::u16string_view excludedPairs[] = {u"UP", u"GO", u"MR", u"MS", u"DR", u"OK", u"NO", u"OZ"};
    static constexpr std::u16string_view tags[] = {
        u"VOD", u"VIP", u"MULTI", u"NF",  u"4K",  u"8K",  u"UHD", u"FHD", u"HD",  u"SD",  u"3D",  u"ALB", u"EAR",
        u"ARA", u"ENG", u"FRA",   u"GER", u"ESP", u"ITA", u"TUR", u"POR", u"SUB", u"VO",  u"VF",  u"VOST", u"VOSTFR"};
    const auto among = [](QStringView part, const auto& list) {
        return std::any_of(std::begin(list), std::end(list),
                           [part](std::u16string_view item) { return part == QStringView(item); });
    };
    qsizetype from = 0;
    // Runs one step past the last character so that the final part, which no separator follows, is
    // tested too.
    for (qsizetype i = 0; i <= group.size(); ++i) {
        if (i < group.size() && group[i] != QLatin1Char('-') && group[i] != QLatin1Char('/')) {
            continue;
        }
        QStringView part = QStringView(group).mid(from, i - from);
        from = i + 1;
        if (part.endsWith(QLatin1Char('+'))) {
            part.chop(1);
        }
        const bool twoCapitals =
            part.size() == 2 && part[0] >= u'A' && part[0] <= u'Z' && part[1] >= u'A' && part[1] <= u'Z';
        if (twoCapitals && !among(part, excludedPairs)) {
            continue;
        }
        if (!among(part, tags)) {
            return false;
        }
    }
    return true;
}

namespace {

// Where a leading tag group ends: its length, the separator after it and the
// end of the blanks after that; end 0 when there is none.
struct TagMatch {
    qsizetype groupLength = 0;
    char16_t separator = 0;
    qsizetype end = 0;
};

// On a match the second group is exactly one character, so taking its first is valid.
TagMatch regexTagPrefix(const QRegularExpression& tagPrefix, const QString& t) {
    const auto m = tagPrefix.match(t);
    if (!m.hasMatch()) {
        return {};
    }
    return {m.capturedLength(1), m.capturedView(2).at(0).unicode(), m.capturedEnd()};
}

bool isAsciiBlank(char16_t c) {
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

// The common shape, 2 to 5 capitals or digits, then ":" or "|" and blanks
// ("FR: Title"), read by hand with the result the pattern gives; nullopt for
// any other title, which the pattern reads.
std::optional<TagMatch> quickTagPrefix(const QString& t) {
    const qsizetype n = t.size();
    qsizetype k = 0;
    // k may reach 6, which tells a run of six or more from one of exactly five; the check below
    // then refuses it.
    while (k < n && k <= 5 && ((t[k] >= u'A' && t[k] <= u'Z') || (t[k] >= u'0' && t[k] <= u'9'))) {
        ++k;
    }
    // For "FR: Title" k is 2 with ":" after it and a blank at 3, so end becomes 4. Forms such as
    // "FR - Title" or "EN+: Title" fail here and go to the pattern. The test of k + 1 against n
    // must come before the indexing.
    if (k < 2 || k > 5 || k + 1 >= n || (t[k] != u':' && t[k] != u'|') || !isAsciiBlank(t[k + 1].unicode())) {
        return std::nullopt;
    }
    qsizetype end = k + 1;
    while (end < n && isAsciiBlank(t[end].unicode())) {
        ++end;
    }
    // Blanks beyond ASCII: left to the pattern's own idea of a blank.
    if (end < n && t[end].unicode() > 127 && t[end].isSpace()) {
        return std::nullopt;
    }
    return TagMatch{k, t[k].unicode(), end};
}

} // namespace

// Strips a leading tag, a " - YYYY", bracketed parts and a closing year, in that order. "FR: Film
// (1999) [HD]" becomes "Film (1999) [HD]", then "Film (1999)", then "Film". The brackets must go
// before the closing year is looked for, since the year is found only at the very end.
QString cleanTitle(const QString& title) {
    // One copy per thread: background sorts clean titles too.
    thread_local const QRegularExpression pipePrefix(QStringLiteral("^\\|\\s*[A-Z0-9+]{2,6}\\s*\\|\\s*"));
    thread_local const QRegularExpression tagPrefix(
        QStringLiteral("^([A-Z0-9]{2,5}\\+?(?:[-/][A-Z0-9]{2,5}\\+?)*)\\s*([-|:])\\s+"));
    thread_local const QRegularExpression dashYear(QStringLiteral("\\s+-\\s+(19|20)\\d{2}(?=\\s|$|\\[)"));
    thread_local const QRegularExpression bracketed(QStringLiteral("\\s*\\[[^\\]]+\\]"));

    // Each pattern runs only when the text holds what it needs: titles are
    // cleaned for every row of lists with hundreds of thousands of rows.
    QString t = title.trimmed();
    if (t.startsWith(QLatin1Char('|'))) {
        // A title that is nothing but the prefix is kept, as removing it would leave no title.
        if (auto m = pipePrefix.match(t); m.hasMatch() && m.capturedEnd() < t.size()) {
            t = t.mid(m.capturedEnd());
        }
    }
    if (!t.isEmpty() && ((t[0] >= QLatin1Char('A') && t[0] <= QLatin1Char('Z')) ||
                         (t[0] >= QLatin1Char('0') && t[0] <= QLatin1Char('9')))) {
        const std::optional<TagMatch> quick = quickTagPrefix(t);
        const TagMatch m = quick ? *quick : regexTagPrefix(tagPrefix, t);
        if (m.end > 0 && m.end < t.size()) {
            const QStringView group = QStringView(t).left(m.groupLength);
            const bool hasCapital =
                std::any_of(group.begin(), group.end(), [](QChar c) { return c >= u'A' && c <= u'Z'; });
            // A group of digits alone is part of the title, so "24: Title" stays whole. After a
            // colon the group must also pass isTagPrefix: "UP: Title" is kept, but "UP | Title"
            // loses its prefix.
            if (hasCapital && (m.separator != u':' || isTagPrefix(group))) {
                t = t.mid(m.end);
            }
        }
    }
    if (t.contains(QLatin1Char('-'))) {
        t.remove(dashYear);
    }
    if (t.contains(QLatin1Char('['))) {
        t.remove(bracketed);
    }
    t = t.trimmed();
    // A trailing "(19xx)" or "(20xx)" and the blanks before it.
    if (const qsizetype n = t.size(); n >= 6 && t[n - 1] == QLatin1Char(')') && t[n - 6] == QLatin1Char('(')) {
        const QStringView century = QStringView(t).mid(n - 5, 2);
        // With n at 11 for "Film (1999)", the bracket is at 5, the century at 6 and the last two
        // digits at 8 and 9; chopping six characters leaves "Film ", which is trimmed next.
        if ((century == u"19" || century == u"20") && t[n - 3].isDigit() && t[n - 2].isDigit()) {
            t.chop(6);
        }
    }
    t = t.trimmed();
    // When cleaning leaves nothing, as for "[HD]", the trimmed original is shown.
    return t.isEmpty() ? title.trimmed() : t;
}

QString displayTitle(CatalogRow* row) {
    if (!row) {
        return cleanTitle(QString());
    }
    static const RowKeyId displayKey = rowKeyId(u"display");
    // The memo is read before "title" and "name", so code that changes either in a row with a memo
    // must replace "display" as well.
    if (CatalogField memo = row->find(displayKey); memo && memo->isText()) {
        return memo->text();
    }
    const QString title = cleanTitle(firstText(row, {"title", "name"}).value_or(QString()));
    // Without permission to write memos the title is worked out on each call and the row stays
    // unchanged.
    if (rowMemosAllowed()) {
        row->set(displayKey, title);
    }
    return title;
}

namespace {
// The item's fields go straight into one packed block: a text that needs no
// cleaning keeps the row's bytes (it is decoded when a tile or page reads it).
struct ItemBuilder {
    PackedRowBuilder fields;
    TextScratch scratch;

    void put(const char* key, const CatalogValue& value) { fields.add(literalKeyId(key), value, false); }
    void putFirstText(const char* as, const CatalogRow* row, std::initializer_list<const char*> keys) {
        putFirstText(as, row, std::span<const char* const>(keys.begin(), keys.size()), false);
    }
    // The first clean text of keys, else an empty text (or null where asked).
    void putFirstText(const char* as, const CatalogRow* row, std::span<const char* const> keys, bool nullWhenNone) {
        // The field is always added, whichever way the search ends, so each item has the same keys
        // in the same order.
        const RowKeyId id = literalKeyId(as);
        for (const char* key : keys) {
            const CatalogField value = field(row, key);
            // Numbers and other values that are not text are stored as text: an id of 123 becomes
            // "123".
            if (!value.isText()) {
                if (auto text = cleanText(value)) {
                    fields.add(id, CatalogValue(*text), false);
                    return;
                }
                continue;
            }
            const QStringView raw = value.textView(scratch);
            const QStringView text = raw.trimmed();
            if (text.isEmpty() || text == u"null") {
                continue;
            }
            // Equal sizes mean that trimming removed nothing, so the field can be passed on as it
            // is; otherwise a trimmed copy is stored.
            if (text.size() == raw.size()) {
                fields.addField(id, value);
            } else {
                fields.add(id, CatalogValue(text.toString()), false);
            }
            return;
        }
        fields.add(id, nullWhenNone ? CatalogValue() : CatalogValue(QString()), false);
    }
    std::optional<qint64> added(const CatalogField& value) {
        return value.isText() ? addedFromText(value.textView(scratch).trimmed()) : normaliseAdded(value.value());
    }
    RowPtr take() { return std::make_shared<CatalogRow>(fields.take()); }
};

// Hands out the same object on every call in a thread, emptied of fields. Starting a second item
// before take() on the first would wipe the first one's fields.
ItemBuilder& itemBuilder() {
    thread_local ItemBuilder builder;
    builder.fields.clear();
    return builder;
}
} // namespace

// The order of the calls below is the order of the keys in the item. A null row still gives a full
// item, with empty texts and null numbers beside its type.
RowPtr normaliseMovieItem(const CatalogRow* row, std::span<const char* const> posterKeys) {
    ItemBuilder& item = itemBuilder();
    item.putFirstText("id", row, {"stream_id", "id"});
    item.putFirstText("title", row, {"name", "title", "stream_name"});
    // Without poster keys a missing icon is an empty text; with them the usual icon keys are not
    // tried and a missing one is null.
    if (posterKeys.empty()) {
        item.putFirstText("icon", row, {"stream_icon", "icon", "cover"});
    } else {
        item.putFirstText("icon", row, posterKeys, true);
    }
    // One shared text for every item (a literal would be copied into each).
    static const QString movie = QString::fromLatin1("movie");
    item.fields.add(literalKeyId("type"), CatalogValue(movie));
    item.put("year", numberOrNull(extractYear(row, {"year", "releaseDate", "release_date", "releasedate"}, item.scratch)));
    item.put("rating", numberOrNull(ratingOf(row, item.scratch)));
    item.put("added", numberOrNull(item.added(field(row, "added"))));
    item.putFirstText("container", row, {"container_extension", "container"});
    item.putFirstText("streamUrl", row, {"stream_url", "streamUrl"});
    return item.take();
}

// Differs from the movie item in its key lists: release dates are tried before "year", and "plot"
// takes the place of the container and stream address.
RowPtr normaliseSeriesItem(const CatalogRow* row, std::span<const char* const> posterKeys) {
    ItemBuilder& item = itemBuilder();
    item.putFirstText("id", row, {"series_id", "id"});
    item.putFirstText("title", row, {"name", "title"});
    if (posterKeys.empty()) {
        item.putFirstText("icon", row, {"cover", "stream_icon", "icon"});
    } else {
        item.putFirstText("icon", row, posterKeys, true);
    }
    static const QString series = QString::fromLatin1("series");
    item.fields.add(literalKeyId("type"), CatalogValue(series));
    item.put("year", numberOrNull(extractYear(row, {"releaseDate", "release_date", "year", "releasedate"}, item.scratch)));
    item.put("rating", numberOrNull(ratingOf(row, item.scratch)));
    const CatalogField modified = field(row, "last_modified");
    // The choice rests on null alone: a "last_modified" that is not null but cannot be read as a
    // time leaves "added" null, without a look at the row's own "added".
    item.put("added", numberOrNull(item.added(modified.isNull() ? field(row, "added") : modified)));
    item.putFirstText("plot", row, {"plot"});
    return item.take();
}

} // namespace kvio
