/*
 * Stores one catalogue row as a list of named values in one of two layouts: loose, a vector of
 * CatalogValue edited in place, or packed, a single block of header, 8-byte entries and value
 * bytes. Field names become process-wide 16-bit ids, and lookups compare those. PackedRowBuilder
 * gathers entries and bytes, and its take() lays them out as the block; a change to a packed row
 * sends the whole row through a builder again. Readers use CatalogField, which hides the layout
 * but points into the row. Texts may share Qt's reference-counted storage, so each copy and
 * release must keep the count balanced.
 */
#include "catalog/catalog_row.h"

#include "catalog/row_reads.h"
#include "core/number_text.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QReadWriteLock>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

namespace kvio {

namespace {
// The two containers mirror each other: the id of a name is its index in names, so ids[names[i]]
// is i. Names are only ever appended, which keeps an id valid for the life of the process. Both
// change together under the write lock.
struct KeyTable {
    QReadWriteLock lock;
    QHash<QString, RowKeyId> ids;
    QList<QString> names;
};
// The table is never deleted, so rows still alive while statics are destroyed can use it. C++ runs
// the initialiser once even when several threads arrive together.
KeyTable& keyTable() {
    static KeyTable* table = new KeyTable;
    return *table;
}
} // namespace

// A known name costs only a read lock, so decoding threads do not hold each other up; the write
// lock is taken just for a name not found.
RowKeyId rowKeyId(QStringView name) {
    auto& table = keyTable();
    {
        QReadLocker read(&table.lock);
        auto it = table.ids.constFind(name.toString());
        if (it != table.ids.constEnd()) {
            return *it;
        }
    }
    QWriteLocker write(&table.lock);
    const QString key = name.toString();
    // Looked up a second time because another thread may have added the name between the two
    // locks. Adding it again would give one name two ids, and a search by one would miss fields
    // stored under the other.
    auto it = table.ids.constFind(key);
    if (it != table.ids.constEnd()) {
        return *it;
    }
    // Provider rows use a few dozen field names; a hostile answer with endless
    // distinct names shares the last id rather than growing the table forever.
    if (table.names.size() >= 0xFFFF) {
        // Ids handed out normally run from 0 to 0xFFFE, so 0xFFFF is no index into names and
        // rowKeyName answers it with an empty string.
        return RowKeyId(0xFFFF);
    }
    const auto id = RowKeyId(table.names.size());
    table.names.push_back(key);
    table.ids.insert(key, id);
    return id;
}

QString rowKeyName(RowKeyId id) {
    auto& table = keyTable();
    QReadLocker read(&table.lock);
    return id < table.names.size() ? table.names.at(id) : QString();
}

// Arrays and objects are kept as compact JSON text and parsed again only when toJson asks for
// them. JSON null and undefined both become the null value.
CatalogValue CatalogValue::fromJson(const QJsonValue& json) {
    switch (json.type()) {
    case QJsonValue::Bool:
        return CatalogValue(json.toBool());
    case QJsonValue::Double:
        return CatalogValue(json.toDouble());
    case QJsonValue::String:
        return CatalogValue(json.toString());
    case QJsonValue::Array:
        return nestedJson(QString::fromUtf8(QJsonDocument(json.toArray()).toJson(QJsonDocument::Compact)));
    case QJsonValue::Object:
        return nestedJson(QString::fromUtf8(QJsonDocument(json.toObject()).toJson(QJsonDocument::Compact)));
    default:
        return {};
    }
}

// Built as a text first, so that the storage is set up the usual way, then relabelled. The kind is
// all that separates it from a text: toText gives nothing for it and toJson parses it.
CatalogValue CatalogValue::nestedJson(const QString& text) {
    CatalogValue value(text);
    value.m_kind = kJson;
    return value;
}

// Holds on to the QString's own storage instead of copying characters: the header pointer, the
// byte distance from it to the first character, and the length. The fields are overwritten without
// a release, so the value must not own a text when this is called.
void CatalogValue::adopt(const QString& text) {
    m_text = nullptr;
    m_size = 0;
    m_offset = 0;
    if (text.isEmpty()) {
        return;
    }
    const QString::DataPointer& data = text.data_ptr();
    QArrayData* header = const_cast<QString::DataPointer&>(data).d_ptr();
    const qptrdiff offset =
        header ? reinterpret_cast<const char*>(data.data()) - reinterpret_cast<const char*>(header) : -1;
    // The distance must fit the single byte of m_offset. A text whose characters begin 400 bytes
    // after the header, for instance after its front was cut off, takes the copying branch, and
    // the fresh copy starts close to its header.
    if (!header || offset < qptrdiff(sizeof(QArrayData)) || offset > 255 || text.size() > qsizetype(UINT32_MAX)) {
        // Literals and slices have no header of their own: keep a copy that does.
        adopt(QString(text.constData(), text.size()));
        return;
    }
    // This reference is the value's own; release() gives it back.
    header->ref();
    m_text = header;
    m_offset = std::uint8_t(offset);
    m_size = std::uint32_t(text.size());
}

// Makes a QString over the same storage, without copying characters. The count goes up first
// because building the DataPointer does not raise it, while the QString's destructor will lower
// it.
QString CatalogValue::storedText() const {
    if (!m_text) {
        return {};
    }
    m_text->ref();
    auto* header = static_cast<QTypedArrayData<char16_t>*>(m_text);
    auto* chars = reinterpret_cast<char16_t*>(reinterpret_cast<char*>(m_text) + m_offset);
    return QString(QString::DataPointer(header, chars, qsizetype(m_size)));
}

// deref() returns false when the last reference went, and only then is the storage freed. The kind
// becomes null, so a second release does nothing.
void CatalogValue::release() noexcept {
    if (holdsText() && !m_text->deref()) {
        QTypedArrayData<char16_t>::deallocate(m_text);
    }
    m_kind = kNull;
    m_text = nullptr;
}

// The raw bytes of m_number are copied whatever the kind, which also has to carry a bool across,
// as no line copies m_bool by itself. A text gains one reference for the new holder.
CatalogValue::CatalogValue(const CatalogValue& other)
    : m_size(other.m_size), m_kind(other.m_kind), m_offset(other.m_offset), m_key(other.m_key) {
    std::memcpy(&m_number, &other.m_number, sizeof m_number);
    if (holdsText()) {
        m_text = other.m_text;
        m_text->ref();
    }
}

// The text's reference changes hands without touching the count. The source must therefore be set
// to null, or both values would give back the same reference.
CatalogValue::CatalogValue(CatalogValue&& other) noexcept
    : m_size(other.m_size), m_kind(other.m_kind), m_offset(other.m_offset), m_key(other.m_key) {
    std::memcpy(&m_number, &other.m_number, sizeof m_number);
    if (holdsText()) {
        m_text = other.m_text;
    }
    other.m_kind = kNull;
    other.m_text = nullptr;
}

// The copy is made before the old value is let go, so the new reference is already held when the
// old one is dropped.
CatalogValue& CatalogValue::operator=(const CatalogValue& other) {
    if (this != &other) {
        CatalogValue copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// The old text has to be released while m_text and m_kind still describe it. The key moves along
// with the value, which CatalogRow::set relies on when it replaces a field.
CatalogValue& CatalogValue::operator=(CatalogValue&& other) noexcept {
    if (this != &other) {
        release();
        std::memcpy(&m_number, &other.m_number, sizeof m_number);
        m_size = other.m_size;
        m_kind = other.m_kind;
        m_offset = other.m_offset;
        m_key = other.m_key;
        if (holdsText()) {
            m_text = other.m_text;
        }
        other.m_kind = kNull;
        other.m_text = nullptr;
    }
    return *this;
}

// The limit lies just under 2 to the power 53, about 9.007e15, so below it a double holds whole
// numbers exactly. 3.0 passes; 3.5, infinity and NaN do not.
bool CatalogValue::isInteger() const {
    if (!isNumber()) {
        return false;
    }
    return std::isfinite(m_number) && std::trunc(m_number) == m_number && std::fabs(m_number) < 9.0e15;
}

// Null and nested JSON both come out as an empty string, so an empty result does not prove that
// the field was an empty text.
QString CatalogValue::toText() const {
    switch (m_kind) {
    case kBool:
        return m_bool ? QStringLiteral("true") : QStringLiteral("false");
    case kNumber:
        return numberText(m_number);
    case kText:
        return storedText();
    default:
        return {};
    }
}

QJsonValue CatalogValue::toJson() const {
    switch (m_kind) {
    case kBool:
        return m_bool;
    case kNumber:
        return m_number;
    case kText:
        return storedText();
    case kJson: {
        // Only arrays and objects are stored under this kind. Text that does not parse gives a
        // null document and so ends up as an empty object.
        const QJsonDocument doc = QJsonDocument::fromJson(storedText().toUtf8());
        return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
    }
    default:
        return QJsonValue(QJsonValue::Null);
    }
}

// Kinds must match first: the number 5 and the text "5" differ. Nested JSON is compared after
// parsing, so the order of an object's members does not matter. The field's key takes no part.
bool CatalogValue::operator==(const CatalogValue& other) const {
    if (m_kind != other.m_kind) {
        return false;
    }
    switch (m_kind) {
    case kNull:
        return true;
    case kBool:
        return m_bool == other.m_bool;
    case kNumber:
        return m_number == other.m_number;
    case kText:
        return storedText() == other.storedText();
    default:
        return toJson() == other.toJson();
    }
}

namespace row_detail {

// Both layouts begin with their tag byte, and packed() and loose() read that byte through an
// untyped pointer to learn which one a row holds. The tag must stay the first member of both
// structs, and the two values must differ.
constexpr std::uint8_t kPackedTag = 0x50;
constexpr std::uint8_t kLooseTag = 0x4C;

// pDigits: a text of decimal digits (an id or a time sent as a text), kept as its number.
// pLink: a link as the id of its leading part (kept once, below) and the rest in Latin-1.
enum PackedKind : std::uint8_t { pNull, pBool, pInt, pDouble, pText, pJson, pSharedText, pSharedJson, pDigits, pLink };
// How a packed text's characters are stored.
enum TextForm : std::uint8_t { fLatin1, fUtf8, fUtf16 };

// The meaning of the last two members depends on the kind. form is a TextForm for packed text and
// 0 or 1 for a bool; at is the value itself for pInt and pDigits. Null, bool, pInt and pDigits
// therefore need no bytes outside the entry.
struct PackedEntry {
    RowKeyId key;
    std::uint8_t kind;
    std::uint8_t form;
    // Where the value's bytes start, from the block's start; an integer's value.
    std::uint32_t at;
};
static_assert(sizeof(PackedEntry) == 8);

// The header; the entries follow it, then the values' bytes.
struct PackedFields {
    std::uint8_t tag;
    std::uint8_t unused[3];
    std::uint32_t count;
    const PackedEntry* entries() const { return reinterpret_cast<const PackedEntry*>(this + 1); }
    const char* at(std::uint32_t offset) const { return reinterpret_cast<const char*>(this) + offset; }
};
static_assert(sizeof(PackedFields) == 8);

// The editable layout: each CatalogValue carries its own key in m_key, so the vector alone is the
// whole row.
struct LooseFields {
    std::uint8_t tag = kLooseTag;
    std::vector<CatalogValue> fields;
};

namespace {

// The kinds whose bytes contain a counted pointer. Whoever copies or drops such an entry must
// raise or lower the count; the other kinds are plain bytes.
bool isShared(std::uint8_t kind) {
    return kind == pSharedText || kind == pSharedJson;
}

bool isTextKind(std::uint8_t kind) {
    return kind == pText || kind == pSharedText || kind == pDigits || kind == pLink;
}

// The leading parts of links that many rows share (a poster server's folder),
// kept once for the process. Never freed: at most kMaxPrefixes of at most
// kMaxLength bytes, so a provider with endless folders costs a bounded table.
class LinkPrefixes {
public:
    static constexpr std::uint32_t kMaxPrefixes = 2048;
    static constexpr size_t kMaxLength = 160;

    static LinkPrefixes& instance() {
        static auto* prefixes = new LinkPrefixes;
        return *prefixes;
    }
    // The prefix's id, registered when new; -1 once the table is full.
    int idOf(std::string_view prefix) {
        std::lock_guard lock(m_lock);
        const std::string key(prefix);
        // Searched before the limit is tested, so a prefix registered earlier keeps its id when
        // the table is full.
        if (const auto it = m_ids.find(key); it != m_ids.end()) {
            return it->second;
        }
        // The next free slot is the new id, so ids run from 0 to 2047. A filled slot is not
        // written again, which lets at() read without the lock.
        const std::uint32_t n = m_count;
        if (n >= kMaxPrefixes) {
            return -1;
        }
        // Published before any row that names it is handed to another thread.
        m_byId[n].store(new std::string(key), std::memory_order_release);
        m_count = n + 1;
        m_ids.emplace(key, int(n));
        return int(n);
    }
    // Takes no lock: the acquire load pairs with the release store in idOf, so a pointer seen here
    // leads to a finished string. An id out of range or not yet filled gives an empty view.
    std::string_view at(std::uint32_t id) const {
        const std::string* text = id < kMaxPrefixes ? m_byId[id].load(std::memory_order_acquire) : nullptr;
        return text ? std::string_view(*text) : std::string_view();
    }

private:
    std::mutex m_lock;
    std::unordered_map<std::string, int> m_ids;
    std::uint32_t m_count = 0;
    std::array<std::atomic<const std::string*>, kMaxPrefixes> m_byId{};
};

char16_t unitOf(QChar c) {
    return c.unicode();
}
// Goes through unsigned char because a signed char would spread its sign: byte 0xE9 would become
// 0xFFE9 instead of 0x00E9.
char16_t unitOf(char c) {
    return static_cast<unsigned char>(c);
}

// Digits without a leading zero that fit 32 bits read back as the same text.
template <typename Chars> bool digitsValue(const Chars& chars, std::uint32_t& value) {
    const size_t n = size_t(chars.size());
    // "0" passes, but "007" does not, since the number 7 would read back as "7". More than ten
    // digits cannot fit 32 bits.
    if (n == 0 || n > 10 || (n > 1 && unitOf(chars[0]) == u'0')) {
        return false;
    }
    // Wider than the result because ten digits can reach 9999999999. "4294967295" is accepted and
    // "4294967296" is refused by the check after the loop.
    std::uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        const char16_t c = unitOf(chars[qsizetype(i)]);
        if (c < u'0' || c > u'9') {
            return false;
        }
        v = v * 10 + std::uint64_t(c - u'0');
    }
    if (v > 0xFFFFFFFFull) {
        return false;
    }
    value = std::uint32_t(v);
    return true;
}

// Reads a length written by appendLength, seven bits per byte with the lowest first, and leaves p
// just behind it. Bytes 0xAC 0x02 give 44 plus 2 shifted by 7, so 300. The only end mark is a byte
// without its high bit, so p must point at such a length.
std::uint32_t readLength(const char*& p) {
    std::uint32_t n = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = static_cast<std::uint8_t>(*p++);
        n |= std::uint32_t(byte & 0x7F) << shift;
        if (!(byte & 0x80)) {
            return n;
        }
    }
}

// A shared text's storage: its header, where its characters start and their count.
struct SharedRef {
    QArrayData* header;
    std::uint8_t offset;
    std::uint32_t size;
};
// Only looks at the stored reference; the count stays as it is. The pointer is fetched with memcpy
// because the value bytes are packed without alignment.
SharedRef sharedRefAt(const char* p) {
    SharedRef ref{};
    std::memcpy(&ref.header, p, sizeof ref.header);
    p += sizeof ref.header;
    ref.offset = static_cast<std::uint8_t>(*p++);
    ref.size = readLength(p);
    return ref;
}

void derefShared(QArrayData* header) {
    if (!header->deref()) {
        QTypedArrayData<char16_t>::deallocate(header);
    }
}

// Same scheme as CatalogValue::storedText: the count is raised for the QString that is about to
// own the storage.
QString sharedText(const SharedRef& ref) {
    ref.header->ref();
    auto* typed = static_cast<QTypedArrayData<char16_t>*>(ref.header);
    auto* chars = reinterpret_cast<char16_t*>(reinterpret_cast<char*>(ref.header) + ref.offset);
    return QString(QString::DataPointer(typed, chars, qsizetype(ref.size)));
}

// UTF-8 bytes as UTF-16 at out (at most one unit per byte); a leading byte
// order mark is a character of the text and stays.
char16_t* utf8Into(char16_t* out, const char* bytes, std::uint32_t n) {
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
    // Returns the end of what was written, so callers get the length by subtracting the start.
    return reinterpret_cast<char16_t*>(decoder.appendToBuffer(reinterpret_cast<QChar*>(out), QByteArrayView(bytes, n)));
}

// Digits are handled before anything else because their at is the number, not an offset into the
// block. For the other kinds p moves along the bytes as each length is read.
QString packedText(const PackedFields* block, const PackedEntry& entry) {
    if (entry.kind == pDigits) {
        return QString::number(entry.at);
    }
    const char* p = block->at(entry.at);
    if (entry.kind == pLink) {
        // A link's bytes are the prefix id, the length of the rest, then the rest. Both halves
        // hold one byte per character, so the text's size is simply their sum.
        const std::string_view prefix = LinkPrefixes::instance().at(readLength(p));
        const std::uint32_t n = readLength(p);
        QString text(qsizetype(prefix.size() + n), Qt::Uninitialized);
        char16_t* out = reinterpret_cast<char16_t*>(text.data());
        for (const char c : prefix) {
            *out++ = static_cast<unsigned char>(c);
        }
        for (std::uint32_t i = 0; i < n; ++i) {
            *out++ = static_cast<unsigned char>(p[i]);
        }
        return text;
    }
    if (isShared(entry.kind)) {
        return sharedText(sharedRefAt(p));
    }
    const std::uint32_t n = readLength(p);
    switch (entry.form) {
    case fLatin1:
        return QString::fromLatin1(p, qsizetype(n));
    case fUtf8: {
        // n counts bytes here, so the string is made for the largest possible result and then cut:
        // a three-letter Cyrillic word has 6 bytes and ends up with 3 units.
        QString text(qsizetype(n), Qt::Uninitialized);
        char16_t* start = reinterpret_cast<char16_t*>(text.data());
        text.truncate(utf8Into(start, p, n) - start);
        return text;
    }
    default: {
        // n counts UTF-16 units in this form, hence the doubling to get bytes.
        QString text(qsizetype(n), Qt::Uninitialized);
        std::memcpy(text.data(), p, size_t(n) * sizeof(char16_t));
        return text;
    }
    }
}

// The cast back to a signed 32-bit value restores negatives: -1 is stored as 0xFFFFFFFF and read
// as -1.
double packedNumber(const PackedFields* block, const PackedEntry& entry) {
    if (entry.kind == pInt) {
        return double(std::int32_t(entry.at));
    }
    double d = 0;
    std::memcpy(&d, block->at(entry.at), sizeof d);
    return d;
}

// The shared references are recorded in the block's own bytes, so they have to be given back
// before the block is freed. The block comes from malloc in PackedRowBuilder::take, hence free.
void releaseBlock(PackedFields* block) noexcept {
    const PackedEntry* entries = block->entries();
    for (std::uint32_t i = 0; i < block->count; ++i) {
        if (isShared(entries[i].kind)) {
            derefShared(sharedRefAt(block->at(entries[i].at)).header);
        }
    }
    std::free(block);
}

} // namespace
} // namespace row_detail

using namespace row_detail;

// ---- one field as found ----

bool CatalogField::isNull() const {
    // A field that was not found has neither m_loose nor m_entry, and this test is false for it,
    // as are the other kind tests below. Null means that the field is there and holds null.
    return m_loose ? m_loose->isNull() : m_entry && m_entry->kind == pNull;
}
bool CatalogField::isBool() const {
    return m_loose ? m_loose->isBool() : m_entry && m_entry->kind == pBool;
}
bool CatalogField::isNumber() const {
    return m_loose ? m_loose->isNumber() : m_entry && (m_entry->kind == pInt || m_entry->kind == pDouble);
}
bool CatalogField::isInteger() const {
    if (m_loose) {
        return m_loose->isInteger();
    }
    if (!isNumber()) {
        return false;
    }
    if (m_entry->kind == pInt) {
        return true;
    }
    // Same rule and limit as CatalogValue::isInteger, so packing a row does not change the answer.
    const double d = packedNumber(m_block, *m_entry);
    return std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.0e15;
}
bool CatalogField::isText() const {
    return m_loose ? m_loose->isText() : m_entry && isTextKind(m_entry->kind);
}
bool CatalogField::isJson() const {
    return m_loose ? m_loose->isJson() : m_entry && (m_entry->kind == pJson || m_entry->kind == pSharedJson);
}
bool CatalogField::toBool() const {
    return m_loose ? m_loose->toBool() : m_entry && m_entry->kind == pBool && m_entry->form != 0;
}
double CatalogField::toNumber() const {
    return m_loose ? m_loose->toNumber() : isNumber() ? packedNumber(m_block, *m_entry) : 0.0;
}
qint64 CatalogField::toInteger() const {
    // A packed number loses its fraction toward zero, so 2.9 gives 2. A missing field or one of
    // another kind gives 0.
    return m_loose ? m_loose->toInteger() : isNumber() ? qint64(packedNumber(m_block, *m_entry)) : 0;
}
QString CatalogField::text() const {
    return m_loose ? m_loose->text() : isText() ? packedText(m_block, *m_entry) : QString();
}
QString CatalogField::jsonText() const {
    return m_loose ? m_loose->jsonText() : isJson() ? packedText(m_block, *m_entry) : QString();
}
QString CatalogField::toText() const {
    if (m_loose) {
        return m_loose->toText();
    }
    if (!m_entry) {
        return {};
    }
    // Has to agree with CatalogValue::toText: null and nested JSON fall through to the empty
    // string.
    switch (m_entry->kind) {
    case pBool:
        return m_entry->form ? QStringLiteral("true") : QStringLiteral("false");
    case pInt:
    case pDouble:
        return numberText(packedNumber(m_block, *m_entry));
    case pText:
    case pSharedText:
    case pDigits:
    case pLink:
        return packedText(m_block, *m_entry);
    default:
        return {};
    }
}
QJsonValue CatalogField::toJson() const {
    // Goes by way of value(), so nested JSON is parsed in one place, CatalogValue::toJson. A
    // missing field becomes JSON null.
    return m_loose || m_entry ? value().toJson() : QJsonValue(QJsonValue::Null);
}

// Gives the characters without making a QString. Loose and shared texts are viewed where they lie;
// the other packed forms are written out into scratch. The view ends when the row changes or goes,
// or when scratch is used again, so two views held together need two scratches.
QStringView CatalogField::textView(TextScratch& scratch) const {
    if (m_loose) {
        if (!m_loose->isText() || !m_loose->m_text) {
            return {};
        }
        const auto* chars =
            reinterpret_cast<const char16_t*>(reinterpret_cast<const char*>(m_loose->m_text) + m_loose->m_offset);
        return QStringView(chars, qsizetype(m_loose->m_size));
    }
    if (!m_entry || !isTextKind(m_entry->kind)) {
        return {};
    }
    // Appends, so that a link can be put together in two calls. The write position is computed
    // after the resize, which may move the buffer.
    const auto widen = [&scratch](std::string_view latin1) {
        const qsizetype at = scratch.size();
        scratch.resize(at + qsizetype(latin1.size()));
        char16_t* out = scratch.data() + at;
        for (const char c : latin1) {
            *out++ = static_cast<unsigned char>(c);
        }
    };
    scratch.clear();
    const char* p = m_block->at(m_entry->at);
    switch (m_entry->kind) {
    case pDigits: {
        // Room enough: the largest value, 4294967295, has ten digits, plus the closing zero.
        char digits[12];
        const int n = std::snprintf(digits, sizeof digits, "%u", unsigned(m_entry->at));
        widen(std::string_view(digits, size_t(n)));
        break;
    }
    case pLink: {
        widen(LinkPrefixes::instance().at(readLength(p)));
        const std::uint32_t n = readLength(p);
        widen(std::string_view(p, n));
        break;
    }
    case pSharedText: {
        const SharedRef ref = sharedRefAt(p);
        const auto* chars = reinterpret_cast<const char16_t*>(reinterpret_cast<const char*>(ref.header) + ref.offset);
        return QStringView(chars, qsizetype(ref.size));
    }
    default: {
        const std::uint32_t n = readLength(p);
        if (m_entry->form == fLatin1) {
            widen(std::string_view(p, n));
        } else if (m_entry->form == fUtf16) {
            // Copied: the units need not be aligned in the block.
            scratch.resize(qsizetype(n));
            std::memcpy(scratch.data(), p, size_t(n) * sizeof(char16_t));
        } else {
            // At most one UTF-16 unit per UTF-8 byte.
            scratch.resize(qsizetype(n));
            scratch.resize(utf8Into(scratch.data(), p, n) - scratch.data());
        }
        break;
    }
    }
    return QStringView(scratch.data(), scratch.size());
}

// Copies the field out as a value with its own hold on the text, usable after the row is gone. The
// storage forms disappear here: digits, links and shared texts all come back as plain text.
CatalogValue CatalogField::value() const {
    if (m_loose) {
        return *m_loose;
    }
    if (!m_entry) {
        return {};
    }
    switch (m_entry->kind) {
    case pBool:
        return CatalogValue(m_entry->form != 0);
    case pInt:
    case pDouble:
        return CatalogValue(packedNumber(m_block, *m_entry));
    case pText:
    case pSharedText:
    case pDigits:
    case pLink:
        return CatalogValue(packedText(m_block, *m_entry));
    case pJson:
    case pSharedJson:
        return CatalogValue::nestedJson(packedText(m_block, *m_entry));
    default:
        return {};
    }
}

namespace {

// The leading parts of links a thread's decodes met lately, with how often:
// one met often enough is kept once for the process (LinkPrefixes).
struct LinkPrefix {
    std::string text;
    // Counts sightings while id is -1. It turns to -1 when the process table refused the prefix,
    // which stops further attempts.
    int seen = 0;
    int id = -1;
};

// The id of a link's leading part ("https://host/folder/") when it is kept
// once for the process, else -1.
int linkPrefixId(std::string_view ascii, size_t& prefixSize) {
    constexpr size_t kShortestLink = 24;
    constexpr size_t kMostPrefixes = 64;
    // The first sighting lists the prefix with a count of 1, the second and third return -1, and
    // the fourth registers it. The first three links are therefore stored in full, and later ones
    // as id and rest.
    constexpr int kSeenBeforeKept = 4;
    if (ascii.size() < kShortestLink || !(ascii.starts_with("http://") || ascii.starts_with("https://"))) {
        return -1;
    }
    const size_t slash = ascii.rfind('/');
    // The two slashes after the scheme sit at index 7 at the latest, so a last slash below 10
    // means there is no usable host and folder. A link ending in its slash has no rest to store,
    // and a prefix over kMaxLength is not kept.
    if (slash < 10 || slash + 1 >= ascii.size() || slash + 1 > LinkPrefixes::kMaxLength) {
        return -1;
    }
    const std::string_view prefix = ascii.substr(0, slash + 1);
    // One list per thread, so counting takes no lock. The sightings of different threads are not
    // added up; each thread has to reach the count by itself.
    thread_local std::vector<LinkPrefix> recent;
    LinkPrefix* known = nullptr;
    for (LinkPrefix& candidate : recent) {
        if (candidate.text.size() == prefix.size() && candidate.text == prefix) {
            known = &candidate;
            break;
        }
    }
    if (!known) {
        // Nothing is ever removed from the list: once it holds 64 prefixes, links with yet another
        // one are stored as ordinary text on this thread.
        if (recent.size() < kMostPrefixes) {
            recent.push_back(LinkPrefix{std::string(prefix), 1, -1});
        }
        return -1;
    }
    if (known->id < 0) {
        if (known->seen < 0 || ++known->seen < kSeenBeforeKept) {
            return -1;
        }
        known->id = LinkPrefixes::instance().idOf(prefix);
        if (known->id < 0) {
            // The table is full: this folder is not counted again.
            known->seen = -1;
            return -1;
        }
    }
    // Written only on success; after -1 the caller's prefixSize is unchanged and must not be used.
    prefixSize = prefix.size();
    return known->id;
}

} // namespace

// ---- the builder of packed rows ----

namespace {
constexpr std::uint32_t kHeaderBytes = sizeof(PackedFields);

// Lengths below 128 take one byte, and 300 takes two: 0xAC, then 0x02. The loop tests at its end
// because a length of 0 must still write a byte for readLength to stop on.
void appendLength(std::vector<char>& data, std::uint32_t n) {
    do {
        std::uint8_t byte = n & 0x7F;
        n >>= 7;
        if (n) {
            byte |= 0x80;
        }
        data.push_back(char(byte));
    } while (n);
}
} // namespace

// The references are given back first, since the pointers to them are read from m_data.
void PackedRowBuilder::clear() {
    for (const Entry& entry : m_entries) {
        dropEntry(entry);
    }
    m_entries.clear();
    m_data.clear();
}

// Returns only what the entry holds outside m_data. Its bytes stay behind unused, and offsets of
// other entries remain right.
void PackedRowBuilder::dropEntry(const Entry& entry) {
    if (isShared(entry.kind)) {
        derefShared(sharedRefAt(m_data.data() + entry.at).header);
    }
}

// Gives the entry for a key, making a null one at the end if there is none, so keys stay unique
// within a row. The reference holds only until the next call, which may grow m_entries.
PackedRowBuilder::Entry& PackedRowBuilder::entryFor(RowKeyId key) {
    for (Entry& entry : m_entries) {
        if (entry.key == key) {
            // A repeated name: the last value wins, at the first one's place.
            dropEntry(entry);
            // Reset at once: if the shared kind stayed on the entry, a later clear() could give
            // the same reference back twice.
            entry.kind = pNull;
            return entry;
        }
    }
    return m_entries.emplace_back(Entry{key, pNull, 0, 0});
}

// The offset returned counts from the start of m_data, not of the finished block; take() shifts
// it.
std::uint32_t PackedRowBuilder::putBytes(const void* bytes, size_t size) {
    const auto at = std::uint32_t(m_data.size());
    const char* from = static_cast<const char*>(bytes);
    m_data.insert(m_data.end(), from, from + size);
    return at;
}

std::uint32_t PackedRowBuilder::putText(const void* bytes, size_t size) {
    const auto at = std::uint32_t(m_data.size());
    appendLength(m_data, std::uint32_t(size));
    const char* from = static_cast<const char*>(bytes);
    m_data.insert(m_data.end(), from, from + size);
    return at;
}

// Stores the value in the smallest form that reads back the same. With keepShared, a text whose
// storage has other holders is kept by reference; otherwise its characters are copied into the
// row.
void PackedRowBuilder::add(RowKeyId key, const CatalogValue& value, bool keepShared) {
    switch (value.m_kind) {
    case CatalogValue::kBool: {
        Entry& entry = entryFor(key);
        entry.kind = pBool;
        entry.form = value.m_bool ? 1 : 0;
        return;
    }
    case CatalogValue::kNumber: {
        const double d = value.m_number;
        // Ids and counts (most numbers of a list) fit the entry itself.
        if (d >= -2147483648.0 && d <= 2147483647.0 && std::trunc(d) == d && !(d == 0 && std::signbit(d))) {
            Entry& entry = entryFor(key);
            entry.kind = pInt;
            entry.at = std::uint32_t(std::int32_t(d));
            return;
        }
        const std::uint32_t at = putBytes(&d, sizeof d);
        Entry& entry = entryFor(key);
        entry.kind = pDouble;
        entry.at = at;
        return;
    }
    case CatalogValue::kText:
    case CatalogValue::kJson: {
        const bool json = value.m_kind == CatalogValue::kJson;
        if (keepShared && value.m_text && value.m_text->isShared()) {
            // Shared with other rows (an interned value): kept as that one storage.
            value.m_text->ref();
            // The pointer itself, then the start offset, then the length, in the order sharedRefAt
            // reads them. The reference taken just before belongs to this entry.
            const std::uint32_t at = putBytes(&value.m_text, sizeof value.m_text);
            m_data.push_back(char(value.m_offset));
            appendLength(m_data, value.m_size);
            Entry& entry = entryFor(key);
            entry.kind = json ? pSharedJson : pSharedText;
            entry.at = at;
            return;
        }
        // A value without storage is the empty text, viewed here as an empty literal.
        const auto* chars =
            value.m_text ? reinterpret_cast<const char16_t*>(reinterpret_cast<const char*>(value.m_text) + value.m_offset)
                         : u"";
        addText(key, QStringView(chars, qsizetype(value.m_size)), json);
        return;
    }
    default:
        entryFor(key);
        return;
    }
}

void PackedRowBuilder::addText(RowKeyId key, QStringView text, bool json) {
    // Nested JSON is excluded because pDigits stands for a text: a JSON value stored that way
    // would lose its kind.
    if (std::uint32_t digits = 0; !json && digitsValue(text, digits)) {
        Entry& entry = entryFor(key);
        entry.kind = pDigits;
        entry.at = digits;
        return;
    }
    char16_t widest = 0;
    for (const QChar c : text) {
        widest = std::max(widest, c.unicode());
    }
    std::uint32_t at = 0;
    std::uint8_t form = fLatin1;
    // One byte per character, so the length written is also the number of characters.
    if (widest <= 0xFF) {
        at = std::uint32_t(m_data.size());
        appendLength(m_data, std::uint32_t(text.size()));
        for (const QChar c : text) {
            m_data.push_back(char(c.unicode()));
        }
    } else {
        // UTF-8 unless it is longer than UTF-16 (most of CJK) or cannot hold the text (a lone surrogate).
        size_t utf8 = 0;
        bool paired = true;
        // Adds up the exact UTF-8 size: 1 byte below 0x80, 2 below 0x800, otherwise 3, and 4 for a
        // surrogate pair, which uses two units. A half without its partner ends the count.
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t u = text[i].unicode();
            if (QChar::isHighSurrogate(u) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
                utf8 += 4;
                ++i;
            } else if (QChar::isSurrogate(u)) {
                paired = false;
                break;
            } else {
                utf8 += u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
            }
        }
        // On a tie UTF-8 wins: three Cyrillic letters need 6 bytes either way. Two Chinese
        // characters need 6 in UTF-8 and 4 in UTF-16, so they go to the other branch.
        if (paired && utf8 <= size_t(text.size()) * 2) {
            form = fUtf8;
            at = std::uint32_t(m_data.size());
            appendLength(m_data, std::uint32_t(utf8));
            const size_t start = m_data.size();
            // Sized from the count above and filled through a bare pointer, so the loop below must
            // write just the bytes counted; change both by the same rules.
            m_data.resize(start + utf8);
            char* out = m_data.data() + start;
            for (qsizetype i = 0; i < text.size(); ++i) {
                char32_t u = text[i].unicode();
                if (QChar::isHighSurrogate(char16_t(u))) {
                    // Reads the second half and steps over it. It is there because a text with an
                    // unpaired half does not reach this branch.
                    u = QChar::surrogateToUcs4(char16_t(u), text[++i].unicode());
                }
                if (u < 0x80) {
                    *out++ = char(u);
                } else if (u < 0x800) {
                    *out++ = char(0xC0 | (u >> 6));
                    *out++ = char(0x80 | (u & 0x3F));
                } else if (u < 0x10000) {
                    *out++ = char(0xE0 | (u >> 12));
                    *out++ = char(0x80 | ((u >> 6) & 0x3F));
                    *out++ = char(0x80 | (u & 0x3F));
                } else {
                    *out++ = char(0xF0 | (u >> 18));
                    *out++ = char(0x80 | ((u >> 12) & 0x3F));
                    *out++ = char(0x80 | ((u >> 6) & 0x3F));
                    *out++ = char(0x80 | (u & 0x3F));
                }
            }
        } else {
            form = fUtf16;
            at = std::uint32_t(m_data.size());
            appendLength(m_data, std::uint32_t(text.size()));
            putBytes(text.utf16(), size_t(text.size()) * sizeof(char16_t));
        }
    }
    Entry& entry = entryFor(key);
    entry.kind = json ? pJson : pText;
    entry.form = form;
    entry.at = at;
}

