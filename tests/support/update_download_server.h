#pragma once

#include "net/http_client.h"
#include "support/fake_network_core.h"
#include "support/scripted_http_server.h"

#include <QByteArray>
#include <QMap>
#include <QStringList>

#include <memory>

namespace kvio::test {

// An https package server on 127.0.0.1 for the update downloader, reached
// under made-up names (dl/cdn/mirror.kestrivio.app, other.example) that its
// client's resolver maps to loopback. It honours ranges unless told to
// misbehave.
class UpdateDownloadServer {
public:
    enum class Mode {
        normal,
        ignoreRange,  // answers 200 with the whole package
        wrongOffset,  // answers 206 from another offset
        alwaysRange416, // answers every range request 416
        stall,        // sends the head and half of the body, then nothing
        trickle,      // sends 1 KiB every 20 s (app clock)
        oneByteOver,  // sends one byte more than the package
        abortHalf,    // closes the connection after half of the body, once
        hugeLength,   // announces 10 GB and sends the package, then closes
        closeAfterRedirect, // closes the kept connection a redirect was sent on, unanswered, once
    };

    explicit UpdateDownloadServer(QByteArray package);

    QByteArray package;
    Mode mode = Mode::normal;
    // Answered 302 to the given location instead of the package.
    QMap<QByteArray, QByteArray> redirects;

    // "https://<host>:<port><path>"
    QString url(const QString& path, const QString& host = QStringLiteral("dl.kestrivio.app")) const;
    const QList<ReceivedRequest>& requests() const { return m_server.requests(); }
    // A client that trusts the server's CA and resolves its names to loopback.
    HttpClient client();
    // The names above; "kestrivio.app" covers the first three.
    static QStringList trustedHosts() { return {QStringLiteral("kestrivio.app")}; }
    static QString sha256Of(const QByteArray& bytes);

private:
    ScriptedReply answer(const ReceivedRequest& request);

    ScriptedHttpServer m_server;
    FakeNetworkCore m_core;
    FakeOriginGuard m_guard;
    bool m_aborted = false;
    QList<int> m_redirectedOn;
};

} // namespace kvio::test
