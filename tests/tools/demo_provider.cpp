// A provider line to show the program with: live channels with a guide,
// movies and series with posters, and a picture for every stream, served on
// 127.0.0.1. It stores the line in the home folder it is given, the way the
// program keeps a signed-in line, prints "ready <origin>" and serves until
// it is ended. scripts/screenshots runs it.
//   kvio_demo_provider HOME

#include "core/secure_store.h"
#include "lines/line_keys.h"
#include "support/trailer_site.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <thread>

namespace {

// These are echoed in the account answer and written by storeLine, so the stored line and the
// server agree on them.
const QString kUser = QStringLiteral("demo");
const QString kPassword = QStringLiteral("demo-pass");

// The category is the 1-based place in a category list, matching the ids that categories() hands
// out: "Goal TV" has 2, which is "Sports". Movies and series both count through kVodCategories.
struct Item {
    const char* name;
    int category;
};

const char* const kLiveCategories[] = {"News", "Sports", "Documentaries", "Kids", "Music"};
// A channel's place here fixes its stream id, its guide id and its logo name, so inserting one in
// the middle shifts those of the channels after it. The sixth entry, "Tennis Live", is index 5:
// stream 105, guide "demo.5" and picture "logo5".
const Item kChannels[] = {
    {"World News 24", 1}, {"City Report", 1},  {"Market Watch", 1},    {"Arena Sports", 2},
    {"Goal TV", 2},       {"Tennis Live", 2},  {"Planet Nature", 3},   {"History Lens", 3},
    {"Deep Ocean", 3},    {"Cartoon Bay", 4},  {"Little Learners", 4}, {"Pop Hits", 5},
    {"Jazz Lounge", 5},   {"Classic Radio", 5},
};
// The guide picks from these modulo 8, a number written out in listings(), so the list and that
// number have to change together.
const char* const kShows[] = {"Morning Briefing", "The Big Match", "Wild Coasts", "Evening Headlines",
                              "Studio Session", "Weekend Preview", "Inside Story", "Late Edition"};

const char* const kVodCategories[] = {"Drama", "Comedy", "Adventure", "Family"};
const Item kMovies[] = {
    {"The Quiet Harbour", 1}, {"Northern Lights", 1}, {"Paper Boats", 2},    {"Second Chances", 1},
    {"Lost in the Dunes", 3}, {"Midnight Train", 1},  {"The Long Summer", 2}, {"Glass Mountain", 3},
    {"A House by the Sea", 4}, {"Falling Stars", 2},  {"The Map Maker", 3},   {"Winter Garden", 4},
    {"Copper Sky", 3},        {"Open Roads", 3},      {"Small Wonders", 4},   {"The Last Letter", 1},
    {"Bright Side", 2},       {"River Bend", 4},
};
const Item kSeries[] = {
    {"Harbour Police", 1}, {"The Kitchen", 2}, {"Explorers", 3}, {"Treehouse", 4}, {"Night Shift", 1}, {"Roommates", 2},
};

// The step of 47 shares no factor with 360, so hues repeat only after 360 items, and neighbours
// are clearly apart. Index 8 gives 376, which wraps to hue 16.
QColor hueOf(int index) {
    return QColor::fromHsv((index * 47) % 360, 150, 150);
}

// A poster: a gradient in the item's colour with its name.
QByteArray picture(const QString& text, int index, QSize size) {
    // The pixels of a new QImage start out undefined; the gradient fill below covers the whole
    // picture before the name is drawn.
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    // With a value of 150, lighter(130) gives 195 at the top left and darker(250) gives 60 at the
    // bottom right, which leaves the white name on the darker part.
    gradient.setColorAt(0, hueOf(index).lighter(130));
    gradient.setColorAt(1, hueOf(index).darker(250));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::white);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    // The text scales with the width: 28 pixels on a 256 wide logo, 44 on a 400 wide poster.
    font.setPixelSize(size.width() / 9);
    painter.setFont(font);
    // A twelfth of the width stays free on each side and a tenth of the height below. On a 400 x
    // 600 poster that is 33 and 60 pixels. Being aligned to the bottom, a wrapped name grows
    // upwards.
    painter.drawText(image.rect().adjusted(size.width() / 12, 0, -size.width() / 12, -size.height() / 10),
                     Qt::AlignHCenter | Qt::AlignBottom | Qt::TextWordWrap, text);
    // Painting ends here, before the image is read for encoding.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

std::string text(const QJsonDocument& document) {
    return document.toJson(QJsonDocument::Compact).toStdString();
}

// The count must not exceed the length of the array, since a plain pointer carries no size. The
// constructor passes 5 and 4 by hand, so a category added to a list shows only when its number is
// raised too.
QJsonArray categories(const char* const* names, int count) {
    QJsonArray out;
    for (int i = 0; i < count; ++i) {
        // Ids are sent as text, the same form as each item's category_id, because the live filter
        // in answer() compares the two as strings.
        out.append(QJsonObject{{"category_id", QString::number(i + 1)},
                               {"category_name", QString::fromLatin1(names[i])},
                               {"parent_id", 0}});
    }
    return out;
}

// Now and next for a channel: half-hour shows around the current time, the past ones with replay.
QJsonArray listings(int channel, const QDateTime& now, bool pastToo) {
    QJsonArray out;
    const qint64 slot = 30 * 60;
    // Integer division drops the part of the half hour already gone: at 10:47 UTC the base is
    // 10:30, so step 0 is the show on the air.
    const qint64 base = now.toSecsSinceEpoch() / slot * slot;
    // With the past there are eight shows, from two hours back; without it four, starting with the
    // current one.
    for (int step = pastToo ? -4 : 0; step < 4; ++step) {
        const qint64 start = base + step * slot;
        // Adding 8 keeps the remainder from going negative: channel 0 at step -4 gives 4, "Studio
        // Session". The channel number shifts the list, so neighbouring channels show different
        // titles at the same time.
        const QString title = QString::fromLatin1(kShows[(channel + step + 8) % 8]);
        const auto wall = [](qint64 seconds) {
            return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        };
        // Ids stay unique across channels, as step + 10 runs from 6 to 13 within each channel's
        // hundred: channel 2 has 206 to 213. Title and description travel as Base64 of their UTF-8
        // bytes. The channel indexes kChannels unchecked here, so the caller must have tested its
        // range, as answer() does.
        out.append(QJsonObject{
            {"id", QString::number(channel * 100 + step + 10)},
            {"epg_id", QStringLiteral("demo.%1").arg(channel)},
            {"title", QString::fromLatin1(title.toUtf8().toBase64())},
            {"description",
             QString::fromLatin1(QStringLiteral("A half hour of %1 on %2.")
                                     .arg(title, QString::fromLatin1(kChannels[channel].name))
                                     .toUtf8()
                                     .toBase64())},
            {"lang", "en"},
            {"start", wall(start)},
            {"end", wall(start + slot)},
            {"start_timestamp", QString::number(start)},
            {"stop_timestamp", QString::number(start + slot)},
            {"has_archive", step < 0 ? 1 : 0},
            {"now_playing", step == 0 ? 1 : 0},
        });
    }
    return out;
}

// Everything served is built in the constructor before the server thread starts and is not changed
// afterwards. The handlers therefore read the members without a lock; anything that alters them
// while serving would need one.
class DemoProvider {
public:
    DemoProvider(QByteArray clip, QByteArray trailerClip)
        : m_clip(clip.toStdString()), m_trailerClip(trailerClip.toStdString()) {
        // The port comes first, because the picture links built below contain it. Requests are
        // answered only once the thread at the end of the constructor runs listen_after_bind.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        // Items count as added from three days ago, each a little later than the one before: a
        // second apart for channels, an hour for movies, ten minutes for series. Even the last
        // movie, 17 hours on, still lies in the past.
        const QDateTime added = QDateTime::currentDateTimeUtc().addDays(-3);
        QJsonArray live;
        for (int i = 0; i < int(std::size(kChannels)); ++i) {
            live.append(QJsonObject{{"num", i + 1},
                                    {"name", QString::fromLatin1(kChannels[i].name)},
                                    {"stream_type", "live"},
                                    {"stream_id", 100 + i},
                                    {"stream_icon", image(QStringLiteral("logo"), i)},
                                    {"epg_channel_id", QStringLiteral("demo.%1").arg(i)},
                                    {"added", QString::number(added.toSecsSinceEpoch() + i)},
                                    {"category_id", QString::number(kChannels[i].category)},
                                    {"tv_archive", 1},
                                    {"tv_archive_duration", 3}});
        }
        QJsonArray movies;
        for (int i = 0; i < int(std::size(kMovies)); ++i) {
            // Ratings run from 6.0 to 9.0 in half steps and start over after seven movies: index 9
            // gets 7.0. Movie ids start at 500, clear of the channels' 100 and up and the series'
            // 800 and up.
            movies.append(QJsonObject{{"num", i + 1},
                                      {"name", QString::fromLatin1(kMovies[i].name)},
                                      {"stream_type", "movie"},
                                      {"stream_id", 500 + i},
                                      {"stream_icon", image(QStringLiteral("poster"), i)},
                                      {"rating", QString::number(6.0 + (i % 7) * 0.5, 'f', 1)},
                                      {"added", QString::number(added.toSecsSinceEpoch() + i * 3600)},
                                      {"category_id", QString::number(kMovies[i].category)},
                                      {"container_extension", "ts"}});
        }
        QJsonArray series;
        for (int i = 0; i < int(std::size(kSeries)); ++i) {
            series.append(QJsonObject{{"num", i + 1},
                                      {"name", QString::fromLatin1(kSeries[i].name)},
                                      {"series_id", 800 + i},
                                      {"cover", image(QStringLiteral("cover"), i)},
                                      {"rating", "7.5"},
                                      {"last_modified", QString::number(added.toSecsSinceEpoch() + i * 600)},
                                      {"category_id", QString::number(kSeries[i].category)}});
        }
        // Answers that do not depend on the request's parameters are turned into text once and
        // looked up by action name at the end of answer().
        m_answers["get_live_categories"] = text(QJsonDocument(categories(kLiveCategories, 5)));
        m_answers["get_vod_categories"] = text(QJsonDocument(categories(kVodCategories, 4)));
        m_answers["get_series_categories"] = text(QJsonDocument(categories(kVodCategories, 4)));
        // Kept as an array and not as text, because get_live_streams can be asked for a single
        // category.
        m_live = live;
        m_answers["get_vod_streams"] = text(QJsonDocument(movies));
        m_answers["get_series"] = text(QJsonDocument(series));

        m_server.Get("/player_api.php", [this](const httplib::Request& request, httplib::Response& response) {
            response.set_content(answer(request), "application/json");
        });
        // httplib tries the patterns in the order they were added and takes the first that matches
        // the whole path. The broad stream pattern has to stay last: "/embed/7" would fit it as
        // well.
        m_server.Get(R"(/images/(\w+)/(\d+)\.png)", [this](const httplib::Request& request, httplib::Response& response) {
            const QString kind = QString::fromStdString(request.matches[1]);
            const int index = std::stoi(request.matches[2]);
            const std::string bytes = posterBytes(kind, index);
            if (bytes.empty()) {
                response.status = 404;
                return;
            }
            response.set_content(bytes, "image/png");
        });
        // The trailer page's embed (the program finds it through
        // KESTRIVIO_TRAILER_EMBED_ORIGIN set to this provider's origin).
        m_server.Get(R"(/embed/[\w-]+)", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(kvio::test::trailerSitePage(origin()).toStdString(), "text/html; charset=utf-8");
        });
        m_server.Get("/clip.webm", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(m_trailerClip, "video/webm");
        });
        // Every stream, live, movie, episode or replay, is the same clip.
        m_server.Get(R"(/.+/\d+(\.ts)?)", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(m_clip, "video/mp2t");
        });
        // The pictures must be finished before the thread starts, since the handlers look them up
        // in the same map without a lock.
        makePictures();
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    // stop() makes listen_after_bind return, and only then can join() finish; the other way round
    // it would wait for ever. Without the join, destroying a running std::thread would end the
    // process.
    ~DemoProvider() {
        m_server.stop();
        m_thread.join();
    }

    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

