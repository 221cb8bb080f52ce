#include "catalog/catalog_row.h"

#include <QHash>
#include <QJsonObject>
#include <QReadWriteLock>

#include <cmath>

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
    case QJsonValue::Object: {
        CatalogValue value;
        value.m_data = std::make_shared<const QJsonValue>(json);
        return value;
    }
    default:
        return {};
    }
}

bool CatalogValue::isInteger() const {
    if (!isNumber()) {
        return false;
    }
    const double d = std::get<2>(m_data);
    return std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.0e15;
}

QString CatalogValue::toText() const {
    switch (m_data.index()) {
    case 1:
        return std::get<1>(m_data) ? QStringLiteral("true") : QStringLiteral("false");
    case 2:
        if (isInteger()) {
            return QString::number(qint64(std::get<2>(m_data)));
        }
        return QString::number(std::get<2>(m_data), 'g', 17);
    case 3:
        return std::get<3>(m_data);
    default:
        return {};
    }
}

QJsonValue CatalogValue::toJson() const {
    switch (m_data.index()) {
    case 1:
        return std::get<1>(m_data);
    case 2:
        return std::get<2>(m_data);
    case 3:
        return std::get<3>(m_data);
    case 4:
        return *std::get<4>(m_data);
    default:
        return QJsonValue(QJsonValue::Null);
    }
}

bool CatalogValue::operator==(const CatalogValue& other) const {
    if (m_data.index() != other.m_data.index()) {
        return false;
    }
    if (isJson()) {
        return *std::get<4>(m_data) == *std::get<4>(other.m_data);
    }
    return m_data == other.m_data;
}

const CatalogValue* CatalogRow::find(RowKeyId key) const {
    for (const auto& field : m_fields) {
        if (field.key == key) {
            return &field.value;
        }
    }
    return nullptr;
}

CatalogValue CatalogRow::value(QStringView key) const {
    const CatalogValue* found = find(key);
    return found ? *found : CatalogValue();
}

void CatalogRow::set(RowKeyId key, CatalogValue value) {
    for (auto& field : m_fields) {
        if (field.key == key) {
            field.value = std::move(value);
            return;
        }
    }
    m_fields.push_back({key, std::move(value)});
}

void CatalogRow::remove(QStringView key) {
    const RowKeyId id = rowKeyId(key);
    std::erase_if(m_fields, [id](const Field& f) { return f.key == id; });
}

QJsonObject CatalogRow::toJson() const {
    QJsonObject object;
    for (const auto& field : m_fields) {
        object.insert(rowKeyName(field.key), field.value.toJson());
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

RowPtr makeRow(std::initializer_list<std::pair<const char*, CatalogValue>> fields) {
    auto row = std::make_shared<CatalogRow>();
    for (const auto& [key, value] : fields) {
        row->set(QString::fromUtf8(key), value);
    }
    return row;
}

} // namespace kvio
