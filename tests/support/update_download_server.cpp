/*
 * Serves one package over TLS on loopback and can be told to misbehave in chosen ways. Each
 * request goes to answer, which tries the dropped connection and redirects first, then the range
 * errors, and last the body as the mode shapes it. It reads package, mode and redirects anew for
 * each request, so a test can change them between requests.
 */
#include "support/update_download_server.h"

#include "core/crypto.h"
#include "net/http_overrides.h"
#include "support/test_certificates.h"

namespace kvio::test {

namespace {

// The constructor and client must ask for certificates with this same list: another list, or
// another order, would give a different CA that the client does not trust.
const QStringList& serverNames() {
    static const QStringList names{QStringLiteral("dl.kestrivio.app"), QStringLiteral("cdn.kestrivio.app"),
                                   QStringLiteral("mirror.kestrivio.app"), QStringLiteral("other.example")};
    return names;
}

// The length is passed apart from the body so that a mode can announce more than it sends.
QByteArray head(int status, qint64 length, const HttpHeaders& extra = {}) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " Download\r\n";
    for (const auto& [name, value] : extra.fields()) {
        out += name + ": " + value + "\r\n";
    }
    return out + "Content-Length: " + QByteArray::number(length) + "\r\n\r\n";
}

} // namespace

UpdateDownloadServer::UpdateDownloadServer(QByteArray bytes)
    : package(std::move(bytes)), m_server([this](const ReceivedRequest& request) { return answer(request); }) {
    const TestCertificates& certificates = testCertificates(serverNames());
    m_server.enableTls(certificates.server, certificates.serverKey);
    m_server.listen();
    for (const QString& name : serverNames()) {
        m_core.table.insert(name, {QHostAddress::LocalHost});
    }
    m_guard.allowLoopback = true;
}

QString UpdateDownloadServer::url(const QString& path, const QString& host) const {
    return m_server.url(path, host);
}

HttpClient UpdateDownloadServer::client() {
    return createHttpClient(TlsContext{{testCertificates(serverNames()).ca}},
                            std::make_shared<NetworkHttpOverrides>(&m_core, &m_guard));
}

QString UpdateDownloadServer::sha256Of(const QByteArray& bytes) {
    return sha256Hex(bytes);
}

ScriptedReply UpdateDownloadServer::answer(const ReceivedRequest& request) {
    const QByteArray path = request.target;
    // Only a request on a connection that already carried a redirect is dropped. m_aborted limits
    // this to once, so a retry gets an answer.
    if (mode == Mode::closeAfterRedirect && m_redirectedOn.contains(request.connection) && !m_aborted) {
        m_aborted = true;
        return {.bytes = {}, .close = true};
    }
    if (redirects.contains(path)) {
        m_redirectedOn.append(request.connection);
        return {.bytes = head(302, 0, {{"Location", redirects.value(path)}})};
    }
    const std::optional<QByteArray> range = request.headers.value("Range");
    qint64 offset = 0;
    if (range && range->startsWith("bytes=")) {
        // For bytes=1000- the dash is at index 10, so 10 - 6 = 4 characters are read and the
        // offset is 1000. An end position is ignored: the reply runs to the end of the package.
        offset = range->mid(6, range->indexOf('-') - 6).toLongLong();
    }
    const qint64 size = package.size();
    if (range && (mode == Mode::alwaysRange416 || offset >= size)) {
        return {.bytes = head(416, 0, {{"Content-Range", "bytes */" + QByteArray::number(size)}})};
    }
    if (range && mode == Mode::wrongOffset) {
        const QByteArray body = package.mid(0);
        return {.bytes = head(206, body.size(),
                              {{"Content-Range", "bytes 0-" + QByteArray::number(size - 1) + "/" +
                                                     QByteArray::number(size)}}) +
                         body};
    }
    const bool partial = range && mode != Mode::ignoreRange;
    const QByteArray body = partial ? package.mid(offset) : package;
    HttpHeaders extra;
    if (partial) {
        // The last position is inclusive, hence size - 1: offset 1000 of 49152 bytes gives bytes
        // 1000-49151/49152.
        extra.set("Content-Range", "bytes " + QByteArray::number(offset) + "-" + QByteArray::number(size - 1) + "/" +
                                       QByteArray::number(size));
    }
    const int status = partial ? 206 : 200;
    switch (mode) {
    case Mode::stall:
        return {.bytes = head(status, body.size(), extra) + body.left(body.size() / 2)};
    case Mode::trickle: {
        // The first 1 KiB goes out with the head. Of a 49152-byte body 47 pieces remain, the last
        // queued at 47 * 20 = 940 seconds.
        for (qint64 at = 1024, step = 1; at < body.size(); at += 1024, ++step) {
            m_server.writeLater(std::chrono::milliseconds(20000 * step), body.mid(at, 1024));
        }
        return {.bytes = head(status, body.size(), extra) + body.left(1024)};
    }
    case Mode::hugeLength:
        // Starting from qint64 keeps the product from overflowing a 32-bit int.
        return {.bytes = head(status, qint64(10) * 1000 * 1000 * 1000, extra) + body, .close = true};
    case Mode::oneByteOver:
        // The announced length includes the extra byte, so the HTTP message is well formed and
        // only a comparison with the expected size shows the excess.
        return {.bytes = head(status, body.size() + 1, extra) + body + "X"};
    case Mode::abortHalf:
        // After the one broken reply, later requests fall through to the full answer below, ranges
        // included, so a resumed download can finish.
        if (!m_aborted) {
            m_aborted = true;
            return {.bytes = head(status, body.size(), extra) + body.left(body.size() / 2), .close = true};
        }
        break;
    default:
        break;
    }
    return {.bytes = head(status, body.size(), extra) + body};
}

} // namespace kvio::test
