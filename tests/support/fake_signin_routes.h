#pragma once

#include "support/fake_service.h"

#include <QJsonObject>
#include <QMap>
#include <QStringList>

#include <deque>

namespace kvio::test {

// The made-up pairing page origin of the tests: only compared, never fetched.
inline const QString kTestPairingOrigin = QStringLiteral("https://pair.kvio-test.example");

// The sign-in routes of the fake service: pairing sessions, activation codes
// and the service login, over a small model. Answers queued for a route are
// given first, one per request.
class FakeSignInRoutes {
public:
    // Route names for queue() and callsTo().
    static inline const QByteArray kCreate = "POST /api/v1/pairing-sessions";
    static inline const QByteArray kPoll = "GET /api/v1/pairing-sessions/";
    static inline const QByteArray kCancel = "DELETE /api/v1/pairing-sessions/";
    static inline const QByteArray kActivate = "POST /api/v1/activation-codes/activate";
    static inline const QByteArray kRequestStatus = "GET /api/v1/activation-requests/";
    static inline const QByteArray kLogin = "POST /api/v1/logins/kestrivio";

    explicit FakeSignInRoutes(FakeService& service);

    void queue(const QByteArray& route, int status, const QByteArray& body, const HttpHeaders& headers = {},
               std::chrono::milliseconds delay = {});
    void queueHang(const QByteArray& route);
    // Closes the connection without an answer: the client sees status 0 at once.
    void queueDrop(const QByteArray& route);
    QList<ReceivedRequest> callsTo(const QByteArray& route) const;
    QList<QJsonObject> bodiesTo(const QByteArray& route) const;
    // The id at the end of each request's path.
    QStringList idsOf(const QByteArray& route) const;

    // Pairing: sessions "pair-1", "pair-2", ... whose polls answer pending
    // until completeSession names the playlist.
    void completeSession(const QString& pairingId, const std::optional<QString>& playlistId);
    QString qrOrigin = kTestPairingOrigin;
    std::optional<int> pollInterval = 3;

    // Activation: codes the service knows and the playlist record each stands for.
    QMap<QString, QJsonObject> codes;
    // Service login: user name -> password, and the account's playlist record.
    struct Account {
        QString password;
        QJsonObject playlist;
    };
    QMap<QString, Account> accounts;

private:
    std::optional<ScriptedReply> queued(const QByteArray& route);
    ScriptedReply create();
    ScriptedReply poll(const QString& id);
    ScriptedReply activate(const ReceivedRequest& request);
    ScriptedReply login(const ReceivedRequest& request);

    FakeService* m_service;
    QMap<QByteArray, std::deque<ScriptedReply>> m_queued;
    QMap<QString, std::optional<QString>> m_completed;
    int m_created = 0;
};

} // namespace kvio::test
