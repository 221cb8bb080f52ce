// glib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include "core/keyring.h"

#include <QCoroFuture>
#include <QThreadPool>
#include <QtConcurrent>

#include <list>
#include <memory>

namespace kvio {

namespace {

// The pool is created on first use and never deleted, so no QThreadPool destructor runs at exit to
// wait for a call still blocked on D-Bus.
QThreadPool& keyringThread() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        // A single worker makes calls run one after another in the order they were queued: a
        // lookup queued after a store begins only once that store has returned.
        p->setMaxThreadCount(1);
        p->setExpiryTimeout(-1);
        return p;
    }();
    return *pool;
}

// One cancellable is shared by all dismissable stores. Once cancelled it stays cancelled until
// allowKeyringPrompts resets it.
GCancellable* promptCancellable() {
    static GCancellable* cancellable = g_cancellable_new();
    return cancellable;
}

// The schema and attributes as libsecret takes them; the texts live as long as this.
class SecretCall {
public:
    // Builds two tables, attribute name to type for the schema and attribute name to value for the
    // call. Both are made without copy or destroy functions, so they hold bare pointers into
    // m_texts and must not outlive it.
    SecretCall(const KeyringSchema& schema, const KeyringAttributes& attributes)
        : m_name(schema.name.toUtf8()),
          m_types(g_hash_table_new(g_str_hash, g_str_equal)),
          m_values(g_hash_table_new(g_str_hash, g_str_equal)) {
        for (const QString& attribute : schema.attributes) {
            m_texts.push_back(attribute.toUtf8());
            g_hash_table_insert(m_types, m_texts.back().data(), GINT_TO_POINTER(SECRET_SCHEMA_ATTRIBUTE_STRING));
        }
        for (const auto& [name, value] : attributes) {
            m_texts.push_back(name.toUtf8());
            // Taken before the value is appended; a std::list does not move its existing elements,
            // so the pointer stays good.
            char* key = m_texts.back().data();
            m_texts.push_back(value.toUtf8());
            g_hash_table_insert(m_values, key, m_texts.back().data());
        }
        m_schema = secret_schema_newv(m_name.constData(),
                                      schema.matchAttributesOnly ? SECRET_SCHEMA_DONT_MATCH_NAME : SECRET_SCHEMA_NONE,
                                      m_types);
    }
    // This body runs before the members are destroyed, so the tables are released while the texts
    // they point to still exist.
    ~SecretCall() {
        secret_schema_unref(m_schema);
        g_hash_table_unref(m_types);
        g_hash_table_unref(m_values);
    }
    // A copy would release the same schema and tables a second time.
    SecretCall(const SecretCall&) = delete;
    SecretCall& operator=(const SecretCall&) = delete;

    const SecretSchema* schema() const { return m_schema; }
    GHashTable* values() const { return m_values; }

private:
    QByteArray m_name;
    std::list<QByteArray> m_texts; // stable addresses for the tables
    GHashTable* m_types;
    GHashTable* m_values;
    SecretSchema* m_schema = nullptr;
};

// Takes over the error and frees it; the argument must not be null.
QString takeError(GError* error) {
    const QString text = QString::fromUtf8(error->message);
    g_error_free(error);
    return text;
}

} // namespace

// Three outcomes: a failure gives ok false with the error text, no matching item gives ok true
// without a secret, and a match gives ok true with the bytes.
QCoro::Task<KeyringAnswer> lookupKeyringSecret(KeyringSchema schema, KeyringAttributes attributes) {
    co_return co_await QtConcurrent::run(&keyringThread(), [schema, attributes] {
        const SecretCall call(schema, attributes);
        KeyringAnswer answer;
        GError* error = nullptr;
        // No cancellable is passed, so dismissKeyringPrompts does not end a lookup.
        SecretValue* value = secret_password_lookupv_binary_sync(call.schema(), call.values(), nullptr, &error);
        if (error) {
            answer.error = takeError(error);
        } else {
            answer.ok = true;
        }
        if (value) {
            gsize length = 0;
            const gchar* bytes = secret_value_get(value, &length);
            if (answer.ok) {
                // A found item with no bytes becomes an empty array, which keeps it distinct from
                // "no item", where secret stays unset.
                answer.secret = bytes ? QByteArray(bytes, qsizetype(length)) : QByteArray();
            }
            secret_value_unref(value);
        }
        return answer;
    });
}

QCoro::Task<KeyringAnswer> storeKeyringSecret(KeyringSchema schema, KeyringAttributes attributes, QString label,
                                              QByteArray secret, bool dismissable) {
    co_return co_await QtConcurrent::run(&keyringThread(), [schema, attributes, label, secret = std::move(secret), dismissable]() mutable {
        const SecretCall call(schema, attributes);
        // libsecret copies the value; this copy is wiped at once.
        SecretValue* value = secret_value_new(secret.constData(), secret.size(), "text/plain");
        secret.fill('\0');
        KeyringAnswer answer;
        GError* error = nullptr;
        const gboolean stored = secret_password_storev_binary_sync(
            call.schema(), call.values(), SECRET_COLLECTION_DEFAULT, label.toUtf8().constData(), value,
            dismissable ? promptCancellable() : nullptr, &error);
        secret_value_unref(value);
        if (error) {
            answer.error = takeError(error);
        }
        // Both signs must agree: libsecret reported the item stored and no error text was taken.
        answer.ok = stored && answer.error.isEmpty();
        return answer;
    });
}

// Meant to be called from another thread, as the keyring thread is blocked inside the store.
// Dismissable stores still queued, or started later, are cancelled too until the reset.
void dismissKeyringPrompts() {
    g_cancellable_cancel(promptCancellable());
}

// GLib leaves a reset undefined while an operation is using the cancellable, so call this only
// when no dismissable store is running.
void allowKeyringPrompts() {
    g_cancellable_reset(promptCancellable());
}

} // namespace kvio
