// The HTTP client's response reading: status line, header fields, framing
// (Content-Length, chunks, to the close) and gzip/deflate bodies, fed in the
// splits the input chooses.
//
// Input: byte 0 flags (bit 0: answer to HEAD, bit 1: no end of connection),
// byte 1 split seed, then the bytes of the response.

#include "net/content_decoder.h"
#include "net/http_errors.h"
#include "net/http_response_parser.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

constexpr qint64 kDecodedLimit = 4 * 1024 * 1024;

struct Stop {};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const bool bodyless = data[0] & 1;
    const bool keepOpen = data[0] & 2;
    uint32_t seed = data[1] * 2654435761u + 1;
    QByteArrayView input(reinterpret_cast<const char*>(data + 2), static_cast<qsizetype>(size - 2));

    std::unique_ptr<kvio::ContentDecoder> decoder;
    qint64 decoded = 0;
    auto sinkDecoded = [&decoded](QByteArrayView chunk) {
        decoded += chunk.size();
        if (decoded > kDecodedLimit) {
            throw Stop{};
        }
    };
    kvio::HttpResponseParser parser([&decoder](QByteArrayView raw) { decoder->feed(raw); }, bodyless);
    parser.setHeadSink([&](const kvio::HttpResponseParser::Head& head) {
        const auto coding = kvio::ContentDecoder::codingOf(head.headers.valueOr("Content-Encoding"))
                                .value_or(kvio::ContentDecoder::Coding::identity);
        decoder = std::make_unique<kvio::ContentDecoder>(coding, sinkDecoded);
    });
    try {
        while (!input.isEmpty() && !parser.isComplete()) {
            seed = seed * 1103515245u + 12345u;
            const qsizetype piece = std::min<qsizetype>(input.size(), 1 + (seed >> 16) % 97);
            const qsizetype used = parser.feed(input.first(piece));
            if (used > piece || used < 0) {
                __builtin_trap();
            }
            if (used < piece && !parser.isComplete()) {
                __builtin_trap(); // bytes left over only after the end
            }
            input = input.sliced(piece);
        }
        if (!keepOpen) {
            parser.feedEof();
        }
        if (parser.isComplete() && decoder) {
            decoder->finish();
        }
        if (parser.isComplete() && !parser.headComplete()) {
            __builtin_trap();
        }
    } catch (const kvio::HttpProtocolError&) {
    } catch (const Stop&) {
    }
    return 0;
}
