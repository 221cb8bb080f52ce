/*
 * Carries the banner's picture address and the scroll offset of Home to the widget that paints
 * them behind the screen. HomeBackdropFeed starts with the values kept in HomeFeed, writes changes
 * back and signals them. HomeBackdrop loads a picture when the address changes, but only repaints
 * when the offset does, since opacity and lift are worked out anew on each paint.
 */
#include "screens/home/home_backdrop.h"

#include "screens/home/home_content_card.h"
#include "screens/home/home_feed.h"
#include "screens/home/home_layout.h"
#include "screens/main/main_screen_state.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/layout_scale.h"

#include <QPainter>

namespace kvio {

HomeBackdropFeed::HomeBackdropFeed(MainScreenState* state, QObject* parent) : QObject(parent), m_state(state) {
    if (HomeFeed* feed = state ? homeFeedOf(*state) : nullptr) {
        m_url = feed->heroBackdropUrl();
        m_offset = feed->homeScrollOffset();
    }
}

// An empty address becomes no address, so switching between the two signals nothing. The kept
// value is written before the signal, so a slot that reads HomeFeed finds the new one.
void HomeBackdropFeed::setUrl(std::optional<QString> url) {
    if (url && url->isEmpty()) {
        url.reset();
    }
    if (url == m_url) {
        return;
    }
    m_url = url;
    if (HomeFeed* feed = m_state ? homeFeedOf(*m_state) : nullptr) {
        feed->setHeroBackdropUrl(url);
    }
    emit urlChanged();
}

void HomeBackdropFeed::setOffset(double offset) {
    if (offset == m_offset) {
        return;
    }
    m_offset = offset;
    if (HomeFeed* feed = m_state ? homeFeedOf(*m_state) : nullptr) {
        feed->setHomeScrollOffset(offset);
    }
    emit offsetChanged();
}

HomeBackdrop::HomeBackdrop(HomeBackdropFeed* feed, QWidget* parent) : QWidget(parent), m_feed(feed) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    if (feed) {
        connect(feed, &HomeBackdropFeed::urlChanged, this, [this] { load(); });
        connect(feed, &HomeBackdropFeed::offsetChanged, this, [this] { update(); });
    }
    // The feed may already hold an address, for which no signal will come.
    load();
}

// A view of 1920 by 1080 gives about 700. A compact one of 400 by 900 gives 300, as 0.75 of the
// width is less than 583.
double HomeBackdrop::backdropHeight() const {
    const QSizeF view = viewSizeOf(this);
    double h = 0.648 * view.height();
    if (isCompactLayout(view)) {
        h = std::min(h, 0.75 * view.width());
    }
    return h;
}

double HomeBackdrop::opacity() const {
    return backdropOpacity(m_feed ? m_feed->offset() : 0, backdropHeight());
}

void HomeBackdrop::load() {
    const QString url = m_feed && m_feed->url() ? *m_feed->url() : QString();
    if (url == m_loadedUrl) {
        return;
    }
    m_loadedUrl = url;
    // Each change of address makes older answers stale: if A was asked as 1 and B as 2, a late A
    // still carries 1 and is dropped. Clearing the address counts too, so a late picture cannot
    // come back.
    const int generation = ++m_generation;
    if (!url.startsWith(u"http")) {
        m_image = {};
        update();
        return;
    }
    QPointer<HomeBackdrop> self(this);
    loadHomeImage(url, viewSizeOf(this).width(), this, [self, generation](QImage image) {
        if (!self || generation != self->m_generation) {
            return;
        }
        self->m_image = image;
        self->update();
    });
}

void HomeBackdrop::paintEvent(QPaintEvent*) {
    if (m_image.isNull() || !m_loadedUrl.startsWith(u"http")) {
        return;
    }
    const double height = backdropHeight();
    const double alpha = opacity();
    if (alpha <= 0) {
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Applies to the scrims as well, so they fade along with the picture.
    p.setOpacity(alpha);
    const double lift = backdropLift(m_feed ? m_feed->offset() : 0, height);
    const QRectF box(0, -lift, width(), height);
    paintCovering(p, box, m_image);
    const QColor page = palette::kPageBackground;
    QLinearGradient left(box.topLeft(), box.topLeft() + QPointF(box.width() * 0.7, 0));
    left.setColorAt(0, QColor(page.red(), page.green(), page.blue(), 245));
    left.setColorAt(0.55, QColor(page.red(), page.green(), page.blue(), 150));
    left.setColorAt(1, QColor(page.red(), page.green(), page.blue(), 0));
    p.fillRect(box, left);
    // Runs upwards from the full page colour at the lower edge, so the picture ends without a
    // visible border.
    QLinearGradient bottom(box.bottomLeft(), box.bottomLeft() - QPointF(0, box.height() * 0.6));
    bottom.setColorAt(0, page);
    bottom.setColorAt(1, QColor(page.red(), page.green(), page.blue(), 0));
    p.fillRect(box, bottom);
}

} // namespace kvio

#include "moc_home_backdrop.cpp"
