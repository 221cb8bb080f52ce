/*
 * Turns the service's help payload into an AppContent and supplies the built-in FAQ used while the
 * service has none. parseAppContent walks the JSON through small readers that return none for an
 * unusable value, so a bad entry drops out alone, while a wrong type for the version or for a list
 * throws and refuses the whole payload. URLs pass isAllowedContentUrl before they are kept. The
 * result is meant to go through withBuiltInFaq, which swaps version 0 content for the built-in
 * one.
 */
#include "service/app_content.h"

#include <QUrl>

#include <cmath>
#include <limits>

namespace kvio {

using Json = nlohmann::ordered_json;

namespace {

// The value must already be known to be a string: get throws a type error for any other kind.
QString jsonString(const Json& value) {
    return QString::fromStdString(value.get<std::string>());
}

// A text as it is; any other value in its JSON form.
QString textForm(const Json& value) {
    // A group given as the number 5 becomes "5", so an unexpected type doesn't cost the entry.
    return value.is_string() ? jsonString(value) : QString::fromStdString(value.dump());
}

// The pointer looks into the given object and is good only while that object lives unchanged. Null
// means the name is absent; a JSON null still comes back as a pointer, which isPresent sorts out.
const Json* member(const Json& object, const char* name) {
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// A JSON null counts as absent, so the service may send null for a field it leaves out.
bool isPresent(const Json* value) {
    return value && !value->is_null();
}

// Trimming serves only the blank test: "  Hi " comes back with its spaces, while "   " gives none.
std::optional<QString> nonBlankText(const Json* value) {
    if (!value || !value->is_string()) {
        return std::nullopt;
    }
    QString text = jsonString(*value);
    if (text.trimmed().isEmpty()) {
        return std::nullopt;
    }
    return text;
}

// English is required because pickLocalizedText falls back to it; without it the whole text is
// none, even when French is there. A blank or mistyped "fr" loses only the French.
std::optional<LocalizedText> localizedText(const Json* value) {
    if (!value || !value->is_object()) {
        return std::nullopt;
    }
    std::optional<QString> en = nonBlankText(member(*value, "en"));
    if (!en) {
        return std::nullopt;
    }
    return LocalizedText{*en, nonBlankText(member(*value, "fr"))};
}

// A refused URL reads the same as a missing one. The caller decides what that costs: a contact or
// link is dropped, a policy or the help page just goes without.
std::optional<QString> allowedUrl(const Json* value, bool allowMailAndPhone) {
    if (!value || !value->is_string()) {
        return std::nullopt;
    }
    QString url = jsonString(*value);
    if (!isAllowedContentUrl(url, allowMailAndPhone)) {
        return std::nullopt;
    }
    return url;
}

// Absent or null reads as an empty list; another non-list fails the parse.
const Json& listMember(const Json& payload, const char* name) {
    // Static because a reference is returned: a local array would be gone by the time the caller
    // loops over it.
    static const Json empty = Json::array();
    const Json* value = member(payload, name);
    if (!isPresent(value)) {
        return empty;
    }
    if (!value->is_array()) {
        throw AppContentFormatError(QString::fromLatin1(name));
    }
    return *value;
}

// A missing or null version reads as 0, which withBuiltInFaq takes as no service content. Numbers
// too large for qint64 are clamped rather than wrapped, so a huge version can't turn negative or
// become 0.
qint64 versionOf(const Json& payload) {
    const Json* value = member(payload, "version");
    if (!isPresent(value)) {
        return 0;
    }
    if (value->is_number_integer()) {
        // The parser stores non-negative integers as unsigned, so the comparison is made in 64
        // unsigned bits before the cast: 18446744073709551615 becomes 9223372036854775807.
        return value->is_number_unsigned()
                   ? qint64(std::min<std::uint64_t>(value->get<std::uint64_t>(),
                                                    std::uint64_t(std::numeric_limits<qint64>::max())))
                   : value->get<qint64>();
    }
    if (value->is_number_float()) {
        // Truncated, and kept inside the integer range (a float past it would be undefined).
        const double number = std::trunc(value->get<double>());
        // An infinity goes to the end of the range on its own side; a NaN fails the comparison and
        // gets the minimum.
        if (!std::isfinite(number)) {
            return number > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
        }
        // The bound lies a little under 2^63 (about 9.223e18), so whatever passes both tests can
        // be cast safely. 2.9 gives 2, and 0.7 gives 0, which counts as no service content.
        if (number >= 9.2e18) {
            return std::numeric_limits<qint64>::max();
        }
        if (number <= -9.2e18) {
            return std::numeric_limits<qint64>::min();
        }
        return qint64(number);
    }
    // Text such as "3" ends here too: a version is not read out of a string.
    throw AppContentFormatError(QStringLiteral("version"));
}

// Question and answer both need an English text, or the entry is skipped. The group is optional
// and falls back to "other".
std::optional<FaqItem> faqItemOf(const Json& entry) {
    if (!entry.is_object()) {
        return std::nullopt;
    }
    auto question = localizedText(member(entry, "question"));
    auto answer = localizedText(member(entry, "answer"));
    if (!question || !answer) {
        return std::nullopt;
    }
    const Json* group = member(entry, "group");
    return FaqItem{isPresent(group) ? textForm(*group) : QStringLiteral("other"), *question, *answer};
}

// Label and URL are required, and this is the one reader that lets mailto and tel through. Method
// falls back to "web", display to an empty string, and unreadable hours to none, without losing
// the contact.
std::optional<SupportContact> contactOf(const Json& entry) {
    if (!entry.is_object()) {
        return std::nullopt;
    }
    auto label = localizedText(member(entry, "label"));
    auto url = allowedUrl(member(entry, "url"), true);
    if (!label || !url) {
        return std::nullopt;
    }
    const Json* method = member(entry, "method");
    const Json* display = member(entry, "display");
    return SupportContact{isPresent(method) ? textForm(*method) : QStringLiteral("web"), *label, *url,
                          isPresent(display) ? textForm(*display) : QString(), localizedText(member(entry, "hours"))};
}

std::optional<AppLink> linkOf(const Json& entry) {
    if (!entry.is_object()) {
        return std::nullopt;
    }
    auto label = localizedText(member(entry, "label"));
    auto url = allowedUrl(member(entry, "url"), false);
    if (!label || !url) {
        return std::nullopt;
    }
    return AppLink{*label, *url};
}

// Unlike the lists, a "policies" value of the wrong type gives an empty map instead of throwing.
// Only the title is required, so a policy may end up with neither URL nor text. The map is sorted
// by key, so the payload's order is not kept.
QMap<QString, PolicyDocument> policiesOf(const Json& payload) {
    QMap<QString, PolicyDocument> policies;
    const Json* value = member(payload, "policies");
    if (!value || !value->is_object()) {
        return policies;
    }
    for (auto it = value->begin(); it != value->end(); ++it) {
        if (!it->is_object()) {
            continue;
        }
        auto title = localizedText(member(*it, "title"));
        if (!title) {
            continue;
        }
        const QString key = QString::fromStdString(it.key());
        policies.insert(key, PolicyDocument{key, *title, allowedUrl(member(*it, "url"), false),
                                            localizedText(member(*it, "text"))});
    }
    return policies;
}

// The literals hold accented French, hence fromUtf8; a Latin-1 conversion would garble it.
LocalizedText texts(const char* en, const char* fr) {
    return LocalizedText{QString::fromUtf8(en), QString::fromUtf8(fr)};
}

} // namespace

// Type errors in the version or the lists leave by exception, so the caller never gets half a
// content. Of two FAQ entries where one lacks an answer, the other is still returned. The fetch
// time is only passed through: the caller knows whether the payload is fresh or cached.
AppContent parseAppContent(const Json& payload, std::optional<QDateTime> fetchedAt) {
    if (!payload.is_object()) {
        throw AppContentFormatError(QStringLiteral("payload"));
    }
    AppContent content;
    content.version = versionOf(payload);
    content.about = localizedText(member(payload, "about"));
    for (const Json& entry : listMember(payload, "faq")) {
        if (auto item = faqItemOf(entry)) {
            content.faq.append(*item);
        }
    }
    for (const Json& entry : listMember(payload, "contacts")) {
        if (auto contact = contactOf(entry)) {
            content.contacts.append(*contact);
        }
    }
    for (const Json& entry : listMember(payload, "links")) {
        if (auto link = linkOf(entry)) {
            content.links.append(*link);
        }
    }
    content.policies = policiesOf(payload);
    content.helpPageUrl = allowedUrl(member(payload, "help_page_url"), false);
    content.fetchedAt = std::move(fetchedAt);
    return content;
}

// Any version but 0 is returned unchanged, even with an empty FAQ. For version 0, whatever else
// the payload carried (about, contacts, links, policies) is dropped along with its FAQ.
AppContent withBuiltInFaq(const AppContent& content) {
    if (content.version != 0) {
        return content;
    }
    AppContent builtIn = builtInAppContent();
    builtIn.helpPageUrl = content.helpPageUrl;
    builtIn.fetchedAt = content.fetchedAt;
    return builtIn;
}

// Strict parsing refuses malformed text that the tolerant mode would repair. Plain http and
// relative text fail on the scheme, and a host such as localhost fails for want of a dot. The
// scheme is lowercased, so "HTTPS" passes.
bool isAllowedContentUrl(const QString& text, bool allowMailAndPhone) {
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) {
        return url.host().contains(QLatin1Char('.')) && url.userInfo().isEmpty();
    }
    return allowMailAndPhone && (scheme == QLatin1String("mailto") || scheme == QLatin1String("tel"));
}

// The match is exact: "fr-CA" or "FR" gets the English text.
QString pickLocalizedText(const LocalizedText& text, const QString& language) {
    if (language == QLatin1String("fr") && text.fr && !text.fr->isEmpty()) {
        return *text.fr;
    }
    return text.en;
}

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. In each texts call English comes first and French second; the group strings are
// identifiers and stay untranslated.
const QList<FaqItem>& builtInFaq() {
    static const QList<FaqItem> items = {
        {QStringLiteral("qr_pairing"),
         texts("How do I add a playlist with my phone?", "Comment ajouter une playlist avec mon téléphone ?"),
         texts("On the sign-in screen, scan the QR code with your phone camera. The page that opens already shows "
               "this TV and its MAC: enter your username and password (or your activation code) and press Send to "
               "my TV. The TV opens it by itself. Without a camera, open the address shown under the QR and type the "
               "short code. Each QR works once and expires after five minutes: press Refresh QR for a new one.",
               "Sur l’écran de connexion, scannez le code QR avec l’appareil photo du téléphone. La page qui s’ouvre "
               "affiche déjà cette TV et son adresse MAC : saisissez votre identifiant et votre mot de passe (ou "
               "votre code d’activation) puis touchez Envoyer à ma TV. La TV l’ouvre toute seule. Sans appareil "
               "photo, ouvrez l’adresse affichée sous le QR et tapez le code court. Chaque QR ne sert qu’une fois et "
               "expire après cinq minutes : appuyez sur Actualiser le QR pour en avoir un nouveau.")},
        {QStringLiteral("sign_in"),
         texts("My username and password are refused", "Mon identifiant et mon mot de passe sont refusés"),
         texts("Check them with the person who sold you the subscription (spaces and capital letters count). If "
               "they say the line is active, use Connection check below and send a report.",
               "Vérifiez-les auprès de la personne qui vous a vendu l’abonnement (espaces et majuscules comptent). "
               "Si la ligne est active, utilisez Vérifier la connexion ci-dessous et envoyez un signalement.")},
        {QStringLiteral("activation"),
         texts("Where do I enter an activation code?", "Où saisir un code d’activation ?"),
         texts("On the sign-in screen, choose Activation Code and type the code. A code is tied to the first device "
               "that uses it.",
               "Sur l’écran de connexion, choisissez Code d’activation et tapez le code. Un code est lié au premier "
               "appareil qui l’utilise.")},
        {QStringLiteral("playlists"), texts("Can I keep several playlists?", "Puis-je garder plusieurs playlists ?"),
         texts("Yes. Profile menu > My playlists: add, rename, switch or remove them. Favorites stay with each "
               "playlist.",
               "Oui. Menu du profil > Mes playlists : ajoutez, renommez, changez ou retirez-les. Les favoris restent "
               "liés à chaque playlist.")},
        {QStringLiteral("missing_content"), texts("A movie or channel is missing", "Un film ou une chaîne manque"),
         texts("The app shows what your playlist provides. Use Profile menu > Refresh content; if it is still "
               "missing, ask your provider.",
               "L’application montre ce que fournit votre playlist. Utilisez Menu du profil > Actualiser le contenu "
               "; s’il manque toujours, demandez à votre fournisseur.")},
        {QStringLiteral("playback"), texts("The picture freezes or stays black", "L’image se fige ou reste noire"),
         texts("Try another channel first. If several freeze, run Connection check. In Settings > Playback you can "
               "switch the decoder between hardware and software.",
               "Essayez d’abord une autre chaîne. Si plusieurs se figent, lancez Vérifier la connexion. Dans "
               "Réglages > Lecture, vous pouvez passer le décodeur en matériel ou logiciel.")},
        {QStringLiteral("updates"), texts("How do I update the app?", "Comment mettre à jour l’application ?"),
         texts("Settings > Updates > Check for updates. The app tells you when a new version is available for your "
               "device.",
               "Réglages > Mises à jour > Rechercher des mises à jour. L’application vous indique quand une nouvelle "
               "version est disponible pour votre appareil.")},
        {QStringLiteral("parental"),
         texts("How do parental controls work?", "Comment fonctionne le contrôle parental ?"),
         texts("Settings > Parental controls: choose a 4-digit PIN, then lock categories. Opening a locked category "
               "asks for the PIN. The lock is on this device only.",
               "Réglages > Contrôle parental : choisissez un code à 4 chiffres, puis verrouillez des catégories. "
               "Ouvrir une catégorie verrouillée demande le code. Le verrou ne vaut que sur cet appareil.")},
    };
    return items;
}

// The version stays 0, which marks this content as not coming from the service; the help page and
// fetch time are empty until withBuiltInFaq fills them.
AppContent builtInAppContent() {
    AppContent content;
    content.faq = builtInFaq();
    return content;
}

} // namespace kvio
