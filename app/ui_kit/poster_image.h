#pragma once

#include "ui_kit/kit_painting.h"

#include <QImage>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <memory>

namespace kvio {

// Where posters come from: the image cache implements it. The callback gets
// a null image on failure; it may run later, or never for a dropped request.
class PosterImageSource {
public:
    virtual ~PosterImageSource() = default;
    virtual void loadImage(const QString& url, int decodeWidth, QObject* context,
                           std::function<void(QImage image)> done) = 0;
};
void setPosterImageSource(PosterImageSource* source);
PosterImageSource* posterImageSource();
// The decode width for a logical width (device pixels, 16..1024).
int posterDecodeWidth(double logicalWidth, double devicePixelRatio);

// A gradient tile with the icon in gold and the title below it.
void paintPosterPlaceholder(QPainter& painter, const QRectF& box, const QString& title, KitIcon icon, double scale,
                            const KvTextStyle& titleStyle);

class PosterPlaceholder : public QWidget {
    Q_OBJECT

public:
    PosterPlaceholder(QString title, KitIcon icon, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_title;
    KitIcon m_icon;
};

// A network poster: the placeholder for an address that is not http(s), a
// surface box while loading, the image fading in when it arrives.
class PosterImage : public QWidget {
    Q_OBJECT

public:
    PosterImage(QString url, QString title, KitIcon fallbackIcon, QWidget* parent = nullptr);
    // A new address drops the request for the old one (a pooled tile that
    // shows another title reuses its poster).
    void setUrl(const QString& url, bool keepOldImage = false);
    // Decoded at this width in device pixels instead of the widget's own.
    void setDecodeWidth(int width) { m_decodeWidth = width; }
    // Drawn instead of the kit's placeholder (no address, or the load failed).
    void setPlaceholderPainter(std::function<void(QPainter&, const QRectF&)> paint) {
        m_placeholder = std::move(paint);
    }
    bool showsPlaceholder() const;
    bool requested() const { return m_requested; }
    // While held, showing the poster asks for nothing: a grid passing under a
    // held key holds the posters of the tiles it binds and lets go of the
    // ones still in view once it stops, so a tile that only scrolled past
    // never loads (nor decodes) its image.
    void setRequestHeld(bool held);
    bool requestHeld() const { return m_held; }
    // The loading box's opacity: 1 while loading, fading to 0 once the image came.
    double loadingBoxOpacity() const { return m_loadingBox; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void request();

    QString m_url;
    QString m_title;
    KitIcon m_icon;
    int m_decodeWidth = 0;
    std::function<void(QPainter&, const QRectF&)> m_placeholder;
    QImage m_image;
    bool m_failed = false;
    bool m_requested = false;
    bool m_held = false;
    // The running request's context: deleting it drops the request.
    QObject* m_pending = nullptr;
    int m_generation = 0;
    double m_fade = 1.0;
    double m_loadingBox = 1.0;
    QVariantAnimation m_fadeIn;
    QVariantAnimation m_loadingFadeOut;
};

} // namespace kvio
