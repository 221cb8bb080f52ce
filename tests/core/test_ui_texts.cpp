/*
 * Checks the table of interface texts and the translate function that reads it. The first tests
 * walk the whole table for complete, well-formed entries and for one spelling of a word per
 * language; the later ones call translate to see which language it picks and how it fills
 * placeholders. The language depends on two pieces of process-wide state, the ui_language setting
 * and the default QLocale, so the settings are loaded once at the start and the locale is put back
 * after each test.
 */
#include "core/key_value_store.h"
#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "support/test_env.h"

#include <QLocale>
#include <QMap>
#include <QRegularExpression>
#include <QSet>

using namespace kvio;
using namespace kvio::test;

class UiTextsTest : public QObject {
    Q_OBJECT

    static void setLanguage(const QJsonValue& value) { await(writeSetting(QStringLiteral("ui_language"), value)); }

private slots:
    void initTestCase() { await(SettingsStore::instance().loadSettings()); }
    // The language test replaces the default locale, which would otherwise stay in force for the
    // tests that follow.
    void cleanup() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void everyEntryIsCompleteInBothLanguages() {
        static const QRegularExpression placeholder(QStringLiteral("\\{[A-Za-z]+\\}"));
        // The first part of a key is lower-case letters and digits; the parts after a dot may also
        // hold capitals and underscores. So net.outcome.dnsFailed passes, while Net.default would
        // not.
        static const QRegularExpression keyForm(QStringLiteral("^[a-z0-9]+(\\.[a-z0-9_A-Z]+)*$"));
        QSet<QString> keys;
        for (const auto& entry : uiTextTable()) {
            const QString key = QString::fromUtf8(entry.key);
            QVERIFY2(!keys.contains(key), qPrintable(QStringLiteral("duplicate key ") + key));
            keys.insert(key);
            QVERIFY2(keyForm.match(key).hasMatch(), qPrintable(key));
            const QString en = QString::fromUtf8(entry.english);
            const QString fr = QString::fromUtf8(entry.french);
            QVERIFY2(!en.trimmed().isEmpty() && !fr.trimmed().isEmpty(), qPrintable(key));
            // The straight apostrophe is banned in both languages, so texts have to use the
            // typographic one.
            QVERIFY2(!en.contains(QLatin1Char('\'')) && !fr.contains(QLatin1Char('\'')), qPrintable(key));
            QStringList enHolders;
            QStringList frHolders;
            for (const auto& m : placeholder.globalMatch(en))
                enHolders << m.captured();
            for (const auto& m : placeholder.globalMatch(fr))
                frHolders << m.captured();
            // Word order differs between languages, so the placeholders are compared sorted.
            // Repeats are kept: one that occurs twice in the English has to occur twice in the
            // French.
            enHolders.sort();
            frHolders.sort();
            QVERIFY2(enHolders == frHolders, qPrintable(key));
        }
        // An empty table would pass the loop above without a single check, so two known keys have
        // to be present.
        QVERIFY(keys.contains(QStringLiteral("net.outcome.dnsFailed")));
        QVERIFY(keys.contains(QStringLiteral("video.note")));
    }

    // A word the texts use in several places is spelt one way per language:
    // the Legal screens once showed both "licences" and "licenses".
    void oneSpellingPerLanguage_data() {
        QTest::addColumn<QString>("stem");
        // The stem is a pattern that covers the rival spellings, and the part that matched is what
        // gets compared. The word boundary stands in front only, so "Licences" counts as
        // "licence".
        QTest::newRow("licence") << "licen[cs]e";
        QTest::newRow("favorite") << "favou?rite";
    }
    void oneSpellingPerLanguage() {
        QFETCH(QString, stem);
        const QRegularExpression word(QStringLiteral("\\b(") + stem + QStringLiteral(")"),
                                      QRegularExpression::CaseInsensitiveOption);
        for (const bool french : {false, true}) {
            QMap<QString, QString> spellings; // lower-cased spelling -> a key that uses it
            for (const auto& entry : uiTextTable()) {
                const QString text = QString::fromUtf8(french ? entry.french : entry.english);
                for (const auto& m : word.globalMatch(text)) {
                    // A repeated spelling overwrites the key stored before, so the failure message
                    // names the last entry in the table that uses it.
                    spellings.insert(m.captured(1).toLower(), QString::fromUtf8(entry.key));
                }
            }
            QStringList found;
            for (auto it = spellings.cbegin(); it != spellings.cend(); ++it) {
                found << it.key() + QStringLiteral(" in ") + it.value();
            }
            // None at all is fine too, as a language need not use the word.
            QVERIFY2(spellings.size() <= 1,
                     qPrintable((french ? QStringLiteral("fr: ") : QStringLiteral("en: ")) + found.join(u", ")));
        }
    }