// Takes text straight from UTF-8 and returns its length in UTF-16 units. Sizes are worked out from
// the leading bytes alone, so the input has to be well-formed UTF-8. Unlike addText it also
// recognises links.
qsizetype PackedRowBuilder::addUtf8Text(RowKeyId key, std::string_view utf8) {
    if (std::uint32_t digits = 0; digitsValue(utf8, digits)) {
        Entry& entry = entryFor(key);
        entry.kind = pDigits;
        entry.at = digits;
        return qsizetype(utf8.size());
    }
    qsizetype units = 0;
    bool latin1 = true;
    bool ascii = true;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            ++units;
            continue;
        }
        ascii = false;
        // A continuation byte belongs to a character already counted at its leading byte.
        if ((byte & 0xC0) == 0x80) {
            continue;
        }
        // A leading byte from 0xF0 up starts a character beyond 0xFFFF, which takes two UTF-16
        // units.
        units += byte >= 0xF0 ? 2 : 1;
        // The leading bytes 0xC2 and 0xC3 cover the characters from 0x80 to 0xFF, the part of
        // Latin-1 beyond ASCII.
        latin1 = latin1 && (byte == 0xC2 || byte == 0xC3);
    }
    std::uint32_t at = 0;
    std::uint8_t form = fLatin1;
    size_t prefixSize = 0;
    // Tried for pure ASCII only, since both halves of a link are widened byte by byte when read.
    if (const int prefix = ascii ? linkPrefixId(utf8, prefixSize) : -1; prefix >= 0) {
        const std::string_view rest = utf8.substr(prefixSize);
        at = std::uint32_t(m_data.size());
        appendLength(m_data, std::uint32_t(prefix));
        appendLength(m_data, std::uint32_t(rest.size()));
        m_data.insert(m_data.end(), rest.begin(), rest.end());
        Entry& entry = entryFor(key);
        entry.kind = pLink;
        entry.form = fLatin1;
        entry.at = at;
        return units;
    }
    if (ascii) {
        at = putText(utf8.data(), utf8.size());
    } else if (latin1) {
        at = std::uint32_t(m_data.size());
        appendLength(m_data, std::uint32_t(units));
        for (size_t i = 0; i < utf8.size(); ++i) {
            const auto byte = static_cast<unsigned char>(utf8[i]);
            if (byte < 0x80) {
                m_data.push_back(char(byte));
            } else {
                // Joins the two bytes into one: 0xC3 0xA9 gives 3 shifted by 6, 0xC0, with 0x29
                // added, so 0xE9.
                m_data.push_back(char(((byte & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F)));
            }
        }
    } else if (utf8.size() <= size_t(units) * 2) {
        // Same limit as in addText: at most two bytes per unit. The euro sign, 3 bytes for 1 unit,
        // goes to UTF-16.
        form = fUtf8;
        at = putText(utf8.data(), utf8.size());
    } else {
        const QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
        form = fUtf16;
        at = std::uint32_t(m_data.size());
        appendLength(m_data, std::uint32_t(text.size()));
        putBytes(text.utf16(), size_t(text.size()) * sizeof(char16_t));
    }
    Entry& entry = entryFor(key);
    entry.kind = pText;
    entry.form = form;
    entry.at = at;
    return units;
}

