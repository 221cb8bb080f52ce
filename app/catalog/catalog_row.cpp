#include "catalog/catalog_row.h"

#include "catalog/row_reads.h"
#include "core/number_text.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QReadWriteLock>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <iterator>

namespace kvio {

namespace {
struct KeyTable {
    QReadWriteLock lock;
    QHash<QString, RowKeyId> ids;
    QList<QString> names;
};
KeyTable& keyTable() {
    static KeyTable* table = new KeyTable;
    return *table;
}
} // namespace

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
    auto it = table.ids.constFind(key);
    if (it != table.ids.constEnd()) {
        return *it;
    }
    // Provider rows use a few dozen field names; a hostile answer with endless
    // distinct names shares the last id rather than growing the table forever.
    if (table.names.size() >= 0xFFFF) {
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

CatalogValue CatalogValue::nestedJson(const QString& text) {
    CatalogValue value(text);
    value.m_kind = kJson;
    return value;
}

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
    if (!header || offset < qptrdiff(sizeof(QArrayData)) || offset > 255 || text.size() > qsizetype(UINT32_MAX)) {
        // Literals and slices have no header of their own: keep a copy that does.
        adopt(QString(text.constData(), text.size()));
        return;
    }
    header->ref();
    m_text = header;
    m_offset = std::uint8_t(offset);
    m_size = std::uint32_t(text.size());
}

QString CatalogValue::storedText() const {
    if (!m_text) {
        return {};
    }
    m_text->ref();
    auto* header = static_cast<QTypedArrayData<char16_t>*>(m_text);
    auto* chars = reinterpret_cast<char16_t*>(reinterpret_cast<char*>(m_text) + m_offset);
    return QString(QString::DataPointer(header, chars, qsizetype(m_size)));
}

void CatalogValue::release() noexcept {
    if (holdsText() && !m_text->deref()) {
        QTypedArrayData<char16_t>::deallocate(m_text);
    }
    m_kind = kNull;
    m_text = nullptr;
}

CatalogValue::CatalogValue(const CatalogValue& other)
    : m_size(other.m_size), m_kind(other.m_kind), m_offset(other.m_offset), m_key(other.m_key) {
    std::memcpy(&m_number, &other.m_number, sizeof m_number);
    if (holdsText()) {
        m_text = other.m_text;
        m_text->ref();
    }
}

CatalogValue::CatalogValue(CatalogValue&& other) noexcept
    : m_size(other.m_size), m_kind(other.m_kind), m_offset(other.m_offset), m_key(other.m_key) {
    std::memcpy(&m_number, &other.m_number, sizeof m_number);
    if (holdsText()) {
        m_text = other.m_text;
    }
    other.m_kind = kNull;
    other.m_text = nullptr;
}

CatalogValue& CatalogValue::operator=(const CatalogValue& other) {
    if (this != &other) {
        CatalogValue copy(other);
        *this = std::move(copy);
    }
    return *this;
}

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

bool CatalogValue::isInteger() const {
    if (!isNumber()) {
        return false;
    }
    return std::isfinite(m_number) && std::trunc(m_number) == m_number && std::fabs(m_number) < 9.0e15;
}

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
        const QJsonDocument doc = QJsonDocument::fromJson(storedText().toUtf8());
        return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
    }
    default:
        return QJsonValue(QJsonValue::Null);
    }
}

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

const CatalogValue* CatalogRow::find(RowKeyId key) const {
    for (const auto& field : m_fields) {
        if (field.m_key == key) {
            return &field;
        }
    }
    return nullptr;
}

CatalogValue CatalogRow::value(QStringView key) const {
    const CatalogValue* found = find(key);
    return found ? *found : CatalogValue();
}

void CatalogRow::set(RowKeyId key, CatalogValue value) {
    value.m_key = key;
    for (auto& field : m_fields) {
        if (field.m_key == key) {
            field = std::move(value);
            return;
        }
    }
    m_fields.push_back(std::move(value));
}

void CatalogRow::remove(QStringView key) {
    const RowKeyId id = rowKeyId(key);
    std::erase_if(m_fields, [id](const CatalogValue& f) { return f.m_key == id; });
}

namespace {

// A value's characters start at most this far (in bytes) from their storage's header.
constexpr qptrdiff kLastTextOffset = 255;

} // namespace

