/*
 * Answers DNS-over-HTTPS GET requests from scripted replies on a background thread. The handler
 * decodes the query, records it, and picks the reply scripted for its name and type. Tests script
 * and inspect from their own thread while handlers run on the server's, so a mutex guards the
 * scripts, the record and the release flag. The define must come before the httplib include, which
 * otherwise has no SSLServer.
 */
#define CPPHTTPLIB_OPENSSL_SUPPORT
#include <httplib.h>

#include "support/doh_test_server.h"

#include "core/crypto.h"
#include "support/dns_wire.h"

#include <QFile>
#include <QTcpServer>

#include <chrono>

namespace kvio::test {

namespace {
// DNS names ignore case, so "Example.COM" with type 28 is filed as "example.com/28".
QString scriptKey(const QString& name, int type) {
    return name.toLower() + QLatin1Char('/') + QString::number(type);
}
} // namespace

DohTestServer::DohTestServer(const TestCertificates& certificates, const QString& address)
    : m_server(std::make_unique<httplib::SSLServer>(QFile::encodeName(certificates.serverCertPath).constData(),
                                                    QFile::encodeName(certificates.serverKeyPath).constData())) {
    m_server->Get("/dns-query", [this](const httplib::Request& request, httplib::Response& response) {
        Seen seen;
        seen.path = QString::fromStdString(request.path);
        seen.accept = QString::fromStdString(request.get_header_value("accept"));
        const auto decoded = base64UrlDecode(QString::fromStdString(request.get_param_value("dns")));
        // An undecodable parameter becomes an empty query, which is still recorded, with an empty
        // name.
        seen.query = decoded.value_or(QByteArray());
        const DnsQuestion question = readQuestion(seen.query);
        seen.name = question.name;
        seen.type = question.type;
        // Unscripted questions get HTTP 200 with rcode 2, a server failure.
        DohReply reply{200, DnsMessageBuilder(2).question(question.name, question.type).build()};
        {
            std::unique_lock lock(m_mutex);
            // Recorded before any hold, so a test can see that a request has arrived while its
            // reply is still waiting.
            m_seen.append(seen);
            reply = m_scripts.value(scriptKey(question.name, question.type), reply);
            if (reply.hold) {
                // Waiting gives up the mutex, so other requests and the test can go on. The flag
                // is never cleared here, so after release() later held replies go straight out.
                m_released.wait_for(lock, std::chrono::seconds(30), [this] { return m_releasedFlag; });
            }
        }
        response.status = reply.status;
        response.set_content(reply.body.toStdString(), "application/dns-message");
    });
    m_port = m_server->bind_to_any_port(address.toStdString());
    // If binding fails, no thread starts, and the destructor finds nothing to join.
    if (m_port > 0) {
        m_thread = std::thread([this] { m_server->listen_after_bind(); });
        // stop() is ignored until the loop runs, so wait for it.
        while (!m_server->is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

DohTestServer::~DohTestServer() {
    // Held handlers must be let go first, or joining the thread could wait for their 30 seconds.
    release();
    m_server->stop();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void DohTestServer::script(const QString& name, int type, DohReply reply) {
    std::lock_guard lock(m_mutex);
    m_scripts.insert(scriptKey(name, type), std::move(reply));
}

void DohTestServer::release() {
    {
        std::lock_guard lock(m_mutex);
        // Set under the lock so that a handler about to wait cannot miss it.
        m_releasedFlag = true;
    }
    m_released.notify_all();
}

QList<DohTestServer::Seen> DohTestServer::requests() const {
    std::lock_guard lock(m_mutex);
    return m_seen;
}

int DohTestServer::requestCount() const {
    std::lock_guard lock(m_mutex);
    return int(m_seen.size());
}

// The type is only the question's. Each answer's type follows its address, so an IPv4 address
// under type 28 is still an A record.
QByteArray DohTestServer::addressAnswer(const QString& name, int type, const QStringList& addresses, quint32 ttl) {
    DnsMessageBuilder builder;
    builder.question(name, type);
    for (const QString& address : addresses) {
        builder.address(name, address, ttl);
    }
    return builder.build();
}

bool hasIpv6Loopback() {
    QTcpServer probe;
    // Port 0 takes any free port, and the probe closes on return.
    return probe.listen(QHostAddress::LocalHostIPv6, 0);
}

} // namespace kvio::test