void PackedRowBuilder::copyFrom(const PackedFields* block, const PackedEntry& from) {
    copyFrom(block, from, from.key);
}

// A field that was not found adds nothing, while a field holding null is added as null.
void PackedRowBuilder::addField(RowKeyId key, const CatalogField& field) {
    if (field.m_loose) {
        add(key, *field.m_loose);
    } else if (field.m_entry) {
        copyFrom(field.m_block, *field.m_entry, key);
    }
}

// Copies an entry in its stored form, without decoding it, under the key given. For null, bool,
// integer and digits the entry is the whole value; the other kinds also need their bytes, at a new
// offset.
void PackedRowBuilder::copyFrom(const PackedFields* block, const PackedEntry& from, RowKeyId as) {
    Entry& entry = entryFor(as);
    entry.kind = from.kind;
    entry.form = from.form;
    entry.at = from.at;
    const char* p = block->at(from.at);
    switch (from.kind) {
    case pDouble:
        entry.at = putBytes(p, sizeof(double));
        break;
    case pText:
    case pJson: {
        const char* start = p;
        const std::uint32_t n = readLength(p);
        // Covers the length prefix and the characters. The length counts units for UTF-16 and
        // bytes for the other forms.
        const size_t bytes = size_t(p - start) + size_t(n) * (from.form == fUtf16 ? 2 : 1);
        entry.at = putBytes(start, bytes);
        break;
    }
    case pLink: {
        const char* start = p;
        readLength(p);
        const std::uint32_t n = readLength(p);
        entry.at = putBytes(start, size_t(p - start) + n);
        break;
    }
    case pSharedText:
    case pSharedJson: {
        const char* start = p;
        const SharedRef ref = sharedRefAt(p);
        // The copy is one more holder of the storage, so it needs its own reference before the
        // pointer's bytes are duplicated.
        ref.header->ref();
        // Skips the pointer and the offset byte, then lets readLength move end past the length, to
        // find where the stored reference stops.
        const char* end = start + sizeof(QArrayData*) + 1;
        readLength(end);
        entry.at = putBytes(start, size_t(end - start));
        break;
    }
    default:
        break;
    }
}