// The row's fields in storage of their exact size. The texts it alone holds
// (titles, links, dates; not the ones shared between rows) are copied into one
// storage they share, each ending in a zero as a QString's own does: one
// allocation per row instead of one per text, which in a large list is about
// a tenth of its memory.
CatalogRow CatalogRow::takeCompact() {
    CatalogRow out;
    out.m_fields.reserve(m_fields.size());
    std::move(m_fields.begin(), m_fields.end(), std::back_inserter(out.m_fields));
    m_fields.clear();
    std::vector<CatalogValue*> own;
    for (CatalogValue& field : out.m_fields) {
        if (field.m_kind == CatalogValue::kText && field.m_text && !field.m_text->isShared()) {
            own.push_back(&field);
        }
    }
    if (own.size() < 2) {
        return out;
    }
    // The longest first, then the rest from the shortest, so that as many as
    // possible start within reach of the header.
    const auto longer = [](const CatalogValue* a, const CatalogValue* b) { return a->m_size > b->m_size; };
    std::sort(own.begin(), own.end(), longer);
    std::sort(own.begin() + 1, own.end(), [&](const CatalogValue* a, const CatalogValue* b) { return longer(b, a); });
    constexpr qptrdiff kHeaderBytes = qptrdiff(sizeof(QArrayData));
    size_t count = 0;
    qsizetype units = 0;
    while (count < own.size() && kHeaderBytes + qptrdiff(units) * 2 <= kLastTextOffset) {
        units += qsizetype(own[count]->m_size) + 1;
        ++count;
    }
    if (count < 2) {
        return out;
    }
    auto [header, chars] = QTypedArrayData<char16_t>::allocate(units);
    if (!header) {
        return out;
    }
    const qptrdiff base = reinterpret_cast<char*>(chars) - reinterpret_cast<char*>(header);
    qsizetype at = 0;
    size_t packed = 0;
    for (size_t i = 0; i < count && base + qptrdiff(at) * 2 <= kLastTextOffset; ++i) {
        CatalogValue& value = *own[i];
        const auto* from =
            reinterpret_cast<const char16_t*>(reinterpret_cast<const char*>(value.m_text) + value.m_offset);
        std::memcpy(chars + at, from, size_t(value.m_size) * sizeof(char16_t));
        chars[at + qsizetype(value.m_size)] = u'\0';
        if (!value.m_text->deref()) {
            QTypedArrayData<char16_t>::deallocate(value.m_text);
        }
        if (packed > 0) {
            header->ref();
        }
        value.m_text = header;
        value.m_offset = std::uint8_t(base + qptrdiff(at) * 2);
        at += qsizetype(value.m_size) + 1;
        ++packed;
    }
    if (packed == 0) {
        QTypedArrayData<char16_t>::deallocate(header);
    }
    return out;
}

QJsonObject CatalogRow::toJson() const {
    QJsonObject object;
    for (const auto& field : m_fields) {
        object.insert(rowKeyName(field.m_key), field.toJson());
    }
    return object;
}

std::shared_ptr<CatalogRow> CatalogRow::fromJson(const QJsonObject& object) {
    auto row = std::make_shared<CatalogRow>();
    row->reserve(int(object.size()));
    for (auto it = object.begin(); it != object.end(); ++it) {
        row->set(it.key(), CatalogValue::fromJson(it.value()));
    }
    return row;
}

namespace {
std::atomic<int> g_rowReadsInWorkers{0};
} // namespace

RowReadsInWorker::RowReadsInWorker() {
    g_rowReadsInWorkers.fetch_add(1, std::memory_order_relaxed);
}

RowReadsInWorker::~RowReadsInWorker() {
    // Release: the worker's reads come before any memo the UI thread writes after seeing zero.
    g_rowReadsInWorkers.fetch_sub(1, std::memory_order_release);
}

bool rowMemosAllowed() {
    return g_rowReadsInWorkers.load(std::memory_order_acquire) == 0;
}

RowPtr makeRow(std::initializer_list<std::pair<const char*, CatalogValue>> fields) {
    auto row = std::make_shared<CatalogRow>();
    for (const auto& [key, value] : fields) {
        row->set(QString::fromUtf8(key), value);
    }
    return row;
}

} // namespace kvio
