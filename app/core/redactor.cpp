/*
 * Masks secrets in two passes. The first runs the patterns in list order, each over the text the
 * previous one left, and finds credentials by what surrounds them. The second replaces registered
 * values wherever they still occur. The registered set is shared by the process, and its mutex
 * guards each access.
 */
#include "core/redactor.h"

#include "core/origin_text.h"

#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <algorithm>

namespace kvio {

namespace {
struct KnownSecrets {
    QMutex lock;
    QSet<QString> values;
};
KnownSecrets& known() {
    // Allocated once and not destroyed, so redaction still works while other static objects are
    // torn down at exit.
    static KnownSecrets* secrets = new KnownSecrets;
    return *secrets;
}

// Group 1 of the expression is kept as context; the rest of the match gives way to the
// replacement.
struct Pattern {
    QRegularExpression expression;
    QString replacement;
};

const QList<Pattern>& patterns() {
    static const QList<Pattern> list = {
        {QRegularExpression(QStringLiteral("((?:user(?:name)?|pass(?:word)?|token|secret)=)[^&\\s\"]+"),
                            QRegularExpression::CaseInsensitiveOption),
         QStringLiteral("***")},
        {QRegularExpression(
             QStringLiteral("([\"']?(?:password|username|token|secret)[\"']?\\s*[:=]\\s*[\"']?)[^,&\"'}\\s]+"),
             QRegularExpression::CaseInsensitiveOption),
         QStringLiteral("***")},
        {QRegularExpression(QStringLiteral("(X-[A-Za-z-]*Secret[\"']?\\s*[:=]\\s*[\"']?)[^,\"'}\\s]+"),
                            QRegularExpression::CaseInsensitiveOption),
         QStringLiteral("***")},
        {QRegularExpression(QStringLiteral("(/(?:live|movie|series|timeshift)/)[^/\\s]+/[^/\\s]+/")),
         QStringLiteral("***/***/")},
        // Bearer tokens in logged headers, and credentials written into an address.
        {QRegularExpression(QStringLiteral("(Authorization[\"']?\\s*:\\s*[\"']?Bearer\\s+)[^\\s,\"']+"),
                            QRegularExpression::CaseInsensitiveOption),
         QStringLiteral("***")},
        {QRegularExpression(QStringLiteral("(//)[^/\\s:@]+:[^/\\s@]+@")), QStringLiteral("***:***@")},
    };
    return list;
}
} // namespace

QString redactSecrets(const QString& text) {
    QString out = text;
    for (const Pattern& p : patterns()) {
        QString result;
        qsizetype last = 0;
        for (const auto& m : p.expression.globalMatch(out)) {
            result += QStringView(out).mid(last, m.capturedStart() - last);
            // "token=abc&x=1" becomes "token=***&x=1": group 1 holds "token=", and the value stops
            // at the ampersand.
            result += m.captured(1) + p.replacement;
            last = m.capturedEnd();
        }
        result += QStringView(out).mid(last);
        out = result;
    }
    QStringList secrets;
    {
        // The set is copied so that sorting and replacing run without the lock.
        QMutexLocker locker(&known().lock);
        secrets = QStringList(known().values.cbegin(), known().values.cend());
    }
    // With "abc" and "abcdef" registered, replacing the shorter first would leave "***def" in the
    // text. Equal lengths sort by content, which keeps the order stable between runs.
    std::sort(secrets.begin(), secrets.end(),
              [](const QString& a, const QString& b) { return a.size() != b.size() ? a.size() > b.size() : a < b; });
    for (const QString& secret : secrets) {
        out.replace(secret, QStringLiteral("***"));
    }
    return out;
}

void registerKnownSecret(const std::optional<QString>& secret) {
    if (!secret) {
        return;
    }
    const QString value = secret->trimmed();
    // One or two characters would match inside ordinary words and mask much of the text.
    if (value.size() < 3) {
        return;
    }
    // Stream addresses carry credentials percent-encoded.
    const QString encoded = encodeUriComponent(value);
    // Both forms go in under one lock; when encoding changes nothing, the set keeps a single
    // entry.
    QMutexLocker locker(&known().lock);
    known().values.insert(value);
    known().values.insert(encoded);
}

void clearRedactionSecrets() {
    QMutexLocker locker(&known().lock);
    known().values.clear();
}

} // namespace kvio
