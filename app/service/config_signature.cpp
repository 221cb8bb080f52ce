/*
 * Checks that a JSON object was signed with the private half of the key built from two hex
 * coordinates. ConfigPublicKey::fromCoordinates keeps the curve point as bytes, and
 * verifyConfigSignature later makes an OpenSSL key from them for each check. On the way, the
 * signature text is decoded and re-encoded as exact DER, while the object is written out in one
 * fixed textual form, so that member order and white space in the received text do not matter.
 * Failures come back as an empty optional or false, and no state is shared between calls.
 */
#include "service/config_signature.h"

#include "core/crypto.h"

#include <QRegularExpression>

#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <algorithm>
#include <vector>

namespace kvio {

namespace {

// Gives exactly 32 bytes for 1 to 64 hex digits in either case, or none for anything else. Short
// text is padded on the left, so "1f" becomes 31 zero bytes followed by 0x1f.
std::optional<QByteArray> coordinateBytes(const QString& text) {
    const QString digits = text.trimmed().toLower();
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{1,64}$"));
    if (!hex.match(digits).hasMatch()) {
        return std::nullopt;
    }
    return QByteArray::fromHex(digits.rightJustified(64, QLatin1Char('0')).toLatin1());
}

// The caller owns the returned key and must free it; null means that OpenSSL refused the point.
// The parameters refer to the bytes of point without copying them, so point has to live until the
// key is made.
EVP_PKEY* makePublicKey(const QByteArray& point) {
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>("prime256v1"), 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<char*>(point.constData()),
                                          static_cast<size_t>(point.size())),
        OSSL_PARAM_construct_end()};
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* key = nullptr;
    if (ctx && EVP_PKEY_fromdata_init(ctx) == 1 && EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) != 1) {
        key = nullptr;
    }
    EVP_PKEY_CTX_free(ctx);
    return key;
}

// The service's DER reader: lenient about lengths of the sequence, strict about
// the two INTEGER tags. Gives the re-encoded canonical DER.
std::optional<QByteArray> readDerSignature(const QByteArray& der) {
    qsizetype at = 0;
    const auto byteAt = [&der](qsizetype i) -> std::optional<unsigned char> {
        if (i < 0 || i >= der.size()) {
            return std::nullopt;
        }
        return static_cast<unsigned char>(der[i]);
    };
    if (byteAt(at) != 0x30) {
        return std::nullopt; // not a DER sequence
    }
    ++at;
    const auto length = byteAt(at);
    if (!length) {
        return std::nullopt;
    }
    // Steps over the length of the sequence without comparing its value. A first byte under 0x80
    // is the whole length, while 0x81 announces one further byte, so at moves by 2.
    at += *length < 0x80 ? 1 : 1 + (*length & 0x7F);
    BIGNUM* numbers[2] = {nullptr, nullptr};
    for (BIGNUM*& number : numbers) {
        const auto tag = byteAt(at);
        const auto size = byteAt(at + 1);
        // A missing byte compares unequal to the tag, so text that ends early is refused here too.
        // The last test keeps the read below inside the buffer.
        if (tag != 0x02 || !size || at + 2 + *size > der.size()) {
            // The first number may already exist when the second one fails; BN_free accepts null
            // for the one not yet made.
            BN_free(numbers[0]);
            BN_free(numbers[1]);
            return std::nullopt; // not a DER integer
        }
        // The bytes are read as unsigned, so a leading zero byte that DER puts before a high bit
        // disappears here and is written again by the re-encoding.
        number = BN_bin2bn(reinterpret_cast<const unsigned char*>(der.constData() + at + 2), *size, nullptr);
        at += 2 + *size;
    }
    ECDSA_SIG* sig = ECDSA_SIG_new();
    // ECDSA_SIG_set0 takes over both numbers only when it succeeds. Until then they are freed one
    // by one, and afterwards freeing sig frees them as well.
    if (!sig || !numbers[0] || !numbers[1] || ECDSA_SIG_set0(sig, numbers[0], numbers[1]) != 1) {
        BN_free(numbers[0]);
        BN_free(numbers[1]);
        ECDSA_SIG_free(sig);
        return std::nullopt;
    }
    // A null out makes i2d_ECDSA_SIG allocate the buffer itself, which is why it is released with
    // OPENSSL_free after the copy.
    unsigned char* out = nullptr;
    const int size = i2d_ECDSA_SIG(sig, &out);
    ECDSA_SIG_free(sig);
    if (size <= 0) {
        return std::nullopt;
    }
    QByteArray result(reinterpret_cast<const char*>(out), size);
    OPENSSL_free(out);
    return result;
}

