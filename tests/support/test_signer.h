#pragma once

#include "service/config_signature.h"

#include <QByteArray>
#include <QStringList>
#include <QTemporaryDir>

namespace kvio::test {

// The output of the openssl tool run with these arguments; fails the process when it fails.
QByteArray runOpenssl(const QStringList& arguments);

// A P-256 key pair made at test time; signs with the openssl tool.
struct TestSigner {
    QTemporaryDir dir;
    QString x, y;

    TestSigner();
    // A DER-encoded ECDSA signature over SHA-256 of text.
    QByteArray signDer(const QByteArray& text);
    // The same as base64url without padding.
    QString sign(const QByteArray& text);
    // The signature of an object's canonical text.
    QString signJson(const OrderedJson& object);
    ConfigPublicKey key() const;
};

} // namespace kvio::test