// Lays everything out in one allocation and leaves the builder empty for the next row. Without
// entries the row has no store at all. If the allocation fails, the builder still holds its
// entries and their references.
CatalogRow PackedRowBuilder::take() {
    CatalogRow row;
    if (m_entries.empty()) {
        m_data.clear();
        return row;
    }
    const auto count = std::uint32_t(m_entries.size());
    // With 3 entries the values begin at 8 + 3 * 8 = 32, so a text at offset 5 in m_data is found
    // at 37 in the block.
    const std::uint32_t dataAt = kHeaderBytes + count * std::uint32_t(sizeof(PackedEntry));
    auto* block = static_cast<PackedFields*>(std::malloc(dataAt + m_data.size()));
    if (!block) {
        throw std::bad_alloc();
    }
    block->tag = kPackedTag;
    block->count = count;
    auto* entries = reinterpret_cast<PackedEntry*>(block + 1);
    for (std::uint32_t i = 0; i < count; ++i) {
        const Entry& e = m_entries[i];
        // Only these kinds have an offset to shift. Adding dataAt to an integer or to digits would
        // change the value.
        const bool hasBytes =
            e.kind == pDouble || e.kind == pText || e.kind == pJson || e.kind == pLink || isShared(e.kind);
        entries[i] = PackedEntry{e.key, e.kind, e.form, hasBytes ? e.at + dataAt : e.at};
    }
    if (!m_data.empty()) {
        std::memcpy(reinterpret_cast<char*>(block) + dataAt, m_data.data(), m_data.size());
    }
    // The shared storages' references now belong to the block.
    m_entries.clear();
    m_data.clear();
    row.m_store = block;
    return row;
}

