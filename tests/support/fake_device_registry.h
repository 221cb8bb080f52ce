#pragma once

#include "support/fake_service.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QStringList>

#include <deque>

namespace kvio::test {

// The device routes of the fake service: registration, profile, sign-out,
// reclaim-secret enrolment and reclaim, over a small registry of devices.
// Answers queued for a route are given first, one per request.
class FakeDeviceRegistry {
public:
    struct Device {
        QString id;
        QString secret;
        QString mac;
        QString key;
        QString reclaimSecret;
    };

    explicit FakeDeviceRegistry(FakeService& service);

    // path as the client sends it, "/api/v1/...".
    void queue(const QByteArray& method, const QByteArray& path, int status, const QByteArray& body,
               const HttpHeaders& headers = {});
    void queueHang(const QByteArray& method, const QByteArray& path);

    // Requests of one route, in order.
    QList<ReceivedRequest> callsTo(const QByteArray& method, const QByteArray& path) const;
    QList<QJsonObject> bodiesTo(const QByteArray& method, const QByteArray& path) const;

    // A device the service issued earlier (another installation).
    Device& addDevice(const QString& id, const QString& secret, const QString& mac, const QString& key);

    QMap<QString, Device> devices;
    // Device ids whose sign-out reached the service.
    QStringList signedOut;
    // Whether the registration answer carries an access token.
    bool issueAccessToken = false;

    // Reseller links: the list's "links" value as the service sends it, the
    // ids whose removal reached it, and the code a code request gets.
    QJsonArray resellerLinks;
    QStringList removedLinks;
    QString linkCode = QStringLiteral("KV-7Q2M");
    QDateTime linkCodeExpires = QDateTime::currentDateTimeUtc().addSecs(600);
    // The recovery consent's "allowed_until" (none: left out of the answer).
    std::optional<QString> consentUntil = QStringLiteral("2026-03-14T18:45:00Z");

private:
    std::optional<ScriptedReply> queued(const QByteArray& method, const QByteArray& path);
    ScriptedReply registerDevice();
    ScriptedReply profile(const ReceivedRequest& request);
    ScriptedReply logout(const ReceivedRequest& request);
    ScriptedReply enrol(const ReceivedRequest& request);
    ScriptedReply reclaim(const ReceivedRequest& request);
    ScriptedReply removeLink(const ReceivedRequest& request);

    FakeService* m_service;
    QMap<QByteArray, std::deque<ScriptedReply>> m_queued;
    int m_issued = 0;
};

} // namespace kvio::test
