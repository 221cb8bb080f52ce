/*
 * Runs the site's player for one video in a web engine page and translates between it and the
 * TrailerView interface. The view builds a profile, then a page on that profile, then the engine's
 * widget, and finally loads the host page from a string. Commands go in as scripts run in the host
 * page; the player's state comes back through the page title, which onTitle parses and turns into
 * signals. The page class guards navigation, letting the host page in once and frames from the
 * embed origin after it.
 */
#include "screens/players/trailer/trailer_web/trailer_web_view.h"

#include "core/debug_log.h"

#include <QChildEvent>
#include <QWebEngineDownloadRequest>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineProfile>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace kvio {

// Requests for features, full screen, file access and protocol handlers are refused as they
// arrive, so none is left waiting for an answer nobody at the remote could give.
TrailerWebPage::TrailerWebPage(QString embedOrigin, QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent), m_embedOrigin(std::move(embedOrigin)) {
    connect(this, &QWebEnginePage::featurePermissionRequested, this, [this](const QUrl& origin, Feature feature) {
        setFeaturePermission(origin, feature, PermissionDeniedByUser);
    });
    connect(this, &QWebEnginePage::fullScreenRequested, this,
            [](QWebEngineFullScreenRequest request) { request.reject(); });
    connect(this, &QWebEnginePage::fileSystemAccessRequested, this,
            [](QWebEngineFileSystemAccessRequest request) { request.reject(); });
    connect(this, &QWebEnginePage::registerProtocolHandlerRequested, this,
            [](QWebEngineRegisterProtocolHandlerRequest request) { request.reject(); });
}

// Refusing a frame's navigation leaves the player already in it standing, since the engine only
// cancels the load.
bool TrailerWebPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) {
    if (isMainFrame) {
        // Our host page arrives as a data address; nothing replaces it.
        if (m_hostExpected && url.scheme() == u"data") {
            // Good for one load: a second data address in the main frame is refused until
            // expectHostPage is called again.
            m_hostExpected = false;
            return true;
        }
    } else if (hasOrigin(url, m_embedOrigin)) {
        return true;
    }
    debugLog(isMainFrame ? QStringLiteral("Trailer page refused a navigation of the page")
                         : QStringLiteral("Trailer page refused a frame of another origin"));
    emit refused();
    return false;
}

// With no page returned, the engine has nowhere to load the window's address, so it is dropped.
QWebEnginePage* TrailerWebPage::createWindow(WebWindowType) {
    debugLog(QStringLiteral("Trailer page refused a new window"));
    emit refused();
    return nullptr;
}

