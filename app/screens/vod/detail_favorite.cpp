#include "screens/vod/detail_favorite.h"

#include "core/detached.h"
#include "library/favorites_manager.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QWidget>

namespace kvio {

OrderedJson favoriteJsonOf(const QVariantMap& map) {
    const QByteArray bytes = QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Compact);
    OrderedJson json = OrderedJson::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    return json.is_discarded() ? OrderedJson::object() : json;
}

QCoro::Task<> toggleDetailFavorite(DetailFavoriteToggle toggle) {
    const bool was = toggle.wasFavorite;
    toggle.setFlag(!was);
    bool ok = false;
    std::optional<QString> error;
    std::optional<QString> name = toggle.target.name;
    if (toggle.favorites) {
        try {
            if (was) {
                const FavoritesResult<bool> result = co_await toggle.favorites->removeFavorite(toggle.target);
                ok = result.ok;
                error = result.error;
            } else {
                const FavoritesResult<FavoriteItem> result = co_await toggle.favorites->addFavoriteItem(toggle.target);
                ok = result.ok;
                error = result.error;
                if (result.value) {
                    name = cleanDisplayText(OrderedJson(result.value->title().toStdString())).value_or(QString());
                }
            }
        } catch (const std::exception&) {
            // A store that cannot write throws: the same refusal as a failed result.
            logDroppedFailure(QStringLiteral("Detail favourite toggle"));
        }
    }
    if (!toggle.shown || !toggle.shown()) {
        co_return;
    }
    if (ok) {
        showFavoriteToggledToast(toggle.toastHost, !was, name);
        co_return;
    }
    toggle.setFlag(was);
    showFavoriteErrorToast(toggle.toastHost, error);
}

} // namespace kvio
