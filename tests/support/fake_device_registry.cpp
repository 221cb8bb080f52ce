/*
 * Plays the device side of the service: it issues identities, answers for known devices, and lets
 * a new installation take over an earlier identity. The constructor puts a handler on each route,
 * and a queued answer goes before the handler's own. Handlers for profile, sign-out, enrolment and
 * reclaim find the asking device through the FakeService and refuse it with 401 if it is unknown
 * or rejected. Enrolment stores the secret by which reclaim later finds the earlier device.
 */
#include "support/fake_device_registry.h"

#include <QJsonDocument>

namespace kvio::test {

namespace {
const QByteArray kRegister = "/api/v1/devices/register";
const QByteArray kMe = "/api/v1/me";
const QByteArray kLogout = "/api/v1/auth/logout";
const QByteArray kEnrol = "/api/v1/devices/me/reclaim-secret";
const QByteArray kReclaim = "/api/v1/devices/me/reclaim";
const QByteArray kLinks = "/api/v1/reseller-links";
const QByteArray kLinkCode = "/api/v1/reseller-links/code";
const QByteArray kConsent = "/api/v1/devices/me/recovery-consent";

QJsonObject deviceJson(const FakeDeviceRegistry::Device& device) {
    return QJsonObject{{"id", device.id}, {"virtual_mac", device.mac}, {"device_key", device.key}};
}

ScriptedReply unauthorized() {
    return jsonObjectReply(401, QJsonObject{{"error", "unauthorized"}});
}
} // namespace

FakeDeviceRegistry::FakeDeviceRegistry(FakeService& service) : m_service(&service) {
    const auto add = [this](const QByteArray& method, const QByteArray& path,
                            std::function<ScriptedReply(const ReceivedRequest&)> handler) {
        // A request served from the queue skips the handler and so leaves the registry unchanged.
        // The handler is captured by value because add itself ends with the constructor.
        m_service->route(method, path, [this, method, path, handler](const ReceivedRequest& request) {
            if (auto next = queued(method, path)) {
                return *next;
            }
            return handler(request);
        });
    };
    add("POST", kRegister, [this](const ReceivedRequest&) { return registerDevice(); });
    add("GET", kMe, [this](const ReceivedRequest& request) { return profile(request); });
    add("POST", kLogout, [this](const ReceivedRequest& request) { return logout(request); });
    add("POST", kEnrol, [this](const ReceivedRequest& request) { return enrol(request); });
    add("POST", kReclaim, [this](const ReceivedRequest& request) { return reclaim(request); });
    add("GET", kLinks, [this](const ReceivedRequest&) { return jsonObjectReply(200, {{"links", resellerLinks}}); });
    add("POST", kLinkCode, [this](const ReceivedRequest& request) {
        QJsonObject body{{"code", linkCode}, {"expires_at", linkCodeExpires.toString(Qt::ISODate)}};
        const QString device = m_service->deviceOf(request);
        // An unknown device gets the code as well, but without a virtual_mac.
        if (devices.contains(device)) {
            body.insert("virtual_mac", devices[device].mac);
        }
        return jsonObjectReply(201, body);
    });
    add("POST", kConsent, [this](const ReceivedRequest&) {
        QJsonObject body{{"ok", true}};
        if (consentUntil) {
            body.insert("allowed_until", *consentUntil);
        }
        return jsonObjectReply(200, body);
    });
    m_service->routePrefix("DELETE", kLinks + '/', [this](const ReceivedRequest& request) {
        // The path holds the link's id, so a queued answer is looked up by the full path, such as
        // "/api/v1/reseller-links/abc", not by the prefix.
        if (auto next = queued("DELETE", targetPath(request.target))) {
            return *next;
        }
        return removeLink(request);
    });
}

ScriptedReply FakeDeviceRegistry::removeLink(const ReceivedRequest& request) {
    const QString id = QString::fromUtf8(targetPath(request.target).mid(kLinks.size() + 1));
    for (qsizetype i = 0; i < resellerLinks.size(); ++i) {
        if (resellerLinks[i].toObject().value("id").toString() == id) {
            // Only the first entry with this id goes, and returning at once avoids walking on over
            // shifted indexes.
            resellerLinks.removeAt(i);
            removedLinks << id;
            return ScriptedReply{jsonReply(204, QByteArray())};
        }
    }
    return jsonObjectReply(404, {{"error", "not_found"}});
}

void FakeDeviceRegistry::queue(const QByteArray& method, const QByteArray& path, int status, const QByteArray& body,
                               const HttpHeaders& headers) {
    m_queued[method + ' ' + path].push_back(ScriptedReply{jsonReply(status, body, headers)});
}

void FakeDeviceRegistry::queueHang(const QByteArray& method, const QByteArray& path) {
    // A default ScriptedReply waits in the same queue as the other answers, so a hang can be
    // placed between two of them.
    m_queued[method + ' ' + path].push_back(ScriptedReply{});
}

std::optional<ScriptedReply> FakeDeviceRegistry::queued(const QByteArray& method, const QByteArray& path) {
    auto& replies = m_queued[method + ' ' + path];
    if (replies.empty()) {
        return std::nullopt;
    }
    ScriptedReply next = replies.front();
    replies.pop_front();
    return next;
}

QList<ReceivedRequest> FakeDeviceRegistry::callsTo(const QByteArray& method, const QByteArray& path) const {
    return m_service->callsTo(method, path);
}

QList<QJsonObject> FakeDeviceRegistry::bodiesTo(const QByteArray& method, const QByteArray& path) const {
    return m_service->bodiesTo(method, path);
}

// Makes the device known to the service as well as to the map, since the handlers ask both about a
// request. Adding an id again replaces its record and drops its reclaim secret. The returned
// reference is to the stored record, so a test can change it.
FakeDeviceRegistry::Device& FakeDeviceRegistry::addDevice(const QString& id, const QString& secret, const QString& mac,
                                                          const QString& key) {
    m_service->addDevice(id, secret);
    devices.insert(id, Device{id, secret, mac, key, {}});
    return devices[id];
}

ScriptedReply FakeDeviceRegistry::registerDevice() {
    // The counter makes each issued identity distinct: the tenth device is dev-10 with the key
    // KEY-0010 and a MAC ending in 0a, as that part is hexadecimal.
    ++m_issued;
    const Device& device =
        addDevice(QStringLiteral("dev-%1").arg(m_issued), QStringLiteral("secret-%1-of-device").arg(m_issued),
                  QStringLiteral("02:00:00:00:00:%1").arg(m_issued, 2, 16, QLatin1Char('0')),
                  QStringLiteral("KEY-%1").arg(m_issued, 4, 10, QLatin1Char('0')));
    QJsonObject body{{"device", deviceJson(device)}, {"device_secret", device.secret}};
    if (issueAccessToken) {
        body.insert("access_token", QStringLiteral("reg-token-%1").arg(m_issued));
    }
    return jsonObjectReply(201, body);
}

ScriptedReply FakeDeviceRegistry::profile(const ReceivedRequest& request) {
    const QString id = m_service->deviceOf(request);
    if (!devices.contains(id) || m_service->isRejected(id)) {
        return unauthorized();
    }
    return jsonObjectReply(200, QJsonObject{{"device", deviceJson(devices.value(id))}});
}

ScriptedReply FakeDeviceRegistry::logout(const ReceivedRequest& request) {
    const QString id = m_service->deviceOf(request);
    if (!devices.contains(id) || m_service->isRejected(id)) {
        return unauthorized();
    }
    // Sign-out is only noted: the device stays in the map, and its later requests are still
    // answered.
    signedOut.append(id);
    return jsonObjectReply(200, QJsonObject{{"ok", true}});
}

// Stores the device's reclaim secret in place of any earlier one. Two devices must not hold the
// same secret, because reclaim finds the earlier device by it alone; a device that repeats its own
// gets 200.
ScriptedReply FakeDeviceRegistry::enrol(const ReceivedRequest& request) {
    const QString id = m_service->deviceOf(request);
    if (!devices.contains(id) || m_service->isRejected(id)) {
        return unauthorized();
    }
    const QString secret = QJsonDocument::fromJson(request.body).object().value("reclaim_secret").toString();
    for (const Device& other : std::as_const(devices)) {
        if (other.id != id && other.reclaimSecret == secret) {
            return jsonObjectReply(409, QJsonObject{{"error", "reclaim_conflict"}});
        }
    }
    devices[id].reclaimSecret = secret;
    return jsonObjectReply(200, QJsonObject{{"ok", true}});
}

ScriptedReply FakeDeviceRegistry::reclaim(const ReceivedRequest& request) {
    const QString id = m_service->deviceOf(request);
    if (!devices.contains(id) || m_service->isRejected(id)) {
        return unauthorized();
    }
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const QString earlier = body.value("reclaim_secret").toString();
    for (auto it = devices.begin(); it != devices.end(); ++it) {
        // A device that never enrolled has an empty reclaimSecret, so an empty value in the
        // request must not match. The asking device is passed over, as it cannot take over itself.
        if (it->id != id && !earlier.isEmpty() && it->reclaimSecret == earlier) {
            // The earlier identity moves onto the asking device; its old record is gone.
            Device& asking = devices[id];
            // The asking device keeps its own id and device secret. If dev-2 sends the secret
            // enrolled by dev-1, it stays dev-2 but takes the MAC and key of dev-1, and its
            // reclaim secret becomes the next one from the body.
            asking.mac = it->mac;
            asking.key = it->key;
            asking.reclaimSecret = body.value("next_reclaim_secret").toString();
            // Must come before erase, which destroys the record that holds this id. After erase
            // the iterator is invalid, so the loop is left at once.
            m_service->rejectDevice(it->id, QStringLiteral("unknown_device"));
            devices.erase(it);
            return jsonObjectReply(200, QJsonObject{{"state", "recovered"}, {"device", deviceJson(devices.value(id))}});
        }
    }
    // Finding no earlier device is a regular outcome, told by the state in a 200 answer and not by
    // an error status.
    return jsonObjectReply(200, QJsonObject{{"state", "not_found"}});
}

} // namespace kvio::test
