/*
 * Defines the stored form of a playlist and its credentials, the keys that identify a line, and
 * the rules for naming it. The public record and the secret part are serialised separately, and
 * reading rejects a record with a wrongly typed text field instead of repairing it. Names are
 * filtered through looksLikeServerAddress, so that an address is not shown as a name. The login
 * server text and the maker predicate live in one shared static, which the setters fill and the
 * login server lookups read.
 */
#include "lines/playlist_records.h"

#include "core/crypto.h"
#include "core/origin_text.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>

namespace kvio {

namespace {

// Indexed by the PlaylistSource value, so order and length must follow the enum: support has value
// 5 and is written as "admin". Changing a string makes records stored with the old one read as
// userApp.
const char* const kWireNames[] = {"user_app", "web_pairing", "reseller", "migration", "activation_code", "admin"};

struct LoginServers {
    QString text;
    std::function<bool(const QString&)> makerPredicate;
};
LoginServers& loginServers() {
    static LoginServers servers;
    return servers;
}

// A field that must be text or absent; nullopt-of-nullopt marks a wrong type.
std::optional<std::optional<QString>> optionalText(const QJsonObject& object, const char* key) {
    const QJsonValue v = object.value(QLatin1String(key));
    if (v.isUndefined()) {
        return std::optional<QString>();
    }
    // A JSON null is not undefined, so it lands here as a wrong type and is not taken as absent.
    if (!v.isString()) {
        return std::nullopt;
    }
    return std::optional<QString>(v.toString());
}

} // namespace

QString playlistSourceWireName(PlaylistSource source) {
    return QString::fromLatin1(kWireNames[int(source)]);
}

PlaylistSource playlistSourceFromWire(const QString& name) {
    for (int i = 0; i < 6; ++i) {
        if (name == QLatin1String(kWireNames[i])) {
            return PlaylistSource(i);
        }
    }
    return PlaylistSource::userApp;
}

QJsonObject Playlist::toJson() const {
    QJsonObject o;
    o.insert(QStringLiteral("local_id"), localId);
    if (remoteId) {
        o.insert(QStringLiteral("remote_id"), *remoteId);
    }
    o.insert(QStringLiteral("name"), name);
    o.insert(QStringLiteral("type"), type);
    o.insert(QStringLiteral("host"), host);
    o.insert(QStringLiteral("username"), username);
    o.insert(QStringLiteral("source"), playlistSourceWireName(source));
    o.insert(QStringLiteral("managed_by_reseller"), managedByReseller);
    o.insert(QStringLiteral("kestrivio"), kestrivio);
    if (providerName) {
        o.insert(QStringLiteral("provider_name"), *providerName);
    }
    // Written as local time, which carries no offset in this format, and read back by fromJson as
    // local time.
    o.insert(QStringLiteral("added_at"), addedAt.toLocalTime().toString(Qt::ISODateWithMs));
    if (pendingDelete) {
        o.insert(QStringLiteral("pending_delete"), true);
    }
    if (syncError) {
        o.insert(QStringLiteral("sync_error"), *syncError);
    }
    return o;
}

std::optional<Playlist> Playlist::fromJson(const QJsonObject& object) {
    if (!object.value(QLatin1String("local_id")).isString()) {
        return std::nullopt;
    }
    Playlist p;
    p.localId = object.value(QLatin1String("local_id")).toString();
    const auto remote = optionalText(object, "remote_id");
    const auto name = optionalText(object, "name");
    const auto type = optionalText(object, "type");
    const auto host = optionalText(object, "host");
    const auto user = optionalText(object, "username");
    const auto source = optionalText(object, "source");
    const auto added = optionalText(object, "added_at");
    const auto provider = optionalText(object, "provider_name");
    const auto syncError = optionalText(object, "sync_error");
    // One text field of the wrong type rejects the whole record, while an absent one gets its
    // default below. The flags are looser: anything but a JSON true reads as false.
    if (!remote || !name || !type || !host || !user || !source || !added || !provider || !syncError) {
        return std::nullopt;
    }
    p.remoteId = *remote;
    p.name = name->value_or(QStringLiteral("Playlist"));
    p.type = type->value_or(QStringLiteral("xtream"));
    p.host = host->value_or(QString());
    p.username = user->value_or(QString());
    p.source = playlistSourceFromWire(source->value_or(QString()));
    p.managedByReseller = object.value(QLatin1String("managed_by_reseller")) == QJsonValue(true);
    p.kestrivio = object.value(QLatin1String("kestrivio")) == QJsonValue(true);
    p.providerName = *provider;
    const QDateTime when = added->has_value() ? QDateTime::fromString(**added, Qt::ISODateWithMs) : QDateTime();
    // An absent or unreadable date becomes the epoch, so addedAt is valid for each record that is
    // read.
    p.addedAt = when.isValid() ? when : QDateTime::fromMSecsSinceEpoch(0).toLocalTime();
    p.pendingDelete = object.value(QLatin1String("pending_delete")) == QJsonValue(true);
    p.syncError = *syncError;
    return p;
}

QJsonObject PlaylistCredentials::toJson() const {
    QJsonObject o;
    // An m3u address excludes the login fields: only url is written, and fromJson in turn ignores
    // the rest when url is a string.
    if (m3uUrl) {
        o.insert(QStringLiteral("url"), *m3uUrl);
        return o;
    }
    o.insert(QStringLiteral("server_urls"), QJsonArray::fromStringList(serverUrls));
    o.insert(QStringLiteral("username"), username);
    o.insert(QStringLiteral("password"), password);
    if (preferredOrigin) {
        o.insert(QStringLiteral("preferred_origin"), *preferredOrigin);
    }
    return o;
}

std::optional<PlaylistCredentials> PlaylistCredentials::fromJson(const QJsonValue& value) {
    if (!value.isObject()) {
        return std::nullopt;
    }
    const QJsonObject o = value.toObject();
    PlaylistCredentials c;
    if (o.value(QLatin1String("url")).isString()) {
        c.m3uUrl = o.value(QLatin1String("url")).toString();
        return c;
    }
    const QJsonValue servers = o.value(QLatin1String("server_urls"));
    if (!servers.isUndefined() && !servers.isArray()) {
        return std::nullopt;
    }
    for (const QJsonValue& s : servers.toArray()) {
        if (!s.isString()) {
            return std::nullopt;
        }
        c.serverUrls.push_back(s.toString());
    }
    const QJsonValue user = o.value(QLatin1String("username"));
    const QJsonValue pass = o.value(QLatin1String("password"));
    // A missing server_urls passes the type check above but leaves the list empty, so it is
    // rejected here just like an empty array.
    if (c.serverUrls.isEmpty() || !user.isString() || !pass.isString()) {
        return std::nullopt;
    }
    c.username = user.toString();
    c.password = pass.toString();
    const QJsonValue preferred = o.value(QLatin1String("preferred_origin"));
    if (preferred.isString()) {
        c.preferredOrigin = normalizeOrigin(preferred.toString());
    }
    return c;
}

QString firstServerUrl(const PlaylistCredentials& credentials) {
    return credentials.serverUrls.isEmpty() ? QString() : credentials.serverUrls.first();
}

QString m3uIdentityUser(const QString& address) {
    // The hash stands in for the address, so the address itself does not appear in identity keys.
    // Of the 64 hex digits 24 are kept, and trimming first makes surrounding blanks irrelevant.
    return QStringLiteral("m3u:") + sha256Hex(address.trimmed().toUtf8()).left(24);
}

QString playlistIdentityKey(const Playlist& playlist) {
    return playlist.type + QLatin1Char('|') + playlist.host + QLatin1Char('|') + playlist.username;
}

// Must build the same text as the overload for Playlist, or a line and its credentials would no
// longer match. An m3u address has an empty host, hence the two bars in a row.
QString playlistIdentityKey(const PlaylistCredentials& c) {
    if (c.m3uUrl) {
        return QStringLiteral("m3u||") + m3uIdentityUser(*c.m3uUrl);
    }
    return QStringLiteral("xtream|") + hostOfUrl(firstServerUrl(c)) + QLatin1Char('|') + c.username;
}

bool credentialsEqual(const std::optional<PlaylistCredentials>& stored, const PlaylistCredentials& fresh) {
    if (!stored) {
        return false;
    }
    return stored->m3uUrl == fresh.m3uUrl && stored->username == fresh.username && stored->password == fresh.password &&
           stored->preferredOrigin == fresh.preferredOrigin && stored->serverUrls == fresh.serverUrls;
}

bool looksLikeServerAddress(const QString& rawName, const QString& rawHost) {
    static const QRegularExpression scheme(QStringLiteral("[a-z][a-z0-9+.-]*://"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression ipv4(QStringLiteral("(^|[^0-9])\\d{1,3}(\\.\\d{1,3}){3}($|[^0-9])"));
    // Needs a dot and an ending of at least two letters: "Vol.2" does not match, but "Mr.Smith"
    // does and counts as an address.
    static const QRegularExpression hostToken(
        QStringLiteral("^[a-z0-9_-]+(\\.[a-z0-9_-]+)*\\.[a-z]{2,63}\\.?(:\\d{1,5})?(/\\S*)?$"),
        QRegularExpression::CaseInsensitiveOption);
    // Needs at least two colons: a time such as "20:15" is no match, "20:15:30" is.
    static const QRegularExpression ipv6Token(
        QStringLiteral("^\\[?[0-9a-f]{0,4}(:[0-9a-f]{0,4}){2,7}\\]?(:\\d{1,5})?$"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression wrapping(QStringLiteral("^[(\"'<\\[{«]+|[)\"'>\\]},;!?»]+$"));
    static const QRegularExpression blanks(QStringLiteral("\\s+"));

    const QString name = rawName.trimmed();
    if (name.isEmpty()) {
        return false;
    }
    if (name.contains(scheme) || name.contains(ipv4)) {
        return true;
    }
    for (QString piece : name.split(blanks, Qt::SkipEmptyParts)) {
        // Quotes, brackets and closing punctuation would keep a wrapped address from matching the
        // anchored patterns.
        piece.remove(wrapping);
        if (piece.isEmpty()) {
            continue;
        }
        if (hostToken.match(piece).hasMatch() ||
            (piece.contains(QLatin1Char(':')) && ipv6Token.match(piece).hasMatch())) {
            return true;
        }
    }
    const QString host = rawHost.trimmed().toLower();
    // Shorter hosts would turn up inside ordinary words and reject good names.
    return host.size() >= 4 && name.toLower().contains(host);
}

std::optional<QString> cleanPlaylistName(const std::optional<QString>& name, const QString& host) {
    if (!name) {
        return std::nullopt;
    }
    const QString trimmed = name->trimmed();
    if (trimmed.isEmpty() || looksLikeServerAddress(trimmed, host)) {
        return std::nullopt;
    }
    return trimmed;
}

// Tries the provider's name, the maker's name, the fallback and then the number, so n = 3 gives
// "Playlist 3" when nothing else is usable.
QString defaultPlaylistName(bool kestrivioLine, const QString& host, int n, const std::optional<QString>& providerName,
                            const std::optional<QString>& fallbackName) {
    if (auto provider = cleanPlaylistName(providerName, host)) {
        return *provider;
    }
    if (kestrivioLine || (!host.isEmpty() && isMakerLoginServerHost(host))) {
        return QStringLiteral("Kestrivio");
    }
    if (auto fallback = cleanPlaylistName(fallbackName, host)) {
        return *fallback;
    }
    return QStringLiteral("Playlist %1").arg(n);
}

bool isGeneratedPlaylistName(const QString& name) {
    // Must keep to the format that defaultPlaylistName writes, or its numbered names are no longer
    // recognised.
    static const QRegularExpression generated(QStringLiteral("^Playlist \\d+$"));
    return generated.match(name).hasMatch();
}

void setBuiltInLoginServersText(const QString& text) {
    loginServers().text = text;
}

// Parses the text anew on each call. Duplicates are compared after normalising, so two spellings
// of one origin count once, and at most five entries are returned in list order.
QStringList builtInLoginServers() {
    QStringList out;
    for (const QString& piece : loginServers().text.split(QLatin1Char(','))) {
        auto origin = normalizeLoginServer(piece.trimmed());
        if (!origin || out.contains(*origin)) {
            continue;
        }
        out.push_back(*origin);
        if (out.size() == 5) {
            break;
        }
    }
    return out;
}

// Takes a bare host, compared exactly with what hostOfUrl yields for each server.
bool isBuiltInLoginServerUrl(const QString& host) {
    for (const QString& server : builtInLoginServers()) {
        if (hostOfUrl(server) == host) {
            return true;
        }
    }
    return false;
}

void setMakerLoginServerPredicate(std::function<bool(const QString&)> predicate) {
    loginServers().makerPredicate = std::move(predicate);
}

bool isMakerLoginServerHost(const QString& host) {
    const auto& predicate = loginServers().makerPredicate;
    // Until a predicate is installed no host counts as the maker's.
    return predicate ? predicate(host) : false;
}

} // namespace kvio
