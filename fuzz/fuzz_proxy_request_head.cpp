// The media proxy's reading of a client's request head: the blank-line search
// over chunks, the 32768-byte limit, the request line, CONNECT targets,
// absolute URLs and the header lines with Proxy-Authorization, fed in the
// splits the input chooses.
//
// Input: byte 0 split seed, then the bytes the client sends.

#include "net/proxy_request_head.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    uint32_t seed = data[0] * 2654435761u + 1;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    // Repeated input lets a short case run past the head limit.
    const int copies = (data[0] & 0x80) ? 40 : 1;
    kvio::ProxyHeadBuffer reader;
    for (int copy = 0; copy < copies && reader.state() == kvio::ProxyHeadBuffer::State::needMore; ++copy) {
        qsizetype at = 0;
        while (at < bytes.size() && reader.state() == kvio::ProxyHeadBuffer::State::needMore) {
            seed = seed * 1103515245u + 12345u;
            const qsizetype step = 1 + qsizetype((seed >> 16) % 2048);
            reader.append(bytes.mid(at, step));
            at += step;
        }
    }
    if (reader.state() == kvio::ProxyHeadBuffer::State::tooLarge && reader.head().size() != 0) {
        __builtin_trap();
    }
    if (reader.state() != kvio::ProxyHeadBuffer::State::complete) {
        return 0;
    }
    const auto head = kvio::parseProxyRequestHead(reader.head());
    if (!head) {
        return 0;
    }
    const auto target = head->method == QLatin1String("CONNECT") ? kvio::parseConnectTarget(head->target)
                                                                 : kvio::parseHttpTarget(head->target);
    if (target && (target->port < 1 || target->port > 65535 || target->host.isEmpty())) {
        __builtin_trap();
    }
    return 0;
}
