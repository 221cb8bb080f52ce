/*
 * Builds update decisions as JSON, signs them and serves them as the answer to the update check.
 * Each check copies the public payload, fills in the ids from the request, lets alter change the
 * copy and signs last, so the signature covers exactly what is sent. The helper functions also
 * work alone, for tests that need a payload or envelope without the route.
 */
#include "support/fake_update_service.h"

#include <QUrl>

namespace kvio::test {

OrderedJson updatePayload(qint64 nowSecs, const QString& decision, const OrderedJson& release) {
    OrderedJson payload = OrderedJson::object();
    payload["type"] = "update_decision";
    payload["v"] = 1;
    payload["current_code"] = 20;
    payload["platform"] = "linux";
    payload["package_id"] = "com.kestri.player";
    payload["channel"] = "sideload";
    payload["expires_at"] = nowSecs + 3600;
    payload["device_id"] = "dev-1";
    payload["check_id"] = "check-1";
    payload["decision"] = decision.toStdString();
    // Just a null release is left out; an empty object would still be written under the key.
    if (!release.is_null()) {
        payload["release"] = release;
    }
    return payload;
}

OrderedJson installerRelease(const QString& url, const QString& sha256, qint64 size) {
    OrderedJson release = OrderedJson::object();
    release["method"] = "app_installer";
    release["destination_url"] = url.toStdString();
    release["version_code"] = 21;
    release["version_name"] = "1.6.0";
    // Pairs that start with a string become a JSON object, so the notes are keyed by language.
    release["notes"] = {{"en", "- Faster guide\n* New player"}, {"fr", "- Guide plus rapide"}};
    release["sha256"] = sha256.toStdString();
    release["size_bytes"] = size;
    release["snooze_hours"] = 2;
    return release;
}

OrderedJson signedReply(TestSigner& signer, const OrderedJson& payload, const char* alg) {
    OrderedJson envelope = OrderedJson::object();
    envelope["payload"] = payload;
    // The signature covers the payload alone. alg is just a label beside it: passing another value
    // does not change how the signer signs.
    envelope["signature"] = signer.signJson(payload).toStdString();
    envelope["alg"] = alg;
    return OrderedJson{{"signed", envelope}};
}

QUrlQuery FakeUpdateService::queryOf(const ReceivedRequest& request) {
    // The target holds only path and query, so a placeholder origin makes it a full URL to parse.
    return QUrlQuery(QUrl::fromEncoded("https://x" + request.target));
}

// expires_at is fixed here from the system clock and not renewed per check; a test that needs
// another expiry sets it in payload or alter.
FakeUpdateService::FakeUpdateService(FakeService& service, TestSigner& signer)
    : payload(updatePayload(QDateTime::currentSecsSinceEpoch())), m_service(service), m_signer(signer) {
    m_service.route("GET", "/api/v1/updates/check", [this](const ReceivedRequest& request) {
        ScriptedReply reply;
        reply.delay = std::chrono::duration_cast<std::chrono::milliseconds>(delay);
        // A plain answer skips the ids, alter and signing, but still waits for delay.
        if (plainAnswer) {
            reply.bytes = jsonReply(plainAnswer->first, plainAnswer->second);
            return reply;
        }
        // Works on a copy, so one check's ids and alterations do not reach the next.
        OrderedJson signedPayload = payload;
        signedPayload["check_id"] = queryOf(request).queryItemValue(QStringLiteral("check_id")).toStdString();
        signedPayload["device_id"] = m_service.deviceOf(request).toStdString();
        if (alter) {
            alter(signedPayload);
        }
        reply.bytes = jsonReply(200, QByteArray::fromStdString(signedReply(m_signer, signedPayload).dump()));
        return reply;
    });
}

} // namespace kvio::test
