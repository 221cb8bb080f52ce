/*
 * Encodes the UTF-8 bytes of a text with libqrencode and paints each dark module as a black square
 * on a white image.
 */
#include "signin/qr_code_image.h"

#include <qrencode.h>

#include <QPainter>

#include <algorithm>
#include <memory>

namespace kvio {

namespace {
constexpr int kQuietModules = 4;
}

QImage renderQrCode(const QString& text, int side, QrCorrection correction) {
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty() || side <= 0) {
        return {};
    }
    // Medium correction: survives a glare on the screen without making the
    // modules too small to read from a distance.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString8bit(bytes.constData(), 0, correction == QrCorrection::low ? QR_ECLEVEL_L : QR_ECLEVEL_M),
        &QRcode_free);
    if (!code) {
        return {};
    }
    const int modules = code->width;
    const int total = modules + 2 * kQuietModules;
    // Integer division rounds down, so the image can be smaller than side: 29 modules plus 8 quiet
    // ones at side 300 give 8 pixels each, 296 in all. The lower bound of 1 keeps the image from
    // having no size.
    const int unit = std::max(1, side / total);
    const int pixels = unit * total;
    QImage image(pixels, pixels, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            // Only the lowest bit tells dark from light; libqrencode uses the higher bits for the
            // module's role.
            if (code->data[y * modules + x] & 1) {
                painter.drawRect((x + kQuietModules) * unit, (y + kQuietModules) * unit, unit, unit);
            }
        }
    }
    return image;
}

} // namespace kvio
