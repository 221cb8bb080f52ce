#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>

namespace kvio::test {

// A CA made at test time and a server certificate it signed for the given
// names (and for 127.0.0.1 and ::1), with the files they were written to.
struct TestCertificates {
    QSslCertificate ca;
    QSslCertificate server;
    QSslKey serverKey;
    QString caPath;
    QString serverCertPath;
    QString serverKeyPath;
};

// Made once per set of names in a test run (with the openssl command).
// Fails the process when openssl is missing or fails.
const TestCertificates& testCertificates(const QStringList& dnsNames = {QStringLiteral("origin.test")});

// A server certificate for 127.0.0.1 and ::1 signed by nobody but itself (ca
// is the certificate itself), made once per test run.
const TestCertificates& selfSignedCertificates();

} // namespace kvio::test
