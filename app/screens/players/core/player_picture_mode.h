#pragma once

#include <QString>
#include <Qt>

class QWidget;

namespace kvio {

// The movie, episode and replay players' picture modes ("fit", "fill",
// "stretch", "original"; anything else draws as "fit").
Qt::AspectRatioMode videoFitOfAspect(const QString& mode);
// The aspect_ratio setting, "fit" when unset.
QString aspectRatioSetting();
// Brings a player's video view to the mode and the subtitle inset.
void syncVideoView(QWidget* view, const QString& mode, int subtitleInset);

} // namespace kvio