private:
    QString image(const QString& kind, int index) const {
        return QStringLiteral("http://127.0.0.1:%1/images/%2/%3.png").arg(m_port).arg(kind).arg(index);
    }

    // Made on the UI thread when the provider starts; the server thread only reads them.
    std::string posterBytes(const QString& kind, int index) const {
        // The key is the kind followed by the index, as makePictures stores it:
        // "/images/poster/3.png" looks for "poster3". An unknown one gives an empty string, which
        // the handler turns into a 404.
        const auto it = m_pictures.find((kind + QString::number(index)).toStdString());
        return it == m_pictures.end() ? std::string() : it->second;
    }

    // Needs the QGuiApplication to exist, because it draws text. The added 3 and 11 shift the
    // colours, so a logo, a poster and a cover of the same index differ: index 0 has hues 0, 141
    // and 157.
    void makePictures() {
        for (int i = 0; i < int(std::size(kChannels)); ++i) {
            m_pictures["logo" + std::to_string(i)] =
                picture(QString::fromLatin1(kChannels[i].name), i, QSize(256, 256)).toStdString();
        }
        for (int i = 0; i < int(std::size(kMovies)); ++i) {
            m_pictures["poster" + std::to_string(i)] =
                picture(QString::fromLatin1(kMovies[i].name), i + 3, QSize(400, 600)).toStdString();
        }
        for (int i = 0; i < int(std::size(kSeries)); ++i) {
            m_pictures["cover" + std::to_string(i)] =
                picture(QString::fromLatin1(kSeries[i].name), i + 11, QSize(400, 600)).toStdString();
        }
    }

