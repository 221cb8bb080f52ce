/*
 * Makes the test clips with ffmpeg, loads them into memory and serves them over loopback HTTP,
 * with the request path choosing the clip or the misbehaviour. mediaClips() builds the set on its
 * first call and keeps it for the whole process; MediaOrigin refers to that set rather than
 * copying it. The files also stay in the clips' folder, because one route names a segment by its
 * path on disk.
 */
#include "support/media_fixtures.h"

#include "net/connection_task.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>

namespace kvio::test {

namespace {

// True only when ffmpeg starts, ends within 60 seconds and exits normally with code 0. The -y
// option overwrites an existing output, since nobody is there to answer ffmpeg's question.
bool runFfmpeg(const QStringList& arguments) {
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} + arguments);
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

// Inputs and codecs shared by the TS and HLS clips; the caller appends the container format and
// the output path. A key frame every 25 frames at 25 frames a second is one per second, which lets
// the HLS run cut its one-second segments: about three from the 3-second source.
QStringList sourceArguments() {
    return {QStringLiteral("-f"),   QStringLiteral("lavfi"),
            QStringLiteral("-i"),   QStringLiteral("testsrc=size=160x120:rate=25:duration=3"),
            QStringLiteral("-f"),   QStringLiteral("lavfi"),
            QStringLiteral("-i"),   QStringLiteral("sine=frequency=440:duration=3"),
            QStringLiteral("-c:v"), QStringLiteral("mpeg2video"),
            QStringLiteral("-g"),   QStringLiteral("25"),
            QStringLiteral("-c:a"), QStringLiteral("mp2")};
}

// Gives all the clips or null: the first ffmpeg run or file that fails ends the work and drops
// what was already loaded, so callers never see a half-filled set.
std::unique_ptr<MediaClips> makeClips() {
    auto clips = std::make_unique<MediaClips>();
    clips->folder = freshFolder(QStringLiteral("media"));
    const QDir dir(clips->folder);
    const QString ts = dir.filePath(QStringLiteral("clip.ts"));
    if (!runFfmpeg(sourceArguments() + QStringList{QStringLiteral("-f"), QStringLiteral("mpegts"), ts})) {
        return nullptr;
    }
    QFile file(ts);
    if (!file.open(QIODevice::ReadOnly)) {
        return nullptr;
    }
    clips->ts = file.readAll();
    const QString hls = dir.filePath(QStringLiteral("hls"));
    QDir().mkpath(hls);
    // A list size of 0 keeps every segment in the playlist instead of just the latest ones. The %d
    // in the segment name counts from 0, which gives the seg0.ts that the /evil.m3u8 route relies
    // on.
    if (!runFfmpeg(sourceArguments() +
                   QStringList{QStringLiteral("-f"), QStringLiteral("hls"), QStringLiteral("-hls_time"),
                               QStringLiteral("1"), QStringLiteral("-hls_list_size"), QStringLiteral("0"),
                               QStringLiteral("-hls_segment_filename"), QDir(hls).filePath(QStringLiteral("seg%d.ts")),
                               QDir(hls).filePath(QStringLiteral("index.m3u8"))})) {
        return nullptr;
    }
    // The filter drops units 1 to 175, which is 0x01 to 0xaf, without re-encoding, so the tone and
    // the container's picture size are left as they were.
    const QString noPicture = dir.filePath(QStringLiteral("nopicture.mkv"));
    // The tone plays for 12 s, longer than a test waits, beside a video that shows nothing.
    if (!runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                    QStringLiteral("testsrc=size=160x120:rate=25:duration=12"), QStringLiteral("-f"),
                    QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=440:duration=12"),
                    QStringLiteral("-c:a"), QStringLiteral("mp2"), QStringLiteral("-c:v"),
                    QStringLiteral("mpeg2video"), QStringLiteral("-g"), QStringLiteral("25"), QStringLiteral("-bsf:v"),
                    // MPEG-2 slice start codes are 0x01-0xaf: sequence and picture headers stay.
                    // Matroska names the picture size in its header, where MPEG-TS needs a decoded picture.
                    QStringLiteral("filter_units=remove_types=1-175"), QStringLiteral("-f"), QStringLiteral("matroska"),
                    noPicture})) {
        return nullptr;
    }
    QFile noPictureFile(noPicture);
    if (!noPictureFile.open(QIODevice::ReadOnly)) {
        return nullptr;
    }
    clips->noPicture = noPictureFile.readAll();
    const QString subtitles = dir.filePath(QStringLiteral("tracks.srt"));
    QFile srt(subtitles);
    if (!srt.open(QIODevice::WriteOnly) || srt.write("1\n00:00:00,000 --> 00:01:00,000\nHello\n\n") < 0) {
        return nullptr;
    }
    // Closing writes out the buffered text; ffmpeg opens this file by path just below and could
    // otherwise find it empty.
    srt.close();
    const QString multiTrack = dir.filePath(QStringLiteral("tracks.mkv"));
    // Inputs are numbered in the order given: 0 is the small pattern, 1 the 440 Hz tone, 2 the 880
    // Hz tone, 3 the subtitles and 4 the large pattern. The explicit maps are needed because
    // ffmpeg would otherwise pick one stream of each kind. They also fix the track order, so a:0
    // (440 Hz) is "eng" and a:1 (880 Hz) is "fra". Adding an input in the middle shifts these
    // numbers.
    if (!runFfmpeg({"-f",    "lavfi", "-i",    "testsrc=size=160x120:rate=25:duration=60",
                    "-f",    "lavfi", "-i",    "sine=frequency=440:duration=60",
                    "-f",    "lavfi", "-i",    "sine=frequency=880:duration=60",
                    "-i",    subtitles,
                    "-f",    "lavfi", "-i",    "testsrc=size=320x240:rate=25:duration=60",
                    "-map",  "0",     "-map",  "4",
                    "-map",  "1",     "-map",  "2",     "-map",  "3",
                    "-c:v",  "mpeg2video", "-g", "25",
                    "-c:a",  "mp2",   "-c:s",  "srt",
                    "-metadata:s:a:0", "language=eng", "-metadata:s:a:1", "language=fra",
                    "-metadata:s:s:0", "language=eng", "-f", "matroska", multiTrack})) {
        return nullptr;
    }
    QFile multiTrackFile(multiTrack);
    if (!multiTrackFile.open(QIODevice::ReadOnly)) {
        return nullptr;
    }
    clips->multiTrack = multiTrackFile.readAll();
    // The colour name serves as the ffmpeg colour, the file name and the key that the /colour/
    // route looks up.
    for (const QString& colour : {QStringLiteral("red"), QStringLiteral("blue")}) {
        const QString path = dir.filePath(colour + QStringLiteral(".ts"));
        if (!runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                        QStringLiteral("color=c=%1:size=160x120:rate=25:duration=8").arg(colour),
                        QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                        QStringLiteral("sine=frequency=440:duration=8"), QStringLiteral("-c:v"),
                        QStringLiteral("mpeg2video"), QStringLiteral("-g"), QStringLiteral("25"),
                        QStringLiteral("-c:a"), QStringLiteral("mp2"), QStringLiteral("-f"), QStringLiteral("mpegts"),
                        path})) {
            return nullptr;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return nullptr;
        }
        clips->colours.insert(colour, file.readAll());
    }
    // Takes in the playlist and however many segments ffmpeg wrote, keyed by bare file name as the
    // /hls/ route expects.
    for (const QString& name : QDir(hls).entryList(QDir::Files)) {
        QFile part(QDir(hls).filePath(name));
        if (!part.open(QIODevice::ReadOnly)) {
            return nullptr;
        }
        clips->hlsFiles.insert(name, part.readAll());
    }
    return clips;
}

} // namespace

