#include "support/trailer_site.h"

#include <QFile>
#include <QProcess>

namespace kvio::test {

namespace {

// The id is the last part of the path, so a path ending in /escape selects that case. The origin
// query parameter must match the embedding page, or the browser does not deliver the messages. The
// duration falls back to 0 because it is NaN until the metadata has loaded. After an escape
// attempt, the eighth timeupdate reports that the frame is still there.
const char* kEmbedPage = R"(<!doctype html><html><body style="margin:0;background:#000">
<video id="v" src="/clip.webm" muted autoplay loop playsinline style="width:100%;height:100vh;display:block"></video>
<script>
var v = document.getElementById('v');
var id = location.pathname.split('/').pop();
var parentOrigin = new URLSearchParams(location.search).get('origin');
function send(m) { parent.postMessage(JSON.stringify(m), parentOrigin); }
function did(what) { fetch('/did/' + what); }
function info() { send({ event: 'infoDelivery', info: { currentTime: v.currentTime, duration: v.duration || 0 } }); }
v.addEventListener('playing', function () { send({ event: 'onStateChange', info: 1 }); info(); });
v.addEventListener('pause', function () { send({ event: 'onStateChange', info: 2 }); });
var escaped = false, ticks = 0;
v.addEventListener('timeupdate', function () {
  info();
  // Still here well after trying to leave: the frame was kept.
  if (escaped && ++ticks === 8) did('stayed');
});
window.addEventListener('message', function (e) {
  var m = JSON.parse(e.data);
  if (m.event === 'listening') {
    send({ event: 'onReady' });
    if (id === 'gone') send({ event: 'onError', info: 100 });
    if (id === 'escape') {
      window.open('@OTHER@/popup');
      try { top.location.href = '@OTHER@/top'; } catch (x) {}
      location.href = '@OTHER@/frame';
      escaped = true;
    }
  } else if (m.func === 'pauseVideo') { v.pause(); did('pause'); }
  else if (m.func === 'playVideo') { v.play(); did('play'); }
  else if (m.func === 'seekTo') { v.currentTime = m.args[0]; did('seek/' + Math.round(m.args[0])); }
});
</script></body></html>)";

} // namespace

QByteArray trailerSitePage(const QString& otherOrigin) {
    QByteArray page(kEmbedPage);
    // This fills all three places: the popup, top and frame addresses.
    page.replace("@OTHER@", otherOrigin.toUtf8());
    return page;
}

QByteArray makeTrailerClip(const QString& folder) {
    const QString path = folder + QStringLiteral("/clip.webm");
    QProcess ffmpeg;
    // With -y a clip left in the folder is overwritten without a question that would hang the run.
    // The encoder settings favour speed over quality.
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x180:rate=25",
                  "-t", "10", "-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "200k", "-pix_fmt",
                  "yuv420p", path});
    // A missing ffmpeg, a timeout and a failed encoding all give the same empty result, as does an
    // unreadable file below.
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0) {
        return {};
    }
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace kvio::test
