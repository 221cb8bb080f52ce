#pragma once

#include "support/fake_service.h"
#include "support/test_signer.h"

#include <QUrlQuery>

#include <functional>

namespace kvio::test {

// A decision payload for this build (linux, com.kestri.player, sideload, 20)
// that expires an hour after now; release left out when empty.
OrderedJson updatePayload(qint64 nowSecs, const QString& decision = QStringLiteral("none"),
                          const OrderedJson& release = OrderedJson());
// An app_installer release of version 21 on a trusted host.
OrderedJson installerRelease(const QString& url = QStringLiteral("https://dl.kestrivio.app/kestrivio_21.deb"),
                             const QString& sha256 = QString(64, QLatin1Char('a')), qint64 size = 1024);
// The reply body {"signed": {"payload", "signature", "alg"}}.
OrderedJson signedReply(TestSigner& signer, const OrderedJson& payload, const char* alg = "ES256-DER");

// The service's update check: signs the payload it is given, with the
// request's check id and the caller's device id unless told otherwise.
class FakeUpdateService {
public:
    FakeUpdateService(FakeService& service, TestSigner& signer);

    // What the next checks answer.
    OrderedJson payload;
    // Changes the payload after check_id and device_id were filled in.
    std::function<void(OrderedJson& payload)> alter;
    // When set, answered instead of a signed reply.
    std::optional<std::pair<int, QByteArray>> plainAnswer;
    // Answers this long after the request (the app clock).
    Millis delay{0};

    QList<ReceivedRequest> checks() const { return m_service.callsTo("GET", "/api/v1/updates/check"); }
    static QUrlQuery queryOf(const ReceivedRequest& request);

private:
    FakeService& m_service;
    TestSigner& m_signer;
};

} // namespace kvio::test