const MediaClips* mediaClips() {
    // Initialised once, on the first call. A failure is kept too: later callers get null again
    // without another ffmpeg run.
    static std::unique_ptr<MediaClips> clips = makeClips();
    return clips.get();
}

// The handler holds clips by reference, so they must outlive this server; the set from
// mediaClips() does.
MediaOrigin::MediaOrigin(const MediaClips& clips)
    : m_server([&clips](const ReceivedRequest& request) -> ScriptedReply {
          // The query is cut off before matching, so "/live/clip.ts?x=1" still finds the clip. The
          // tests below run in order and the first match answers.
          const QString path = QString::fromUtf8(request.target).section(QLatin1Char('?'), 0, 0);
          if (path.endsWith(QLatin1String("/clip.ts"))) {
              return {httpResponse(200, clips.ts, {{"Content-Type", "video/mp2t"}}), false};
          }
          if (path.startsWith(QLatin1String("/hls/"))) {
              // Only the last part of the path counts. A name that is not in the set falls through
              // to the 404 at the end.
              const QString name = path.section(QLatin1Char('/'), -1);
              if (clips.hlsFiles.contains(name)) {
                  const QByteArray type =
                      name.endsWith(QLatin1String(".m3u8")) ? "application/vnd.apple.mpegurl" : "video/mp2t";
                  return {httpResponse(200, clips.hlsFiles.value(name), {{"Content-Type", type}}), false};
              }
          }
          if (path.startsWith(QLatin1String("/evil.m3u8"))) {
              // A playlist whose segment is a local file the player must not read.
              const QByteArray local = "file://" + QDir(clips.folder).filePath(QStringLiteral("hls/seg0.ts")).toUtf8();
              return {httpResponse(200,
                                   "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n" + local +
                                       "\n#EXT-X-ENDLIST\n",
                                   {{"Content-Type", "application/vnd.apple.mpegurl"}}),
                      false};
          }
          if (path.startsWith(QLatin1String("/page"))) {
              return {
                  httpResponse(200, "<html><body>Service unavailable</body></html>", {{"Content-Type", "text/html"}}),
                  false};
          }
          if (path.startsWith(QLatin1String("/stall"))) {
              // A head and a few bytes, then nothing more on an open connection.
              return {QByteArray("HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nContent-Length: 10000000\r\n\r\n") +
                          clips.ts.left(188 * 4),
                      false};
          }
          if (path.startsWith(QLatin1String("/tracks"))) {
              return {httpResponse(200, clips.multiTrack, {{"Content-Type", "video/x-matroska"}}), false};
          }
          if (path.startsWith(QLatin1String("/colour/"))) {
              // "/colour/red.ts" becomes "red.ts" and then "red", the key in colours.
              const QString name = path.section(QLatin1Char('/'), -1).section(QLatin1Char('.'), 0, 0);
              if (clips.colours.contains(name)) {
                  return {httpResponse(200, clips.colours.value(name), {{"Content-Type", "video/mp2t"}}), false};
              }
          }
          if (path.startsWith(QLatin1String("/nopicture"))) {
              return {httpResponse(200, clips.noPicture, {{"Content-Type", "video/x-matroska"}}), false};
          }
          // Reached by "/missing" and by unknown names under /hls/ and /colour/.
          return {httpResponse(404, "not found", {{"Content-Type", "text/plain"}}), false};
      }) {
    m_server.listen();
}

// Counts by prefix on the target as received, query included: "/hls/" counts the playlist and its
// segments together, and "/live/clip.ts" also counts "/live/clip.ts?x=1".
int MediaOrigin::requestsFor(const QString& path) const {
    int count = 0;
    for (const ReceivedRequest& request : m_server.requests()) {
        if (QString::fromUtf8(request.target).startsWith(path)) {
            ++count;
        }
    }
    return count;
}

quint16 refusedLoopbackPort() {
    QTcpServer server;
    // Port 0 lets the system choose a free port.
    server.listen(QHostAddress::LocalHost, 0);
    // Read before close(), because serverPort() is 0 once the server no longer listens. After that
    // nothing holds the port, so it refuses connections until something else binds it.
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

} // namespace kvio::test
