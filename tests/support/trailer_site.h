#pragma once

#include <QByteArray>
#include <QString>

namespace kvio::test {

// A page that speaks the video site's embed messages around an HTML5 video of
// "/clip.webm": "listening" is answered with onReady, the video's own events
// with onStateChange and infoDelivery, and the commands act on the video. Each
// command is also fetched as "/did/..." so a test sees it arrive. Ids: "gone"
// reports error 100, "escape" tries to leave for otherOrigin in every way it
// can; any other id plays.
QByteArray trailerSitePage(const QString& otherOrigin);

// Ten seconds of a moving test picture as WebM, made by ffmpeg in folder;
// empty when ffmpeg failed.
QByteArray makeTrailerClip(const QString& folder);

} // namespace kvio::test
