#pragma once

#include <QImage>
#include <QString>

namespace kvio {

// The QR code of text as a square image of at most side pixels: dark modules
// on white with a four-module quiet zone, each module a whole number of
// pixels so a camera reads it crisply. A null image when text cannot be
// encoded. Pages that show outside addresses for a phone ask for the low
// correction level (larger modules for the same text).
enum class QrCorrection { low, medium };
QImage renderQrCode(const QString& text, int side, QrCorrection correction = QrCorrection::medium);

} // namespace kvio
