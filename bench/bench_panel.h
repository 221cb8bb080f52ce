#pragma once

// Provider answers shaped like a real panel's, for the benchmarks that load or
// browse large lines.

#include <QByteArray>

#include <iterator>

namespace kvio::bench {

// Titles as panels send them: accented and non-Latin scripts, some spelled
// with \u escapes (as PHP's encoder writes them, surrogate pairs included),
// quotes escaped, tag prefixes, bracketed tags and years.
inline const char* const kPanelTitles[] = {
    "EN: The Last Horizon %1 (20%2)",
    "EN: %1 Days of Summer (20%2)",
    "FR: Le Ch\xC3\xA2teau de la Rivi\xC3\xA8re %1 (20%2)",
    "FR: L\\u00e9on et la F\\u00eate des M\\u00e8res %1 (20%2)",
    "DE: Die Br\xC3\xBC""cke \xC3\xBC""ber den Flu\xC3\x9F %1 (20%2)",
    "RU: \xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0 \xD1\x81\xD0\xBB\xD0\xB5\xD0\xB7\xD0\xB0\xD0\xBC "
    "\xD0\xBD\xD0\xB5 \xD0\xB2\xD0\xB5\xD1\x80\xD0\xB8\xD1\x82 %1 (20%2)",
    "AR: \xD8\xA7\xD9\x84\xD8\xB1\xD8\xB3\xD8\xA7\xD9\x84\xD8\xA9 \xD8\xA7\xD9\x84\xD8\xA3\xD8\xAE\xD9\x8A\xD8\xB1"
    "\xD8\xA9 %1 (20%2)",
    "CN: \xE5\x8D\xA7\xE8\x99\x8E\xE8\x97\x8F\xE9\xBE\x99 %1 (20%2)",
    "EN: The \\\"Best\\\" Night %1 \\ud83c\\udfac (20%2)",
    "ES: Ni\xC3\xB1o\\/Ni\xC3\xB1""a en Espa\xC3\xB1""a %1 [4K] - 20%2",
    "JP: \\u5343\\u3068\\u5343\\u5c0b\\u306e\\u795e\\u96a0\\u3057 %1 (20%2)",
    "VOSTFR: \xC3\x89t\xC3\xA9 \xC3\xA0 Ath\xC3\xA8nes %1 (20%2)",
};

inline QByteArray base62(quint32 n, int length) {
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    QByteArray out(length, '0');
    for (int i = 0; i < length; ++i) {
        n = n * 2654435761u + 40503u; // a new letter from each step of a multiplicative hash
        out[i] = digits[(n >> 16) % 62];
    }
    return out;
}

// A get_vod_streams answer with the fields and value shapes real panels send:
// ids and flags as numbers or texts, ratings as texts, numbers or null, icons
// with escaped slashes, nulls for absent values; about 390 bytes a movie.
// Each movie is in category i % categories + 1, every sixth in a second one
// beyond those.
inline QByteArray panelVodAnswer(int count, int categories = 40) {
    QByteArray out = "[";
    out.reserve(qsizetype(count) * 400);
    for (int i = 0; i < count; ++i) {
        const QByteArray n = QByteArray::number(i);
        const QByteArray title = QByteArray(kPanelTitles[i % std::size(kPanelTitles)])
                                     .replace("%1", QByteArray::number((i * 7919) % count))
                                     .replace("%2", QByteArray::number(10 + i % 15));
        const QByteArray id = QByteArray::number(100000 + i);
        const QByteArray category = QByteArray::number(i % categories + 1);
        const QByteArray rating = i % 7 == 0   ? QByteArray("null")
                                  : i % 5 == 0 ? QByteArray("\"\"")
                                  : i % 3 == 0 ? QByteArray::number(i % 10) + ".5"
                                               : "\"" + QByteArray::number(i % 10) + "." + QByteArray::number(i % 9) + "\"";
        const QByteArray icon = i % 11 == 0 ? QByteArray()
                                : i % 4 == 0 ? "http://img.example.test/posters/" + n + ".jpg"
                                             : "https:\\/\\/image.tmdb.org\\/t\\/p\\/w600_and_h900_bestv2\\/" +
                                                   base62(quint32(i), 27) + ".jpg";
        out += "{\"num\":" + QByteArray::number(i + 1) + ",\"name\":\"" + title +
               "\",\"stream_type\":\"movie\",\"stream_id\":" + (i % 2 ? "\"" + id + "\"" : id) +
               ",\"stream_icon\":\"" + icon + "\",\"rating\":" + rating +
               ",\"rating_5based\":" + QByteArray::number((i % 10) / 2.0) + ",\"added\":\"" +
               QByteArray::number(1600000000 + i * 37) + "\",\"is_adult\":" + (i % 3 ? "\"0\"" : "0") +
               ",\"category_id\":\"" + category + "\",\"category_ids\":[" + category +
               (i % 6 == 0 ? "," + QByteArray::number(i % 13 + categories + 1) : QByteArray()) +
               "],\"container_extension\":\"" + (i % 4 ? "mkv" : "mp4") +
               "\",\"custom_sid\":" + (i % 2 ? "null" : "\"\"") + ",\"direct_source\":\"\",\"tmdb\":" +
               (i % 9 == 0 ? QByteArray("\"\"") : i % 2 ? "\"" + QByteArray::number(500000 + i * 3) + "\"" : QByteArray::number(500000 + i * 3)) +
               ",\"trailer\":\"" + (i % 3 == 0 ? base62(quint32(i * 31), 11) : QByteArray()) + "\"}";
        if (i + 1 < count) {
            out += ',';
        }
    }
    out += "]";
    return out;
}

// A get_live_streams answer as panels send it, channels in 60 categories.
inline QByteArray liveAnswer(int count) {
    QByteArray out = "[";
    out.reserve(count * 400);
    for (int i = 0; i < count; ++i) {
        out += "{\"num\":" + QByteArray::number(i + 1) + ",\"name\":\"UK: Channel " + QByteArray::number(i) +
               " HD\",\"stream_type\":\"live\",\"stream_id\":" + QByteArray::number(5000 + i) +
               ",\"stream_icon\":\"http://img.example.test/logos/" + QByteArray::number(i) +
               ".png\",\"epg_channel_id\":\"ch" + QByteArray::number(i) + ".uk\",\"added\":\"" +
               QByteArray::number(1600000000 + i) + "\",\"category_id\":\"" + QByteArray::number(i % 60) +
               "\",\"category_ids\":[" + QByteArray::number(i % 60) +
               "],\"custom_sid\":\"\",\"tv_archive\":" + QByteArray::number(i % 2) +
               ",\"direct_source\":\"\",\"tv_archive_duration\":" + QByteArray::number((i % 2) * 7) + "}";
        if (i + 1 < count) {
            out += ',';
        }
    }
    out += "]";
    return out;
}

} // namespace kvio::bench