private:
    // Picks the answer by the action parameter. No action means the account and server details;
    // the actions that depend on a parameter or the time are built on each call, and the rest come
    // from m_answers.
    std::string answer(const httplib::Request& request) const {
        const std::string action = request.get_param_value("action");
        if (action.empty()) {
            const QDateTime now = QDateTime::currentDateTimeUtc();
            return text(QJsonDocument(QJsonObject{
                {"user_info",
                 QJsonObject{{"auth", 1},
                             {"status", "Active"},
                             {"username", kUser},
                             {"password", kPassword},
                             {"exp_date", QString::number(now.addYears(1).toSecsSinceEpoch())},
                             {"max_connections", "1"},
                             {"active_cons", "0"}}},
                {"server_info", QJsonObject{{"url", "127.0.0.1"},
                                            {"port", QString::number(m_port)},
                                            {"server_protocol", "http"},
                                            {"timezone", "UTC"},
                                            {"timestamp_now", now.toSecsSinceEpoch()}}}}));
        }
        if (action == "get_live_streams") {
            const std::string category = request.get_param_value("category_id");
            QJsonArray out;
            for (const QJsonValue& channel : m_live) {
                // Without a category every channel passes. With "3" only the three documentary
                // channels remain, in their usual order.
                if (category.empty() || channel[QLatin1String("category_id")].toString().toStdString() == category) {
                    out.append(channel);
                }
            }
            return text(QJsonDocument(out));
        }
        if (action == "get_short_epg" || action == "get_simple_data_table") {
            // The leading "0" lets a missing id parse as 0 where std::stoi would throw on empty
            // text. "105" becomes "0105", read as decimal 105, which is channel 5; a missing id
            // ends at -100 and gets the empty list below.
            const int channel = std::stoi("0" + request.get_param_value("stream_id")) - 100;
            if (channel < 0 || channel >= int(std::size(kChannels))) {
                return R"({"epg_listings":[]})";
            }
            // Only get_simple_data_table includes the past shows; the short guide starts with the
            // current one.
            return text(QJsonDocument(QJsonObject{
                {"epg_listings", listings(channel, QDateTime::currentDateTimeUtc(), action == "get_simple_data_table")}}));
        }
        if (action == "get_series_info") {
            // Three seasons of six short episodes, all the same clip.
            const int series = std::stoi("0" + request.get_param_value("series_id"));
            QJsonArray seasons;
            QJsonObject episodes;
            for (int season = 1; season <= 3; ++season) {
                seasons.append(QJsonObject{{"season_number", season}, {"name", QStringLiteral("Season %1").arg(season)},
                                           {"episode_count", 6}});
                QJsonArray list;
                for (int episode = 1; episode <= 6; ++episode) {
                    // The id packs series, season and episode into one number: series 802, season
                    // 2, episode 3 is 80223. One digit is enough for season and for episode here.
                    // Being all digits, it also fits the stream pattern when the episode is
                    // played.
                    list.append(QJsonObject{
                        {"id", QString::number(series * 100 + season * 10 + episode)},
                        {"episode_num", episode},
                        {"season", season},
                        {"title", QStringLiteral("Chapter %1").arg(episode)},
                        {"container_extension", "ts"},
                        {"info", QJsonObject{{"duration_secs", 120}, {"plot", "An episode of the demo line."}}}});
                }
                // Episodes are grouped in an object whose keys are the season numbers as text,
                // while the seasons list carries them as numbers.
                episodes.insert(QString::number(season), list);
            }
            return text(QJsonDocument(QJsonObject{
                {"seasons", seasons},
                {"info", QJsonObject{{"youtube_trailer", "demo"}, {"plot", "A demo series of the test line."}}},
                {"episodes", episodes}}));
        }
        if (action == "get_vod_info") {
            // Every movie has the same trailer.
            return text(QJsonDocument(QJsonObject{
                {"info", QJsonObject{{"youtube_trailer", "demo"}, {"plot", "A demo film of the test line."}}},
                {"movie_data", QJsonObject{{"stream_id", std::stoi("0" + request.get_param_value("vod_id"))},
                                           {"container_extension", "ts"}}}}));
        }
        // An action not known here gets an empty list, so the reply is still valid JSON.
        const auto it = m_answers.find(action);
        return it == m_answers.end() ? "[]" : it->second;
    }

    std::string m_clip;
    std::string m_trailerClip;
    std::map<std::string, std::string> m_answers;
    std::map<std::string, std::string> m_pictures;
    QJsonArray m_live;
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
};

