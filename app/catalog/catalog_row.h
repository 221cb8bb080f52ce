#pragma once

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
// nested list or map (kept as JSON, rare in provider rows). Texts are QStrings,
// so interned keys and short values share their storage between rows.
class CatalogValue {
public:
    CatalogValue() = default;
    CatalogValue(bool b) : m_data(b) {}
    CatalogValue(int n) : m_data(double(n)) {}
    CatalogValue(qint64 n) : m_data(double(n)) {}
    CatalogValue(double d) : m_data(d) {}
    CatalogValue(QString text) : m_data(std::move(text)) {}
    CatalogValue(const char* text) : m_data(QString::fromUtf8(text)) {}
    static CatalogValue fromJson(const QJsonValue& json);

    bool isNull() const { return m_data.index() == 0; }
    bool isBool() const { return m_data.index() == 1; }
    bool isNumber() const { return m_data.index() == 2; }
    // A number without a fraction (JSON does not tell 5 from 5.0).
    bool isInteger() const;
    bool isText() const { return m_data.index() == 3; }
    bool isJson() const { return m_data.index() == 4; }

    bool toBool() const { return isBool() && std::get<1>(m_data); }
    double toNumber() const { return isNumber() ? std::get<2>(m_data) : 0.0; }
    qint64 toInteger() const { return isNumber() ? qint64(std::get<2>(m_data)) : 0; }
    // The text of a text value; empty for any other kind.
    QString text() const { return isText() ? std::get<3>(m_data) : QString(); }
    // Any scalar as text (numbers in their decimal form, booleans as true or false);
    // null and nested values give an empty text.
    QString toText() const;
    QJsonValue toJson() const;

    bool operator==(const CatalogValue& other) const;

private:
    std::variant<std::monostate, bool, double, QString, std::shared_ptr<const QJsonValue>> m_data;
};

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
    QString keyAt(int i) const { return rowKeyName(m_fields[size_t(i)].key); }
    const CatalogValue& valueAt(int i) const { return m_fields[size_t(i)].value; }
    void reserve(int n) { m_fields.reserve(size_t(n)); }
    void squeeze() { m_fields.shrink_to_fit(); }

    QJsonObject toJson() const;
    static std::shared_ptr<CatalogRow> fromJson(const QJsonObject& object);

private:
    struct Field {
        RowKeyId key;
        CatalogValue value;
    };
    std::vector<Field> m_fields;
};

using RowPtr = std::shared_ptr<CatalogRow>;
// A list of rows; an element that was not a map in the provider's answer is null.
using RowVector = QList<RowPtr>;
// Lists are shared and compared by identity (sorted views and memos belong to one list object).
using RowList = std::shared_ptr<const RowVector>;

RowPtr makeRow(std::initializer_list<std::pair<const char*, CatalogValue>> fields);

} // namespace kvio
