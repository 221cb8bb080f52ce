#include "catalog/catalog_decoding.h"

#include "catalog/catalog_limits.h"

#include "core/worker_task.h"

#include <QCoroFuture>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QtConcurrent>

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kvio {

namespace {

std::atomic<bool> g_lowMemory{false};

// The catalogue's debug lines (no secrets here: counts and limits only).
Q_LOGGING_CATEGORY(decodingLog, "kvio.catalog")

constexpr int kInternedTextLength = 12;
// Up to 12 characters of UTF-8 take at most this many bytes.
constexpr size_t kShortTextBytes = 48;
constexpr size_t kTextsByBytesLimit = 4096;
constexpr int kMaxNesting = 512;
constexpr int kInternedNestedLength = 64;

// What one decode has built, against the limits of a list: every element is
// counted, kept rows and their unshared texts by an estimate of their memory.
class DecodeBudget {
public:
    void countElement() {
        if (++m_elements > kMaxListElements) {
            throw CatalogTooLargeError(QStringLiteral("more than %1 elements").arg(kMaxListElements));
        }
    }
    void checkElementCount(size_t count) const {
        if (count > size_t(kMaxListElements)) {
            throw CatalogTooLargeError(QStringLiteral("more than %1 elements").arg(kMaxListElements));
        }
    }
    // A kept row: its pointer in the list, its allocation and its fields.
    void addRow(qsizetype fields) { add(96 + qint64(fields) * qint64(sizeof(CatalogValue))); }
    // A text that is not shared with other rows (UTF-16, with its header).
    void addText(qsizetype units) { add(40 + 2 * qint64(units)); }
    // A text's UTF-8 bytes cut to the field limit, at a character's boundary.
    std::string_view cut(std::string_view bytes) {
        if (bytes.size() <= size_t(kMaxTextFieldBytes)) {
            return bytes;
        }
        ++m_cut;
        size_t n = size_t(kMaxTextFieldBytes);
        while (n > 0 && (static_cast<unsigned char>(bytes[n]) & 0xC0) == 0x80) {
            --n;
        }
        return bytes.substr(0, n);
    }
    void noteCut() { ++m_cut; }
    // Said once per list, not once per field.
    void reportCuts() const {
        if (m_cut > 0) {
            qCDebug(decodingLog).noquote()
                << QStringLiteral("Catalogue list: %1 fields over %2 bytes were cut or left out")
                       .arg(m_cut)
                       .arg(kMaxTextFieldBytes);
        }
    }

private:
    void add(qint64 bytes) {
        m_bytes += bytes;
        if (m_bytes > kMaxDecodedListBytes) {
            throw CatalogTooLargeError(QStringLiteral("more than %1 decoded bytes").arg(kMaxDecodedListBytes));
        }
    }

    qsizetype m_elements = 0;
    qint64 m_bytes = 0;
    qsizetype m_cut = 0;
};

class InternTable {
public:
    QString intern(const QString& text) {
        auto it = m_texts.constFind(text);
        if (it != m_texts.constEnd()) {
            return *it;
        }
        m_texts.insert(text, text);
        return text;
    }

    // Field names repeat in every row: each distinct name (by its bytes) is
    // looked up in the shared table and checked against the left-out set once.
    struct Key {
        RowKeyId id;
        bool leftOut;
    };
    Key key(std::string_view bytes, const QSet<QString>& leaveOut) {
        if (const auto it = m_keysByBytes.find(bytes); it != m_keysByBytes.end()) {
            return it->second;
        }
        return remember(m_keysByBytes, bytes,
                        keyOf(QString::fromUtf8(bytes.data(), qsizetype(bytes.size())), leaveOut));
    }
    Key keyOf(const QString& name, const QSet<QString>& leaveOut) {
        return Key{rowKeyId(name), leaveOut.contains(name)};
    }

    // A short text by its bytes (no escapes): repeated values cost no allocation.
    QString shortText(std::string_view bytes) {
        // More than 12 code points is more than 12 characters: never interned,
        // so not looked up (titles and links are most texts of a list).
        qsizetype points = 0;
        for (const char c : bytes) {
            points += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        }
        if (points > kInternedTextLength) {
            return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
        }
        if (const auto it = m_textsByBytes.find(bytes); it != m_textsByBytes.end()) {
            return it->second;
        }
        QString text = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
        if (text.size() > kInternedTextLength) {
            return text;
        }
        // Values that repeat (category ids, extensions, ratings) show up early;
        // unique ones (timestamps) would only grow the table past the cache.
        if (m_textsByBytes.size() >= kTextsByBytesLimit) {
            return intern(text);
        }
        return remember(m_textsByBytes, bytes, intern(text));
    }

private:
    template <typename T> T remember(std::unordered_map<std::string_view, T>& map, std::string_view bytes, T value) {
        m_storage.emplace_back(bytes);
        map.emplace(std::string_view(m_storage.back()), value);
        return value;
    }

    QHash<QString, QString> m_texts;
    std::deque<std::string> m_storage;
    std::unordered_map<std::string_view, Key> m_keysByBytes;
    std::unordered_map<std::string_view, QString> m_textsByBytes;
};

// Parses one element of a provider list straight into a row, keeping the
// provider's key order. Nested lists and maps (rare) go through QJsonDocument.
class ElementParser {
public:
    ElementParser(const char* begin, const char* end, CatalogRow& scratch, InternTable& interned,
                  const QSet<QString>& leaveOut, DecodeBudget* budget = nullptr)
        : m_p(begin), m_end(end), m_scratch(scratch), m_interned(interned), m_leaveOut(leaveOut),
          m_budget(budget ? budget : &m_ownBudget) {}

    // A row for an object; null for any other valid value. Throws on malformed input.
    RowPtr parseElement() {
        skipBlanks();
        RowPtr row;
        if (peek() == '{') {
            row = parseObject();
        } else {
            skipValue(0);
        }
        skipBlanks();
        if (m_p != m_end) {
            fail();
        }
        return row;
    }

private:
    [[noreturn]] void fail() { throw CatalogFormatError(QStringLiteral("bad JSON element")); }
    char peek() const { return m_p < m_end ? *m_p : '\0'; }
    void expect(char c) {
        if (peek() != c) {
            fail();
        }
        ++m_p;
    }
    void skipBlanks() {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r')) {
            ++m_p;
        }
    }

    RowPtr parseObject() {
        // Fields collect in a scratch row; the kept row gets storage of the exact size.
        CatalogRow* row = &m_scratch;
        row->clear();
        expect('{');
        skipBlanks();
        if (peek() == '}') {
            ++m_p;
            return std::make_shared<CatalogRow>();
        }
        for (;;) {
            skipBlanks();
            std::string_view raw;
            const char* keyStart = m_p;
            InternTable::Key key;
            if (rawString(raw) ? raw.size() > size_t(kMaxTextFieldBytes)
                               : (skipString(), m_p - keyStart > kMaxTextFieldBytes + 2)) {
                // A name that long is no field of ours: the field stays out, its name unread.
                m_budget->noteCut();
                key = InternTable::Key{0, true};
            } else if (!raw.data()) {
                m_p = keyStart;
                key = m_interned.keyOf(parseString(), m_leaveOut);
            } else {
                key = m_interned.key(raw, m_leaveOut);
            }
            skipBlanks();
            expect(':');
            skipBlanks();
            m_valueLeftOut = false;
            CatalogValue value = parseValue();
            if (!key.leftOut && !m_valueLeftOut) {
                row->set(key.id, std::move(value));
            }
            skipBlanks();
            if (peek() == ',') {
                ++m_p;
                continue;
            }
            expect('}');
            m_budget->addRow(row->size());
            return std::make_shared<CatalogRow>(row->takeCompact());
        }
    }

    CatalogValue parseValue() {
        switch (peek()) {
        case '"': {
            if (std::string_view raw; rawString(raw)) {
                if (raw.size() <= kShortTextBytes) {
                    return CatalogValue(m_interned.shortText(raw));
                }
                raw = m_budget->cut(raw);
                QString text = QString::fromUtf8(raw.data(), qsizetype(raw.size()));
                m_budget->addText(text.size());
                return CatalogValue(std::move(text));
            }
            QString text = parseString(kMaxTextFieldBytes);
            if (text.size() <= kInternedTextLength) {
                text = m_interned.intern(text);
            } else {
                m_budget->addText(text.size());
            }
            return CatalogValue(std::move(text));
        }
        case 't':
            literal("true");
            return CatalogValue(true);
        case 'f':
            literal("false");
            return CatalogValue(false);
        case 'n':
            literal("null");
            return {};
        case '{':
        case '[': {
            const char* start = m_p;
            skipValue(0);
            const std::string_view raw(start, size_t(m_p - start));
            if (raw.size() > size_t(kMaxTextFieldBytes)) {
                // Not cut: a part of a list is not JSON.
                m_budget->noteCut();
                m_valueLeftOut = true;
                return {};
            }
            return nestedValue(raw);
        }
        default:
            return CatalogValue(parseNumber());
        }
    }

public:
    // Kept as checked JSON text; nested lists such as category_ids repeat
    // across rows, so short ones are shared like short texts.
    CatalogValue nestedValue(std::string_view raw) {
        QString text = QString::fromUtf8(raw.data(), qsizetype(raw.size()));
        if (text.contains(QLatin1Char('\\'))) {
            // The skip does not check escapes.
            QJsonParseError error{};
            QJsonDocument::fromJson(text.toUtf8(), &error);
            if (error.error != QJsonParseError::NoError) {
                fail();
            }
        }
        if (text.size() <= kInternedNestedLength) {
            text = m_interned.intern(text);
        } else {
            m_budget->addText(text.size());
        }
        return CatalogValue::nestedJson(text);
    }

    // A value that another tokeniser found and that is not kept: checked as
    // this reader checks it, nothing built.
    void checkValue() {
        skipValue(0);
        skipBlanks();
        if (m_p != m_end) {
            fail();
        }
    }

    // A nested list or map that another tokeniser found: its structure is
    // checked as this reader checks it.
    CatalogValue checkedNestedValue() {
        const char* start = m_p;
        skipValue(0);
        skipBlanks();
        if (m_p != m_end) {
            fail();
        }
        return nestedValue(std::string_view(start, size_t(m_p - start)));
    }

private:
    void literal(const char* word) {
        for (const char* w = word; *w; ++w) {
            expect(*w);
        }
    }

    double parseNumber() {
        const char* start = m_p;
        if (peek() == '-') {
            ++m_p;
        }
        if (!(peek() >= '0' && peek() <= '9')) {
            fail();
        }
        while ((peek() >= '0' && peek() <= '9') || peek() == '.' || peek() == 'e' || peek() == 'E' || peek() == '+' ||
               peek() == '-') {
            ++m_p;
        }
        // Plain integers (ids, counts, flags) are most numbers of a provider list.
        const char* digits = *start == '-' ? start + 1 : start;
        if (m_p - digits <= 15 && std::all_of(digits, m_p, [](char c) { return c >= '0' && c <= '9'; })) {
            qint64 n = 0;
            for (const char* c = digits; c < m_p; ++c) {
                n = n * 10 + (*c - '0');
            }
            return double(digits == start ? n : -n);
        }
        bool ok = false;
        const double d = QByteArray::fromRawData(start, m_p - start).toDouble(&ok);
        if (!ok) {
            fail();
        }
        return d;
    }

    static int hexValue(char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    char16_t parseHex4() {
        if (m_end - m_p < 4) {
            fail();
        }
        int v = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hexValue(m_p[i]);
            if (h < 0) {
                fail();
            }
            v = v * 16 + h;
        }
        m_p += 4;
        return char16_t(v);
    }

    // A text without escapes, as its bytes (the position moves past it); false
    // and the position unchanged for any other text.
    bool rawString(std::string_view& out) {
        if (peek() != '"') {
            fail();
        }
        const char* start = m_p + 1;
        const char* quote =
            start < m_end ? static_cast<const char*>(std::memchr(start, '"', size_t(m_end - start))) : nullptr;
        if (!quote || std::memchr(start, '\\', size_t(quote - start))) {
            return false;
        }
        out = std::string_view(start, size_t(quote - start));
        m_p = quote + 1;
        return true;
    }

    // Past the limit (in UTF-16 units) the text is still read and checked,
    // but no longer kept.
    QString parseString(qsizetype limit = -1) {
        expect('"');
        const char* start = m_p;
        // Fast path: no escapes.
        while (m_p < m_end && *m_p != '"' && *m_p != '\\') {
            ++m_p;
        }
        if (m_p < m_end && *m_p == '"' && (limit < 0 || m_p - start <= limit)) {
            QString text = QString::fromUtf8(start, m_p - start);
            ++m_p;
            return text;
        }
        QString text;
        bool full = false;
        const auto appendBytes = [&](const char* from, qsizetype n) {
            if (full) {
                return;
            }
            if (limit >= 0 && text.size() + n > limit) {
                // Bytes are at least as many as the units they make: cut by bytes, at a boundary.
                qsizetype keep = limit - text.size();
                while (keep > 0 && (static_cast<unsigned char>(from[keep]) & 0xC0) == 0x80) {
                    --keep;
                }
                text += QString::fromUtf8(from, keep);
                full = true;
                return;
            }
            text += QString::fromUtf8(from, n);
        };
        const auto appendUnit = [&](QChar unit) {
            if (full || (limit >= 0 && text.size() >= limit)) {
                full = true;
                return;
            }
            text += unit;
        };
        appendBytes(start, m_p - start);
        while (m_p < m_end) {
            const char* run = m_p;
            while (m_p < m_end && *m_p != '"' && *m_p != '\\') {
                ++m_p;
            }
            appendBytes(run, m_p - run);
            if (m_p >= m_end) {
                break;
            }
            if (*m_p == '"') {
                ++m_p;
                if (full) {
                    if (!text.isEmpty() && text.back().isHighSurrogate()) {
                        text.chop(1);
                    }
                    m_budget->noteCut();
                }
                return text;
            }
            ++m_p; // backslash
            if (m_p >= m_end) {
                break;
            }
            const char e = *m_p++;
            switch (e) {
            case '"':
                appendUnit(QLatin1Char('"'));
                break;
            case '\\':
                appendUnit(QLatin1Char('\\'));
                break;
            case '/':
                appendUnit(QLatin1Char('/'));
                break;
            case 'b':
                appendUnit(QChar(0x08));
                break;
            case 'f':
                appendUnit(QChar(0x0C));
                break;
            case 'n':
                appendUnit(QLatin1Char('\n'));
                break;
            case 'r':
                appendUnit(QLatin1Char('\r'));
                break;
            case 't':
                appendUnit(QLatin1Char('\t'));
                break;
            case 'u':
                appendUnit(QChar(parseHex4()));
                break;
            default:
                fail();
            }
        }
        fail();
    }

    void skipString() {
        expect('"');
        while (m_p < m_end) {
            if (*m_p == '\\') {
                m_p += 2;
                continue;
            }
            if (*m_p++ == '"') {
                return;
            }
        }
        fail();
    }

    void skipValue(int depth) {
        if (depth > kMaxNesting) {
            fail();
        }
        skipBlanks();
        const char c = peek();
        if (c == '"') {
            skipString();
        } else if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++m_p;
            skipBlanks();
            if (peek() == close) {
                ++m_p;
                return;
            }
            for (;;) {
                skipBlanks();
                if (c == '{') {
                    skipString();
                    skipBlanks();
                    expect(':');
                }
                skipValue(depth + 1);
                skipBlanks();
                if (peek() == ',') {
                    ++m_p;
                    continue;
                }
                expect(close);
                return;
            }
        } else if (c == 't') {
            literal("true");
        } else if (c == 'f') {
            literal("false");
        } else if (c == 'n') {
            literal("null");
        } else {
            parseNumber();
        }
    }

    const char* m_p;
    const char* m_end;
    CatalogRow& m_scratch;
    InternTable& m_interned;
    const QSet<QString>& m_leaveOut;
    DecodeBudget m_ownBudget;
    DecodeBudget* m_budget;
    // The value just read is past the limit of a field and stays out of its row.
    bool m_valueLeftOut = false;
};

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The end of the element that starts at p, by nesting depth and text state.
const char* elementEnd(const char* p, const char* end) {
    int depth = 0;
    bool inText = false;
    for (; p < end; ++p) {
        const char c = *p;
        if (inText) {
            // Jump to the next quote; a backslash before it means a closer look.
            const char* quote = static_cast<const char*>(std::memchr(p, '"', size_t(end - p)));
            if (!quote) {
                return end;
            }
            const char* escape = static_cast<const char*>(std::memchr(p, '\\', size_t(quote - p)));
            if (escape) {
                if (escape + 1 >= end) {
                    return end;
                }
                p = escape + 1; // the loop's step skips the escaped byte
            } else {
                p = quote;
                inText = false;
            }
            continue;
        }
        if (c == '"') {
            inText = true;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ',' && depth == 0) {
            return p;
        } else if (c == ']' || c == '}') {
            if (depth == 0) {
                return p;
            }
            if (depth == 1) {
                return p + 1;
            }
            --depth;
        }
    }
    return end;
}

