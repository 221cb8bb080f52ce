#pragma once

#include "support/media_fixtures.h"
#include "support/test_certificates.h"

#include <QString>

#include <atomic>
#include <memory>
#include <thread>

namespace httplib {
class SSLServer;
}

namespace kvio::test {

// A loopback https stream server (cpp-httplib's TLS server on its own thread)
// with the given certificate: every path serves the TS clip.
class HttpsMediaOrigin {
public:
    HttpsMediaOrigin(const MediaClips& clips, const TestCertificates& certificates);
    ~HttpsMediaOrigin();
    bool isListening() const { return m_port > 0; }
    // "https://" and the given host (127.0.0.1 by default), the port and path.
    QString url(const QString& path, const QString& host = QStringLiteral("127.0.0.1")) const;
    // Requests that reached the server over TLS.
    int requests() const { return m_requests; }

private:
    std::unique_ptr<httplib::SSLServer> m_server;
    std::thread m_thread;
    int m_port = 0;
    std::atomic<int> m_requests{0};
};

} // namespace kvio::test
