#include "catalog/catalog_items.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>

#include <cmath>

namespace kvio {

namespace {

const CatalogValue kNone;

const CatalogValue& field(const CatalogRow* row, const char* key) {
    if (!row) {
        return kNone;
    }
    const CatalogValue* found = row->find(QString::fromLatin1(key));
    return found ? *found : kNone;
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

std::optional<qint64> parseWholeNumber(const QString& text) {
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

std::optional<QString> yearFromDateValue(const QString& raw) {
    static const QRegularExpression leadingYear(QStringLiteral("^((?:19|20)\\d{2})(?:-|$)"));
    const QString text = raw.trimmed();
    const auto match = leadingYear.match(text);
    if (match.hasMatch()) {
        return match.captured(1);
    }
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
    if (text.size() == 4) {
        return parseWholeNumber(text);
    }
    auto year = yearFromDateValue(text);
    return year ? parseWholeNumber(*year) : std::nullopt;
}

bool inYearRange(qint64 year) {
    return year >= 1900 && year <= maxCatalogYear();
}

CatalogValue orNone(const std::optional<QString>& text) {
    return text ? CatalogValue(*text) : CatalogValue(QString());
}

template <typename T> CatalogValue numberOrNull(const std::optional<T>& n) {
    return n ? CatalogValue(double(*n)) : CatalogValue();
}

} // namespace

int maxCatalogYear() {
    static const int year = QDate::currentDate().year() + 2;
    return year;
}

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

std::optional<QString> yearFromTitle(const QString& title) {
    static const QRegularExpression pattern(QStringLiteral("(?:\\s-\\s|\\()((?:19|20)\\d{2})(?=\\)|\\s|\\[|$)"));
    std::optional<QString> last;
    for (const auto& match : pattern.globalMatch(title)) {
        last = match.captured(1);
    }
    return last;
}

std::optional<int> extractYear(const CatalogRow* row, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        if (auto year = yearCandidate(field(row, key)); year && inYearRange(*year)) {
            return int(*year);
        }
    }
    auto title = firstText(row, {"name", "title"});
    if (!title) {
        return std::nullopt;
    }
    auto year = yearFromTitle(*title);
    if (!year) {
        return std::nullopt;
    }
    auto n = parseWholeNumber(*year);
    return n && inYearRange(*n) ? std::optional<int>(int(*n)) : std::nullopt;
}

std::optional<double> parseLeadingNumber(const CatalogValue& value) {
    if (value.isNull()) {
        return std::nullopt;
    }
    if (value.isNumber()) {
        const double d = value.toNumber();
        return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
    }
    const QString text = value.toText().trimmed();
    qsizetype end = 0;
    while (end < text.size() && ((text[end] >= u'0' && text[end] <= u'9') || text[end] == u'.' || text[end] == u',')) {
        ++end;
    }
    if (end == 0) {
        return std::nullopt;
    }
    QString number = text.left(end);
    number.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double d = number.toDouble(&ok);
    return ok && std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

std::optional<double> normaliseRating(const CatalogValue& rating, const CatalogValue& rating5) {
    if (auto r = parseLeadingNumber(rating); r && *r > 0) {
        if (*r <= 10) {
            return *r;
        }
        if (*r <= 100) {
            return *r / 10.0;
        }
    }
    if (auto r5 = parseLeadingNumber(rating5); r5 && *r5 > 0 && *r5 <= 5) {
        return *r5 * 2.0;
    }
    return std::nullopt;
}

std::optional<qint64> normaliseAdded(const CatalogValue& value) {
    constexpr double kMillisFrom = 100000000000.0;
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
    const QString text = value.toText().trimmed();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    if (auto n = parseWholeNumber(text)) {
        if (double(*n) > kMillisFrom) {
            return *n / 1000;
        }
        return *n > 0 ? n : std::nullopt;
    }
    if (!text.contains(QLatin1Char('-'))) {
        return std::nullopt;
    }
    const QDateTime moment = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!moment.isValid()) {
        return std::nullopt;
    }
    return qint64(std::floor(double(moment.toMSecsSinceEpoch()) / 1000.0));
}

bool isTagPrefix(const QString& group) {
    static const QSet<QString> excludedPairs = {QStringLiteral("UP"), QStringLiteral("GO"), QStringLiteral("MR"),
                                                QStringLiteral("MS"), QStringLiteral("DR"), QStringLiteral("OK"),
                                                QStringLiteral("NO"), QStringLiteral("OZ")};
    static const QSet<QString> tags = {
        QStringLiteral("VOD"),  QStringLiteral("VIP"),   QStringLiteral("MULTI"), QStringLiteral("NF"),
        QStringLiteral("4K"),   QStringLiteral("8K"),    QStringLiteral("UHD"),   QStringLiteral("FHD"),
        QStringLiteral("HD"),   QStringLiteral("SD"),    QStringLiteral("3D"),    QStringLiteral("ALB"),
        QStringLiteral("EAR"),  QStringLiteral("ARA"),   QStringLiteral("ENG"),   QStringLiteral("FRA"),
        QStringLiteral("GER"),  QStringLiteral("ESP"),   QStringLiteral("ITA"),   QStringLiteral("TUR"),
        QStringLiteral("POR"),  QStringLiteral("SUB"),   QStringLiteral("VO"),    QStringLiteral("VF"),
        QStringLiteral("VOST"), QStringLiteral("VOSTFR")};
    thread_local const QRegularExpression separators(QStringLiteral("[-/]"));
    for (QString part : group.split(separators)) {
        if (part.endsWith(QLatin1Char('+'))) {
            part.chop(1);
        }
        const bool twoCapitals =
            part.size() == 2 && part[0] >= u'A' && part[0] <= u'Z' && part[1] >= u'A' && part[1] <= u'Z';
        if (twoCapitals && !excludedPairs.contains(part)) {
            continue;
        }
        if (!tags.contains(part)) {
            return false;
        }
    }
    return true;
}

QString cleanTitle(const QString& title) {
    // One copy per thread: background sorts clean titles too.
    thread_local const QRegularExpression pipePrefix(QStringLiteral("^\\|\\s*[A-Z0-9+]{2,6}\\s*\\|\\s*"));
    thread_local const QRegularExpression tagPrefix(
        QStringLiteral("^([A-Z0-9]{2,5}\\+?(?:[-/][A-Z0-9]{2,5}\\+?)*)\\s*([-|:])\\s+"));
    thread_local const QRegularExpression capital(QStringLiteral("[A-Z]"));
    thread_local const QRegularExpression dashYear(QStringLiteral("\\s+-\\s+(19|20)\\d{2}(?=\\s|$|\\[)"));
    thread_local const QRegularExpression bracketed(QStringLiteral("\\s*\\[[^\\]]+\\]"));
    thread_local const QRegularExpression yearSuffix(QStringLiteral("\\s*\\((19|20)\\d{2}\\)$"));

    QString t = title.trimmed();
    if (auto m = pipePrefix.match(t); m.hasMatch() && m.capturedEnd() < t.size()) {
        t = t.mid(m.capturedEnd());
    }
    if (auto m = tagPrefix.match(t); m.hasMatch() && m.capturedEnd() < t.size() && m.captured(1).contains(capital)) {
        if (m.captured(2) != QLatin1String(":") || isTagPrefix(m.captured(1))) {
            t = t.mid(m.capturedEnd());
        }
    }
    t.remove(dashYear);
    t.remove(bracketed);
    t = t.trimmed();
    t.remove(yearSuffix);
    t = t.trimmed();
    return t.isEmpty() ? title.trimmed() : t;
}

QString displayTitle(CatalogRow* row) {
    if (!row) {
        return cleanTitle(QString());
    }
    static const RowKeyId displayKey = rowKeyId(u"display");
    if (const CatalogValue* memo = row->find(displayKey); memo && memo->isText()) {
        return memo->text();
    }
    const QString title = cleanTitle(firstText(row, {"title", "name"}).value_or(QString()));
    row->set(displayKey, title);
    return title;
}

RowPtr normaliseMovieItem(const CatalogRow* row) {
    auto item = std::make_shared<CatalogRow>();
    item->reserve(9);
    item->set(u"id", orNone(firstText(row, {"stream_id", "id"})));
    item->set(u"title", orNone(firstText(row, {"name", "title", "stream_name"})));
    item->set(u"icon", orNone(firstText(row, {"stream_icon", "icon", "cover"})));
    item->set(u"type", CatalogValue(QStringLiteral("movie")));
    item->set(u"year", numberOrNull(extractYear(row, {"year", "releaseDate", "release_date", "releasedate"})));
    item->set(u"rating", numberOrNull(normaliseRating(field(row, "rating"), field(row, "rating_5based"))));
    item->set(u"added", numberOrNull(normaliseAdded(field(row, "added"))));
    item->set(u"container", orNone(firstText(row, {"container_extension", "container"})));
    item->set(u"streamUrl", orNone(firstText(row, {"stream_url", "streamUrl"})));
    return item;
}

RowPtr normaliseSeriesItem(const CatalogRow* row) {
    auto item = std::make_shared<CatalogRow>();
    item->reserve(8);
    item->set(u"id", orNone(firstText(row, {"series_id", "id"})));
    item->set(u"title", orNone(firstText(row, {"name", "title"})));
    item->set(u"icon", orNone(firstText(row, {"cover", "stream_icon", "icon"})));
    item->set(u"type", CatalogValue(QStringLiteral("series")));
    item->set(u"year", numberOrNull(extractYear(row, {"releaseDate", "release_date", "year", "releasedate"})));
    item->set(u"rating", numberOrNull(normaliseRating(field(row, "rating"), field(row, "rating_5based"))));
    const CatalogValue& modified = field(row, "last_modified");
    item->set(u"added", numberOrNull(normaliseAdded(modified.isNull() ? field(row, "added") : modified)));
    item->set(u"plot", orNone(firstText(row, {"plot"})));
    return item;
}

} // namespace kvio