TrailerWebView::TrailerWebView(const QString& videoId, const QString& embedOrigin, QWidget* parent)
    : TrailerView(parent) {
    // No storage name: off the record, cookies and cache in memory only.
    m_profile = new QWebEngineProfile(this);
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    m_profile->setSpellCheckEnabled(false);
    connect(m_profile, &QWebEngineProfile::downloadRequested, this, [this](QWebEngineDownloadRequest* download) {
        download->cancel();
        debugLog(QStringLiteral("Trailer page refused a download"));
        emit refused();
    });

    QWebEngineSettings* settings = m_profile->settings();
    // The element type is deduced from the one entry that spells out std::pair; the braced rows
    // have no type of their own. Playback must not require a gesture, because clicks never reach
    // the page and autoplay would wait for one.
    for (const auto& [attribute, on] : {
             std::pair{QWebEngineSettings::JavascriptEnabled, true},
             {QWebEngineSettings::PlaybackRequiresUserGesture, false},
             {QWebEngineSettings::JavascriptCanOpenWindows, false},
             {QWebEngineSettings::JavascriptCanAccessClipboard, false},
             {QWebEngineSettings::JavascriptCanPaste, false},
             {QWebEngineSettings::AllowWindowActivationFromJavaScript, false},
             {QWebEngineSettings::LocalContentCanAccessFileUrls, false},
             {QWebEngineSettings::LocalContentCanAccessRemoteUrls, false},
             {QWebEngineSettings::AllowRunningInsecureContent, false},
             {QWebEngineSettings::AllowGeolocationOnInsecureOrigins, false},
             {QWebEngineSettings::PluginsEnabled, false},
             {QWebEngineSettings::PdfViewerEnabled, false},
             {QWebEngineSettings::FullScreenSupportEnabled, false},
             {QWebEngineSettings::ScreenCaptureEnabled, false},
             {QWebEngineSettings::FocusOnNavigationEnabled, false},
             {QWebEngineSettings::NavigateOnDropEnabled, false},
             {QWebEngineSettings::DnsPrefetchEnabled, false},
             {QWebEngineSettings::WebRTCPublicInterfacesOnly, true},
             {QWebEngineSettings::HyperlinkAuditingEnabled, false},
         }) {
        settings->setAttribute(attribute, on);
    }
    settings->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);

    m_page = new TrailerWebPage(embedOrigin, m_profile, this);
    m_page->setBackgroundColor(Qt::black);
    connect(m_page, &TrailerWebPage::refused, this, &TrailerView::refused);
    connect(m_page, &QWebEnginePage::titleChanged, this, &TrailerWebView::onTitle);
    // m_failed is shared with onTitle, so a player error followed by a crash still reports one
    // failure.
    connect(m_page, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status) {
                if (status != QWebEnginePage::NormalTerminationStatus && !m_failed) {
                    m_failed = true;
                    emit failed(TrailerFailure::engineStopped);
                }
            });

    m_view = new QWebEngineView(this);
    // Installed before setPage, so a drawing widget added from then on is caught by eventFilter.
    m_view->installEventFilter(this);
    keepOut(m_view);
    m_view->setPage(m_page);
    const QUrl embed = trailerEmbedAddress(embedOrigin, videoId);
    // Must precede setHtml, which loads its text as a data address that acceptNavigationRequest
    // would otherwise refuse. The base address gives the host page the origin that the embed
    // address names.
    m_page->expectHostPage();
    m_page->setHtml(trailerHostPage(embed, embedOrigin), QUrl(trailerHostOrigin(embedOrigin) + QStringLiteral("/")));
}

// Left to QObject's own cleanup, children go in the order they were added, and the profile was
// added first.
TrailerWebView::~TrailerWebView() {
    // The page before its profile, as the engine requires.
    delete m_view;
    delete m_page;
    delete m_profile;
}

void TrailerWebView::keepOut(QObject* child) {
    if (auto* widget = qobject_cast<QWidget*>(child)) {
        widget->setFocusPolicy(Qt::NoFocus);
        widget->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
}

bool TrailerWebView::eventFilter(QObject* watched, QEvent* event) {
    // The engine adds its drawing widget later; it must not take keys or clicks either.
    if (watched == m_view && event->type() == QEvent::ChildAdded) {
        keepOut(static_cast<QChildEvent*>(event)->child());
    }
    // The event is only observed; the view still handles it.
    return TrailerView::eventFilter(watched, event);
}

void TrailerWebView::resizeEvent(QResizeEvent*) {
    m_view->setGeometry(rect());
}

// Buffering counts as playing, so a stall does not flash the paused mark: from playing, a
// buffering report emits nothing, and a paused one emits playingChanged(false). The first phase
// past loading emits loaded, which stops TrailerScreen's time limit.
void TrailerWebView::onTitle(const QString& title) {
    const std::optional<TrailerEmbedReport> report = parseTrailerReport(title);
    if (!report || m_failed) {
        return;
    }
    using Phase = TrailerEmbedReport::Phase;
    if (report->phase == Phase::failed) {
        m_failed = true;
        debugLog(QStringLiteral("Trailer player error %1").arg(report->error));
        // TrailerScreen closes its page in answer to this, so nothing here runs after it.
        emit failed(TrailerFailure::cannotPlay);
        return;
    }
    if (report->phase != Phase::loading && !m_loaded) {
        m_loaded = true;
        emit loaded();
    }
    const bool playing = report->phase == Phase::playing || report->phase == Phase::buffering;
    if (playing != m_playing) {
        m_playing = playing;
        emit playingChanged(playing);
    }
}

// m_playing is left alone; it changes when the player's next title reports the new state.
void TrailerWebView::togglePlayPause() {
    m_page->runJavaScript(trailerToggleScript());
}

// The offset is relative and signed: with a step of 10, TrailerScreen sends -10 for Left and 10
// for Right.
void TrailerWebView::seekBy(int seconds) {
    m_page->runJavaScript(trailerSeekScript(seconds));
}

} // namespace kvio

#include "moc_trailer_web_view.cpp"
