/*
 * Runs a TLS server on its own thread that answers each GET with the same clip and counts it. The
 * constructor binds first, so the port is known before the thread starts. The macro must come
 * before the httplib include, which declares SSLServer only when it is set.
 */
#define CPPHTTPLIB_OPENSSL_SUPPORT
#include <httplib.h>

#include "support/https_media_origin.h"

#include <QFile>

#include <chrono>

namespace kvio::test {

HttpsMediaOrigin::HttpsMediaOrigin(const MediaClips& clips, const TestCertificates& certificates)
    : m_server(std::make_unique<httplib::SSLServer>(QFile::encodeName(certificates.serverCertPath).constData(),
                                                    QFile::encodeName(certificates.serverKeyPath).constData())) {
    // The handler keeps its own copy of the bytes, so clips may go away after construction.
    const std::string body = clips.ts.toStdString();
    m_server->Get(".*", [this, body](const httplib::Request&, httplib::Response& response) {
        ++m_requests;
        response.set_content(body, "video/mp2t");
    });
    m_port = m_server->bind_to_any_port("127.0.0.1");
    // A failed bind gives no positive port: no thread starts and isListening() stays false.
    if (m_port > 0) {
        m_thread = std::thread([this] { m_server->listen_after_bind(); });
        // stop() is ignored until the loop runs, so wait for it.
        while (!m_server->is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

HttpsMediaOrigin::~HttpsMediaOrigin() {
    m_server->stop();
    // Not joinable when the bind failed; joining then would throw.
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

QString HttpsMediaOrigin::url(const QString& path, const QString& host) const {
    return QStringLiteral("https://%1:%2%3").arg(host).arg(m_port).arg(path);
}

} // namespace kvio::test
