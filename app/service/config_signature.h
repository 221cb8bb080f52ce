#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace kvio {

using OrderedJson = nlohmann::ordered_json;

// The P-256 point that verifies the service's signed texts; made once from the
// build's coordinates.
class ConfigPublicKey {
public:
    // None when a coordinate is not 1..64 hex digits or the point is not on the curve.
    static std::optional<ConfigPublicKey> fromCoordinates(const QString& x, const QString& y);
    const QByteArray& point() const { return m_point; } // 0x04, x, y
private:
    QByteArray m_point;
};

// Sorted keys (UTF-16 order), no white space, numbers in the kind they were received.
std::string canonicalJson(const OrderedJson& value);
// True only for a valid signature (base64 or base64url DER ECDSA) over canonicalJson(object).
bool verifyConfigSignature(const ConfigPublicKey& key, const OrderedJson& object, const QString& signature);
std::optional<QString> configKeyFingerprint(const QString& x, const QString& y);

} // namespace kvio
