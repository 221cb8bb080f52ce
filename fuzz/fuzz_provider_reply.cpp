// Provider replies to a line check and to catalogue actions: pages, cut JSON,
// numbers as texts and odd headers must classify, never crash.
#include "lines/provider_replies.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // First byte: the status; up to the first newline: a Content-Type; the rest: the body.
    if (size == 0) {
        return 0;
    }
    static const int statuses[] = {200, 200, 200, 200, 301, 401, 403, 404, 429, 500, 502, 501, 520, 530};
    const int status = statuses[data[0] % (sizeof(statuses) / sizeof(statuses[0]))];
    const QByteArray rest(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const qsizetype newline = rest.indexOf('\n');
    kvio::HttpHeaders headers;
    if (newline >= 0) {
        headers.set("Content-Type", rest.left(newline));
        headers.set("Retry-After", rest.left(newline));
    }
    const QByteArray body = newline >= 0 ? rest.mid(newline + 1) : rest;
    (void)kvio::classifyLoginReply(status, headers, QString::fromUtf8(body));
    (void)kvio::classifyProviderReply(status, headers, body);
    return 0;
}
