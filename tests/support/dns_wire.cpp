/*
 * Writes DNS messages byte by byte and reads the question back out of a query. The builder's calls
 * encode each entry at once and store it under its section, so calls for different sections may
 * come in any order. build() then writes the 12-byte header with counts taken from those lists,
 * the sections in wire order, and the raw tail. It changes nothing, so a builder can be extended
 * and built again.
 */
#include "support/dns_wire.h"

#include <QHostAddress>
#include <QStringList>

namespace kvio::test {

namespace {
// DNS numbers go high byte first: 300 becomes 01 2c.
void put16(QByteArray& out, int value) {
    out.append(char((value >> 8) & 0xff));
    out.append(char(value & 0xff));
}
void put32(QByteArray& out, quint32 value) {
    put16(out, int(value >> 16));
    put16(out, int(value & 0xffff));
}
} // namespace

// The top bit says recursion is available and the low four bits carry the rcode, so rcode 3 gives
// 83.
DnsMessageBuilder::DnsMessageBuilder(int rcode) : m_low(quint8(0x80 | (rcode & 0x0f))) {}

// Replaces both bytes whole, including the rcode given to the constructor.
DnsMessageBuilder& DnsMessageBuilder::flags(quint8 high, quint8 low) {
    m_high = high;
    m_low = low;
    return *this;
}

// A question has no TTL or data, so it is encoded here and not through record().
DnsMessageBuilder& DnsMessageBuilder::question(const QString& name, int type, int recordClass) {
    QByteArray q = DnsMessageBuilder::name(name);
    put16(q, type);
    put16(q, recordClass);
    m_questions.append(q);
    return *this;
}

DnsMessageBuilder& DnsMessageBuilder::answer(const QString& owner, int type, quint32 ttl, const QByteArray& data,
                                             int recordClass) {
    m_answers.append(record(owner, type, recordClass, ttl, data));
    return *this;
}

DnsMessageBuilder& DnsMessageBuilder::address(const QString& owner, const QString& address, quint32 ttl) {
    const QHostAddress parsed(address);
    QByteArray data;
    if (parsed.protocol() == QAbstractSocket::IPv4Protocol) {
        // toIPv4Address() gives a host-order number, which put32 turns into network order.
        put32(data, parsed.toIPv4Address());
        return answer(owner, kA, ttl, data);
    }
    // Whatever did not parse as IPv4 is written as an AAAA record.
    const Q_IPV6ADDR bytes = parsed.toIPv6Address();
    data = QByteArray(reinterpret_cast<const char*>(bytes.c), 16);
    return answer(owner, kAaaa, ttl, data);
}

DnsMessageBuilder& DnsMessageBuilder::cname(const QString& owner, const QString& target, quint32 ttl) {
    return answer(owner, kCname, ttl, name(target));
}

// The data is two names followed by five 32-bit numbers. The record goes into the authority
// section, where resolvers look for how long a negative answer may be cached.
DnsMessageBuilder& DnsMessageBuilder::soa(const QString& owner, quint32 ttl, quint32 minimum) {
    QByteArray data = name(QStringLiteral("ns.") + owner) + name(QStringLiteral("admin.") + owner);
    put32(data, 2026010101); // serial
    put32(data, 7200);       // refresh
    put32(data, 3600);       // retry
    put32(data, 1209600);    // expire
    put32(data, minimum);
    return authority(owner, kSoa, ttl, data);
}

DnsMessageBuilder& DnsMessageBuilder::authority(const QString& owner, int type, quint32 ttl, const QByteArray& data) {
    m_authority.append(record(owner, type, 1, ttl, data));
    return *this;
}

DnsMessageBuilder& DnsMessageBuilder::raw(const QByteArray& bytes) {
    m_tail.append(bytes);
    return *this;
}

QByteArray DnsMessageBuilder::build() const {
    QByteArray out;
    // The message id is 0. One question and two answers give the header 00 00 81 80 00 01 00 02 00
    // 00 00 00.
    put16(out, 0);
    out.append(char(m_high));
    out.append(char(m_low));
    put16(out, int(m_questions.size()));
    put16(out, int(m_answers.size()));
    put16(out, int(m_authority.size()));
    put16(out, 0);
    for (const auto* section : {&m_questions, &m_answers, &m_authority}) {
        for (const QByteArray& part : *section) {
            out.append(part);
        }
    }
    out.append(m_tail);
    return out;
}

QByteArray DnsMessageBuilder::name(const QString& name) {
    QByteArray out;
    // Skipping empty parts makes "a.b." equal to "a.b", and leaves just the root byte for an empty
    // name.
    for (const QString& label : name.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
        const QByteArray bytes = label.toLatin1();
        out.append(char(bytes.size()));
        out.append(bytes);
    }
    out.append('\0');
    return out;
}

QByteArray DnsMessageBuilder::record(const QString& owner, int type, int recordClass, quint32 ttl,
                                     const QByteArray& data) {
    QByteArray out = name(owner);
    put16(out, type);
    put16(out, recordClass);
    put32(out, ttl);
    put16(out, int(data.size()));
    out.append(data);
    return out;
}

DnsQuestion readQuestion(const QByteArray& query) {
    // The length is checked first so that byte 5, the low byte of the question count, can be read.
    if (query.size() < 12 || quint8(query.at(5)) != 1) {
        return {};
    }
    QStringList labels;
    int offset = 12;
    while (offset < query.size()) {
        const int length = quint8(query.at(offset));
        if (length == 0) {
            // The root byte must be followed by four more, two for the type and two for the class.
            // The class is not looked at.
            if (offset + 5 > query.size()) {
                return {};
            }
            const int type = (quint8(query.at(offset + 1)) << 8) | quint8(query.at(offset + 2));
            return {labels.join(QLatin1Char('.')), type};
        }
        // A label holds at most 63 bytes. Larger values include compression pointers, which are
        // not followed, and the second test keeps the label inside the message.
        if (length > 63 || offset + 1 + length > query.size()) {
            return {};
        }
        labels.append(QString::fromLatin1(query.constData() + offset + 1, length));
        offset += 1 + length;
    }
    // The bytes ran out before a root byte ended the name.
    return {};
}

} // namespace kvio::test
