/*
 * Makes a key pair and signatures with the openssl tool. The constructor writes key.pem into the
 * signer's temporary folder, and signDer reads it for each signature, so the key lasts as long as
 * the signer.
 */
#include "support/test_signer.h"

#include "core/crypto.h"

#include <QFile>
#include <QProcess>

namespace kvio::test {

QByteArray runOpenssl(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForFinished(20000) || process.exitCode() != 0) {
        qFatal("openssl failed: %s", process.readAllStandardError().constData());
    }
    // Only standard output is returned, since openssl's remarks on standard error would spoil
    // binary DER.
    return process.readAllStandardOutput();
}

TestSigner::TestSigner() {
    const QString key = dir.filePath(QStringLiteral("key.pem"));
    runOpenssl({"ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", key});
    const QByteArray der = runOpenssl({"ec", "-in", key, "-pubout", "-conv_form", "uncompressed", "-outform", "DER"});
    // The DER ends with the uncompressed point: one marker byte, 32 bytes of x and 32 of y. So x
    // starts at 1 and y at 1 + 32 = 33.
    const QByteArray point = der.right(65);
    x = QString::fromLatin1(point.mid(1, 32).toHex());
    y = QString::fromLatin1(point.mid(33, 32).toHex());
}

QByteArray TestSigner::signDer(const QByteArray& text) {
    const QString message = dir.filePath(QStringLiteral("message"));
    QFile file(message);
    file.open(QIODevice::WriteOnly);
    file.write(text);
    file.close();
    return runOpenssl({"dgst", "-sha256", "-sign", dir.filePath(QStringLiteral("key.pem")), message});
}

QString TestSigner::sign(const QByteArray& text) {
    return base64UrlEncode(signDer(text), false);
}

QString TestSigner::signJson(const OrderedJson& object) {
    return sign(QByteArray::fromStdString(canonicalJson(object)));
}

ConfigPublicKey TestSigner::key() const {
    return *ConfigPublicKey::fromCoordinates(x, y);
}

} // namespace kvio::test
