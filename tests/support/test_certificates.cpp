/*
 * Makes throwaway certificates by running the openssl command in a fresh folder, then reads the
 * PEM files back into Qt objects. For a list of names it writes a CA, a server key with a signing
 * request and a file of extensions, and has the CA sign the request; the self-signed case needs a
 * single command. Both ways end in load. The public functions keep the results in function
 * statics, so a returned reference stays good for the rest of the run. A failed step ends the
 * process through qFatal, so callers have no error to check.
 */
#include "support/test_certificates.h"

#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>

#include <cstdlib>

namespace kvio::test {

namespace {

void run(const QString& dir, const QStringList& args) {
    QProcess process;
    process.setWorkingDirectory(dir);
    // Merged channels let the failure message below show what openssl wrote to either stream.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), args);
    // A missing openssl ends here too, since waitForFinished returns false for a process that did
    // not start. The exit status is tested as well because the exit code means nothing after a
    // crash.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qFatal("openssl %s failed: %s", qPrintable(args.join(QLatin1Char(' '))), process.readAll().constData());
    }
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qFatal("cannot read %s", qPrintable(path));
    }
    return file.readAll();
}

TestCertificates load(const QString& caPath, const QString& certPath, const QString& keyPath);

TestCertificates make(const QStringList& dnsNames) {
    static int serial = 0;
    // Each call works in its own folder, so the fixed file names below do not overwrite those of
    // an earlier set.
    const QString dir = freshFolder(QStringLiteral("certificates-%1").arg(++serial));
    // Without -nodes openssl would ask for a pass phrase to encrypt the key file, and load gives
    // none when it reads the key.
    const QStringList ecKey = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                               QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    // With -x509 req writes a finished certificate instead of a request. CA:TRUE and keyCertSign
    // are what let verifiers accept it as the issuer of another certificate.
    run(dir, QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ecKey +
                 QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                             QStringLiteral("ca.crt"), QStringLiteral("-days"), QStringLiteral("2"),
                             QStringLiteral("-subj"), QStringLiteral("/CN=Kestrivio Test CA"),
                             QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                             QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
    run(dir, QStringList{QStringLiteral("req")} + ecKey +
                 QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
                             QStringLiteral("server.csr"), QStringLiteral("-subj"),
                             QStringLiteral("/CN=%1").arg(dnsNames.value(0, QStringLiteral("localhost")))});
    QStringList alt;
    for (const auto& name : dnsNames) {
        alt << QStringLiteral("DNS:%1").arg(name);
    }
    alt << QStringLiteral("IP:127.0.0.1") << QStringLiteral("IP:::1");
    QFile ext(QDir(dir).filePath(QStringLiteral("server.ext")));
    if (!ext.open(QIODevice::WriteOnly)) {
        qFatal("cannot write the certificate extensions");
    }
    ext.write(QStringLiteral("subjectAltName=%1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
                  .arg(alt.join(QLatin1Char(',')))
                  .toUtf8());
    // Closing flushes the buffered text; openssl is a separate process and could otherwise read an
    // empty file.
    ext.close();
    // The new folder holds no serial number file for the CA, so -CAcreateserial has openssl make
    // one.
    run(dir, {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"),
              QStringLiteral("-CA"), QStringLiteral("ca.crt"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
              QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), QStringLiteral("server.crt"),
              QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"), QStringLiteral("server.ext")});

    return load(QDir(dir).filePath(QStringLiteral("ca.crt")), QDir(dir).filePath(QStringLiteral("server.crt")),
                QDir(dir).filePath(QStringLiteral("server.key")));
}

TestCertificates load(const QString& caPath, const QString& certPath, const QString& keyPath) {
    TestCertificates out;
    out.caPath = caPath;
    out.serverCertPath = certPath;
    out.serverKeyPath = keyPath;
    out.ca = QSslCertificate(readAll(out.caPath), QSsl::Pem);
    out.server = QSslCertificate(readAll(out.serverCertPath), QSsl::Pem);
    out.serverKey = QSslKey(readAll(out.serverKeyPath), QSsl::Ec, QSsl::Pem);
    // The Qt constructors give a null object for text they cannot parse rather than an error, so
    // all three are checked here. The key must be an elliptic curve key, as QSsl::Ec above says.
    if (out.ca.isNull() || out.server.isNull() || out.serverKey.isNull()) {
        qFatal("the test certificates could not be loaded");
    }
    return out;
}

TestCertificates makeSelfSigned() {
    const QString dir = freshFolder(QStringLiteral("certificates-self-signed"));
    run(dir, {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
              QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
              QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
              QStringLiteral("server.crt"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
              QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
              QStringLiteral("subjectAltName=IP:127.0.0.1,IP:::1"), QStringLiteral("-addext"),
              QStringLiteral("extendedKeyUsage=serverAuth")});
    const QString cert = QDir(dir).filePath(QStringLiteral("server.crt"));
    // The certificate stands in as its own CA, so a client that is told to trust ca accepts the
    // server.
    return load(cert, cert, QDir(dir).filePath(QStringLiteral("server.key")));
}

} // namespace

const TestCertificates& selfSignedCertificates() {
    static const TestCertificates made = makeSelfSigned();
    return made;
}

const TestCertificates& testCertificates(const QStringList& dnsNames) {
    static QMap<QString, TestCertificates> made;
    // The order of names counts: a,b and b,a are two keys and get two CAs. The first name also
    // becomes the subject of the server certificate.
    const QString key = dnsNames.join(QLatin1Char(','));
    if (!made.contains(key)) {
        made.insert(key, make(dnsNames));
    }
    // Later insertions leave the existing map entries where they are, so references handed out
    // earlier stay valid.
    return made[key];
}

} // namespace kvio::test
