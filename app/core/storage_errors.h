#pragma once

#include <QString>

#include <stdexcept>

namespace kvio {

// A secure-storage operation ran out of time. The operation is "read",
// "write" or "delete" for a caller's limit, "queued" for one attempt's limit.
class KeyValueStoreTimeout : public std::runtime_error {
public:
    explicit KeyValueStoreTimeout(const QString& operation)
        : std::runtime_error(QStringLiteral("KeyValueStoreTimeout(%1)").arg(operation).toStdString()),
          m_operation(operation) {}
    const QString& operation() const { return m_operation; }

private:
    QString m_operation;
};

// The file system refused a read or write (access, existing or missing path).
class FileSystemError : public std::runtime_error {
public:
    explicit FileSystemError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The disk (or the user's quota) is full: the write can succeed once space is freed.
class StorageFullError : public FileSystemError {
public:
    using FileSystemError::FileSystemError;
};

// The secure store cannot reach its key or decrypt its file; retrying will not help
// until the cause is gone, and nothing is overwritten meanwhile.
class SecureStoreUnavailable : public std::runtime_error {
public:
    explicit SecureStoreUnavailable(const QString& message) : std::runtime_error(message.toStdString()) {}
};

} // namespace kvio