// ---- the row ----

const PackedFields* CatalogRow::packed() const {
    // Null for an empty row as well as for a loose one, so a null here does not mean that loose()
    // has something.
    return m_store && *static_cast<const std::uint8_t*>(m_store) == kPackedTag ? static_cast<const PackedFields*>(m_store)
                                                                              : nullptr;
}

LooseFields* CatalogRow::loose() const {
    return m_store && *static_cast<const std::uint8_t*>(m_store) == kLooseTag ? static_cast<LooseFields*>(m_store)
                                                                             : nullptr;
}

// Gives an empty row its loose store. It must not be called on a packed row, for which loose() is
// null; reserve and set test for that first.
LooseFields& CatalogRow::looseForWrite() {
    if (!m_store) {
        m_store = new LooseFields;
    }
    return *loose();
}

bool CatalogRow::isPacked() const {
    return packed() != nullptr;
}

// Each layout is freed the way it was made: the block with free, the loose fields with delete. An
// empty row passes through both tests.
void CatalogRow::release() noexcept {
    if (const PackedFields* block = packed()) {
        releaseBlock(const_cast<PackedFields*>(block));
    } else if (LooseFields* fields = loose()) {
        delete fields;
    }
    m_store = nullptr;
}

CatalogRow::~CatalogRow() {
    release();
}

