#pragma once

#include "lines/origin_health_registry.h"
#include "net/origin_guard.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace kvio {

// What the resolver reads of the active line: its servers in the order to
// try, the one to use now, its key in the health registry and the
// credentials that mark its stream addresses.
class PlaybackLine : public LineOriginSource {
public:
    virtual std::optional<QString> currentLineOrigin() = 0;
    virtual std::optional<LineOriginKey> lineOriginKeyOf() const = 0;
    virtual std::optional<QString> lineUsername() const = 0;
    virtual std::optional<QString> linePassword() const = 0;
    int originIndexOfUrl(const QString& address, const QStringList& origins) const override;
};

// Moves stream addresses onto the active line's healthiest allowed server and
// to the next usable one after a playback failure. Without an active line,
// addresses are opened as they are.
class StreamOriginResolver {
public:
    using LineSource = std::function<std::shared_ptr<PlaybackLine>()>;

    static StreamOriginResolver& instance();

    // Wired by the composition root: the catalogue's active line and the
    // process-wide origin guard.
    void setActiveLineSource(LineSource source) { m_lineSource = std::move(source); }
    void setOriginGuard(OriginGuard* guard) { m_guard = guard; }
    OriginGuard* originGuard() const { return m_guard; }
    bool hasActiveLineSource() const { return static_cast<bool>(m_lineSource); }

    QString rebaseOntoPreferredOrigin(const QString& address);
    // Never fails; empty when the guard refuses every server of the line.
    QCoro::Task<QString> resolveStreamUrl(QString address, OriginGuard* guard = nullptr);
    std::optional<QString> switchStreamOrigin(const QString& address, const QString& kind);
    int countStreamOrigins(const QString& address);
    QCoro::Task<std::optional<QString>> switchVodStreamOrigin(QString address, QString kind);
    QCoro::Task<QString> resolveReplayStreamUrl(QString address);

private:
    StreamOriginResolver() = default;
    std::shared_ptr<PlaybackLine> activeLine() const { return m_lineSource ? m_lineSource() : nullptr; }
    QString adopt(const QString& address, PlaybackLine& line, const QStringList& candidates) const;

    LineSource m_lineSource;
    OriginGuard* m_guard = nullptr;
};

} // namespace kvio
