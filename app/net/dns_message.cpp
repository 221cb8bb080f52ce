/*
 * Builds DNS queries and reads the replies that come back over HTTPS. Reading is layered:
 * readDnsName follows one name, readDnsRecord adds the fixed fields and the data bounds, and
 * parseDohAnswer walks the sections by passing each end offset on as the next start. Malformed
 * input leaves through fail as a DnsFormatError. Aliases and addresses are gathered first and
 * joined afterwards, so their order in the message does not matter.
 */
#include "net/dns_message.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

namespace kvio {

namespace {

constexpr int kHeaderSize = 12;
constexpr int kMaxLabels = 127;
// A pointer can lead back to itself, so a limit on jumps is what ends such a name.
constexpr int kMaxPointerJumps = 32;
constexpr int kMaxCnameSteps = 8;
constexpr int kClassIn = 1;
constexpr int kTypeCname = 5;
constexpr int kTypeSoa = 6;

[[noreturn]] void fail(const char* message) {
    throw DnsFormatError(QString::fromLatin1(message));
}

// This and the two readers below do not check the range themselves; callers establish it first
// with fits or a size test.
quint8 byteAt(const QByteArray& m, int offset) {
    return quint8(m.at(offset));
}

int read16(const QByteArray& m, int offset) {
    return (byteAt(m, offset) << 8) | byteAt(m, offset + 1);
}

quint32 read32(const QByteArray& m, int offset) {
    return (quint32(byteAt(m, offset)) << 24) | (quint32(byteAt(m, offset + 1)) << 16) |
           (quint32(byteAt(m, offset + 2)) << 8) | quint32(byteAt(m, offset + 3));
}

// Lower-cased, one trailing dot removed: how names are compared.
QString normalName(const QString& name) {
    QString out = name.toLower();
    if (out.endsWith(QLatin1Char('.'))) {
        out.chop(1);
    }
    return out;
}

bool fits(const QByteArray& m, int offset, int length) {
    // The sum is made in 64 bits so that a large offset cannot overflow and pass the test.
    return offset >= 0 && length >= 0 && qint64(offset) + length <= m.size();
}

struct TimedAddress {
    QHostAddress address;
    qint64 ttl;
};

} // namespace

int dnsTypeCode(DnsRecordType type) {
    return type == DnsRecordType::a ? 1 : 28;
}

// Each label is preceded by its length and a zero byte ends the name: "Example.com." becomes 7
// example 3 com 0. The wire form is two bytes longer than the text, so 253 characters fill the 255
// bytes DNS allows.
QByteArray encodeDnsName(const QString& name) {
    // Hyphens may not start or end a label. Letters outside ASCII fail here, so an international
    // name must already be in its xn-- form.
    static const QRegularExpression labelPattern(QStringLiteral("^[a-z0-9_]([a-z0-9_-]*[a-z0-9_])?$"));
    const QString normal = normalName(name);
    if (normal.isEmpty() || normal.size() > 253) {
        fail("bad name length");
    }
    QByteArray out;
    for (const QString& label : normal.split(QLatin1Char('.'))) {
        if (label.isEmpty() || label.size() > 63 || !labelPattern.match(label).hasMatch()) {
            fail("bad label");
        }
        out.append(char(label.size()));
        out.append(label.toLatin1());
    }
    out.append('\0');
    return out;
}

QByteArray buildDnsQuery(const QString& name, DnsRecordType type) {
    const QByteArray encoded = encodeDnsName(name);
    // The id is zero, so the same question always gives the same bytes. The flags ask for
    // recursion and the question count is one. The length is passed explicitly because the literal
    // contains zero bytes.
    QByteArray out("\x00\x00\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", kHeaderSize);
    out.append(encoded);
    const int code = dnsTypeCode(type);
    // The type and then the class, Internet, follow the name, each as two bytes with the high one
    // first.
    out.append(char(code >> 8));
    out.append(char(code & 0xff));
    out.append('\x00');
    out.append('\x01');
    return out;
}

DnsName readDnsName(const QByteArray& m, int offset) {
    QStringList labels;
    int position = offset;
    int end = -1;
    int jumps = 0;
    while (true) {
        if (position < 0 || position >= m.size()) {
            fail("name out of range");
        }
        const quint8 length = byteAt(m, position);
        // Two set top bits mark a pointer, whose other 14 bits are an offset from the start of the
        // message: C0 0C continues at 12, just after the header.
        if ((length & 0xC0) == 0xC0) {
            if (position + 1 >= m.size() || jumps >= kMaxPointerJumps) {
                fail("bad pointer");
            }
            ++jumps;
            // The first pointer fixes the end, because the enclosing record resumes right after
            // those two bytes wherever the name continues. Later jumps must not move it.
            if (end < 0) {
                end = position + 2;
            }
            position = ((length & 0x3F) << 8) | byteAt(m, position + 1);
            continue;
        }
        // The patterns 01 and 10 in the top bits are neither a length nor a pointer.
        if ((length & 0xC0) != 0) {
            fail("bad label");
        }
        if (length == 0) {
            if (end < 0) {
                end = position + 1;
            }
            break;
        }
        if (!fits(m, position + 1, length)) {
            fail("bad label");
        }
        if (labels.size() >= kMaxLabels) {
            fail("name too long");
        }
        labels.append(QString::fromLatin1(m.constData() + position + 1, length));
        position += 1 + length;
    }
    return {labels.join(QLatin1Char('.')), end};
}

DnsRecord readDnsRecord(const QByteArray& m, int offset) {
    const DnsName owner = readDnsName(m, offset);
    // Ten bytes follow the owner: type 2, class 2, TTL 4 and data length 2.
    if (!fits(m, owner.end, 10)) {
        fail("short record");
    }
    DnsRecord record;
    record.owner = owner.name;
    record.type = read16(m, owner.end);
    record.recordClass = read16(m, owner.end + 2);
    // Dropping the top bit keeps the TTL within 31 bits, below the starting value parseDohAnswer
    // uses for its minimum.
    record.ttl = read32(m, owner.end + 4) & 0x7FFFFFFFu;
    record.dataLength = read16(m, owner.end + 8);
    record.dataOffset = owner.end + 10;
    if (!fits(m, record.dataOffset, record.dataLength)) {
        fail("short record data");
    }
    record.end = record.dataOffset + record.dataLength;
    return record;
}

DohAnswer parseDohAnswer(const QByteArray& m, const QString& queriedName, DnsRecordType type) {
    if (m.size() < kHeaderSize) {
        fail("short message");
    }
    if ((byteAt(m, 2) & 0x80) == 0) {
        fail("not a response");
    }
    DohAnswer answer;
    // An error code does not stop the parsing; it is returned beside whatever was found, for the
    // caller to judge.
    answer.rcode = byteAt(m, 3) & 0x0F;
    const int questions = read16(m, 4);
    const int answers = read16(m, 6);
    const int authorities = read16(m, 8);
    const QString wanted = normalName(queriedName);
    const int wantedType = dnsTypeCode(type);
    const int addressLength = type == DnsRecordType::a ? 4 : 16;

    int offset = kHeaderSize;
    for (int i = 0; i < questions; ++i) {
        const DnsName name = readDnsName(m, offset);
        if (!fits(m, name.end, 4)) {
            fail("short question");
        }
        // Every question echoed must be the one asked, so a reply to another name or type is
        // refused.
        if (normalName(name.name) != wanted || read16(m, name.end) != wantedType) {
            fail("answer to another question");
        }
        offset = name.end + 4;
    }

    struct Cname {
        QString target;
        qint64 ttl;
    };
    QHash<QString, Cname> cnames;
    QHash<QString, QList<TimedAddress>> addressesByOwner;
    for (int i = 0; i < answers; ++i) {
        const DnsRecord record = readDnsRecord(m, offset);
        // Moved on before the class is looked at, so that a skipped record does not hold up the
        // walk.
        offset = record.end;
        if (record.recordClass != kClassIn) {
            continue;
        }
        if (record.type == kTypeCname) {
            // A second alias for the same owner replaces the first.
            cnames.insert(normalName(record.owner),
                          Cname{normalName(readDnsName(m, record.dataOffset).name), record.ttl});
        } else if (record.type == wantedType) {
            // readDnsRecord has checked that dataLength bytes are present, so an exact match also
            // keeps the address read below inside the message.
            if (record.dataLength != addressLength) {
                fail("bad address length");
            }
            QHostAddress address;
            if (type == DnsRecordType::a) {
                address.setAddress(read32(m, record.dataOffset));
            } else {
                address.setAddress(reinterpret_cast<const quint8*>(m.constData() + record.dataOffset));
            }
            addressesByOwner[normalName(record.owner)].append({address, record.ttl});
        }
    }

    for (int i = 0; i < authorities; ++i) {
        const DnsRecord record = readDnsRecord(m, offset);
        offset = record.end;
        if (record.type != kTypeSoa) {
            continue;
        }
        const DnsName primary = readDnsName(m, record.dataOffset);
        const DnsName mailbox = readDnsName(m, primary.end);
        // Five 32-bit numbers follow the two names, and they must lie inside this record, not
        // merely inside the message.
        if (!fits(m, mailbox.end, 20) || mailbox.end + 20 > record.end) {
            fail("short SOA");
        }
        const qint64 minimum = read32(m, mailbox.end + 16);
        // The smaller value wins: a record TTL of 3600 with a minimum of 300 gives 300. With
        // several SOA records the last one counts.
        answer.negativeTtl = std::min(record.ttl, minimum);
    }

    // Higher than any masked TTL, so the first real one replaces it.
    qint64 ttl = qint64(1) << 31;
    QString name = wanted;
    QSet<QString> seen{name};
    for (int step = 0; step < kMaxCnameSteps; ++step) {
        const auto it = cnames.constFind(name);
        // The chain stops at a name without an alias or at one already visited, which breaks a
        // loop such as a to b to a.
        if (it == cnames.constEnd() || seen.contains(it->target)) {
            break;
        }
        ttl = std::min(ttl, it->ttl);
        name = it->target;
        seen.insert(name);
    }
    // Only addresses owned by the chain's last name are taken. The TTL is the lowest on the way:
    // an alias with 300 and an address with 60 give 60.
    for (const TimedAddress& entry : addressesByOwner.value(name)) {
        answer.addresses.append(entry.address);
        ttl = std::min(ttl, entry.ttl);
    }
    answer.ttl = answer.addresses.isEmpty() ? 0 : ttl;
    return answer;
}

} // namespace kvio
