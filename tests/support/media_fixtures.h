#pragma once

#include "net/media_proxy.h"
#include "support/loopback_media_proxy.h"
#include "support/scripted_http_server.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <memory>

namespace kvio::test {

// Short clips made by ffmpeg once per test process: a test pattern with a
// tone at 160x120, as one MPEG-TS file and as HLS (a playlist and segments),
// each file's bytes by its name.
struct MediaClips {
    QByteArray ts;                       // "clip.ts"
    QHash<QString, QByteArray> hlsFiles; // "index.m3u8", "seg0.ts", ...
    // Matroska of a tone and a video that names its size but holds no picture
    // that decodes (every slice removed): a size is reported, no frame is drawn.
    QByteArray noPicture;
    // Matroska of a minute: the test pattern at two heights (120, 240), two
    // audio tracks ("eng", "fra") and one subtitle stream ("eng").
    QByteArray multiTrack;
    // MPEG-TS of 8 s in one flat colour each ("red", "blue"), with a tone:
    // channels whose pictures tell them apart.
    QHash<QString, QByteArray> colours;
    QString folder;
};
// Fails the calling test (QFAIL-style: returns null) when ffmpeg fails.
const MediaClips* mediaClips();

// A loopback stream server: "/live/clip.ts" serves the TS clip, "/hls/..." the
// HLS files; other behaviours by path: "/missing" 404, "/page" a text/html
// body, "/stall" a head and a few bytes and then nothing, "/nopicture" the
// clip without pictures, "/tracks" the clip with several audio and subtitle tracks,
// "/colour/<name>.ts" a clip of one colour.
class MediaOrigin {
public:
    explicit MediaOrigin(const MediaClips& clips);
    QString url(const QString& path) const { return m_server.url(path); }
    ScriptedHttpServer& server() { return m_server; }
    int requestsFor(const QString& path) const;

private:
    ScriptedHttpServer m_server;
};

// A port on loopback that refuses connections (bound and closed again).
quint16 refusedLoopbackPort();

} // namespace kvio::test
