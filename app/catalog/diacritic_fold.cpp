/*
 * Folds accented letters in two forms built from one source: a hash for callers that want the
 * whole table, and a flat array filled from it for lookups by character. Both are function
 * statics, built on first use and only read afterwards. A character added to the table must lie
 * below kFoldedBelow, or it falls outside the array.
 */
#include "catalog/diacritic_fold.h"

namespace kvio {

const QHash<char16_t, QString>& diacriticFoldTable() {
    static const QHash<char16_t, QString> table = [] {
        QHash<char16_t, QString> t;
        const auto add = [&t](const char16_t* chars, const char* replacement) {
            for (const char16_t* p = chars; *p; ++p) {
                t.insert(*p, QString::fromLatin1(replacement));
            }
        };
        add(u"àáâãäåāăą", "a");
        add(u"çćĉċč", "c");
        add(u"ďđð", "d");
        add(u"èéêëēĕėęě", "e");
        add(u"ĝğġģ", "g");
        add(u"ĥħ", "h");
        add(u"ìíîïĩīĭįı", "i");
        add(u"ĵ", "j");
        add(u"ķĸ", "k");
        add(u"ĺļľŀł", "l");
        add(u"ñńņňŉŋ", "n");
        add(u"òóôõöøōŏő", "o");
        add(u"ŕŗř", "r");
        add(u"śŝşšſ", "s");
        add(u"ţťŧ", "t");
        add(u"ùúûüũūŭůűų", "u");
        add(u"ŵ", "w");
        add(u"ýÿŷ", "y");
        add(u"źżž", "z");
        add(u"æ", "ae");
        add(u"œ", "oe");
        add(u"ß", "ss");
        add(u"þ", "th");
        add(u"ĳ", "ij");
        return t;
    }();
    return table;
}

namespace {
// Every character the table folds is below U+0180 (Latin-1 and Latin Extended-A).
constexpr char16_t kFoldedBelow = 0x180;
} // namespace

QLatin1StringView diacriticFold(char16_t c) {
    struct Spellings {
        QByteArray bytes[kFoldedBelow];
    };
    // The returned views point into these byte arrays, which live as long as the program, so
    // callers need not copy them. Characters without an entry keep an empty array and give an
    // empty view.
    static const Spellings spellings = [] {
        Spellings s;
        const QHash<char16_t, QString>& table = diacriticFoldTable();
        for (auto it = table.begin(); it != table.end(); ++it) {
            Q_ASSERT(it.key() < kFoldedBelow);
            s.bytes[it.key()] = it.value().toLatin1();
        }
        return s;
    }();
    return c < kFoldedBelow ? QLatin1StringView(spellings.bytes[c]) : QLatin1StringView();
}

} // namespace kvio
