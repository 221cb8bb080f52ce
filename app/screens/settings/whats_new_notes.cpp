// The release notes of this version, note by note in both languages.
#include "screens/settings/about_texts.h"

namespace kvio {

namespace {

// clang-format off
const QStringList kEnglish = {
    // The device's registration and its recovery after a reinstall.
    QStringLiteral("This device now registers with the Kestrivio service at its first start and keeps its MAC from then on."),
    QStringLiteral("After a reinstall, the MAC comes back by itself when its recovery proof is kept in the system keyring."),
    QStringLiteral("Help & Support > Restore after reinstall tells whether this installation gets its MAC back after a reinstall."),
    QStringLiteral("A restore can wait for the previous device to allow it; the waiting time is shown on screen."),
    QStringLiteral("Restore with your phone: scan the code on the TV and confirm on the phone to get your previous MAC back."),
    QStringLiteral("This device > Prepare to reinstall lists what to keep before you uninstall the app."),
    QStringLiteral("The identity page shows only the start of the MAC, so a photo of it can be sent to support safely."),
    QStringLiteral("A registration that fails at the start is tried again in the background without blocking the app."),
    // The active playlist follows the played one.
    QStringLiteral("The active playlist of your Kestrivio account now follows the playlist you play."),
    QStringLiteral("Switching playlists in My playlists also updates your account, so your other devices know it."),
    QStringLiteral("A playlist added from your phone becomes the active one as soon as the TV opens it."),
    QStringLiteral("About shows the name of the active playlist."),
    // Series.
    QStringLiteral("Series pages show how many seasons a series has."),
    QStringLiteral("Each season shows its number of episodes."),
    QStringLiteral("Seasons without episodes are no longer listed."),
    QStringLiteral("Episode lists keep their order when you come back from the player."),
    // Search and keyboards.
    QStringLiteral("The search field is easier to reach with the remote and keeps what you typed."),
    QStringLiteral("A new TV keyboard with large keys makes typing with the arrows faster."),
    QStringLiteral("The keyboard remembers whether you last used letters or digits."),
    QStringLiteral("Search results appear while you type, grouped by Live TV, Movies and Series."),
    QStringLiteral("Back closes the keyboard first, then the search."),
    // Content refresh.
    QStringLiteral("Profile menu > Refresh content reloads your playlist and tells you when it has finished."),
    QStringLiteral("A refresh keeps your place on screen and your favourites."),
    QStringLiteral("Content is refreshed in the background when it is older than a day."),
    QStringLiteral("A refresh that fails leaves the content you had and says why."),
    // Home poster rows.
    QStringLiteral("Home shows new movies and series in rows of posters."),
    QStringLiteral("Continue watching opens where you stopped."),
    QStringLiteral("Poster rows load their pictures as you move along them."),
    QStringLiteral("Posters without a picture show the title instead of an empty box."),
    QStringLiteral("Home remembers the row and the poster you left."),
    // The gold look and the back buttons.
    QStringLiteral("The sign-in screen and the screens around it have a new gold look."),
    QStringLiteral("The QR code of the sign-in screen is larger and easier to scan."),
    QStringLiteral("The activation code screen uses the same gold style."),
    QStringLiteral("Every page has a back button at its top left, reachable with the remote."),
    QStringLiteral("Back buttons show where they lead when they are focused."),
    QStringLiteral("Focused buttons stand out more clearly on every screen."),
    QStringLiteral("Texts are easier to read from the sofa on large screens."),
};

// The French notes stand in the same order as the English ones, in runs of 8, 4, 4, 5, 4, 5 and 7,
// which makes 37 entries in both lists. Index 8, for example, is the account's active playlist
// following the played one in either language. Nothing in the code compares the two lists, and
// they compile with different lengths, so a note that is added, dropped or moved here needs the
// same change above at the same index. The accents and curly apostrophes go into the literals as
// they stand, so the file has to stay saved in the encoding the compiler reads, UTF-8 by Qt's
// convention.
const QStringList kFrench = {
    QStringLiteral("Cet appareil s’enregistre désormais auprès du service Kestrivio à son premier démarrage et garde ensuite sa MAC."),
    QStringLiteral("Après une réinstallation, la MAC revient d’elle-même quand sa preuve de récupération est gardée dans le trousseau du système."),
    QStringLiteral("Aide et assistance > Restauration après réinstallation indique si cette installation retrouve sa MAC après une réinstallation."),
    QStringLiteral("Une restauration peut attendre l’accord de l’ancien appareil ; le temps d’attente s’affiche à l’écran."),
    QStringLiteral("Restauration avec le téléphone : scannez le code sur la TV et confirmez sur le téléphone pour retrouver votre ancienne MAC."),
    QStringLiteral("Cet appareil > Préparer une réinstallation liste ce qu’il faut garder avant de désinstaller l’application."),
    QStringLiteral("La page d’identité n’affiche que le début de la MAC : vous pouvez en envoyer une photo à l’assistance sans risque."),
    QStringLiteral("Un enregistrement qui échoue au démarrage est réessayé en arrière-plan sans bloquer l’application."),
    QStringLiteral("La playlist active de votre compte Kestrivio suit désormais la playlist que vous regardez."),
    QStringLiteral("Changer de playlist dans Mes playlists met aussi votre compte à jour, pour que vos autres appareils le sachent."),
    QStringLiteral("Une playlist ajoutée depuis votre téléphone devient la playlist active dès que la TV l’ouvre."),
    QStringLiteral("À propos affiche le nom de la playlist active."),
    QStringLiteral("Les pages des séries indiquent leur nombre de saisons."),
    QStringLiteral("Chaque saison indique son nombre d’épisodes."),
    QStringLiteral("Les saisons sans épisode ne sont plus listées."),
    QStringLiteral("Les listes d’épisodes gardent leur ordre quand vous revenez du lecteur."),
    QStringLiteral("Le champ de recherche est plus facile à atteindre avec la télécommande et garde ce que vous avez tapé."),
    QStringLiteral("Un nouveau clavier TV à grandes touches rend la saisie avec les flèches plus rapide."),
    QStringLiteral("Le clavier se souvient si vous avez utilisé en dernier les lettres ou les chiffres."),
    QStringLiteral("Les résultats de recherche apparaissent pendant la saisie, classés en TV en direct, Films et Séries."),
    QStringLiteral("Retour ferme d’abord le clavier, puis la recherche."),
    QStringLiteral("Menu du profil > Actualiser le contenu recharge votre playlist et vous prévient quand c’est terminé."),
    QStringLiteral("Une actualisation garde votre position à l’écran et vos favoris."),
    QStringLiteral("Le contenu est actualisé en arrière-plan quand il date de plus d’un jour."),
    QStringLiteral("Une actualisation qui échoue garde le contenu que vous aviez et en indique la raison."),
    QStringLiteral("L’accueil présente les nouveaux films et séries en rangées d’affiches."),
    QStringLiteral("Reprendre la lecture repart là où vous vous étiez arrêté."),
    QStringLiteral("Les rangées d’affiches chargent leurs images au fil de votre déplacement."),
    QStringLiteral("Les affiches sans image montrent le titre au lieu d’une case vide."),
    QStringLiteral("L’accueil se souvient de la rangée et de l’affiche que vous avez quittées."),
    QStringLiteral("L’écran de connexion et les écrans qui l’entourent adoptent un nouveau style doré."),
    QStringLiteral("Le code QR de l’écran de connexion est plus grand et plus facile à scanner."),
    QStringLiteral("L’écran du code d’activation adopte le même style doré."),
    QStringLiteral("Chaque page a un bouton retour en haut à gauche, accessible avec la télécommande."),
    QStringLiteral("Les boutons retour indiquent où ils mènent quand ils ont le focus."),
    QStringLiteral("Les boutons qui ont le focus ressortent plus nettement sur chaque écran."),
    QStringLiteral("Les textes se lisent plus facilement depuis le canapé sur les grands écrans."),
};
// clang-format on

} // namespace

// The answer is a reference to one of the two lists above, not a copy. Both are constants of this
// file that live until the program ends, so a caller may hold the reference while screens come and
// go; the list cannot be changed through it, and a QStringList copy is cheap because Qt shares the
// data. The lists are filled during static initialisation, before main() runs, so a global object
// in another source file must not call this from its constructor: the order between files is not
// fixed and the list could still be unconstructed.
const QStringList& releaseNotes(const QString& language) {
    // The comparison is exact and case-sensitive: "fr" gives the French list, while "FR", "fr_FR",
    // "de" or an empty string give the English one, so a caller that holds a full locale name has
    // to cut it down to the language code first. Both branches are constants of the same type, so
    // the conditional yields the list itself. If one of them became another type, the expression
    // would build a temporary and the returned reference would dangle.
    return language == u"fr" ? kFrench : kEnglish;
}

} // namespace kvio
