// Feeds arbitrary bytes to the DNS-over-HTTPS answer parser. The first byte
// picks the record type; the rest is the answer to a query for the name the
// seed corpus uses, so mutations get past the question check.
#include "net/dns_message.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const auto type = (data[0] & 1) ? kvio::DnsRecordType::aaaa : kvio::DnsRecordType::a;
    const QByteArray message(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    try {
        const kvio::DohAnswer answer = kvio::parseDohAnswer(message, QStringLiteral("media.example"), type);
        // Every address must have the family that was asked for.
        const auto family =
            type == kvio::DnsRecordType::a ? QAbstractSocket::IPv4Protocol : QAbstractSocket::IPv6Protocol;
        for (const QHostAddress& address : answer.addresses) {
            if (address.protocol() != family) {
                __builtin_trap();
            }
        }
        if (answer.ttl < 0 || (answer.addresses.isEmpty() && answer.ttl != 0)) {
            __builtin_trap();
        }
    } catch (const kvio::DnsFormatError&) {
    }
    return 0;
}
