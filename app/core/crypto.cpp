/*
 * Wraps OpenSSL hashing, random bytes and AES-GCM, and Qt's base64, in functions that keep no
 * state of their own between calls. generateUuid() and aes256GcmSeal() draw on
 * secureRandomBytes(), so a failing random source ends them with an exception. Hashing and sealing
 * also throw on failure, while aes256GcmOpen() and base64UrlDecode() return nullopt.
 */
#include "core/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

namespace kvio {

namespace {
constexpr int kGcmNonce = 12;
constexpr int kGcmTag = 16;

struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

const unsigned char* bytes(QByteArrayView v) {
    return reinterpret_cast<const unsigned char*>(v.data());
}
} // namespace

QByteArray sha256(QByteArrayView data) {
    // A SHA-256 digest is 32 bytes, so the buffer has its final size beforehand and len goes
    // unused.
    QByteArray out(32, Qt::Uninitialized);
    unsigned int len = 0;
    if (EVP_Digest(data.data(), size_t(data.size()), reinterpret_cast<unsigned char*>(out.data()), &len, EVP_sha256(),
                   nullptr) != 1) {
        throw std::runtime_error("sha256 failed");
    }
    return out;
}

QString sha256Hex(QByteArrayView data) {
    return QString::fromLatin1(sha256(data).toHex());
}

QByteArray hmacSha256(QByteArrayView key, QByteArrayView data) {
    QByteArray out(32, Qt::Uninitialized);
    unsigned int len = 0;
    if (!HMAC(EVP_sha256(), key.data(), int(key.size()), bytes(data), size_t(data.size()),
              reinterpret_cast<unsigned char*>(out.data()), &len)) {
        throw std::runtime_error("hmac-sha256 failed");
    }
    return out;
}

QByteArray secureRandomBytes(int count) {
    QByteArray out(count, Qt::Uninitialized);
    // A count of 0 skips the source and gives an empty array.
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), count) != 1) {
        throw std::runtime_error("secure random source failed");
    }
    return out;
}

QString base64UrlEncode(QByteArrayView data, bool padding) {
    QByteArray::Base64Options options = QByteArray::Base64UrlEncoding;
    // One byte encodes to two characters plus "==" with padding, or just the two without.
    if (!padding) {
        options |= QByteArray::OmitTrailingEquals;
    }
    return QString::fromLatin1(data.toByteArray().toBase64(options));
}

std::optional<QByteArray> base64UrlDecode(QStringView text) {
    const QByteArray latin = text.toLatin1();
    // The + and / of ordinary base64 are refused here, as is whitespace.
    for (char c : latin) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '=';
        if (!ok) {
            return std::nullopt;
        }
    }
    auto result =
        QByteArray::fromBase64Encoding(latin, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!result) {
        return std::nullopt;
    }
    return *result;
}

QString generateUuid() {
    QByteArray b = secureRandomBytes(16);
    // The upper four bits become the version: 0x5A turns into 0x4A, so the third group starts with
    // 4.
    b[6] = char((b[6] & 0x0F) | 0x40);
    // The top two bits become binary 10: 0xFF turns into 0xBF, so the fourth group starts with 8,
    // 9, a or b.
    b[8] = char((b[8] & 0x3F) | 0x80);
    const QByteArray hex = b.toHex();
    return QString::fromLatin1(hex.mid(0, 8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' + hex.mid(16, 4) + '-' +
                               hex.mid(20, 12));
}

bool constantTimeEquals(QByteArrayView a, QByteArrayView b) {
    // CRYPTO_memcmp takes one length for both sides, so unequal sizes must be answered first.
    // Timing hides the contents, not the sizes.
    if (a.size() != b.size()) {
        return false;
    }
    return CRYPTO_memcmp(a.data(), b.data(), size_t(a.size())) == 0;
}

QByteArray aes256GcmSeal(QByteArrayView key, QByteArrayView plaintext, QByteArrayView aad) {
    if (key.size() != 32) {
        throw std::invalid_argument("AES-256 key must be 32 bytes");
    }
    // GCM breaks when a nonce repeats under one key, so each call draws a new one. Sealing the
    // same text twice therefore gives different output.
    const QByteArray nonce = secureRandomBytes(kGcmNonce);
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    QByteArray out = nonce;
    // For 5 bytes of plaintext this is 33: nonce at 0-11, ciphertext at 12-16, tag at 17-32.
    out.resize(kGcmNonce + plaintext.size() + kGcmTag);
    auto* cipher = reinterpret_cast<unsigned char*>(out.data()) + kGcmNonce;
    int len = 0;
    int total = 0;
    bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) == 1;
    // With a null output the data is only authenticated. It is not stored in the result, so the
    // opener must supply the same aad.
    ok = ok && (aad.isEmpty() || EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes(aad), int(aad.size())) == 1);
    ok = ok && EVP_EncryptUpdate(ctx.get(), cipher, &len, bytes(plaintext), int(plaintext.size())) == 1;
    total = len;
    ok = ok && EVP_EncryptFinal_ex(ctx.get(), cipher + total, &len) == 1;
    total += len;
    // The tag can be fetched only once the final step has succeeded.
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kGcmTag, cipher + total) == 1;
    if (!ok) {
        throw std::runtime_error("AES-GCM encryption failed");
    }
    return out;
}

std::optional<QByteArray> aes256GcmOpen(QByteArrayView key, QByteArrayView sealed, QByteArrayView aad) {
    // An empty plaintext seals to 28 bytes, so anything shorter cannot hold both nonce and tag.
    if (key.size() != 32 || sealed.size() < kGcmNonce + kGcmTag) {
        return std::nullopt;
    }
    const auto nonce = sealed.first(kGcmNonce);
    const auto cipher = sealed.sliced(kGcmNonce, sealed.size() - kGcmNonce - kGcmTag);
    QByteArray tag = sealed.last(kGcmTag).toByteArray();
    QByteArray out(cipher.size(), Qt::Uninitialized);
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) == 1;
    ok = ok && (aad.isEmpty() || EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes(aad), int(aad.size())) == 1);
    ok = ok && EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, bytes(cipher),
                                 int(cipher.size())) == 1;
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTag, tag.data()) == 1;
    int finalLen = 0;
    // The final step compares the tag, which must be set before it. Until it succeeds, out holds
    // unverified plaintext, so a failure returns nullopt instead of the bytes.
    ok = ok && EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &finalLen) == 1;
    if (!ok) {
        return std::nullopt;
    }
    return out;
}

} // namespace kvio