// Brings both base64 alphabets to the URL form without padding, so "ab+/cd==" is decoded as
// "ab-_cd".
std::optional<QByteArray> decodeSignatureText(const QString& text) {
    QString normal = text.trimmed();
    normal.replace(QLatin1Char('+'), QLatin1Char('-')).replace(QLatin1Char('/'), QLatin1Char('_'));
    while (normal.endsWith(QLatin1Char('='))) {
        normal.chop(1);
    }
    return base64UrlDecode(normal);
}

} // namespace

std::optional<ConfigPublicKey> ConfigPublicKey::fromCoordinates(const QString& x, const QString& y) {
    const auto xb = coordinateBytes(x);
    const auto yb = coordinateBytes(y);
    if (!xb || !yb) {
        return std::nullopt;
    }
    ConfigPublicKey key;
    key.m_point = QByteArray(1, '\x04') + *xb + *yb;
    // The key is made only to learn whether OpenSSL accepts the point, then freed. The object
    // keeps the 65 bytes alone and can be copied freely.
    EVP_PKEY* pkey = makePublicKey(key.m_point);
    if (!pkey) {
        return std::nullopt;
    }
    EVP_PKEY_free(pkey);
    return key;
}

// The first 16 hex digits of the SHA-256 over the 64 coordinate bytes, without the 0x04 prefix.
// Padding and lower-casing come first, so "0A" and "a" as a coordinate give the same result.
std::optional<QString> configKeyFingerprint(const QString& x, const QString& y) {
    const auto xb = coordinateBytes(x);
    const auto yb = coordinateBytes(y);
    if (!xb || !yb) {
        return std::nullopt;
    }
    return sha256Hex(*xb + *yb).left(16);
}

// Works by recursion: {"b":1,"a":[2,3]} becomes {"a":[2,3],"b":1}. Arrays keep their order. The
// text must match what was signed byte for byte, so a change to sorting or separators makes
// existing signatures fail.
std::string canonicalJson(const OrderedJson& value) {
    if (value.is_object()) {
        std::vector<std::pair<QString, const OrderedJson*>> members;
        for (auto it = value.begin(); it != value.end(); ++it) {
            members.emplace_back(QString::fromStdString(it.key()), &it.value());
        }
        // QString compares by UTF-16 code units.
        std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::string out = "{";
        for (size_t i = 0; i < members.size(); ++i) {
            if (i > 0) {
                out += ',';
            }
            out += OrderedJson(members[i].first.toStdString()).dump();
            out += ':';
            out += canonicalJson(*members[i].second);
        }
        return out + "}";
    }
    if (value.is_array()) {
        std::string out = "[";
        for (size_t i = 0; i < value.size(); ++i) {
            if (i > 0) {
                out += ',';
            }
            out += canonicalJson(value[i]);
        }
        return out + "]";
    }
    // Scalars use the library's own compact form, in which 1 and 1.0 stay different texts.
    return value.dump();
}

bool verifyConfigSignature(const ConfigPublicKey& key, const OrderedJson& object, const QString& signature) {
    if (signature.trimmed().isEmpty() || !object.is_object()) {
        return false;
    }
    const auto raw = decodeSignatureText(signature);
    if (!raw) {
        return false;
    }
    const auto der = readDerSignature(*raw);
    if (!der) {
        return false;
    }
    std::string message;
    // dump() throws on a string that is not well-formed UTF-8; such an object counts as not
    // verified.
    try {
        message = canonicalJson(object);
    } catch (...) {
        return false;
    }
    EVP_PKEY* pkey = makePublicKey(key.point());
    if (!pkey) {
        return false;
    }
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Only the result 1 means a match. OpenSSL reports a mismatch as 0 and other errors possibly
    // as negative numbers, so a plain truth test would accept an error.
    bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, pkey) == 1 &&
              EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(der->constData()),
                               static_cast<size_t>(der->size()), reinterpret_cast<const unsigned char*>(message.data()),
                               message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return ok;
}

} // namespace kvio
