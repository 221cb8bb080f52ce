/*
 * Maps a picture mode string to the aspect ratio and natural-size state of a video view. The mode
 * comes from the settings store, falls back to "fit" there, and is applied to the view on each
 * sync.
 */
#include "screens/players/core/player_picture_mode.h"

#include "core/settings_store.h"
#include "player/video_surface.h"

#include <QJsonValue>
#include <QWidget>

namespace kvio {

Qt::AspectRatioMode videoFitOfAspect(const QString& mode) {
    if (mode == u"fill") {
        return Qt::KeepAspectRatioByExpanding;
    }
    if (mode == u"stretch") {
        return Qt::IgnoreAspectRatio;
    }
    // "original" keeps the aspect too; the view draws it at its natural size.
    return Qt::KeepAspectRatio;
}

QString aspectRatioSetting() {
    // A stored value that is not a string counts as unset.
    const QJsonValue value = readSetting(QStringLiteral("aspect_ratio"));
    const QString mode = value.isString() ? value.toString() : QString();
    return mode.isEmpty() ? QStringLiteral("fit") : mode;
}

void syncVideoView(QWidget* view, const QString& mode, int subtitleInset) {
    // A null view, or one without VideoSurfaceState, fails the cast and stays as it is.
    if (auto* surface = dynamic_cast<VideoSurfaceState*>(view)) {
        surface->setFit(videoFitOfAspect(mode));
        surface->setNaturalSize(mode == u"original");
        if (surface->subtitleInset() != subtitleInset) {
            surface->setSubtitleInset(subtitleInset, view);
        }
    }
}

} // namespace kvio
