#pragma once

#include "net/http_headers.h"

#include <QByteArray>
#include <QByteArrayView>

#include <exception>
#include <functional>
#include <memory>

struct http_parser;

namespace kvio {

// Reads one HTTP/1.1 response from bytes that arrive in any split: status
// line, header fields, and a body framed by Content-Length, chunks or the end
// of the connection. Interim 1xx responses are skipped. The raw (still
// encoded) body goes to the sink as it arrives; nothing of it is kept here.
class HttpResponseParser {
public:
    struct Head {
        int status = 0;
        QByteArray reason;
        HttpHeaders headers;
        int httpMinor = 1;
    };
    using BodySink = std::function<void(QByteArrayView)>;
    using HeadSink = std::function<void(const Head&)>;

    // bodyless: the answer to a HEAD or CONNECT request, which has no body
    // whatever its header fields say.
    explicit HttpResponseParser(BodySink sink, bool bodyless = false);
    ~HttpResponseParser();
    HttpResponseParser(const HttpResponseParser&) = delete;
    HttpResponseParser& operator=(const HttpResponseParser&) = delete;

    // Parses bytes and gives how many it used: fewer than given only when the
    // response has ended before them. Throws HttpProtocolError on a malformed
    // response; an error of the sink passes through.
    qsizetype feed(QByteArrayView data);
    // Called once the final response's head is read, before any body byte.
    void setHeadSink(HeadSink sink) { m_headSink = std::move(sink); }
    // The peer closed the connection: ends a body that runs to the close,
    // or fails when the response is incomplete.
    void feedEof();

    bool headComplete() const { return m_headComplete; }
    bool isComplete() const { return m_complete; }
    const Head& head() const { return m_head; }
    // Whether the connection may carry another request after this response.
    bool keepAlive() const { return m_keepAlive; }

private:
    struct Callbacks;
    void fail(const char* what);
    void rethrowPending();
    // The parser we link lets any two bytes end a chunk's data; we want CR LF.
    void checkChunkEnd(const char* from);

    BodySink m_sink;
    HeadSink m_headSink;
    bool m_bodyless;
    std::unique_ptr<::http_parser> m_parser;
    Head m_head;
    QByteArray m_field;
    QByteArray m_value;
    bool m_inValue = false;
    bool m_headComplete = false;
    bool m_complete = false;
    bool m_keepAlive = false;
    bool m_eofSeen = false;
    std::exception_ptr m_pending;
    const char* m_feedEnd = nullptr;
    quint64 m_chunkLeft = 0;
    int m_chunkEndLeft = 0; // bytes of the CR LF after a chunk not yet seen

};

} // namespace kvio
