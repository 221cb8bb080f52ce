#pragma once

#include <QArrayData>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QVarLengthArray>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

namespace kvio {

// One value of a catalogue row: JSON null, a boolean, a number, a text, or a
// nested list or map (kept as its compact JSON text, rare in provider rows).
// Sixteen bytes: a text holds a reference to a QString's shared characters,
// so interned keys and short values share their storage between rows.
class CatalogValue {
public:
    CatalogValue() noexcept {}
    CatalogValue(bool b) : m_kind(kBool) { m_bool = b; }
    CatalogValue(int n) : m_kind(kNumber) { m_number = double(n); }
    CatalogValue(qint64 n) : m_kind(kNumber) { m_number = double(n); }
    CatalogValue(double d) : m_kind(kNumber) { m_number = d; }
    CatalogValue(const QString& text) : m_kind(kText) { adopt(text); }
    CatalogValue(const char* text) : CatalogValue(QString::fromUtf8(text)) {}
    static CatalogValue fromJson(const QJsonValue& json);
    // A nested list or map from its JSON text (already checked to be JSON).
    static CatalogValue nestedJson(const QString& text);

    CatalogValue(const CatalogValue& other);
    CatalogValue(CatalogValue&& other) noexcept;
    CatalogValue& operator=(const CatalogValue& other);
    CatalogValue& operator=(CatalogValue&& other) noexcept;
    ~CatalogValue() { release(); }

    bool isNull() const { return m_kind == kNull; }
    bool isBool() const { return m_kind == kBool; }
    bool isNumber() const { return m_kind == kNumber; }
    // A number without a fraction (JSON does not tell 5 from 5.0).
    bool isInteger() const;
    bool isText() const { return m_kind == kText; }
    bool isJson() const { return m_kind == kJson; }

    bool toBool() const { return isBool() && m_bool; }
    double toNumber() const { return isNumber() ? m_number : 0.0; }
    qint64 toInteger() const { return isNumber() ? qint64(m_number) : 0; }
    // The text of a text value; empty for any other kind.
    QString text() const { return isText() ? storedText() : QString(); }
    // The JSON text of a nested value; empty for any other kind.
    QString jsonText() const { return isJson() ? storedText() : QString(); }
    // Any scalar as text (numbers in their decimal form, booleans as true or false);
    // null and nested values give an empty text.
    QString toText() const;
    QJsonValue toJson() const;

    bool operator==(const CatalogValue& other) const;

private:
    friend class CatalogRow;
    friend class CatalogField;
    friend class PackedRowBuilder;
    enum Kind : std::uint8_t { kNull, kBool, kNumber, kText, kJson };

    void adopt(const QString& text);
    QString storedText() const;
    void release() noexcept;
    bool holdsText() const { return (m_kind == kText || m_kind == kJson) && m_text; }

    union {
        double m_number;
        bool m_bool;
        QArrayData* m_text = nullptr;
    };
    std::uint32_t m_size = 0;
    std::uint8_t m_kind = kNull;
    std::uint8_t m_offset = 0; // where the characters start, from m_text
    // Free for the row that holds the value: the field's key id.
    std::uint16_t m_key = 0;
};

static_assert(sizeof(CatalogValue) == 16);

// Field names are interned process-wide; a row stores a small id per field.
using RowKeyId = std::uint16_t;
RowKeyId rowKeyId(QStringView name);
QString rowKeyName(RowKeyId id);

namespace row_detail {
struct PackedEntry;
struct PackedFields;
struct LooseFields;
} // namespace row_detail

// Room for a text read without a QString of its own (most titles and links fit).
using TextScratch = QVarLengthArray<char16_t, 256>;

// One field of a row as found there: absent, or a value read on demand (a
// packed text is turned into a QString only when it is asked for). It points
// into the row, so it is read at once, as a pointer to the row's value would
// be: any change of the row ends it.
class CatalogField {
public:
    CatalogField() = default;
    CatalogField(std::nullptr_t) {}
    explicit operator bool() const { return m_loose || m_entry; }
    const CatalogField* operator->() const { return this; }
    CatalogValue operator*() const { return value(); }
    operator CatalogValue() const { return value(); }
    CatalogValue value() const;

    bool isNull() const;
    bool isBool() const;
    bool isNumber() const;
    bool isInteger() const;
    bool isText() const;
    bool isJson() const;
    bool toBool() const;
    double toNumber() const;
    qint64 toInteger() const;
    QString text() const;
    QString jsonText() const;
    QString toText() const;
    QJsonValue toJson() const;
    // The characters of a text without a QString of their own: viewed in place
    // where the row keeps them as UTF-16, else written to scratch. Empty for a
    // value that is not a text. Valid while the row and scratch are.
    QStringView textView(TextScratch& scratch) const;

private:
    friend class CatalogRow;
    friend class PackedRowBuilder;
    CatalogField(const CatalogValue* loose) : m_loose(loose) {}
    CatalogField(const row_detail::PackedFields* block, const row_detail::PackedEntry* entry)
        : m_block(block), m_entry(entry) {}

