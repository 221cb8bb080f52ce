/*
 * Decodes an HTTP body as its chunks arrive and passes the bytes to a sink. The first non-empty
 * chunk sets up zlib, later ones continue the same stream, and identity data goes straight
 * through. Call finish once after the last chunk, since only then can a cut-off stream be told
 * from one still arriving.
 */
#include "net/content_decoder.h"

#include "net/http_errors.h"

#include <zlib.h>

#include <array>

namespace kvio {

struct ContentDecoder::Stream {
    z_stream z{};
    bool initialised = false;
    ~Stream() {
        // inflateEnd is meant for a stream that inflateInit2 accepted, hence the flag.
        if (initialised) {
            inflateEnd(&z);
        }
    }
};

// A missing or blank value counts as identity. A list such as "gzip, deflate" matches no single
// name and gives nullopt.
std::optional<ContentDecoder::Coding> ContentDecoder::codingOf(QByteArrayView contentEncoding) {
    const QByteArray value = contentEncoding.toByteArray().trimmed().toLower();
    if (value.isEmpty() || value == "identity") {
        return Coding::identity;
    }
    if (value == "gzip" || value == "x-gzip") {
        return Coding::gzip;
    }
    if (value == "deflate") {
        return Coding::deflate;
    }
    return std::nullopt;
}

ContentDecoder::ContentDecoder(Coding coding, Sink sink) : m_coding(coding), m_sink(std::move(sink)) {}

ContentDecoder::~ContentDecoder() = default;

void ContentDecoder::feed(QByteArrayView data) {
    if (data.isEmpty()) {
        return;
    }
    // Set only for non-empty data, so finish accepts a response that declares gzip but has no
    // body.
    m_sawInput = true;
    if (m_coding == Coding::identity) {
        m_sink(data);
        return;
    }
    inflateSome(data);
}

void ContentDecoder::inflateSome(QByteArrayView data) {
    if (!m_started) {
        m_stream = std::make_unique<Stream>();
        // "deflate" is meant to be zlib-wrapped, but some servers send a raw
        // stream: a zlib header is recognisable by its check bits.
        int windowBits = 15 + 16;
        if (m_coding == Coding::deflate) {
            windowBits = 15;
            if (data.size() >= 2) {
                const auto b0 = static_cast<unsigned char>(data[0]);
                const auto b1 = static_cast<unsigned char>(data[1]);
                // The low four bits must be 8 and the two bytes, read as one number, a multiple of
                // 31. For 0x78 0x9c that is 30876, or 31 times 996, so the stream is zlib-wrapped;
                // a failed test selects raw deflate through the negative window size.
                const bool zlibHeader = (b0 & 0x0f) == 8 && ((b0 << 8) | b1) % 31 == 0;
                windowBits = zlibHeader ? 15 : -15;
            }
        }
        if (inflateInit2(&m_stream->z, windowBits) != Z_OK) {
            throw HttpProtocolError(QStringLiteral("Cannot start decoding the response body"));
        }
        m_stream->initialised = true;
        m_started = true;
    }
    z_stream& z = m_stream->z;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    std::array<char, 64 * 1024> out;
    while (z.avail_in > 0) {
        // Looked at only while input remains, so a member ending exactly with its chunk leaves
        // m_ended set for finish. Bytes after the end of a deflate stream are dropped.
        if (m_ended) {
            // A gzip body may hold several members one after the other.
            if (m_coding != Coding::gzip) {
                return;
            }
            inflateReset(&z);
            m_ended = false;
        }
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        const int rc = inflate(&z, Z_NO_FLUSH);
        // Z_BUF_ERROR means that no progress was possible, not that the data is corrupt.
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
            throw HttpProtocolError(QStringLiteral("Corrupt compressed response body"));
        }
        const auto produced = static_cast<qsizetype>(out.size() - z.avail_out);
        if (produced > 0) {
            m_sink(QByteArrayView(out.data(), produced));
        }
        if (rc == Z_STREAM_END) {
            m_ended = true;
        } else if (rc == Z_BUF_ERROR && produced == 0) {
            // Nothing was produced and nothing more can be, so another pass would loop for ever;
            // the next chunk carries on.
            break;
        }
    }
}

void ContentDecoder::finish() {
    if (m_coding == Coding::identity || !m_sawInput) {
        return;
    }
    if (!m_ended) {
        throw HttpProtocolError(QStringLiteral("Compressed response body ends early"));
    }
}

} // namespace kvio
