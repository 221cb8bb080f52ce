/*
 * Keeps one text in the system keyring, under a target name derived from the last part of the data
 * folder's path. Reads and writes first work out that target, then go through the credential
 * interface, whose keyring version applies the same blob check in both directions. Failures come
 * back as none or false, so a caller can't tell a missing entry from an unreadable one.
 */
#include "identity/identity_vault.h"

#include "core/app_paths.h"
#include "core/keyring.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace kvio {

namespace {

// Matched by target alone, so an entry written by an earlier version of the
// schema is still found.
KeyringSchema vaultSchema() {
    return {QStringLiteral("app.kestrivio.IdentityVault"), {QStringLiteral("target"), QStringLiteral("user")}, true};
}

class SecretServiceCredentialApi final : public CredentialStoreApi {
public:
    QCoro::Task<std::optional<QString>> readCredential(QString target) override {
        const KeyringAnswer answer = co_await lookupKeyringSecret(vaultSchema(), {{QStringLiteral("target"), target}});
        if (!answer.secret || !isAcceptableCredentialBlob(*answer.secret)) {
            co_return std::nullopt;
        }
        co_return QString::fromUtf8(*answer.secret);
    }

    QCoro::Task<bool> writeCredential(QString target, QString text) override {
        QByteArray blob = text.toUtf8();
        // The limit counts UTF-8 bytes, not characters, and empty text is refused, so a write
        // can't be used to blank the entry.
        if (!isAcceptableCredentialBlob(blob)) {
            co_return false;
        }
        const KeyringAnswer answer = co_await storeKeyringSecret(
            vaultSchema(), {{QStringLiteral("target"), target}, {QStringLiteral("user"), QStringLiteral("Kestrivio")}},
            QStringLiteral("Kestrivio reclaim"), std::move(blob), false);
        co_return answer.ok;
    }
};

} // namespace

std::unique_ptr<CredentialStoreApi> makeSecretServiceCredentialApi() {
    return std::make_unique<SecretServiceCredentialApi>();
}

bool isAcceptableCredentialBlob(const QByteArray& bytes) {
    if (bytes.isEmpty() || bytes.size() > kCredentialBlobLimit) {
        return false;
    }
    // Stateless makes a sequence cut off at the end, such as a lone 0xC3, an error instead of
    // holding it for a next call. Decoding happens on conversion to QString, so that must come
    // before hasError().
    auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

std::optional<QString> appSupportFolderName(const QString& path) {
    static const QRegularExpression separators(QStringLiteral("[\\\\/]"));
    const QStringList segments = path.split(separators);
    // Searches from the end to skip blank parts: "/data/kvio/" splits into "", "data", "kvio", ""
    // and gives "kvio", while "/" gives none.
    for (auto it = segments.crbegin(); it != segments.crend(); ++it) {
        const QString segment = it->trimmed();
        if (!segment.isEmpty()) {
            return segment;
        }
    }
    return std::nullopt;
}

// Folder "kvio" gives "Kestrivio/kvio/reclaim-v1"; changing any part leaves existing entries
// unfound.
QString vaultTargetName(const QString& folder) {
    return QStringLiteral("Kestrivio/") + folder + QStringLiteral("/reclaim-v1");
}

// The interface is held by plain pointer and must outlive the vault.
IdentityVault::IdentityVault(CredentialStoreApi& api, FolderLookup folder)
    : m_api(&api), m_folder(folder ? std::move(folder) : FolderLookup([] { return appDataDir(); })) {}

std::optional<QString> IdentityVault::targetName() const {
    try {
        const auto folder = appSupportFolderName(m_folder());
        if (!folder) {
            return std::nullopt;
        }
        return vaultTargetName(*folder);
    } catch (...) {
        return std::nullopt;
    }
}

QCoro::Task<std::optional<QString>> IdentityVault::read() {
    const auto target = targetName();
    if (!target) {
        co_return std::nullopt;
    }
    try {
        // Awaiting inside the try is what lets failures during the lookup be caught here.
        co_return co_await m_api->readCredential(*target);
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<bool> IdentityVault::write(QString text) {
    const auto target = targetName();
    if (!target) {
        co_return false;
    }
    try {
        co_return co_await m_api->writeCredential(*target, std::move(text));
    } catch (...) {
        co_return false;
    }
}

} // namespace kvio
