/*
 * Shows one trailer on a black page with a back button, a painted header line and, below them, the
 * widget made by a process-wide playback object. openTrailerScreen is the way in: it fetches that
 * object, refuses if something it needs is absent, and pushes the page; the back button takes the
 * route away again. On a resize the button is placed first, because the header box and the
 * playback area are both measured from its geometry.
 */
#include "screens/players/trailer_screen.h"

#include "core/ui_texts.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/focus_icon_button.h"
#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/route_view.h"

#include <QPainter>

namespace kvio {

namespace {

// Nothing here deletes the object behind this pointer, so it has to outlive its use; setting null
// turns trailers inside the program off.
TrailerPlayback*& installedPlayback() {
    static TrailerPlayback* playback = nullptr;
    return playback;
}

constexpr int kMargin = 16;
constexpr int kGap = 16;

KvTextStyle headerStyle() {
    return KvTextStyle{kitFont(18, QFont::Bold), palette::kWhite};
}

} // namespace

void setTrailerPlayback(TrailerPlayback* playback) {
    installedPlayback() = playback;
}

TrailerPlayback* trailerPlayback() {
    return installedPlayback();
}

TrailerScreen::TrailerScreen(QString videoId, QString title, TrailerPlayback* playback, QWidget* parent)
    : QWidget(parent), m_videoId(std::move(videoId)), m_title(std::move(title)) {
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, Qt::black);
    setPalette(colours);
    m_back = new FocusIconButton(
        QStringLiteral("trailer_back"), KitIcon::back, translate(u"common.back"),
        [this]() -> QCoro::Task<> {
            // A press after the route was popped does nothing, so the route is not removed twice.
            if (RouteView* route = routeViewOf(this); route && route->navigator() && !route->isPopped()) {
                route->navigator()->removeRoute(route);
            }
            co_return;
        },
        FocusIconButton::Shape::round, this);
    m_back->setAutofocus(true);
    if (playback) {
        m_view = playback->createTrailerView(m_videoId, this);
    }
}

QString TrailerScreen::headerText() const {
    // The site's name for it: the page shows one trailer of the title.
    return QStringLiteral("Trailer: ") + m_title;
}

QRect TrailerScreen::headerTextBox() const {
    const QRect back = m_back->geometry();
    // QRect::right() is the last column inside the button, hence the + 1: a button 40 wide at 16
    // ends at 55, and the text starts at 55 + 1 + 16 = 72.
    const int left = back.right() + 1 + kGap;
    return QRect(left, back.top(), std::max(0, width() - kMargin - left), back.height());
}

void TrailerScreen::resizeEvent(QResizeEvent*) {
    const QSize hint = m_back->sizeHint();
    m_back->setGeometry(kMargin, kMargin, hint.width(), hint.height());
    if (m_view) {
        const int top = m_back->geometry().bottom() + 1 + kMargin;
        m_view->setGeometry(0, top, width(), std::max(0, height() - top));
    }
}

void TrailerScreen::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawStyledText(painter, headerTextBox(), headerText(), headerStyle(), Qt::AlignLeft | Qt::AlignVCenter, 1);
}

bool openTrailerScreen(QWidget* from, const QString& trailerId, const QString& title) {
    TrailerPlayback* playback = trailerPlayback();
    AppNavigator* navigator = navigatorOf(from);
    // An id of blanks counts as none; the trim serves this test only, and the page gets the id as
    // it came.
    if (!playback || !navigator || trailerId.trimmed().isEmpty()) {
        return false;
    }
    navigator->pushRoute(new TrailerScreen(trailerId, title, playback), QStringLiteral("TrailerScreen"));
    return true;
}

} // namespace kvio