// The UTF-16 length of checked UTF-8.
qsizetype utf16Units(std::string_view bytes) {
    qsizetype units = 0;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        units += (byte & 0xC0) != 0x80 ? (byte >= 0xF0 ? 2 : 1) : 0;
    }
    return units;
}

// Checked UTF-8 as a text; plain ASCII (most of a provider list) widens directly.
QString checkedUtf8Text(std::string_view bytes) {
    unsigned char high = 0;
    for (const char c : bytes) {
        high |= static_cast<unsigned char>(c);
    }
    return high < 0x80 ? QString::fromLatin1(bytes.data(), qsizetype(bytes.size()))
                       : QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

// Short texts and short nested lists of one strict answer, shared by their
// bytes: simdjson checked the UTF-8 and unescaped the texts, so equal bytes are
// equal texts. Open addressing over one slot array; each slot keeps 32 bits
// of its entry's hash, so a probe past another entry touches neither that
// entry nor its bytes, and growing re-places the slots without hashing again.
class SharedByBytes {
public:
    // 32 bytes: one entry for each distinct short value of a large answer.
    struct Entry {
        const char* data;
        std::uint32_t size;
        // The bytes were checked as a nested list or map (a plain text is not).
        bool checkedJson = false;
        CatalogValue value;
        std::string_view bytes() const { return {data, size}; }
    };
    static_assert(sizeof(Entry) == 32);

    // How often one field's short texts were found: a field whose values
    // seldom repeat (timestamps, ids) stops being looked up, so its unique
    // values cost neither a probe nor an entry.
    struct FieldSharing {
        std::uint32_t lookups = 0;
        std::uint32_t hits = 0;
        bool off = false;
    };

    SharedByBytes() : m_seed(QHashSeed::globalSeed()), m_slots(1024, 0) {}

    // Eight bytes at a time, seeded per process; keys are short (at most 192 bytes).
    size_t hashOf(std::string_view bytes) const {
        constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
        std::uint64_t h = m_seed ^ (bytes.size() * kMultiplier);
        size_t i = 0;
        for (; i + 8 <= bytes.size(); i += 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + i, 8);
            h = (h ^ word) * kMultiplier;
            h ^= h >> 29;
        }
        std::uint64_t tail = 0;
        std::memcpy(&tail, bytes.data() + i, bytes.size() - i);
        h = (h ^ tail) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
        h *= kMultiplier;
        return size_t(h ^ (h >> 32));
    }

    Entry* find(std::string_view bytes, size_t hash) {
        const std::uint32_t tag = std::uint32_t(hash);
        const size_t mask = m_slots.size() - 1;
        for (size_t at = hash & mask;; at = (at + 1) & mask) {
            const std::uint64_t slot = m_slots[at];
            if (slot == 0) {
                return nullptr;
            }
            if (std::uint32_t(slot) != tag) {
                continue;
            }
            Entry& entry = m_entries[size_t(slot >> 32) - 1];
            if (entry.bytes() == bytes) {
                return &entry;
            }
        }
    }

    // The bytes must stay where they are while the table lives; the entry
    // returned moves when a later one is added.
    Entry& add(std::string_view bytes, size_t hash, CatalogValue value) {
        if ((m_entries.size() + 1) * 2 > m_slots.size()) {
            grow();
        }
        m_entries.push_back(Entry{bytes.data(), std::uint32_t(bytes.size()), false, std::move(value)});
        place((std::uint64_t(m_entries.size()) << 32) | std::uint32_t(hash));
        return m_entries.back();
    }

    // The shared value for bytes of a string, when short texts of its field
    // share one storage; false when the text is the row's own.
    bool sharedText(std::string_view bytes, FieldSharing* field, CatalogValue& out) {
        if (bytes.size() > kShortTextBytes || bytes.empty() || (field && field->off)) {
            return false;
        }
        // More than 12 code points is more than 12 characters: never shared,
        // so not looked up (titles and links are most texts of a list).
        if (bytes.size() > size_t(kInternedTextLength) && utf16Units(bytes) > kInternedTextLength) {
            return false;
        }
        const size_t hash = hashOf(bytes);
        const Entry* found = find(bytes, hash);
        if (field) {
            field->hits += found != nullptr;
            // Decided once, on a field's first values: under one in eight found.
            if (++field->lookups == kFieldSharingProbe) {
                field->off = field->hits * 8 < field->lookups;
            }
        }
        if (found) {
            out = found->value;
            return true;
        }
        const QString text = checkedUtf8Text(bytes);
        if (text.size() > kInternedTextLength) {
            return false;
        }
        out = add(bytes, hash, CatalogValue(text)).value;
        return true;
    }

private:
    static constexpr std::uint32_t kFieldSharingProbe = 512;

    void place(std::uint64_t slot) {
        const size_t mask = m_slots.size() - 1;
        size_t at = size_t(std::uint32_t(slot)) & mask;
        while (m_slots[at] != 0) {
            at = (at + 1) & mask;
        }
        m_slots[at] = slot;
    }
    void grow() {
        std::vector<std::uint64_t> old(m_slots.size() * 2, 0);
        old.swap(m_slots);
        for (const std::uint64_t slot : old) {
            if (slot != 0) {
                place(slot);
            }
        }
    }

    size_t m_seed;
    std::vector<std::uint64_t> m_slots;
    std::vector<Entry> m_entries;
};

