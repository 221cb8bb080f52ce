#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace kvio {

QByteArray sha256(QByteArrayView data);
QString sha256Hex(QByteArrayView data);
QByteArray hmacSha256(QByteArrayView key, QByteArrayView data);

// Bytes from the operating system's secure random source. Throws when the
// source fails: there is no safe fallback for keys and salts.
QByteArray secureRandomBytes(int count);

QString base64UrlEncode(QByteArrayView data, bool padding);
// Accepts the text with or without "=" padding; nullopt when it is not base64url.
std::optional<QByteArray> base64UrlDecode(QStringView text);

// A random (version 4) UUID: 36 lower-case characters, 8-4-4-4-12.
QString generateUuid();

// Compares in time that does not depend on where the inputs differ.
bool constantTimeEquals(QByteArrayView a, QByteArrayView b);

// AES-256-GCM with a fresh 12-byte nonce: nonce, ciphertext, 16-byte tag.
QByteArray aes256GcmSeal(QByteArrayView key, QByteArrayView plaintext, QByteArrayView aad = {});
// nullopt when the key is wrong or the data was changed.
std::optional<QByteArray> aes256GcmOpen(QByteArrayView key, QByteArrayView sealed, QByteArrayView aad = {});

} // namespace kvio
