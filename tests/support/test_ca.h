#pragma once

#include <QSslCertificate>
#include <QString>
#include <QStringList>

namespace kvio::test {

// A certificate authority made for one test run, and a server certificate it
// signed for the given DNS names (and the loopback addresses).
struct TestCertificates {
    QString caPath;   // PEM
    QString certPath; // PEM, the server certificate
    QString keyPath;  // PEM, the server key
    QSslCertificate ca;
};

// Writes the files into folder; throws std::runtime_error when OpenSSL fails.
TestCertificates makeTestCertificates(const QString& folder, const QStringList& dnsNames);

} // namespace kvio::test
