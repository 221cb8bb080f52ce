#pragma once

#include "screens/players/trailer/trailer_embed.h"
#include "screens/players/trailer/trailer_screen.h"

#include <QWebEnginePage>

class QWebEngineProfile;
class QWebEngineView;

namespace kvio {

// The page of one trailer: our host page, then only frames of the embed
// origin. Every other navigation and every new window is refused.
class TrailerWebPage final : public QWebEnginePage {
    Q_OBJECT

public:
    TrailerWebPage(QString embedOrigin, QWebEngineProfile* profile, QObject* parent);
    // The next main-frame load is the host page itself.
    void expectHostPage() { m_hostExpected = true; }

signals:
    void refused();

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    // The page's console stays out of our output.
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}

private:
    QString m_embedOrigin;
    bool m_hostExpected = false;
};

// The site's embedded player in the web engine, with its own off-the-record
// profile (nothing kept on disk), no bridge to the program, no file access,
// no downloads, no permissions, no full screen. Made when the trailer page
// opens; the profile, the page and the view go with it.
class TrailerWebView final : public TrailerView {
    Q_OBJECT

public:
    TrailerWebView(const QString& videoId, const QString& embedOrigin, QWidget* parent);
    ~TrailerWebView() override;

    void togglePlayPause() override;
    void seekBy(int seconds) override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onTitle(const QString& title);
    void keepOut(QObject* child);

    QWebEngineProfile* m_profile = nullptr;
    TrailerWebPage* m_page = nullptr;
    QWebEngineView* m_view = nullptr;
    bool m_loaded = false;
    bool m_playing = false;
    bool m_failed = false;
};

} // namespace kvio