CatalogRow::CatalogRow(const CatalogRow& other) {
    *this = other;
}

// A packed block cannot be copied as raw bytes, because each shared text in it needs another
// reference; the builder's copyFrom takes care of that. The copy is complete before this row's old
// content is let go.
CatalogRow& CatalogRow::operator=(const CatalogRow& other) {
    if (this == &other) {
        return *this;
    }
    CatalogRow copy;
    if (const PackedFields* block = other.packed()) {
        PackedRowBuilder builder;
        for (std::uint32_t i = 0; i < block->count; ++i) {
            builder.copyFrom(block, block->entries()[i]);
        }
        copy = builder.take();
    } else if (const LooseFields* fields = other.loose()) {
        copy.m_store = new LooseFields(*fields);
    }
    *this = std::move(copy);
    return *this;
}

// Only the pointer moves, so fields found in the other row before the move now belong to this
// one's store.
CatalogRow& CatalogRow::operator=(CatalogRow&& other) noexcept {
    if (this != &other) {
        release();
        m_store = other.m_store;
        other.m_store = nullptr;
    }
    return *this;
}

// Compares ids one by one, in either layout. The field returned points into the row and must not
// be used after the row is changed or destroyed; an absent key gives an empty field.
CatalogField CatalogRow::find(RowKeyId key) const {
    if (const PackedFields* block = packed()) {
        const PackedEntry* entries = block->entries();
        for (std::uint32_t i = 0; i < block->count; ++i) {
            if (entries[i].key == key) {
                return CatalogField(block, &entries[i]);
            }
        }
        return {};
    }
    if (const LooseFields* fields = loose()) {
        for (const auto& field : fields->fields) {
            if (field.m_key == key) {
                return CatalogField(&field);
            }
        }
    }
    return {};
}

