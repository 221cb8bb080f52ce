/*
 * Flips a title's favourite mark on a detail screen before the store has answered, and takes the
 * flip back if the store refuses. It also turns a screen's QVariantMap into the ordered JSON type
 * by writing it out as compact text and parsing that again.
 */
#include "screens/vod/detail_favorite.h"

#include "library/favorites_manager.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QWidget>

namespace kvio {

OrderedJson favoriteJsonOf(const QVariantMap& map) {
    const QByteArray bytes = QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Compact);
    // Parsing runs with exceptions off, so a failure comes back as a discarded value, which the
    // next line replaces with an empty object.
    OrderedJson json = OrderedJson::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    return json.is_discarded() ? OrderedJson::object() : json;
}

// The toggle is taken by value so that it lives in the coroutine's frame across the wait. setFlag
// must be set, as it is called unchecked; an empty shown counts as a screen that is gone.
QCoro::Task<> toggleDetailFavorite(DetailFavoriteToggle toggle) {
    const bool was = toggle.wasFavorite;
    toggle.setFlag(!was);
    const FavoriteFlip flip = co_await flipFavorite(toggle.favorites, toggle.target, was);
    // The screen may have closed during the wait. This check comes before both toasts and the flip
    // back, so setFlag is not called on a closed screen.
    if (!toggle.shown || !toggle.shown()) {
        co_return;
    }
    if (flip.ok) {
        showFavoriteToggledToast(toggle.toastHost, !was, flip.name);
        co_return;
    }
    toggle.setFlag(was);
    showFavoriteErrorToast(toggle.toastHost, flip.error);
}

} // namespace kvio
