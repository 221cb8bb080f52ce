#pragma once

#include <QArrayData>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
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

// A catalogue row: the provider's keys in the provider's order, plus the
// app's memo keys ("display", "sortKey", "streamUrl"). Rows are shared between
// lists (a sorted view holds the same row objects) and changed in place only on
// the UI thread.
class CatalogRow {
public:
    const CatalogValue* find(RowKeyId key) const;
    const CatalogValue* find(QStringView key) const { return find(rowKeyId(key)); }
    CatalogValue value(QStringView key) const;
    bool contains(QStringView key) const { return find(key) != nullptr; }
    void set(RowKeyId key, CatalogValue value);
    void set(QStringView key, CatalogValue value) { set(rowKeyId(key), std::move(value)); }
    void remove(QStringView key);

    int size() const { return int(m_fields.size()); }
    QString keyAt(int i) const { return rowKeyName(m_fields[size_t(i)].m_key); }
    const CatalogValue& valueAt(int i) const { return m_fields[size_t(i)]; }
    void reserve(int n) { m_fields.reserve(size_t(n)); }
    void squeeze() { m_fields.shrink_to_fit(); }
    void clear() { m_fields.clear(); }
    // A row holding this row's fields in storage of their exact size; this
    // row is left empty with its storage kept (a decoder's scratch row).
    CatalogRow takeCompact();

    QJsonObject toJson() const;
    static std::shared_ptr<CatalogRow> fromJson(const QJsonObject& object);

private:
    // Each value carries its field's key id.
    std::vector<CatalogValue> m_fields;
};

using RowPtr = std::shared_ptr<CatalogRow>;
// A list of rows; an element that was not a map in the provider's answer is null.
using RowVector = QList<RowPtr>;
// Lists are shared and compared by identity (sorted views and memos belong to one list object).
using RowList = std::shared_ptr<const RowVector>;

RowPtr makeRow(std::initializer_list<std::pair<const char*, CatalogValue>> fields);

} // namespace kvio
