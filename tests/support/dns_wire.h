#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace kvio::test {

// Writes DNS wire messages for tests: answers with chosen sections, flags and
// counts, so a test states exactly which bytes a parser or a server sees.
class DnsMessageBuilder {
public:
    static constexpr int kA = 1;
    static constexpr int kCname = 5;
    static constexpr int kSoa = 6;
    static constexpr int kAaaa = 28;

    // A response (flags 81 80) with the given rcode.
    explicit DnsMessageBuilder(int rcode = 0);

    DnsMessageBuilder& flags(quint8 high, quint8 low);
    DnsMessageBuilder& question(const QString& name, int type, int recordClass = 1);
    DnsMessageBuilder& answer(const QString& owner, int type, quint32 ttl, const QByteArray& data, int recordClass = 1);
    // An A or AAAA record, by the form of the address.
    DnsMessageBuilder& address(const QString& owner, const QString& address, quint32 ttl);
    DnsMessageBuilder& cname(const QString& owner, const QString& target, quint32 ttl);
    DnsMessageBuilder& soa(const QString& owner, quint32 ttl, quint32 minimum);
    DnsMessageBuilder& authority(const QString& owner, int type, quint32 ttl, const QByteArray& data);
    // Appended after the sections, counted nowhere.
    DnsMessageBuilder& raw(const QByteArray& bytes);

    QByteArray build() const;

    // Plain labels ending with the root byte; no compression.
    static QByteArray name(const QString& name);
    static QByteArray record(const QString& owner, int type, int recordClass, quint32 ttl, const QByteArray& data);

private:
    quint8 m_high = 0x81;
    quint8 m_low = 0x80;
    QList<QByteArray> m_questions;
    QList<QByteArray> m_answers;
    QList<QByteArray> m_authority;
    QByteArray m_tail;
};

// The question of a query message: its name (labels joined with ".") and
// type; an empty name when the message cannot be read.
struct DnsQuestion {
    QString name;
    int type = 0;
};
DnsQuestion readQuestion(const QByteArray& query);

} // namespace kvio::test