// The common answer is strict JSON: simdjson finds its structure and checks
// its UTF-8 in one pass, and each element becomes the row the tolerant reader
// would make of it. Null for any other input (the tolerant reader then reads it).
RowList readStrictJsonArray(const char* data, size_t size, size_t capacity, const QSet<QString>& leaveOut,
                            DecodeBudget& budget) {
    namespace od = simdjson::ondemand;
    simdjson::padded_string copy;
    if (capacity < size + simdjson::SIMDJSON_PADDING) {
        copy = simdjson::padded_string(data, size);
        data = copy.data();
        capacity = size + simdjson::SIMDJSON_PADDING;
    }
    od::parser parser;
    od::document doc;
    od::array array;
    if (parser.iterate(data, size, capacity).get(doc) || doc.get_array().get(array)) {
        return nullptr;
    }
    size_t count = 0;
    bool nonEmpty = false;
    if (array.count_elements().get(count) || array.reset().get(nonEmpty)) {
        return nullptr;
    }
    budget.checkElementCount(count);
    // Nested values that another element did not share go through the
    // tolerant reader's check and its table.
    InternTable interned;
    SharedByBytes shared;
    CatalogRow scratch;
    scratch.reserve(32);
    // Fields collect here; each kept row is packed in one block of its exact size.
    PackedRowBuilder fields;
    RowVector rows;
    rows.reserve(qsizetype(count));
    struct FieldName {
        std::string name;
        bool plain; // no backslash or quote: raw bytes equal to it name it
        InternTable::Key key;
        SharedByBytes::FieldSharing sharing = {};
    };
    std::vector<FieldName> previousNames;
    // A text as kept in a row: cut to the field limit; one longer than a
    // shared text is counted. A text of the row's own stays as its bytes
    // (ownText), packed into the row without a QString in between.
    std::string_view ownText;
    bool hasOwnText = false;
    const auto keptText = [&](std::string_view bytes, SharedByBytes::FieldSharing* sharing, CatalogValue& out) {
        bytes = budget.cut(bytes);
        if (shared.sharedText(bytes, sharing, out)) {
            if (bytes.size() > size_t(kInternedTextLength)) {
                budget.addText(out.text().size());
            }
            return;
        }
        if (bytes.size() > size_t(kInternedTextLength)) {
            budget.addText(utf16Units(bytes));
        }
        ownText = bytes;
        hasOwnText = true;
    };
    // Set when the value read is past a field's limit and stays out of its row.
    bool valueLeftOut = false;
    const auto valueOf = [&](od::value& value, CatalogValue& out, SharedByBytes::FieldSharing* sharing) -> bool {
        od::json_type type;
        if (value.type().get(type)) {
            return false;
        }
        switch (type) {
        case od::json_type::string: {
            // A text without escapes is its raw bytes (checked UTF-8): no copy.
            std::string_view token = value.raw_json_token();
            while (!token.empty() && isBlank(token.back())) {
                token.remove_suffix(1);
            }
            if (token.size() >= 2 && token.back() == '"' && token.find('\\') == std::string_view::npos) {
                // Taken as a raw string, so the reader moves past it (and checks what follows) as it would.
                od::raw_json_string raw;
                if (value.get_raw_json_string().get(raw)) {
                    return false;
                }
                keptText(token.substr(1, token.size() - 2), sharing, out);
                return true;
            }
            std::string_view text;
            if (value.get_string().get(text)) {
                return false;
            }
            keptText(text, sharing, out);
            return true;
        }
        case od::json_type::number: {
            double number = 0;
            if (value.get_double().get(number)) {
                return false;
            }
            out = CatalogValue(number);
            return true;
        }
        case od::json_type::boolean: {
            bool flag = false;
            if (value.get_bool().get(flag)) {
                return false;
            }
            out = CatalogValue(flag);
            return true;
        }
        case od::json_type::null: {
            bool isNull = false;
            if (value.is_null().get(isNull) || !isNull) {
                return false;
            }
            out = CatalogValue();
            return true;
        }
        case od::json_type::array:
        case od::json_type::object: {
            std::string_view raw;
            if (type == od::json_type::array) {
                od::array nested;
                if (value.get_array().get(nested) || nested.raw_json().get(raw)) {
                    return false;
                }
            } else {
                od::object nested;
                if (value.get_object().get(nested) || nested.raw_json().get(raw)) {
                    return false;
                }
            }
            if (raw.size() > size_t(kMaxTextFieldBytes)) {
                try {
                    ElementParser(raw.data(), raw.data() + raw.size(), scratch, interned, leaveOut, &budget)
                        .checkValue();
                } catch (const CatalogFormatError&) {
                    return false;
                }
                budget.noteCut();
                valueLeftOut = true;
                return true;
            }
            // A nested text of up to 64 characters takes at most 192 bytes.
            const bool shareable = raw.size() <= size_t(kInternedNestedLength) * 3;
            const size_t hash = shareable ? shared.hashOf(raw) : 0;
            SharedByBytes::Entry* found = shareable ? shared.find(raw, hash) : nullptr;
            if (found && found->checkedJson) {
                out = CatalogValue::nestedJson(found->value.text());
                return true;
            }
            try {
                ElementParser parser(raw.data(), raw.data() + raw.size(), scratch, interned, leaveOut, &budget);
                out = parser.checkedNestedValue();
            } catch (const CatalogFormatError&) {
                return false;
            }
            if (found) {
                // Equal to a plain text seen before: its storage, now checked as JSON.
                out = CatalogValue::nestedJson(found->value.text());
                found->checkedJson = true;
            } else if (shareable && out.jsonText().size() <= kInternedNestedLength) {
                shared.add(raw, hash, CatalogValue(out.jsonText())).checkedJson = true;
            }
            return true;
        }
        }
        return false;
    };
    for (auto element : array) {
        od::value value;
        od::json_type type;
        if (element.get(value) || value.type().get(type)) {
            return nullptr;
        }
        if (type != od::json_type::object) {
            // Checked as the element reader checks it, but nothing is built;
            // each is taken, so the reader moves past it as it would.
            std::string_view raw;
            if (type == od::json_type::array) {
                od::array nested;
                if (value.get_array().get(nested) || nested.raw_json().get(raw)) {
                    return nullptr;
                }
            } else if (type == od::json_type::string) {
                raw = value.raw_json_token();
                od::raw_json_string taken;
                if (value.get_raw_json_string().get(taken)) {
                    return nullptr;
                }
            } else {
                CatalogValue ignored;
                if (!valueOf(value, ignored, nullptr)) {
                    return nullptr;
                }
                continue;
            }
            try {
                ElementParser(raw.data(), raw.data() + raw.size(), scratch, interned, leaveOut, &budget).checkValue();
            } catch (const CatalogFormatError&) {
                return nullptr;
            }
            continue;
        }
        od::object object;
        if (value.get_object().get(object)) {
            return nullptr;
        }
        PackedRowBuilder& row = fields;
        row.clear();
        size_t position = 0;
        for (auto result : object) {
            od::field field;
            if (std::move(result).get(field)) {
                return nullptr;
            }
            // Rows of one answer name their fields in the same order: the name
            // at this place in the row before is checked first, on its raw
            // bytes when it has no escapes (then they are the name itself).
            const bool same = position < previousNames.size() && previousNames[position].plain &&
                              field.key().unsafe_is_equal(previousNames[position].name);
            if (!same) {
                std::string_view name;
                if (field.unescaped_key().get(name)) {
                    return nullptr;
                }
                const bool plain = name.find_first_of("\\\"") == std::string_view::npos;
                const bool tooLong = name.size() > size_t(kMaxTextFieldBytes);
                if (tooLong) {
                    // A name that long is no field of ours: the field stays out.
                    budget.noteCut();
                }
                FieldName named = tooLong ? FieldName{std::string(), false, InternTable::Key{0, true}}
                                          : FieldName{std::string(name), plain, interned.key(name, leaveOut)};
                if (position == previousNames.size()) {
                    previousNames.push_back(std::move(named));
                } else if (tooLong || previousNames[position].name != name) {
                    previousNames[position] = std::move(named);
                }
            }
            CatalogValue decoded;
            FieldName& named = previousNames[position++];
            valueLeftOut = false;
            hasOwnText = false;
            if (!valueOf(field.value(), decoded, &named.sharing)) {
                return nullptr;
            }
            const InternTable::Key key = named.key;
            if (!key.leftOut && !valueLeftOut) {
                if (hasOwnText) {
                    row.addUtf8Text(key.id, ownText);
                } else {
                    row.add(key.id, decoded);
                }
            }
        }
        budget.addRow(row.size());
        rows.push_back(std::make_shared<CatalogRow>(row.take()));
    }
    // Past the array's end there is nothing (a location would be trailing content).
    const char* trailing = nullptr;
    if (!doc.current_location().get(trailing)) {
        return nullptr;
    }
    return std::make_shared<const RowVector>(std::move(rows));
}

