/*
 * Checks the sentence shown to the user for each outcome of a manual update check. A data table
 * pairs a result, an optional decision and an optional reason with the exact text; the test builds
 * a report from them and passes it to describeUpdateCheckResult. Two further tests cover a
 * decision without a version and the French wording. The texts depend on the ui_language setting
 * in the shared store, so it is set to English first and must be English again after the French
 * test.
 */
#include "core/settings_store.h"
#include "screens/settings/update_check_texts.h"

#include "support/test_env.h"

#include <QTest>

using namespace kvio;
using namespace kvio::test;

// Makes the enum known to Qt's meta-type system, through which QTest stores and fetches column
// values. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(kvio::ManualCheckResult)

namespace {

// Passing nullopt gives a decision that exists but names no version, which differs from a report
// with no decision at all.
UpdateDecision decisionWithVersion(std::optional<QString> version) {
    UpdateDecision decision;
    decision.decision = QStringLiteral("optional");
    decision.versionName = std::move(version);
    return decision;
}

} // namespace

class TestUpdateCheckTexts : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        await(SettingsStore::instance().writeSetting(QStringLiteral("ui_language"), QStringLiteral("en")));
    }

    // A null "reason" means that the report gets none. "withDecision" adds a decision for version
    // 1.6.0.
    void results_data() {
        QTest::addColumn<ManualCheckResult>("result");
        QTest::addColumn<bool>("withDecision");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("expected");

        // The %1 takes the explanation for the reason: "no_digest" gives "refused it (its file
        // cannot be checked)".
        const QString why = QStringLiteral("An update exists, but this app refused it (%1). Install it from where you got the app.");
        const QString wait = QStringLiteral("Checked a moment ago. Try again in a minute.");
        QTest::newRow("available") << ManualCheckResult::available << true << QString() << "Version 1.6.0 is available.";
        // The two spaces are intended: an empty version lands between "Version " and " is
        // available."
        QTest::newRow("available without a decision") << ManualCheckResult::available << false << QString() << "Version  is available.";
        QTest::newRow("up to date") << ManualCheckResult::upToDate << false << QString() << "You have the newest version for this device.";
        QTest::newRow("unreachable") << ManualCheckResult::unreachable << false << QString()
                                     << "Could not check now (no connection to the Kestrivio service).";
        QTest::newRow("rejected") << ManualCheckResult::rejected << false << QString()
                                  << "The Kestrivio service did not accept the check for this device. Try again later, or contact support.";
        QTest::newRow("unverified") << ManualCheckResult::unverified << false << QString()
                                    << "The update answer could not be verified, so nothing was changed. Try again later.";
        QTest::newRow("too soon") << ManualCheckResult::tooSoon << false << QString() << wait;
        // A check already running gives the same sentence as one made too soon.
        QTest::newRow("busy") << ManualCheckResult::busy << false << QString() << wait;
        QTest::newRow("no release") << ManualCheckResult::noRelease << false << QString()
                                    << "This version is no longer supported, and no update for this device is available yet.";
        QTest::newRow("cannot check") << ManualCheckResult::cannotCheck << false << QString()
                                      << "This build cannot check for updates (build information missing).";
        QTest::newRow("not in build") << ManualCheckResult::notInBuild << false << QString() << "Updates are not available in this build.";

        QTest::newRow("blocked untrusted_host") << ManualCheckResult::blocked << true << "untrusted_host" << why.arg("its download server is not approved");
        // Shares its explanation with "untrusted_host": both are told as a download server that is
        // not approved.
        QTest::newRow("blocked not_https") << ManualCheckResult::blocked << true << "not_https" << why.arg("its download server is not approved");
        QTest::newRow("blocked no_digest") << ManualCheckResult::blocked << true << "no_digest" << why.arg("its file cannot be checked");
        QTest::newRow("blocked not_newer") << ManualCheckResult::blocked << true << "not_newer" << why.arg("it is not newer than this version");
        QTest::newRow("blocked wrong_platform") << ManualCheckResult::blocked << true << "wrong_platform" << why.arg("it is not made for this device");
        QTest::newRow("blocked wrong_channel") << ManualCheckResult::blocked << true << "wrong_channel"
                                               << why.arg("this copy of the app is updated by its store only");
        // Reasons are matched with their case, so "Not_HTTPS" is not "not_https" and gets the
        // general explanation, as does a missing reason.
        QTest::newRow("blocked other reason") << ManualCheckResult::blocked << true << "Not_HTTPS" << why.arg("this app cannot install it");
        QTest::newRow("blocked without a reason") << ManualCheckResult::blocked << true << QString() << why.arg("this app cannot install it");
    }
    void results() {
        QFETCH(ManualCheckResult, result);
        QFETCH(bool, withDecision);
        QFETCH(QString, reason);
        QFETCH(QString, expected);

        ManualCheckReport report;
        report.result = result;
        if (withDecision) {
            report.decision = decisionWithVersion(QStringLiteral("1.6.0"));
        }
        // Tests for null and not for empty, so an empty but non-null reason would still be put
        // into the report.
        if (!reason.isNull()) {
            report.reason = reason;
        }
        QCOMPARE(describeUpdateCheckResult(report), expected);
    }

    // The decision is present but its version is not. The text must be the same as with no
    // decision.
    void availableDecisionWithoutVersionName() {
        ManualCheckReport report;
        report.result = ManualCheckResult::available;
        report.decision = decisionWithVersion(std::nullopt);
        QCOMPARE(describeUpdateCheckResult(report), QStringLiteral("Version  is available."));
    }

    void followsTheInterfaceLanguage() {
        await(SettingsStore::instance().writeSetting(QStringLiteral("ui_language"), QStringLiteral("fr")));
        ManualCheckReport report;
        report.result = ManualCheckResult::blocked;
        report.reason = QStringLiteral("no_digest");
        const QString text = describeUpdateCheckResult(report);
        // English is restored before the comparison, because a failing QCOMPARE leaves the
        // function and would skip it.
        await(SettingsStore::instance().writeSetting(QStringLiteral("ui_language"), QStringLiteral("en")));
        // The explanation in brackets must be translated too, not just the sentence around it.
        QCOMPARE(text, QStringLiteral("Une mise à jour existe, mais l’application l’a refusée (son fichier ne peut pas être vérifié). "
                                      "Installez-la depuis l’endroit où vous avez obtenu l’application."));
    }
};

QTEST_MAIN(TestUpdateCheckTexts)
#include "test_update_check_texts.moc"
