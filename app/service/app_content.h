#pragma once

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>

namespace kvio {

// A text in the app's two languages. en is never blank; fr is none rather
// than blank. Both are kept untrimmed; they are plain text wherever shown.
struct LocalizedText {
    QString en;
    std::optional<QString> fr;
    bool operator==(const LocalizedText&) const = default;
};

struct FaqItem {
    QString group;
    LocalizedText question;
    LocalizedText answer;
};

struct SupportContact {
    QString method;
    LocalizedText label;
    QString url;
    QString display;
    std::optional<LocalizedText> hours;
};

// Kept as read; nothing of the app shows it yet.
struct AppLink {
    LocalizedText label;
    QString url;
};

struct PolicyDocument {
    QString key;
    LocalizedText title;
    std::optional<QString> url;
    std::optional<LocalizedText> text;
};

// The help content the service publishes. Version 0: no service content in use.
struct AppContent {
    qint64 version = 0;
    std::optional<LocalizedText> about;
    QList<FaqItem> faq;
    QList<SupportContact> contacts;
    QList<AppLink> links;
    QMap<QString, PolicyDocument> policies;
    std::optional<QString> helpPageUrl;
    std::optional<QDateTime> fetchedAt;
};

// A payload whose "faq", "contacts" or "links" is present but not a list, or
// whose "version" is present but not a number (or that is not an object).
class AppContentFormatError : public std::runtime_error {
public:
    explicit AppContentFormatError(const QString& member)
        : std::runtime_error(QStringLiteral("AppContentFormatError(member: %1)").arg(member).toStdString()) {}
};

// Reads the service's content object; invalid entries are skipped one by one.
// Throws AppContentFormatError on the type errors above.
AppContent parseAppContent(const nlohmann::ordered_json& payload, std::optional<QDateTime> fetchedAt);
// Version 0 gives the built-in content with the given help page and fetch time.
AppContent withBuiltInFaq(const AppContent& content);
// https with a dotted host and no user information; mailto and tel too when allowed.
bool isAllowedContentUrl(const QString& text, bool allowMailAndPhone = false);
// The French text for "fr" when there is one, else the English text.
QString pickLocalizedText(const LocalizedText& text, const QString& language);

const QList<FaqItem>& builtInFaq();
AppContent builtInAppContent();

} // namespace kvio
