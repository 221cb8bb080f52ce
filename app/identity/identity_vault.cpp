// glib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include "identity/identity_vault.h"

#include "core/app_paths.h"
#include "core/async_state.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace kvio {

namespace {

const SecretSchema* vaultSchema() {
    // Matched by target alone, so an entry written by an earlier version of
    // the schema is still found.
    static const SecretSchema schema = {"app.kestrivio.IdentityVault",
                                        SECRET_SCHEMA_DONT_MATCH_NAME,
                                        {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

template <typename T> struct PendingCall { AsyncStatePtr<T> state = makeAsyncState<T>(); };

void lookupDone(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingCall<std::optional<QString>>> call(static_cast<PendingCall<std::optional<QString>>*>(data));
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_finish(result, &error);
    std::optional<QString> text;
    if (error) {
        g_error_free(error);
    } else if (value) {
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        const QByteArray blob = bytes ? QByteArray(bytes, static_cast<qsizetype>(length)) : QByteArray();
        if (isAcceptableCredentialBlob(blob)) {
            text = QString::fromUtf8(blob);
        }
    }
    if (value) {
        secret_value_unref(value);
    }
    call->state->setValue(std::move(text));
}

void storeDone(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingCall<bool>> call(static_cast<PendingCall<bool>*>(data));
    GError* error = nullptr;
    const gboolean stored = secret_password_store_finish(result, &error);
    if (error) {
        g_error_free(error);
    }
    call->state->setValue(stored && !error);
}

class SecretServiceCredentialApi final : public CredentialStoreApi {
public:
    QCoro::Task<std::optional<QString>> readCredential(QString target) override {
        auto* call = new PendingCall<std::optional<QString>>;
        const auto state = call->state;
        const QByteArray name = target.toUtf8();
        secret_password_lookup(vaultSchema(), nullptr, lookupDone, call, "target", name.constData(), nullptr);
        co_return co_await awaitState(state);
    }

    QCoro::Task<bool> writeCredential(QString target, QString text) override {
        QByteArray blob = text.toUtf8();
        if (!isAcceptableCredentialBlob(blob)) {
            co_return false;
        }
        auto* call = new PendingCall<bool>;
        const auto state = call->state;
        const QByteArray name = target.toUtf8();
        // libsecret copies the value before this returns; our copy is wiped at once.
        SecretValue* value = secret_value_new(blob.constData(), blob.size(), "text/plain");
        blob.fill('\0');
        secret_password_store_binary(vaultSchema(), SECRET_COLLECTION_DEFAULT, "Kestrivio reclaim", value, nullptr,
                                     storeDone, call, "target", name.constData(), "user", "Kestrivio", nullptr);
        secret_value_unref(value);
        co_return co_await awaitState(state);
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
    auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

std::optional<QString> appSupportFolderName(const QString& path) {
    static const QRegularExpression separators(QStringLiteral("[\\\\/]"));
    const QStringList segments = path.split(separators);
    for (auto it = segments.crbegin(); it != segments.crend(); ++it) {
        const QString segment = it->trimmed();
        if (!segment.isEmpty()) {
            return segment;
        }
    }
    return std::nullopt;
}

QString vaultTargetName(const QString& folder) {
    return QStringLiteral("Kestrivio/") + folder + QStringLiteral("/reclaim-v1");
}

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
