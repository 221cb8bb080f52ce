#pragma once

#include "support/test_certificates.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace httplib {
class SSLServer;
}

namespace kvio::test {

// What the server answers to one question.
struct DohReply {
    int status = 200;
    QByteArray body;
    // Held until release() (or the server stops): a provider that does not answer in time.
    bool hold = false;
};

// A DNS-over-HTTPS server on a loopback address with a certificate of the
// test CA. It reads the question of the "dns" parameter and answers what the
// test scripted for that name and type.
class DohTestServer {
public:
    struct Seen {
        QString path;
        QString accept;
        QString name;
        int type = 0;
        QByteArray query;
    };

    DohTestServer(const TestCertificates& certificates, const QString& address = QStringLiteral("127.0.0.1"));
    ~DohTestServer();

    bool isListening() const { return m_port > 0; }
    quint16 port() const { return quint16(m_port); }

    // type: 1 (A) or 28 (AAAA). Unscripted questions get SERVFAIL.
    void script(const QString& name, int type, DohReply reply);
    void release();

    QList<Seen> requests() const;
    int requestCount() const;

    // An answer with the question echoed, for A and AAAA scripts.
    static QByteArray addressAnswer(const QString& name, int type, const QStringList& addresses, quint32 ttl);

private:
    std::unique_ptr<httplib::SSLServer> m_server;
    std::thread m_thread;
    int m_port = -1;
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_releasedFlag = false;
    QHash<QString, DohReply> m_scripts;
    QList<Seen> m_seen;
};

// Whether the machine can listen on the IPv6 loopback address.
bool hasIpv6Loopback();

} // namespace kvio::test
