#include "screens/players/trailer/trailer_screen.h"

#include "core/debug_log.h"
#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "screens/players/trailer/trailer_embed.h"
#include "screens/vod/detail_openers.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/focus_icon_button.h"
#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/layout_scale.h"
#include "ui_kit/route_view.h"

#include <QApplication>
#include <QPainter>
#include <QTimer>

namespace kvio {

namespace {

TrailerPlayback*& installedPlayback() {
    static TrailerPlayback* playback = nullptr;
    return playback;
}

constexpr int kMargin = 16;
constexpr int kGap = 16;
const QString kBackKey = QStringLiteral("trailer_back");
const QString kVideoKey = QStringLiteral("trailer_video");

KvTextStyle headerStyle() {
    return KvTextStyle{kitFont(18, QFont::Bold), palette::kWhite};
}

// Shown over the video while it is paused: OK plays it again.
class PausedMark final : public QWidget {
public:
    explicit PausedMark(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 150));
        painter.drawEllipse(rect());
        const QRectF icon = QRectF(rect()).adjusted(width() * 0.27, height() * 0.27, -width() * 0.23, -height() * 0.27);
        drawKitIcon(painter, KitIcon::play, icon, palette::kWhite);
    }
};

bool isInside(const QWidget* widget, const QWidget* ancestor) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (w == ancestor) {
            return true;
        }
    }
    return false;
}

} // namespace

QString trailerFailureName(TrailerFailure failure) {
    switch (failure) {
    case TrailerFailure::timedOut:
        return QStringLiteral("timed_out");
    case TrailerFailure::cannotPlay:
        return QStringLiteral("cannot_play");
    case TrailerFailure::engineStopped:
        return QStringLiteral("engine_stopped");
    }
    return QStringLiteral("unknown");
}

void setTrailerPlayback(TrailerPlayback* playback) {
    installedPlayback() = playback;
}

TrailerPlayback* trailerPlayback() {
    return installedPlayback();
}

TrailerScreen::TrailerScreen(QString videoId, QString title, TrailerView* view, QWidget* parent)
    : QWidget(parent), m_videoId(std::move(videoId)), m_title(std::move(title)), m_view(view) {
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, Qt::black);
    setPalette(colours);
    m_back = new FocusIconButton(
        kBackKey, KitIcon::back, translate(u"common.back"),
        [this]() -> QCoro::Task<> {
            close({});
            co_return;
        },
        FocusIconButton::Shape::round, this);
    m_back->setNeighbours(kBackKey, kBackKey, kBackKey, kVideoKey);

    // The video area is the page's one other stop: OK and the arrows drive the
    // player from here, so the page's own controls never need the focus.
    m_videoTile = new FocusTile(kVideoKey, this);
    m_videoTile->setAutofocus(true);
    m_videoTile->setNeighbours(std::nullopt, std::nullopt, kBackKey, std::nullopt);
    const auto toggle = [this] {
        if (m_view) {
            m_view->togglePlayPause();
        }
    };
    m_videoTile->setOnSelect(toggle);
    // A press that the busy page delays past the hold time still toggles once.
    m_videoTile->setOnLongPress(toggle);
    m_videoTile->setOnDirection([this](const QString& direction) {
        if (!m_view || (direction != u"left" && direction != u"right")) {
            return false;
        }
        const int step = readSeekStepSetting();
        m_view->seekBy(direction == u"left" ? -step : step);
        return true;
    });
    m_pausedMark = new PausedMark(m_videoTile);
    if (m_view) {
        m_view->setParent(m_videoTile);
        m_view->show();
        m_view->setFocusPolicy(Qt::NoFocus);
        // Clicks land on the tile; the page below is for looking at.
        m_view->setAttribute(Qt::WA_TransparentForMouseEvents);
        connect(m_view, &TrailerView::loaded, this, [this] { m_loadTimer.reset(); });
        connect(m_view, &TrailerView::playingChanged, this, [this](bool playing) {
            m_playing = playing;
            m_pausedMark->setVisible(!playing && !m_closing);
            if (!playing) {
                m_pausedMark->raise();
            }
        });
        connect(m_view, &TrailerView::failed, this, &TrailerScreen::fail);
        m_loadTimer = appClock().after(kLoadLimit, [this] { fail(TrailerFailure::timedOut); });
    }
    m_focusWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { keepFocusOut(now); });
}

