#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

namespace kvio {

// One running program per user. A lock file in the user's runtime folder
// says who runs; the first instance listens on a socket beside it, which only
// its owner can reach, for the one message "activate".
class SingleInstance final : public QObject {
    Q_OBJECT

public:
    enum class Role { first, second, alone };
    static constexpr const char* kName = "Kestrivio-Running-Kestrivio";
    static constexpr const char* kActivate = "activate";

    explicit SingleInstance(QString runtimeFolder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Decides this process's role; the first instance starts listening.
    Role claim();
    // The second instance's message to the first; false when nobody answered.
    bool sendActivate();
    QString socketPath() const;

signals:
    void activateRequested();
    void messageIgnored();

private:
    void onConnection();

    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<QLocalServer> m_server;
};

// The user's runtime folder (XDG_RUNTIME_DIR), else none.
QString runtimeFolder();

} // namespace kvio
