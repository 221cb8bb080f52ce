// Every character the screens can show renders with a real glyph of the
// fonts scripts/install-deps installs: the texts of both languages and the
// symbols written into the app's own string literals (stars, arrows, dots),
// console lines left aside.

#include "core/ui_texts.h"
#include "ui_kit/layout_scale.h"

#include <QDirIterator>
#include <QFile>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QMap>
#include <QRegularExpression>
#include <QTest>
#include <QTextLayout>

using namespace kvio;

namespace {

// A character worth a glyph: printable, not a space, mark or format character.
bool needsGlyph(char32_t c) {
    if (c < 0x80) {
        return c > 0x20 && c != 0x7F;
    }
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
        return false;
    default:
        return true;
    }
}

void addCharacters(QMap<char32_t, QString>& into, const QString& text, const QString& where) {
    for (char32_t c : text.toUcs4()) {
        if (needsGlyph(c) && !into.contains(c)) {
            into.insert(c, where);
        }
    }
}

// The characters inside the double-quoted literals of one source line, with
// their backslash-u escapes decoded.
QString literalText(const QString& line) {
    static const QRegularExpression literal(QStringLiteral("\"((?:[^\"\\\\]|\\\\.)*)\""));
    static const QRegularExpression escape(QStringLiteral("\\\\u([0-9A-Fa-f]{4})|\\\\U([0-9A-Fa-f]{8})"));
    QString out;
    for (const auto& m : literal.globalMatch(line)) {
        const QString body = m.captured(1);
        for (const auto& e : escape.globalMatch(body)) {
            const char32_t c = (e.captured(1).isEmpty() ? e.captured(2) : e.captured(1)).toUInt(nullptr, 16);
            out += QString::fromUcs4(&c, 1);
        }
        for (QChar c : body) {
            if (c.unicode() >= 0x80) {
                out += c;
            }
        }
    }
    return out;
}

// Whether text laid out in font has a glyph for every character (glyph 0 is
// the font's "missing" box, also after Qt's fallback to other fonts).
bool rendersWhole(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    if (runs.isEmpty()) {
        return false;
    }
    for (const QGlyphRun& run : runs) {
        for (quint32 glyph : run.glyphIndexes()) {
            if (glyph == 0) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

class TextGlyphsTest : public QObject {
    Q_OBJECT

private slots:
    void everyShownCharacterHasAGlyph_data() {
        QTest::addColumn<int>("weight");
        QTest::newRow("regular") << int(QFont::Normal);
        QTest::newRow("demibold") << int(QFont::DemiBold);
        QTest::newRow("bold") << int(QFont::Bold);
    }
    void everyShownCharacterHasAGlyph() {
        QFETCH(int, weight);
        QMap<char32_t, QString> characters;
        for (const UiTextEntry& entry : uiTextTable()) {
            const QString key = QString::fromUtf8(entry.key);
            addCharacters(characters, QString::fromUtf8(entry.english), key + QStringLiteral(" (en)"));
            addCharacters(characters, QString::fromUtf8(entry.french), key + QStringLiteral(" (fr)"));
        }
        const int fromTable = int(characters.size());
        QDirIterator files(QStringLiteral(KVIO_SOURCE_DIR "/app"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                           QDir::Files, QDirIterator::Subdirectories);
        static const QRegularExpression consoleLine(QStringLiteral("\\b(debugLog|qDebug|qInfo|qWarning|qCritical)\\b"));
        int sources = 0;
        while (files.hasNext()) {
            const QString path = files.next();
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            ++sources;
            const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
            for (int i = 0; i < lines.size(); ++i) {
                // Console lines are no screen's text (their emoji are the log's own).
                if (consoleLine.match(lines.at(i)).hasMatch()) {
                    continue;
                }
                addCharacters(characters, literalText(lines.at(i)),
                              QStringLiteral("%1:%2").arg(path.mid(int(qstrlen(KVIO_SOURCE_DIR)) + 1)).arg(i + 1));
            }
        }
        // The walk must have seen the app and its symbols, or it proves nothing.
        QVERIFY(sources > 100);
        QVERIFY(characters.size() > fromTable);
        QVERIFY(characters.contains(U'★'));

        const QFont font = kitFont(28, weight);
        QStringList missing;
        for (auto it = characters.cbegin(); it != characters.cend(); ++it) {
            const char32_t c = it.key();
            if (!rendersWhole(QString::fromUcs4(&c, 1), font)) {
                missing << QStringLiteral("U+%1 %2 in %3")
                               .arg(uint(c), 4, 16, QLatin1Char('0'))
                               .arg(QString::fromUcs4(&c, 1), it.value());
            }
        }
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QStringLiteral("\n"))));
    }

    // The check itself sees a missing glyph: the installed fonts have no
    // "⭐" (U+2B50), which is why the ratings use "★".
    void aMissingGlyphIsSeen() {
        QVERIFY(rendersWhole(QStringLiteral("★ 7.5"), kitFont(28)));
        QVERIFY(!rendersWhole(QStringLiteral("\u2B50"), kitFont(28)));
    }
};

QTEST_MAIN(TextGlyphsTest)
#include "test_text_glyphs.moc"
