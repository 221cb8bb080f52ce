/*
 * Produces the web page that hosts a trailer's embedded player and reads back what that page
 * reports. The page talks to the player frame by postMessage and writes its state as JSON into the
 * document title; parseTrailerReport() turns such a title into a typed report. In the other
 * direction, the toggle and seek scripts call the window.kvioTrailer object the page defines. The
 * embed origin, a process-wide setting with a default, ties the pieces together: address, page and
 * origin check are given it and must be given the same one.
 */
#include "screens/players/trailer/trailer_embed.h"

#include "core/origin_text.h"
#include "service/build_facts.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

namespace kvio {

namespace {

// The privacy-enhanced host of the site's player: it sets no cookies until
// the video plays.
constexpr const char* kDefaultEmbedOrigin = "https://www.youtube-nocookie.com";
// Must equal the text that show() in the page puts before its JSON, trailing space included;
// otherwise no report is recognised.
constexpr QLatin1StringView kReportPrefix("kvio-trailer ");

// One string for the whole process, returned by reference so the setter can assign to it. Empty
// means the default origin applies.
QString& embedOriginSetting() {
    static QString origin;
    return origin;
}

QString jsonText(const QString& text) {
    // A JSON string is a JavaScript string; "</" is split so it can never end the script.
    QString quoted = QString::fromUtf8(QJsonDocument(QJsonObject{{"v", text}}).toJson(QJsonDocument::Compact));
    // Cuts the bare string out of the wrapping object. For ab the document is {"v":"ab"}, 10
    // characters: 5 before the value and 1 after it, so mid(5, 4) leaves "ab" with its quotes.
    quoted = quoted.mid(5, quoted.size() - 6);
    quoted.replace(QStringLiteral("</"), QStringLiteral("<\\/"));
    return quoted;
}

QString htmlAttribute(const QString& text) {
    return text.toHtmlEscaped();
}

} // namespace

QString defaultTrailerEmbedOrigin() {
    return QString::fromLatin1(kDefaultEmbedOrigin);
}

QString trailerEmbedOrigin() {
    return embedOriginSetting().isEmpty() ? defaultTrailerEmbedOrigin() : embedOriginSetting();
}

void setTrailerEmbedOrigin(const QString& origin) {
    QString value = origin.trimmed();
    // Slashes at the end would double up with the path added later, so host// becomes host. Input
    // of nothing but blanks or slashes ends up empty and so restores the default.
    while (value.endsWith(u'/')) {
        value.chop(1);
    }
    embedOriginSetting() = value;
}

QString trailerHostOrigin(const QString& embedOrigin) {
    // The scheme follows the embed origin: http stays http, and anything else, including a missing
    // scheme, becomes https. The package id serves as the host name.
    const QString scheme = QUrl(embedOrigin).scheme() == u"http" ? QStringLiteral("http") : QStringLiteral("https");
    return scheme + QStringLiteral("://") + QString::fromLatin1(build::kPackageId);
}

QUrl trailerEmbedAddress(const QString& embedOrigin, const QString& videoId) {
    // The id is encoded by hand and the path set in tolerant mode, which accepts existing escapes.
    // An id a/b becomes a%2Fb; the default decoded mode would escape the percent sign again and
    // give a%252Fb.
    QUrl url(embedOrigin);
    // Encoded in full, so "/", "?" and "#" stay inside the one path segment.
    url.setPath(QStringLiteral("/embed/") + QString::fromLatin1(QUrl::toPercentEncoding(videoId)), QUrl::TolerantMode);
    QUrlQuery query;
    const QString host = trailerHostOrigin(embedOrigin);
    // enablejsapi is what makes the player answer the page's messages. The player's own controls
    // and keyboard handling are switched off, as the page's toggle and seek functions drive it.
    for (const auto& [key, value] : {std::pair{"autoplay", QStringLiteral("1")},
                                     {"enablejsapi", QStringLiteral("1")},
                                     {"origin", host},
                                     {"widget_referrer", host},
                                     {"playsinline", QStringLiteral("1")},
                                     {"controls", QStringLiteral("0")},
                                     {"disablekb", QStringLiteral("1")},
                                     {"fs", QStringLiteral("0")},
                                     {"rel", QStringLiteral("0")},
                                     {"iv_load_policy", QStringLiteral("3")}}) {
        // QUrlQuery expects values already encoded, so the :// of the host origin is escaped here.
        query.addQueryItem(QString::fromLatin1(key), QString::fromLatin1(QUrl::toPercentEncoding(value)));
    }
    url.setQuery(query);
    return url;
}

bool hasOrigin(const QUrl& url, const QString& origin) {
    // Scheme, host and port must all agree, and the host as a whole: one that merely contains the
    // expected name does not match. A port left out counts as the scheme's default, so an address
    // that spells that default out still matches. Addresses without a host are refused.
    const QUrl expected(origin);
    return url.isValid() && expected.isValid() && !url.host().isEmpty() &&
           url.scheme().compare(expected.scheme(), Qt::CaseInsensitive) == 0 &&
           url.host().compare(expected.host(), Qt::CaseInsensitive) == 0 &&
           url.port(defaultPortOf(url.scheme())) == expected.port(defaultPortOf(expected.scheme()));
}

QString trailerHostPage(const QUrl& embedAddress, const QString& embedOrigin) {
    // The page compares this text strictly with event.origin, which carries no path. Even a slash
    // left at the end would make it drop all the player's messages.
    const QString origin = QUrl(embedOrigin).adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
                               .toString(QUrl::FullyEncoded);
    // Messages count when both origin and source window match the frame. Once failed, the phase is
    // not overwritten by later player states. seekBy() stores its target straight away, so two
    // quick steps of 10 from 50 aim at 60 and then 70. With a known duration of 100, a step of 10
    // from 95 stops at 99, one second before the end.
    QString page = QStringLiteral(R"(<!doctype html>
<html><head><meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; frame-src http: https:">
<style>html,body{margin:0;height:100%;overflow:hidden;background:#000}iframe{display:block;border:0;width:100%;height:100%}</style>
</head><body><iframe id="player" allow="autoplay; encrypted-media" referrerpolicy="strict-origin-when-cross-origin" src="@EMBED_ATTR@"></iframe>
<script>
(function () {
  var frame = document.getElementById('player');
  var origin = @ORIGIN_JS@;
  var report = { phase: 'loading', position: 0, duration: 0, error: 0 };
  var phases = { '-1': 'ready', '0': 'ended', '1': 'playing', '2': 'paused', '3': 'buffering', '5': 'ready' };
  var heard = false;
  function show() { document.title = 'kvio-trailer ' + JSON.stringify(report); }
  function post(message) {
    message.id = 1;
    message.channel = 'widget';
    frame.contentWindow.postMessage(JSON.stringify(message), origin);
  }
  function command(func, args) { post({ event: 'command', func: func, args: args || [] }); }
  function setState(state) {
    var phase = phases[String(state)];
    if (phase && report.phase !== 'failed') report.phase = phase;
  }
  // The player answers once it has heard the page listening; until then, ask again.
  var asking = setInterval(function () { if (heard) clearInterval(asking); else post({ event: 'listening' }); }, 250);
  frame.addEventListener('load', function () { post({ event: 'listening' }); });
  window.addEventListener('message', function (event) {
    if (event.origin !== origin || event.source !== frame.contentWindow) return;
    var message;
    try { message = typeof event.data === 'string' ? JSON.parse(event.data) : event.data; } catch (e) { return; }
    if (!message || typeof message !== 'object') return;
    heard = true;
    var info = message.info;
    if (message.event === 'onReady') {
      if (report.phase === 'loading') report.phase = 'ready';
    } else if (message.event === 'onStateChange') {
      setState(info);
    } else if (message.event === 'onError') {
      report.phase = 'failed';
      report.error = Number(info) || 0;
    } else if ((message.event === 'infoDelivery' || message.event === 'initialDelivery') && info && typeof info === 'object') {
      if (typeof info.currentTime === 'number') report.position = info.currentTime;
      if (typeof info.duration === 'number') report.duration = info.duration;
      if (typeof info.playerState === 'number') setState(info.playerState);
      if (report.phase === 'loading') report.phase = 'ready';
    } else {
      return;
    }
    show();
  });
  window.kvioTrailer = {
    toggle: function () {
      if (report.phase === 'playing' || report.phase === 'buffering') command('pauseVideo'); else command('playVideo');
    },
    seekBy: function (seconds) {
      var target = Math.max(0, report.position + seconds);
      if (report.duration > 0) target = Math.min(target, Math.max(0, report.duration - 1));
      report.position = target;
      command('seekTo', [target, true]);
    }
  };
  show();
})();
</script></body></html>
)");
    page.replace(QStringLiteral("@ORIGIN_ATTR@"), htmlAttribute(origin));
    // The two places need different escaping: in the attribute each & of the query becomes an
    // entity, while the script needs a quoted JavaScript string.
    page.replace(QStringLiteral("@EMBED_ATTR@"), htmlAttribute(embedAddress.toString(QUrl::FullyEncoded)));
    page.replace(QStringLiteral("@ORIGIN_JS@"), jsonText(origin));
    return page;
}

QString trailerToggleScript() {
    // The test in front makes the call do nothing while the page's script has not yet defined the
    // object.
    return QStringLiteral("window.kvioTrailer && window.kvioTrailer.toggle();");
}

QString trailerSeekScript(int seconds) {
    // Negative seconds go back; the page does the clamping, so -10 at position 4 lands on 0.
    return QStringLiteral("window.kvioTrailer && window.kvioTrailer.seekBy(%1);").arg(seconds);
}

std::optional<TrailerEmbedReport> parseTrailerReport(const QString& title) {
    // Pages have ordinary titles too, so a missing prefix is a normal case and yields no report.
    // Text after the prefix that is not a JSON object is treated the same way.
    if (!title.startsWith(kReportPrefix)) {
        return std::nullopt;
    }
    const QJsonDocument document = QJsonDocument::fromJson(title.mid(kReportPrefix.size()).toUtf8());
    if (!document.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    // These names must match the phases the page's script writes. A missing or unknown phase
    // matches none of them and gives no report, rather than a guessed state.
    static const std::pair<const char*, TrailerEmbedReport::Phase> phases[] = {
        {"loading", TrailerEmbedReport::Phase::loading}, {"ready", TrailerEmbedReport::Phase::ready},
        {"playing", TrailerEmbedReport::Phase::playing}, {"paused", TrailerEmbedReport::Phase::paused},
        {"buffering", TrailerEmbedReport::Phase::buffering}, {"ended", TrailerEmbedReport::Phase::ended},
        {"failed", TrailerEmbedReport::Phase::failed}};
    const QString phase = object.value(QStringLiteral("phase")).toString();
    for (const auto& [name, value] : phases) {
        if (phase == QLatin1StringView(name)) {
            TrailerEmbedReport report;
            report.phase = value;
            // A missing field, or one that is not a number, reads as 0. A duration of 0 therefore
            // also stands for one not yet known, as in the page's initial report.
            report.position = object.value(QStringLiteral("position")).toDouble();
            report.duration = object.value(QStringLiteral("duration")).toDouble();
            report.error = object.value(QStringLiteral("error")).toInt();
            return report;
        }
    }
    return std::nullopt;
}

} // namespace kvio
