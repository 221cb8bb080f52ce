/*
 * Builds a small certificate chain with OpenSSL and writes it as PEM files. makeTestCertificates()
 * creates a self-issued authority first, then a server certificate issued and signed by it. For
 * both, makeCert() fills in the fields, addExtension() adds to them and the signature comes last,
 * because it covers everything before it. Failed checks leave as exceptions, and the smart
 * pointers free the keys and certificates on the way out.
 */
#include "support/test_ca.h"

#include <QDir>
#include <QFile>

#include <functional>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace kvio::test {

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("test certificates: ") + what);
    }
}

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

KeyPtr makeKey() {
    KeyPtr key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    check(key != nullptr, "key");
    return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context tells OpenSSL which certificates to take key identifiers from; for the
    // authority, issuer and cert are the same object.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    // Adds a copy at the end (-1), so the local extension still has to be freed.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Returns an unsigned certificate. A null issuer makes it name itself as issuer, and serials must
// differ under one issuer.
CertPtr makeCert(EVP_PKEY* key, const char* commonName, X509* issuer, long serial) {
    CertPtr cert(X509_new(), &X509_free);
    check(cert != nullptr, "certificate");
    // The field counts from zero, so 2 means X.509 version 3, the one that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from an hour ago until seven days ahead, which leaves room for clocks that differ
    // slightly.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    return cert;
}

void writePem(const QString& path, const std::function<int(FILE*)>& write) {
    FILE* file = std::fopen(QFile::encodeName(path).constData(), "w");
    check(file != nullptr, "open file");
    const int ok = write(file);
    // Closed before the result is checked, so a failed write does not leak the handle.
    std::fclose(file);
    check(ok == 1, "write file");
}

} // namespace

TestCertificates makeTestCertificates(const QString& folder, const QStringList& dnsNames) {
    QDir().mkpath(folder);
    KeyPtr caKey = makeKey();
    CertPtr ca = makeCert(caKey.get(), "Kestrivio Test CA", nullptr, 1);
    addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    // Hashes the public key set in makeCert(). It must be present before the server certificate's
    // authority key identifier is made, which copies it.
    addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    check(X509_sign(ca.get(), caKey.get(), EVP_sha256()) > 0, "sign CA");

    KeyPtr key = makeKey();
    // The first DNS name becomes the common name, or "localhost" when the list is empty.
    const QByteArray commonName = dnsNames.value(0, QStringLiteral("localhost")).toLatin1();
    CertPtr cert = makeCert(key.get(), commonName.constData(), ca.get(), 2);
    QStringList alt;
    for (const QString& dns : dnsNames) {
        alt.append(QStringLiteral("DNS:") + dns);
    }
    alt.append(QStringLiteral("IP:127.0.0.1"));
    alt.append(QStringLiteral("IP:::1"));
    addExtension(cert.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), ca.get(), NID_subject_alt_name, alt.join(QLatin1Char(',')).toLatin1().constData());
    addExtension(cert.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
    // Signed with the authority's key, not the server's own; that is what links the chain.
    check(X509_sign(cert.get(), caKey.get(), EVP_sha256()) > 0, "sign server certificate");

    TestCertificates out;
    out.caPath = folder + QStringLiteral("/ca.pem");
    out.certPath = folder + QStringLiteral("/server.pem");
    out.keyPath = folder + QStringLiteral("/server.key");
    writePem(out.caPath, [&](FILE* f) { return PEM_write_X509(f, ca.get()); });
    writePem(out.certPath, [&](FILE* f) { return PEM_write_X509(f, cert.get()); });
    // No cipher or passphrase is given, so the key is stored unencrypted and can be loaded without
    // a prompt.
    writePem(out.keyPath,
             [&](FILE* f) { return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
    // Reading the file back gives the Qt form of the authority and proves that the PEM holds
    // exactly one certificate.
    const auto cas = QSslCertificate::fromPath(out.caPath);
    check(cas.size() == 1, "read CA");
    out.ca = cas.first();
    return out;
}

} // namespace kvio::test