RowList rowsOfArray(const QJsonArray& array, const QSet<QString>& leaveOut) {
    InternTable interned;
    DecodeBudget budget;
    budget.checkElementCount(size_t(array.size()));
    RowVector rows;
    for (const QJsonValue& v : array) {
        if (!v.isObject()) {
            continue;
        }
        const QJsonObject object = v.toObject();
        auto row = std::make_shared<CatalogRow>();
        row->reserve(int(object.size()));
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (leaveOut.contains(it.key())) {
                continue;
            }
            if (it.key().size() > kMaxTextFieldBytes) {
                budget.noteCut();
                continue;
            }
            CatalogValue value = CatalogValue::fromJson(it.value());
            if (value.isText() && value.text().size() <= kInternedTextLength) {
                value = CatalogValue(interned.intern(value.text()));
            } else if (value.isText() || value.isJson()) {
                QString text = value.isText() ? value.text() : value.jsonText();
                if (text.size() > kMaxTextFieldBytes) {
                    budget.noteCut();
                    if (value.isJson()) {
                        continue;
                    }
                    value = CatalogValue(text.left(kMaxTextFieldBytes));
                }
                budget.addText(std::min(text.size(), kMaxTextFieldBytes));
            }
            row->set(it.key(), std::move(value));
        }
        budget.addRow(row->size());
        rows.push_back(std::make_shared<CatalogRow>(row->takeCompact()));
    }
    budget.reportCuts();
    return std::make_shared<const RowVector>(std::move(rows));
}

} // namespace

