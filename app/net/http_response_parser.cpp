/*
 * Drives the C library http_parser over bytes as they arrive and turns its callbacks into one
 * head, a stream of body pieces and a completion state. Each feed runs the callbacks
 * synchronously; they fill the shared members, and an error raised in one is kept until the
 * library has returned, then thrown to the caller. Completion pauses the library, so later bytes
 * stay unused. The CR LF after each chunk is checked here alongside the library's own parsing.
 */
#include "net/http_response_parser.h"

#include "net/http_errors.h"

#include <http_parser.h>

#include <algorithm>

namespace kvio {

namespace {
HttpResponseParser* owner(http_parser* p) {
    return static_cast<HttpResponseParser*>(p->data);
}
} // namespace

// http_parser is C: errors of ours must not unwind through it, so every
// callback catches, keeps the error and stops the parser.
struct HttpResponseParser::Callbacks {
    template <typename F> static int guarded(http_parser* p, F&& f) {
        try {
            return f(owner(p));
        } catch (...) {
            owner(p)->m_pending = std::current_exception();
            return -1;
        }
    }

    // A name or value can arrive in several pieces, so a field is complete only when the next name
    // or the end of the head follows. For example, "Content-Le" and "ngth" are joined before the
    // field is added.
    static void endField(HttpResponseParser* self) {
        if (self->m_inValue) {
            self->m_head.headers.add(self->m_field, self->m_value.trimmed());
            self->m_field.clear();
            self->m_value.clear();
            self->m_inValue = false;
        }
    }

    static int onMessageBegin(http_parser* p) {
        return guarded(p, [](HttpResponseParser* self) {
            // Runs for every message, so the status text and fields of an interim response do not
            // leak into the final head.
            self->m_head = Head{};
            self->m_field.clear();
            self->m_value.clear();
            self->m_inValue = false;
            self->m_chunkLeft = 0;
            self->m_chunkEndLeft = 0;
            return 0;
        });
    }
    static int onStatus(http_parser* p, const char* at, size_t length) {
        return guarded(p, [&](HttpResponseParser* self) {
            self->m_head.reason.append(at, static_cast<qsizetype>(length));
            return 0;
        });
    }
    static int onHeaderField(http_parser* p, const char* at, size_t length) {
        return guarded(p, [&](HttpResponseParser* self) {
            endField(self);
            self->m_field.append(at, static_cast<qsizetype>(length));
            return 0;
        });
    }
    static int onHeaderValue(http_parser* p, const char* at, size_t length) {
        return guarded(p, [&](HttpResponseParser* self) {
            self->m_inValue = true;
            self->m_value.append(at, static_cast<qsizetype>(length));
            return 0;
        });
    }
    static int onHeadersComplete(http_parser* p) {
        return guarded(p, [&](HttpResponseParser* self) {
            endField(self);
            self->m_head.status = static_cast<int>(p->status_code);
            self->m_head.httpMinor = p->http_minor;
            // 101 counts as final, since no other HTTP response follows it; a 100 or 103 is passed
            // over and parsing goes on to the next message.
            const bool interim = p->status_code >= 100 && p->status_code < 200 && p->status_code != 101;
            if (!interim) {
                self->m_headComplete = true;
                if (self->m_headSink) {
                    self->m_headSink(self->m_head);
                }
            }
            // 1: this message has no body. An interim response never has
            // one, whatever its fields say.
            return self->m_bodyless || interim ? 1 : 0;
        });
    }
    static int onBody(http_parser* p, const char* at, size_t length) {
        return guarded(p, [&](HttpResponseParser* self) {
            // Body bytes before the final head would belong to an interim response and must not
            // reach the sink.
            if (!self->m_headComplete) {
                return 0;
            }
            if ((p->flags & F_CHUNKED) != 0) {
                // A chunk's data may come in pieces: for size 5, pieces of 3 and 2 bring the count
                // to 2 and then 0. Only at 0 are the two line-end bytes due.
                self->m_chunkLeft -= std::min<quint64>(self->m_chunkLeft, length);
                if (self->m_chunkLeft == 0) {
                    self->m_chunkEndLeft = 2;
                    // Checked before the sink runs, so a wrong line end already in this buffer
                    // stops the chunk's last piece from being delivered.
                    self->checkChunkEnd(at + length);
                }
            }
            self->m_sink(QByteArrayView(at, static_cast<qsizetype>(length)));
            return 0;
        });
    }
    static int onChunkHeader(http_parser* p) {
        return guarded(p, [&](HttpResponseParser* self) {
            self->m_chunkLeft = p->content_length; // the size of the chunk that follows
            return 0;
        });
    }
    static int onMessageComplete(http_parser* p) {
        return guarded(p, [&](HttpResponseParser* self) {
            if (!self->m_headComplete) {
                return 0; // an interim response; the real one follows
            }
            self->m_complete = true;
            // A body that ended with the connection, or a switch to another protocol, leaves
            // nothing to reuse.
            self->m_keepAlive = http_should_keep_alive(p) != 0 && !p->upgrade && !self->m_eofSeen;
            // Bytes after the response belong to no request of ours.
            http_parser_pause(p, 1);
            return 0;
        });
    }