// Unlike find, this returns a copy that outlives the row; an absent key gives null.
CatalogValue CatalogRow::value(QStringView key) const {
    return find(key).value();
}

int CatalogRow::size() const {
    if (const PackedFields* block = packed()) {
        return int(block->count);
    }
    const LooseFields* fields = loose();
    return fields ? int(fields->fields.size()) : 0;
}

// i must lie from 0 to size() - 1. Nothing is checked, and an empty row has no store to read from.
// The same holds for valueAt.
QString CatalogRow::keyAt(int i) const {
    if (const PackedFields* block = packed()) {
        return rowKeyName(block->entries()[i].key);
    }
    return rowKeyName(loose()->fields[size_t(i)].m_key);
}

CatalogField CatalogRow::valueAt(int i) const {
    if (const PackedFields* block = packed()) {
        return CatalogField(block, &block->entries()[i]);
    }
    return CatalogField(&loose()->fields[size_t(i)]);
}

// Turns an empty row into a loose one. A packed row is left alone, as it has no spare room to set
// aside.
void CatalogRow::reserve(int n) {
    if (!packed()) {
        looseForWrite().fields.reserve(size_t(n));
    }
}

void CatalogRow::squeeze() {
    if (LooseFields* fields = loose()) {
        fields->fields.shrink_to_fit();
    }
}