void setLowMemoryMode(bool low) {
    g_lowMemory = low;
}

bool lowMemoryMode() {
    return g_lowMemory;
}

const QSet<QString>& lowMemoryHeavyFields() {
    static const QSet<QString> fields = {QStringLiteral("plot"),
                                         QStringLiteral("description"),
                                         QStringLiteral("cast"),
                                         QStringLiteral("actors"),
                                         QStringLiteral("director"),
                                         QStringLiteral("genre"),
                                         QStringLiteral("youtube_trailer"),
                                         QStringLiteral("trailer"),
                                         QStringLiteral("episode_run_time"),
                                         QStringLiteral("custom_sid"),
                                         QStringLiteral("direct_source"),
                                         QStringLiteral("tmdb"),
                                         QStringLiteral("kinopoisk_url")};
    return fields;
}

QSet<QString> heavyItemFields() {
    return lowMemoryMode() ? lowMemoryHeavyFields() : QSet<QString>();
}

const QSet<QString>& unreadListFields() {
    static const QSet<QString> fields = {QStringLiteral("num"),        QStringLiteral("stream_type"),
                                         QStringLiteral("is_adult"),   QStringLiteral("custom_sid"),
                                         QStringLiteral("direct_source"), QStringLiteral("tmdb"),
                                         QStringLiteral("trailer")};
    return fields;
}