    const CatalogValue* m_loose = nullptr;
    const row_detail::PackedFields* m_block = nullptr;
    const row_detail::PackedEntry* m_entry = nullptr;
};

// A catalogue row: the provider's keys in the provider's order, plus the
// app's memo keys ("display", "sortKey", "streamUrl"). Rows are shared between
// lists (a sorted view holds the same row objects) and changed in place only on
// the UI thread.
//
// A row made by the decoders is packed: its fields and texts in one block,
// each text in one byte per character where its characters allow (Latin-1),
// else UTF-8 (or UTF-16 where that is shorter or the text holds a lone
// surrogate); short texts shared between rows stay shared. A row built field
// by field (items, rows made by hand) keeps its values as they are given.
class CatalogRow {
public:
    CatalogRow() = default;
    CatalogRow(const CatalogRow& other);
    CatalogRow(CatalogRow&& other) noexcept : m_store(other.m_store) { other.m_store = nullptr; }
    CatalogRow& operator=(const CatalogRow& other);
    CatalogRow& operator=(CatalogRow&& other) noexcept;
    ~CatalogRow();

    CatalogField find(RowKeyId key) const;
    CatalogField find(QStringView key) const { return find(rowKeyId(key)); }
    CatalogValue value(QStringView key) const;
    bool contains(QStringView key) const { return bool(find(key)); }
    void set(RowKeyId key, CatalogValue value);
    void set(QStringView key, CatalogValue value) { set(rowKeyId(key), std::move(value)); }
    void remove(QStringView key);

    int size() const;
    QString keyAt(int i) const;
    CatalogField valueAt(int i) const;
    void reserve(int n);
    void squeeze();
    void clear();
    // This row's fields packed in one block of their exact size; this row is
    // left empty with its storage kept (a decoder's scratch row).
    CatalogRow takeCompact();
    bool isPacked() const;

    QJsonObject toJson() const;
    static std::shared_ptr<CatalogRow> fromJson(const QJsonObject& object);

private:
    friend class PackedRowBuilder;
    const row_detail::PackedFields* packed() const;
    row_detail::LooseFields* loose() const;
    row_detail::LooseFields& looseForWrite();
    void release() noexcept;
    // Packed: a new block with the key's value replaced, added or (value null) removed.
    void repack(RowKeyId key, const CatalogValue* value);

    // One pointer, so a shared row costs one small allocation besides its
    // block: either packed fields or loose ones (told apart by their first byte).
    void* m_store = nullptr;
};

// Builds packed rows field by field without a loose row in between (the
// strict reader's texts go in as their checked UTF-8 bytes).
class PackedRowBuilder {
public:
    PackedRowBuilder() = default;
    PackedRowBuilder(const PackedRowBuilder&) = delete;
    PackedRowBuilder& operator=(const PackedRowBuilder&) = delete;
    ~PackedRowBuilder() { clear(); }

    void clear();
    int size() const { return int(m_entries.size()); }
    // A value as given: a text whose storage is shared (an interned value)
    // stays shared unless keepShared is false; any other text is encoded.
    void add(RowKeyId key, const CatalogValue& value, bool keepShared = true);
    // A text from checked UTF-8; answers its length in UTF-16 units.
    qsizetype addUtf8Text(RowKeyId key, std::string_view utf8);
    // Another row's field under the given key, its bytes copied as that row
    // stores them (a packed text is not decoded); nothing for an absent field.
    void addField(RowKeyId key, const CatalogField& field);
    CatalogRow take();

private:
    friend class CatalogRow;
    struct Entry {
        RowKeyId key;
        std::uint8_t kind;
        std::uint8_t form;
        std::uint32_t at;
    };
    Entry& entryFor(RowKeyId key);
    void dropEntry(const Entry& entry);
    void copyFrom(const row_detail::PackedFields* block, const row_detail::PackedEntry& entry);
    void copyFrom(const row_detail::PackedFields* block, const row_detail::PackedEntry& entry, RowKeyId as);
    void addText(RowKeyId key, QStringView text, bool json);
    std::uint32_t putBytes(const void* bytes, size_t size);
    std::uint32_t putText(const void* bytes, size_t size);

    std::vector<Entry> m_entries;
    std::vector<char> m_data;
};

using RowPtr = std::shared_ptr<CatalogRow>;
// A list of rows; an element that was not a map in the provider's answer is null.
using RowVector = QList<RowPtr>;
// Lists are shared and compared by identity (sorted views and memos belong to one list object).
using RowList = std::shared_ptr<const RowVector>;

RowPtr makeRow(std::initializer_list<std::pair<const char*, CatalogValue>> fields);

} // namespace kvio
