#pragma once

#include "core/printable.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <optional>
#include <stdexcept>

namespace kvio {

enum class DnsRecordType { a, aaaa };

// The record type number on the wire: 1 for a, 28 for aaaa.
int dnsTypeCode(DnsRecordType type);

// One parsed DNS-over-HTTPS response.
struct DohAnswer {
    int rcode = 0;
    QList<QHostAddress> addresses; // in the order received
    qint64 ttl = 0;                // seconds; 0 when there is no address
    std::optional<qint64> negativeTtl;
};

// A query name that cannot be encoded, or a malformed answer.
class DnsFormatError : public std::runtime_error {
public:
    explicit DnsFormatError(const QString& message)
        : std::runtime_error(QStringLiteral("DnsFormatError(%1)").arg(message).toStdString()), m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

struct DnsName {
    QString name; // labels joined with "."; the root name is empty
    int end = 0;  // offset just after the name in the message
};

struct DnsRecord {
    QString owner;
    int type = 0;
    int recordClass = 0;
    qint64 ttl = 0;
    int dataOffset = 0;
    int dataLength = 0;
    int end = 0; // where the next record starts
};

// The RFC 1035 query for name and type, with recursion desired and no EDNS
// record. Throws DnsFormatError for a name that cannot be encoded.
QByteArray buildDnsQuery(const QString& name, DnsRecordType type);
// The wire form of a host name (lower-cased, one trailing dot dropped).
QByteArray encodeDnsName(const QString& name);

// Strict, bounded reading of an answer to the query for queriedName and type.
// Throws DnsFormatError.
DohAnswer parseDohAnswer(const QByteArray& message, const QString& queriedName, DnsRecordType type);
DnsRecord readDnsRecord(const QByteArray& message, int offset);
DnsName readDnsName(const QByteArray& message, int offset);

} // namespace kvio

KVIO_ENUM_NAMES(kvio::DnsRecordType, a, aaaa)
