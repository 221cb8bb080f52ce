#pragma once

#include <QImage>
#include <QString>

namespace kvio {

// The QR code of text as a square image of at most side pixels: dark modules
// on white with a four-module quiet zone, each module a whole number of
// pixels so a camera reads it crisply. A null image when text cannot be
// encoded.
QImage renderQrCode(const QString& text, int side);

} // namespace kvio
