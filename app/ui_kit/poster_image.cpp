/*
 * Loads and paints posters. PosterImage asks the installed source for its image when it is shown,
 * when its address changes while visible, or when a hold is released. The reply sets the image and
 * starts two animations, whose values paintEvent() reads as opacities. A generation counter,
 * raised with each new address, keeps late replies from replacing a newer poster. The placeholder
 * painting is a free function, shared by PosterPlaceholder and by a PosterImage without a usable
 * address or image.
 */
#include "ui_kit/poster_image.h"

#include "core/settings_store.h"
#include "ui_kit/kit_palette.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace kvio {

namespace {
// Holds a bare pointer that nothing here deletes, so the source must outlive its use by the
// posters.
PosterImageSource*& sourceSlot() {
    static PosterImageSource* source = nullptr;
    return source;
}
} // namespace

void setPosterImageSource(PosterImageSource* source) {
    sourceSlot() = source;
}
PosterImageSource* posterImageSource() {
    return sourceSlot();
}

// 200 at a ratio of 1.5 gives 300, while 5 is raised to 16 and 2000 is cut to 1024 at a ratio of
// 1. A ratio of zero or less counts as 1.
int posterDecodeWidth(double logicalWidth, double devicePixelRatio) {
    const double ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    return std::clamp(int(std::lround(ratio * logicalWidth)), 16, 1024);
}

void paintPosterPlaceholder(QPainter& p, const QRectF& box, const QString& title, KitIcon icon, double scale,
                            const KvTextStyle& titleStyle) {
    QLinearGradient gradient(box.topLeft(), box.bottomRight());
    gradient.setColorAt(0, QColor(0x23, 0x28, 0x33));
    gradient.setColorAt(1, palette::kSurface);
    p.fillRect(box, gradient);
    const double iconSize = 48 * scale;
    const double gap = 12 * scale;
    // Measured with the same style and limit of 3 as the drawing below; the width is kept at 1 or
    // more for boxes narrower than the two gaps.
    const double textHeight =
        title.isEmpty() ? 0 : styledTextHeight(title, titleStyle, std::max(1.0, box.width() - 2 * gap), 3);
    double total = iconSize + (title.isEmpty() ? 0 : gap + textHeight);
    p.save();
    // Scaled down as a whole when the tile is too small for the column.
    const double fit = std::min(1.0, box.height() / std::max(1.0, total));
    // Scaling around the centre keeps the column in the middle. A column of 100 in a box 80 high
    // is drawn at 0.8; one that fits stays at 1.
    p.translate(box.center());
    p.scale(fit, fit);
    p.translate(-box.center());
    const double top = box.center().y() - total / 2;
    drawKitIcon(p, icon, QRectF(box.center().x() - iconSize / 2, top, iconSize, iconSize), palette::kAccent);
    if (!title.isEmpty()) {
        drawStyledText(p, QRectF(box.left() + gap, top + iconSize + gap, box.width() - 2 * gap, textHeight), title,
                       titleStyle, Qt::AlignHCenter | Qt::AlignTop, 3);
    }
    p.restore();
}

PosterPlaceholder::PosterPlaceholder(QString title, KitIcon icon, QWidget* parent)
    : QWidget(parent), m_title(std::move(title)), m_icon(icon) {}

void PosterPlaceholder::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto style = KvTextStyle{kitFont(scaled(this, 22), 600), palette::kWhite, 0};
    paintPosterPlaceholder(p, rect(), m_title, m_icon, uiScaleOf(this), style);
}

PosterImage::PosterImage(QString url, QString title, KitIcon fallbackIcon, QWidget* parent)
    : QWidget(parent), m_url(std::move(url)), m_title(std::move(title)), m_icon(fallbackIcon) {
    // Only the end values are fixed here; the durations are set when an image arrives, as they
    // depend on the reduced motion setting.
    m_fadeIn.setStartValue(0.0);
    m_fadeIn.setEndValue(1.0);
    m_fadeIn.setEasingCurve(QEasingCurve::InCubic);
    connect(&m_fadeIn, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_fade = v.toDouble();
        update();
    });
    m_loadingFadeOut.setStartValue(1.0);
    m_loadingFadeOut.setEndValue(0.0);
    m_loadingFadeOut.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_loadingFadeOut, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_loadingBox = v.toDouble();
        update();
    });
}

