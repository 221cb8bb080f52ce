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

} // namespace kvio