QSet<QString> bulkListLeftOutFields() {
    QSet<QString> fields = heavyItemFields();
    fields.unite(unreadListFields());
    return fields;
}

namespace {

// Below this, simdjson's index of a whole answer is small whatever its shape.
constexpr qsizetype kStrictIndexCheckBytes = 4 << 20;

// simdjson keeps four bytes for every structural character of the input, so
// an answer dense in them ("[0,0,0,...]") would cost four times its size
// before its element count is known. Such answers go to the element reader,
// which counts elements as it reads; real lists have about one structural
// character in four bytes.
bool strictIndexFits(const char* p, const char* end) {
    const qsizetype size = end - p;
    if (size <= kStrictIndexCheckBytes) {
        return true;
    }
    static const auto weights = [] {
        std::array<std::uint8_t, 256> w{};
        for (const unsigned char c : {',', ':', '[', ']', '{', '}'}) {
            w[c] = 2;
        }
        w['"'] = 1; // a text is one structural character and two quotes
        return w;
    }();
    std::uint64_t doubled = 0;
    for (const char* c = p; c < end; ++c) {
        doubled += weights[static_cast<unsigned char>(*c)];
    }
    // At most one structural character in two bytes: an index of twice the input.
    return doubled / 2 <= std::uint64_t(size) / 2;
}

RowList readJsonArray(const QByteArray& bytes, const QSet<QString>& leaveOut, bool strictFirst) {
    const char* p = bytes.constData();
    const char* end = p + bytes.size();
    if (bytes.size() >= 3 && bytes.startsWith("\xEF\xBB\xBF")) {
        p += 3;
    }
    while (p < end && isBlank(*p)) {
        ++p;
    }
    if (p >= end || *p != '[') {
        return nullptr;
    }
    const size_t capacity = size_t(bytes.capacity()) - size_t(p - bytes.constData());
    if (strictFirst && strictIndexFits(p, end)) {
        DecodeBudget budget;
        if (RowList rows = readStrictJsonArray(p, size_t(end - p), capacity, leaveOut, budget)) {
            budget.reportCuts();
            return rows;
        }
    }
    ++p;
    InternTable interned;
    CatalogRow scratch;
    scratch.reserve(32);
    DecodeBudget budget;
    RowVector rows;
    for (;;) {
        while (p < end && (isBlank(*p) || *p == ',')) {
            ++p;
        }
        if (p >= end) {
            return nullptr;
        }
        if (*p == ']') {
            budget.reportCuts();
            return std::make_shared<const RowVector>(std::move(rows));
        }
        budget.countElement();
        const char* elementStop = elementEnd(p, end);
        try {
            ElementParser parser(p, elementStop, scratch, interned, leaveOut, &budget);
            if (RowPtr row = parser.parseElement()) {
                rows.push_back(std::move(row));
            }
        } catch (const CatalogFormatError&) {
            return nullptr;
        }
        p = elementStop;
    }
}
} // namespace