// A loose row keeps its vector and capacity for refilling; a packed one is freed and becomes loose
// at the next write.
void CatalogRow::clear() {
    if (LooseFields* fields = loose()) {
        fields->fields.clear();
    } else {
        release();
    }
}

// Builds the whole block anew with one field replaced, added at the end, or, when value is null,
// left out. Call it on a packed row only. The old block stays alive until the finished row is
// assigned, since the copies read from it.
void CatalogRow::repack(RowKeyId key, const CatalogValue* value) {
    const PackedFields* block = packed();
    PackedRowBuilder builder;
    bool found = false;
    for (std::uint32_t i = 0; i < block->count; ++i) {
        const PackedEntry& entry = block->entries()[i];
        if (entry.key != key) {
            builder.copyFrom(block, entry);
        } else if (value) {
            builder.add(key, *value, false);
            found = true;
        }
    }
    if (value && !found) {
        builder.add(key, *value, false);
    }
    *this = builder.take();
}

void CatalogRow::set(RowKeyId key, CatalogValue value) {
    // Stamped before anything else, because a loose field is replaced by moving the whole value
    // in, key included.
    value.m_key = key;
    if (packed()) {
        // The cost is a full rebuild for each call, so many changes are better made while the row
        // is still loose.
        repack(key, &value);
        return;
    }
    auto& fields = looseForWrite().fields;
    for (auto& field : fields) {
        if (field.m_key == key) {
            field = std::move(value);
            return;
        }
    }
    fields.push_back(std::move(value));
}

void CatalogRow::remove(QStringView key) {
    const RowKeyId id = rowKeyId(key);
    if (packed()) {
        // Without the field there is nothing to take out, and the rebuild is saved. When the last
        // field goes, the row ends up with no store.
        if (find(id)) {
            repack(id, nullptr);
        }
        return;
    }
    if (LooseFields* fields = loose()) {
        std::erase_if(fields->fields, [id](const CatalogValue& f) { return f.m_key == id; });
    }
}

// Returns the row in packed form and empties this one. A loose row keeps its cleared vector, so
// the same object can be refilled for the next row; a packed or empty one is just moved out.
CatalogRow CatalogRow::takeCompact() {
    LooseFields* fields = loose();
    if (!fields) {
        return std::move(*this);
    }
    PackedRowBuilder builder;
    for (const CatalogValue& field : fields->fields) {
        builder.add(field.m_key, field);
    }
    fields->fields.clear();
    return builder.take();
}

// QJsonObject orders its members by name, so the row's own field order is not kept.
QJsonObject CatalogRow::toJson() const {
    QJsonObject object;
    for (int i = 0; i < size(); ++i) {
        object.insert(keyAt(i), valueAt(i).toJson());
    }
    return object;
}

// Gives a loose row, ready for more changes; takeCompact turns it into a packed one.
std::shared_ptr<CatalogRow> CatalogRow::fromJson(const QJsonObject& object) {
    auto row = std::make_shared<CatalogRow>();
    row->reserve(int(object.size()));
    for (auto it = object.begin(); it != object.end(); ++it) {
        row->set(it.key(), CatalogValue::fromJson(it.value()));
    }
    return row;
}

namespace {
// Counts the RowReadsInWorker objects alive. It is a number and not a flag because several workers
// can be reading at once.
std::atomic<int> g_rowReadsInWorkers{0};
} // namespace

// The object must live for as long as the worker reads rows: the count falls in the destructor,
// and at zero memos are allowed again.
RowReadsInWorker::RowReadsInWorker() {
    g_rowReadsInWorkers.fetch_add(1, std::memory_order_relaxed);
}

RowReadsInWorker::~RowReadsInWorker() {
    // Release: the worker's reads come before any memo the UI thread writes after seeing zero.
    g_rowReadsInWorkers.fetch_sub(1, std::memory_order_release);
}

// The acquire load pairs with the release in the destructor, so after seeing zero the caller also
// comes after the reads of the workers that finished.
bool rowMemosAllowed() {
    return g_rowReadsInWorkers.load(std::memory_order_acquire) == 0;
}

// Fields keep the order given. When a key is repeated, set puts the last value at the first one's
// place.
RowPtr makeRow(std::initializer_list<std::pair<const char*, CatalogValue>> fields) {
    auto row = std::make_shared<CatalogRow>();
    for (const auto& [key, value] : fields) {
        row->set(QString::fromUtf8(key), value);
    }
    return row;
}

} // namespace kvio
