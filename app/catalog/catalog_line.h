#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace kvio {

// What the catalogue reads of its line: the folder identity, sign-in state and
// what stream addresses are built from. The line session implements it.
class CatalogLine {
public:
    virtual ~CatalogLine() = default;
    // 16 lower-case hexadecimal digits; names the line's catalogue folder.
    virtual QString lineScopeKey() const = 0;
    virtual bool isSignedIn() const = 0;
    virtual QString serverUrl() const = 0;
    virtual QString username() const = 0;
    virtual QString password() const = 0;
    // The server the line prefers right now (the healthiest), else its stored address.
    virtual QString currentLineOrigin() const = 0;
    // The provider's "server_info" of the last account answer; none before one
    // came or on a line that keeps none. The guide reads its clock from it.
    virtual std::optional<QJsonObject> serverInfo() const { return std::nullopt; }
};

} // namespace kvio