RowList readJsonArrayTolerant(const QByteArray& bytes, const QSet<QString>& leaveOut) {
    return readJsonArray(bytes, leaveOut, true);
}

RowList readJsonArrayByElement(const QByteArray& bytes, const QSet<QString>& leaveOut) {
    return readJsonArray(bytes, leaveOut, false);
}

DecodedCatalog decodeCatalogBytes(const QByteArray& bytes, const QSet<QString>& leaveOut) {
    if (RowList rows = readJsonArrayTolerant(bytes, leaveOut)) {
        return {rows, {}};
    }
    // The whole-input reader builds the full document first; only answers
    // that are no list are this large on purpose.
    // A list that the element reader could not take is malformed, whatever its size.
    if (bytes.size() > kMaxWholeInputBytes ||
        std::count(bytes.cbegin(), bytes.cend(), ',') > 2 * kMaxListElements) {
        qsizetype start = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
        while (start < bytes.size() && isBlank(bytes.at(start))) {
            ++start;
        }
        if (start < bytes.size() && bytes.at(start) == '[') {
            throw CatalogFormatError(QStringLiteral("not a list that can be read"));
        }
        throw CatalogTooLargeError(QStringLiteral("too large to read outside a list"));
    }
    QByteArray text = bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes;
    // Malformed UTF-8 becomes the replacement character instead of failing the decode.
    text = QString::fromUtf8(text).toUtf8();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError) {
        // A bare scalar is JSON too.
        const QJsonDocument wrapped = QJsonDocument::fromJson("[" + text + "]", &error);
        if (error.error != QJsonParseError::NoError || wrapped.array().size() != 1) {
            throw CatalogFormatError(QStringLiteral("not JSON: %1").arg(error.errorString()));
        }
        return {nullptr, wrapped.array().first()};
    }
    if (doc.isArray()) {
        return {rowsOfArray(doc.array(), leaveOut), {}};
    }
    return {nullptr, QJsonValue(doc.object())};
}

