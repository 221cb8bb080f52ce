/*
 * Answers the player's questions about an item, a position or a language from the arguments given.
 * The item's fields come in through three small readers: textOf() takes them as they are, clean()
 * also unwraps lists and drops blanks, and wholeNumber() accepts integers. The key from
 * playbackProgressKey() serves vodHistoryRecord() as a last resort for an id. Nothing is stored
 * between calls except constant tables and patterns; preferredSubtitleLanguage() alone reads the
 * settings.
 */
#include "screens/players/vod/vod_playback_rules.h"

#include "core/settings_store.h"
#include "core/ui_texts.h"

#include <QCryptographicHash>
#include <QHash>
#include <QJsonValue>
#include <QRegularExpression>
#include <QUrl>

#include <cstdlib>

namespace kvio {

namespace {

// Missing and null both become an empty string, so callers test isEmpty() alone. Unlike clean(),
// it does not trim and keeps the text "null".
QString textOf(const PlayItem& item, const char* key) {
    const QVariant value = item.value(QLatin1String(key));
    return value.isValid() && !value.isNull() ? value.toString() : QString();
}

// A list value stands for its first element; empty and "null" are none.
std::optional<QString> clean(const PlayItem& item, const char* key) {
    QVariant value = item.value(QLatin1String(key));
    if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList) {
        const QVariantList list = value.toList();
        if (list.isEmpty()) {
            return std::nullopt;
        }
        // One level is unwrapped, and the element then passes the same checks: [" a "] gives "a",
        // [""] gives none.
        value = list.first();
    }
    if (!value.isValid() || value.isNull()) {
        return std::nullopt;
    }
    // Trimmed before the tests, so a blank text or " null " counts as none too. The comparison
    // heeds case: "NULL" is kept.
    const QString text = value.toString().trimmed();
    if (text.isEmpty() || text == u"null") {
        return std::nullopt;
    }
    return text;
}

// The whole text must be an integer: " 3 " gives 3, while "3.5", "3a" and an empty field give
// none.
std::optional<qint64> wholeNumber(const PlayItem& item, const char* key) {
    bool ok = false;
    const qint64 n = textOf(item, key).trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

// The order of the list is the order of preference.
std::optional<QString> firstOf(std::initializer_list<std::optional<QString>> values) {
    for (const auto& value : values) {
        if (value) {
            return value;
        }
    }
    return std::nullopt;
}

} // namespace

bool isUltraHdTitle(const PlayItem& item, const QString& address) {
    QString title = textOf(item, "title");
    if (title.isEmpty()) {
        title = textOf(item, "name");
    }
    // The word bounds let "film.4k.mkv" match but not "4KIDS". The space put between title and
    // address below keeps the end of one and the start of the other from joining into one word.
    static const QRegularExpression words(QStringLiteral("\\b(4K|UHD|2160P|QHD)\\b"));
    return words.match(title.toUpper() + QLatin1Char(' ') + address.toUpper()).hasMatch();
}

qint64 vodDemuxerBytes(const PlayItem& item, const QString& address) {
    return isUltraHdTitle(item, address) ? 16777216 : 67108864;
}

QString playbackProgressKey(const PlayItem& item, const QString& address) {
    QString sid = textOf(item, "stream_id");
    if (sid.isEmpty()) {
        sid = textOf(item, "id");
    }
    const QString season = textOf(item, "season");
    const QString episode = textOf(item, "episode");
    if (!sid.isEmpty() && !season.isEmpty() && !episode.isEmpty()) {
        // Sid 77, season 1, episode 3 give "77_s1e3", with the numbers as the item has them,
        // unpadded. A position is found again under the same key alone, so a change of this form
        // loses saved positions.
        return sid + QStringLiteral("_s") + season + QLatin1Char('e') + episode;
    }
    if (!sid.isEmpty()) {
        return sid;
    }
    const QUrl url(address, QUrl::StrictMode);
    if (url.isValid() && !url.scheme().isEmpty()) {
        const QString path = url.path();
        if (!path.isEmpty()) {
            return path.section(QLatin1Char('/'), -1);
        }
    }
    // qHash is seeded per run; the first eight bytes of a digest are not.
    const QByteArray digest = QCryptographicHash::hash(address.toUtf8(), QCryptographicHash::Sha256);
    // A different way of folding the digest would give different keys and lose the positions saved
    // under the old ones.
    qint64 n = 0;
    for (int i = 0; i < 7; ++i) {
        n = (n << 8) | quint8(digest[i]);
    }
    return QString::number(std::llabs(n));
}

bool offersResume(qint64 position, qint64 duration) {
    // Whole numbers: 5 % <= position / duration <= 90 %.
    return duration > 0 && position >= 60 && position * 100 >= duration * 5 && position * 100 <= duration * 90;
}

bool saveClearsProgress(qint64 position, qint64 duration) {
    // Strictly above: of 7200 s, 6840 is still saved and 6841 clears. Between 90 % and 95 % a
    // position is thus kept but not offered.
    return duration > 0 && position * 100 > duration * 95;
}

std::optional<PlaybackRecord> vodHistoryRecord(const PlayItem& item, const QString& progressKey, qint64 position,
                                               qint64 duration) {
    const std::optional<qint64> season = wholeNumber(item, "season");
    const std::optional<qint64> episode = wholeNumber(item, "episode");
    const bool isEpisode = season && episode;
    // An episode is filed under its series, with its own id in episodeId below; without a
    // series_id there is no record. A movie can fall back on the progress key.
    std::optional<QString> id = isEpisode ? clean(item, "series_id")
                                          : firstOf({clean(item, "stream_id"), clean(item, "id"), progressKey});
    // clean() never gives an empty text, so the second test is for an empty progress key.
    if (!id || id->isEmpty()) {
        return std::nullopt;
    }
    PlaybackRecord record;
    record.type = isEpisode ? QStringLiteral("series") : QStringLiteral("movie");
    record.streamId = *id;
    record.title = firstOf({clean(item, "name"), clean(item, "title")}).value_or(QString());
    record.image = firstOf({clean(item, "stream_icon"), clean(item, "cover")});
    record.backdrop = firstOf({clean(item, "backdrop"), clean(item, "backdrop_path")});
    // A year such as "2019-05-01" is no whole number and leaves the field unset.
    if (const auto year = wholeNumber(item, "year")) {
        record.year = QString::number(*year);
    }
    if (isEpisode) {
        record.season = season;
        record.episode = episode;
        record.episodeTitle = clean(item, "episode_title");
        record.episodeId = firstOf({clean(item, "stream_id"), clean(item, "id"), progressKey});
    }
    record.categoryId = clean(item, "category_id");
    record.container = clean(item, "container_extension");
    record.position = position;
    record.duration = duration;
    return record;
}

bool endedEarly(qint64 positionSeconds, qint64 durationSeconds) {
    // Of 3600 s, an end at 3500 is early and one at 3570, exactly 30 s short, is not. An unknown
    // duration of 0 never counts as early.
    return durationSeconds > 30 && positionSeconds > 0 && durationSeconds - positionSeconds > 30;
}

QString upNextLine(const PlayItem& item) {
    const QString season = textOf(item, "season");
    const QString episode = textOf(item, "episode");
    QStringList parts;
    if (!season.isEmpty() && !episode.isEmpty()) {
        parts << QStringLiteral("S%1E%2").arg(season, 2, QLatin1Char('0')).arg(episode, 2, QLatin1Char('0'));
    }
    const QString title = textOf(item, "episode_title");
    if (!title.isEmpty()) {
        parts << title;
    }
    // With nothing to show this is an empty string, for which the up-next card reserves no height.
    return parts.join(QStringLiteral(" · "));
}

bool matchesLanguage(const std::optional<QString>& trackLanguage, const QString& preferred) {
    const QString t = trackLanguage.value_or(QString()).trimmed().toLower();
    if (t.isEmpty()) {
        return false;
    }
    static const QHash<QString, QStringList> aliases{
        {"en", {"en", "eng"}},        {"fr", {"fr", "fre", "fra"}}, {"ar", {"ar", "ara"}},
        {"es", {"es", "spa"}},        {"de", {"de", "ger", "deu"}}, {"it", {"it", "ita"}},
        {"pt", {"pt", "por"}},        {"tr", {"tr", "tur"}},        {"nl", {"nl", "dut", "nld"}}};
    // A language outside the table is compared as it stands, so preferred must be in lower case
    // like the track's code.
    const QStringList codes = aliases.value(preferred, QStringList{preferred});
    static const QRegularExpression separator(QStringLiteral("[-_ ]"));
    const int cut = int(t.indexOf(separator));
    // Region and script are cut off: "pt-BR" is compared as "pt".
    const QString head = cut < 0 ? t : t.left(cut);
    return codes.contains(head);
}

std::optional<int> indexOfLanguage(const QList<std::optional<QString>>& languages,
                                   const std::optional<QString>& preferred) {
    if (!preferred || preferred->isEmpty()) {
        return std::nullopt;
    }
    for (int i = 0; i < languages.size(); ++i) {
        // The first match wins; the result is an index into the list given.
        if (matchesLanguage(languages[i], *preferred)) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<QString> preferredSubtitleLanguage() {
    // Only a JSON true turns this on; a missing setting or the text "true" counts as off.
    if (readSetting(QStringLiteral("subtitles_default")) != QJsonValue(true)) {
        return std::nullopt;
    }
    const QJsonValue language = readSetting(QStringLiteral("subtitle_language"));
    if (language.isString() && !language.toString().isEmpty()) {
        return language.toString();
    }
    return uiLanguage();
}

std::optional<QString> hdrLabel(const std::optional<QString>& format) {
    // An optional without a value equals none of the texts, so a missing format ends at none.
    if (format == u"hdr10") {
        return translate(u"hdr.hdr10");
    }
    if (format == u"hlg") {
        return translate(u"hdr.hlg");
    }
    if (format == u"dolby_vision") {
        return translate(u"hdr.dolby_vision");
    }
    return std::nullopt;
}

} // namespace kvio