// A minute of a moving test picture with a tone, as the streams' bytes.
QByteArray makeClip(const QString& folder) {
    const QString file = QDir(folder).filePath(QStringLiteral("clip.ts"));
    QProcess ffmpeg;
    // Picture and tone both last 120 seconds, the length the episodes state in duration_secs. At
    // 25 frames a second, "-g 25" puts a key frame at least once a second.
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=960x540:rate=25:duration=120", "-f", "lavfi",
                  "-i", "sine=frequency=440:duration=120", "-c:v", "mpeg2video", "-q:v", "6", "-g", "25", "-c:a", "mp2",
                  "-f", "mpegts", file});
    // The wait also fails when ffmpeg cannot be started or takes over two minutes. An empty result
    // is how the caller learns of any failure.
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0) {
        return {};
    }
    QFile clip(file);
    return clip.open(QIODevice::ReadOnly) ? clip.readAll() : QByteArray();
}

// The server is taken by value so that the coroutine holds its own copy across the suspensions
// below.
QCoro::Task<> storeLine(QString server) {
    using namespace kvio::line_keys;
    const kvio::SecureStore secure;
    co_await secure.secureWrite(kServerKey, server);
    co_await secure.secureWrite(kUserKey, kUser);
    co_await secure.secureWrite(kPasswordKey, kPassword);
    // Written after the address, user and password, so the time of validation is stored only when
    // those writes have finished.
    co_await secure.secureWrite(kValidatedKey, QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
}

} // namespace

