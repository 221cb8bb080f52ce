#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace kvio {

// Collects a client's bytes up to the first blank line, at most 32768 bytes.
class ProxyHeadBuffer {
public:
    static constexpr qsizetype kMaxHeadBytes = 32768;
    enum class State { needMore, complete, tooLarge };

    State append(const QByteArray& chunk);
    State state() const { return m_state; }
    // Valid once complete: the head without its blank line, and what followed it.
    const QByteArray& head() const { return m_head; }
    const QByteArray& rest() const { return m_rest; }

private:
    QByteArray m_buffer;
    QByteArray m_head;
    QByteArray m_rest;
    State m_state = State::needMore;
};

// What the proxy reads of a request head (exposed for the fuzz target).
struct ProxyRequestHead {
    QString method;
    QString target;
    QString version;
    std::optional<QString> credentials;
    QList<QPair<QString, QString>> headers;
};
// None when the request line is malformed.
std::optional<ProxyRequestHead> parseProxyRequestHead(const QByteArray& head);

struct ProxyTarget {
    QString host;
    int port = 0;
    QString path; // plain requests only
};
// CONNECT authority or absolute http URL; none when it cannot be used.
std::optional<ProxyTarget> parseConnectTarget(const QString& target);
std::optional<ProxyTarget> parseHttpTarget(const QString& target);

} // namespace kvio