    // One table serves all parsers, because the callbacks find their instance through the parser's
    // data pointer.
    static const http_parser_settings& settings() {
        static const http_parser_settings s = [] {
            http_parser_settings out;
            http_parser_settings_init(&out);
            out.on_message_begin = onMessageBegin;
            out.on_status = onStatus;
            out.on_header_field = onHeaderField;
            out.on_header_value = onHeaderValue;
            out.on_headers_complete = onHeadersComplete;
            out.on_body = onBody;
            out.on_message_complete = onMessageComplete;
            out.on_chunk_header = onChunkHeader;
            return out;
        }();
        return s;
    }
};

HttpResponseParser::HttpResponseParser(BodySink sink, bool bodyless)
    : m_sink(std::move(sink)), m_bodyless(bodyless), m_parser(std::make_unique<http_parser>()) {
    http_parser_init(m_parser.get(), HTTP_RESPONSE);
    // The callbacks come back through this address, so the object must stay where it is; copying
    // is deleted for that reason.
    m_parser->data = this;
}

// Defined here because the header only forward-declares http_parser, and unique_ptr needs the full
// type to delete it.
HttpResponseParser::~HttpResponseParser() = default;

void HttpResponseParser::rethrowPending() {
    if (m_pending) {
        // Cleared before throwing, so the same error is not raised again by a later call.
        auto error = std::exchange(m_pending, nullptr);
        std::rethrow_exception(error);
    }
}

void HttpResponseParser::checkChunkEnd(const char* from) {
    // The count also tells which byte is due: 2 means CR, 1 means LF. If the buffer ends after the
    // CR, the count stays at 1 and the next feed begins by checking for LF.
    for (; m_chunkEndLeft > 0 && from < m_feedEnd; ++from, --m_chunkEndLeft) {
        if (*from != (m_chunkEndLeft == 2 ? '\r' : '\n')) {
            fail("chunk data not followed by CR LF");
        }
    }
}

void HttpResponseParser::fail(const char* what) {
    throw HttpProtocolError(QStringLiteral("Invalid HTTP response (%1)").arg(QString::fromLatin1(what)));
}

qsizetype HttpResponseParser::feed(QByteArrayView data) {
    // An empty buffer must not reach http_parser, which takes a zero length as the end of the
    // connection.
    if (m_complete || data.isEmpty()) {
        return 0;
    }
    if (m_eofSeen) {
        fail("data after the end");
    }
    // Set before parsing, because the body callback looks past its own piece and needs to know
    // where the buffer stops.
    m_feedEnd = data.data() + data.size();
    checkChunkEnd(data.data());
    const size_t used =
        http_parser_execute(m_parser.get(), &Callbacks::settings(), data.data(), static_cast<size_t>(data.size()));
    // Comes before the library's error code is read: a stopped callback also sets that code, which
    // would hide the real error, such as one from the sink.
    rethrowPending();
    const auto err = static_cast<http_errno>(m_parser->http_errno);
    // The pause made on completion is reported as an error code but means success here.
    if (err != HPE_OK && !(err == HPE_PAUSED && m_complete)) {
        fail(http_errno_name(err));
    }
    return static_cast<qsizetype>(used);
}

void HttpResponseParser::feedEof() {
    if (m_complete || m_eofSeen) {
        return;
    }
    // Set before the library runs, since the completion callback reads it to rule out reuse.
    m_eofSeen = true;
    http_parser_execute(m_parser.get(), &Callbacks::settings(), nullptr, 0);
    rethrowPending();
    const auto err = static_cast<http_errno>(m_parser->http_errno);
    if (err != HPE_OK && !(err == HPE_PAUSED && m_complete)) {
        fail(http_errno_name(err));
    }
    // The library accepts an end between messages without an error, so a close before any byte, or
    // after only an interim response, is caught here.
    if (!m_complete) {
        fail(m_headComplete ? "connection closed within the body" : "connection closed before the response");
    }
}

} // namespace kvio