    void languageFollowsTheSettingThenTheLocale_data() {
        QTest::addColumn<QJsonValue>("setting");
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("expected");
        const QJsonValue none(QJsonValue::Null);
        const QLocale canadianFrench(QLocale::French, QLocale::Canada);
        const QLocale german(QLocale::German, QLocale::Germany);
        // The setting wins over the locale when it is "fr" or "en". Null and a language without
        // texts, such as "de", both fall back to the locale, where French of any country shown
        // here gives French and German gives English.
        QTest::newRow("fr setting") << QJsonValue("fr") << german << "Annuler";
        QTest::newRow("en setting over French locale") << QJsonValue("en") << canadianFrench << "Cancel";
        QTest::newRow("device language, French locale") << none << canadianFrench << "Annuler";
        QTest::newRow("device language, German locale") << none << german << "Cancel";
        QTest::newRow("other language setting") << QJsonValue("de") << canadianFrench << "Annuler";
    }
    void languageFollowsTheSettingThenTheLocale() {
        QFETCH(QJsonValue, setting);
        QFETCH(QLocale, locale);
        QFETCH(QString, expected);
        QLocale::setDefault(locale);
        setLanguage(setting);
        QCOMPARE(translate(u"common.cancel"), expected);
    }

    void placeholdersAndMissingKeys() {
        setLanguage(QStringLiteral("en"));
        QCOMPARE(translate(u"pin.wait", {{QStringLiteral("time"), QStringLiteral("2 min")}}),
                 QStringLiteral("Too many tries. Try again in 2 min."));
        // An argument the text does not use is ignored, and a placeholder without an argument
        // stays visible as {time}.
        QCOMPARE(translate(u"pin.wait", {{QStringLiteral("other"), 1}}),
                 QStringLiteral("Too many tries. Try again in {time}."));
        QCOMPARE(translate(u"time.minutes", {{QStringLiteral("n"), 5}}), QStringLiteral("5 min ago"));
        QCOMPARE(translate(u"time.days", {{QStringLiteral("n"), 3}}), QStringLiteral("3 days ago"));
        // An unknown key comes back as its own text, and placeholders in it are still filled, each
        // occurrence of them: "missing.{n}.{n}" with 7 gives "missing.7.7".
        QCOMPARE(translate(u"no.such_key"), QStringLiteral("no.such_key"));
        QCOMPARE(translate(u"no.such_{n}", {{QStringLiteral("n"), 2}}), QStringLiteral("no.such_2"));
        QCOMPARE(translate(u"missing.{n}.{n}", {{QStringLiteral("n"), 7}}), QStringLiteral("missing.7.7"));
        QCOMPARE(translate(u"net.default"), QStringLiteral("Default"));
        setLanguage(QStringLiteral("fr"));
        QCOMPARE(translate(u"net.default"), QStringLiteral("Par défaut"));
        QCOMPARE(translate(u"lp.aspect_default"), QStringLiteral("Par défaut"));
        QCOMPARE(translate(u"no.such_key"), QStringLiteral("no.such_key"));
        QCOMPARE(translate(u"login.my_playlists", {{QStringLiteral("n"), 3}}), QStringLiteral("Mes playlists (3)"));
    }
};

KVIO_TEST_MAIN(UiTextsTest)
#include "test_ui_texts.moc"