TrailerScreen::~TrailerScreen() {
    // Closing the base widget moves the focus: this page is gone by then.
    disconnect(m_focusWatch);
    m_loadTimer.reset();
    // The engine goes with the page: nothing of it stays once the page is closed.
    delete m_view.data();
}

void TrailerScreen::keepFocusOut(QWidget* now) {
    if (m_view && now && now != m_view && isInside(now, m_view)) {
        m_videoTile->setFocus(Qt::OtherFocusReason);
        return;
    }
    // The page going up hides the button that held the focus, and the focus
    // can fall onto the window behind the page, where no key does anything:
    // bring it back to the video once the page is in place.
    if (now && now != this && now->isAncestorOf(this)) {
        QTimer::singleShot(0, this, [this] {
            QWidget* focus = QApplication::focusWidget();
            if (!m_closing && isVisible() && (!focus || focus->isAncestorOf(this))) {
                m_videoTile->setFocus(Qt::OtherFocusReason);
            }
        });
        return;
    }
    // The engine may take the window's activation while the page opens; when
    // the focus comes back into the page it starts on the video all the same.
    if (m_startOnVideo && now && isInside(now, this)) {
        if (now == m_videoTile) {
            m_startOnVideo = false;
        } else {
            m_videoTile->setFocus(Qt::OtherFocusReason);
        }
    }
}

void TrailerScreen::showEvent(QShowEvent*) {
    // The route focuses its first tile, the back button; the page starts on
    // the video, where OK plays and pauses.
    QTimer::singleShot(0, this, [this] {
        if (!m_closing && isVisible()) {
            m_videoTile->setFocus(Qt::OtherFocusReason);
        }
    });
}

void TrailerScreen::fail(TrailerFailure failure) {
    if (m_closing) {
        return;
    }
    // The kind only: the page's content stays out of the log.
    debugLog(QStringLiteral("Trailer page failed: ") + trailerFailureName(failure));
    close(trailerPageFailedResult());
}

void TrailerScreen::close(const QVariant& result) {
    if (m_closing) {
        return;
    }
    RouteView* route = routeViewOf(this);
    if (!route || !route->navigator() || route->isPopped()) {
        return;
    }
    m_closing = true;
    m_loadTimer.reset();
    route->navigator()->removeRoute(route, result);
}

QString TrailerScreen::headerText() const {
    // The site's name for it: the page shows one trailer of the title.
    return QStringLiteral("Trailer: ") + m_title;
}

QRect TrailerScreen::headerTextBox() const {
    const QRect back = m_back->geometry();
    const int left = back.right() + 1 + kGap;
    return QRect(left, back.top(), std::max(0, width() - kMargin - left), back.height());
}

void TrailerScreen::resizeEvent(QResizeEvent*) {
    const QSize hint = m_back->sizeHint();
    m_back->setGeometry(kMargin, kMargin, hint.width(), hint.height());
    const int top = m_back->geometry().bottom() + 1 + kMargin;
    m_videoTile->setGeometry(0, top, width(), std::max(0, height() - top));
    if (m_view) {
        m_view->setGeometry(m_videoTile->rect());
    }
    const int mark = std::max(56, int(scaled(this, 120)));
    m_pausedMark->setGeometry(QRect(QPoint(0, 0), QSize(mark, mark)).translated(m_videoTile->rect().center() -
                                                                             QPoint(mark / 2, mark / 2)));
}

void TrailerScreen::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawStyledText(painter, headerTextBox(), headerText(), headerStyle(), Qt::AlignLeft | Qt::AlignVCenter, 1);
}

RouteView* openTrailerScreen(QWidget* from, const QString& trailerId, const QString& title) {
    TrailerPlayback* playback = trailerPlayback();
    AppNavigator* navigator = navigatorOf(from);
    if (!playback || !navigator || trailerId.trimmed().isEmpty()) {
        return nullptr;
    }
    TrailerView* view = playback->createTrailerView(trailerId, trailerEmbedOrigin(), nullptr);
    if (!view) {
        return nullptr;
    }
    return navigator->pushRoute(new TrailerScreen(trailerId, title, view), QStringLiteral("TrailerScreen"));
}

} // namespace kvio

#include "moc_trailer_screen.cpp"