QCoro::Task<DecodedCatalog> decodeCatalogJson(QByteArray bytes) {
    const QSet<QString> leaveOut = heavyItemFields();
    if (bytes.size() <= kBackgroundDecodeBytes) {
        co_return decodeCatalogBytes(bytes, leaveOut);
    }
    co_return co_await runInWorker(
        [bytes = std::move(bytes), leaveOut] { return decodeCatalogBytes(bytes, leaveOut); });
}

QCoro::Task<DecodedCatalog> decodeBulkListJson(QByteArray bytes) {
    const QSet<QString> leaveOut = bulkListLeftOutFields();
    co_return co_await runInWorker([bytes = std::move(bytes), leaveOut] {
        DecodedCatalog decoded = decodeCatalogBytes(bytes, leaveOut);
        if (decoded.list) {
            decoded.index = buildCategoryIndex(*decoded.list);
        }
        return decoded;
    });
}

namespace {

DecodedCatalog decodeListFile(const QString& path, const QSet<QString>& leaveOut) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()).toStdString());
    }
    return decodeCatalogBytes(file.readAll(), leaveOut);
}

} // namespace

QCoro::Task<RowList> decodeFileInWorker(QString path) {
    const QSet<QString> leaveOut = heavyItemFields();
    co_return co_await runInWorker([path, leaveOut]() -> RowList { return decodeListFile(path, leaveOut).list; });
}

QCoro::Task<DecodedCatalog> decodeListFileInWorker(QString path) {
    const QSet<QString> leaveOut = bulkListLeftOutFields();
    co_return co_await runInWorker([path, leaveOut] {
        DecodedCatalog decoded = decodeListFile(path, leaveOut);
        if (decoded.list) {
            decoded.index = buildCategoryIndex(*decoded.list);
        }
        return decoded;
    });
}

RowList rowsOfJsonArray(const QJsonArray& array, const QSet<QString>& leaveOut) {
    return rowsOfArray(array, leaveOut);
}

std::optional<QJsonArray> parseSmallListFile(const QByteArray& bytes) {
    if (bytes.size() >= 17) {
        return std::nullopt;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QString::fromUtf8(bytes).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) {
        return std::nullopt;
    }
    return doc.array();
}

} // namespace kvio
