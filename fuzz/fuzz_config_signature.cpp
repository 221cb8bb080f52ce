// Signature texts from the service: any text, and any bytes as the DER inside
// a well-formed base64 text, must be refused cleanly, never crash.
#include "core/crypto.h"
#include "service/config_signature.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The curve's generator: a valid point that no random signature matches.
    static const auto key = kvio::ConfigPublicKey::fromCoordinates(
        QStringLiteral("6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"),
        QStringLiteral("4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5"));
    if (!key) {
        std::abort();
    }
    static const kvio::OrderedJson object = {{"api_domains", {"https://a.example"}}, {"issued_at", 1}};
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (kvio::verifyConfigSignature(*key, object, QString::fromUtf8(bytes))) {
        std::abort();
    }
    if (kvio::verifyConfigSignature(*key, object, kvio::base64UrlEncode(bytes, size % 2 == 0))) {
        std::abort();
    }
    return 0;
}