bool PosterImage::showsPlaceholder() const {
    // The prefix matches both http and https addresses.
    return !m_url.startsWith(QStringLiteral("http")) || m_failed;
}

void PosterImage::setUrl(const QString& url, bool keepOldImage) {
    if (url == m_url) {
        return;
    }
    m_url = url;
    m_failed = false;
    m_requested = false;
    // Deleting the context drops the old request, and the raised generation rejects a reply that
    // still gets through.
    delete m_pending;
    m_pending = nullptr;
    ++m_generation;
    m_loadingFadeOut.stop();
    m_loadingBox = 1.0;
    // A kept image stays on screen until the reply for the new address replaces it.
    if (!keepOldImage) {
        m_image = QImage();
    }
    // A hidden poster waits for showEvent() to ask.
    if (isVisible()) {
        request();
    }
    update();
}

void PosterImage::setRequestHeld(bool held) {
    m_held = held;
    // Makes up for the request that was skipped while held; one already made is not repeated.
    if (!held && !m_requested && isVisible()) {
        request();
    }
}

void PosterImage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_requested) {
        request();
    }
}

void PosterImage::request() {
    // Returning before m_requested is set lets a later show or release try again.
    if (m_held || !m_url.startsWith(QStringLiteral("http")) || !posterImageSource()) {
        return;
    }
    m_requested = true;
    const int generation = m_generation;
    const int decodeWidth = m_decodeWidth > 0 ? m_decodeWidth : posterDecodeWidth(width(), devicePixelRatioF());
    delete m_pending;
    // As a child of this widget, the context also goes away with it, which ends the request.
    m_pending = new QObject(this);
    posterImageSource()->loadImage(m_url, decodeWidth, m_pending,
                                   [this, generation](QImage image) {
                                       // With the counter at 4, a reply to a request made at 3
                                       // belongs to an earlier address.
                                       if (generation != m_generation) {
                                           return;
                                       }
                                       delete m_pending;
                                       m_pending = nullptr;
                                       // A null image switches to the placeholder. m_requested
                                       // stays true, so showing the poster again does not retry; a
                                       // different address does.
                                       m_failed = image.isNull();
                                       m_image = image;
                                       const auto duration = reducedMotionDuration(std::chrono::milliseconds(150));
                                       const auto boxFade = reducedMotionDuration(std::chrono::milliseconds(1000));
                                       // A reduced duration of zero skips the animation and shows
                                       // the image at full opacity at once.
                                       if (!m_failed && duration.count() > 0) {
                                           m_fade = 0;
                                           m_fadeIn.setDuration(int(duration.count()));
                                           m_fadeIn.start();
                                       } else {
                                           m_fade = 1;
                                       }
                                       // The loading box gives way more slowly than the image comes.
                                       if (!m_failed && boxFade.count() > 0) {
                                           m_loadingFadeOut.setDuration(int(boxFade.count()));
                                           m_loadingFadeOut.start();
                                       } else {
                                           m_loadingBox = 0;
                                       }
                                       update();
                                   });
}

void PosterImage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box = rect();
    if (showsPlaceholder() && m_placeholder) {
        m_placeholder(p, box);
        return;
    }
    if (showsPlaceholder()) {
        const auto style = KvTextStyle{kitFont(scaled(this, 22), 600), palette::kWhite, 0};
        paintPosterPlaceholder(p, box, m_title, m_icon, uiScaleOf(this), style);
        return;
    }
    p.fillRect(box, palette::kSurface);
    if (m_image.isNull()) {
        return;
    }
    if (m_loadingBox > 0) {
        // The loading box under the arriving image, giving way as it comes.
        QColor loading = palette::kSurface;
        loading.setAlphaF(float(m_loadingBox));
        p.fillRect(box, loading);
    }
    // Cover: fill the box, cropping the overflow.
    const QSizeF size = QSizeF(m_image.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
    // The scaled image is centred, so the overflow is cut evenly: a square image in a box of 200
    // by 300 becomes 300 by 300 and starts at x = -50.
    const QRectF target(box.center().x() - size.width() / 2, box.center().y() - size.height() / 2, size.width(),
                        size.height());
    // The target can be larger than the box. The opacity is set last, so that it affects the image
    // and not the fills under it.
    p.setClipRect(box);
    p.setOpacity(m_fade);
    p.drawImage(target, m_image);
}

} // namespace kvio

#include "moc_poster_image.cpp"