// Returns 2 for a wrong call and 1 when a clip could not be made. The order matters: settings,
// application, clips, server, stored line and then the ready message.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: kvio_demo_provider HOME\n", stderr);
        return 2;
    }
    // The program's own store under that home, with its key in a file there.
    qputenv("KESTRIVIO_HOME", argv[1]);
    // Qt reads the platform name when the application object is made, so it has to be set before.
    // With "offscreen" no display is needed.
    qputenv("KESTRIVIO_KEYRING", "off");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Only needed while the clips are made; both are read into memory, and the provider serves
    // them from there.
    QTemporaryDir work;
    const QByteArray clip = makeClip(work.path());
    const QByteArray trailerClip = kvio::test::makeTrailerClip(work.path());
    if (clip.isEmpty() || trailerClip.isEmpty()) {
        std::fputs("kvio_demo_provider: ffmpeg could not make the clip\n", stderr);
        return 1;
    }
    DemoProvider provider(clip, trailerClip);
    // Runs the event loop until the line is stored. The provider must exist by now, since its port
    // is part of the address.
    QCoro::waitFor(storeLine(provider.origin()));
    // Printed only when the server is up and the line is stored, so whoever waits for it can start
    // the program at once.
    std::printf("ready %s\n", provider.origin().toUtf8().constData());
    // Output to a pipe is held back in a buffer, and exec() below does not return while serving,
    // so without the flush the reader would keep waiting.
    std::fflush(stdout);
    // Serves until it is ended (a signal ends the process).
    return app.exec();
}
