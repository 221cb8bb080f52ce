#pragma once

#include "screens/main/category_rows.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace kvio {

class LiveSection;

// OK on row i of the list: the first OK previews the channel, a second OK
// on the previewed channel opens it full screen.
void onLiveRowSelected(LiveSection& section, int index);
// An arrow on row i of the list; true when handled.
bool onLiveRowDirection(LiveSection& section, int index, const QString& direction);
// The refresh banner's retry: one at a time; a ready catalogue reloads the
// shown category quietly, anything else says the refresh failed.
QCoro::Task<> retryLiveRefresh(LiveSection& section);
// The channel's "stream_id", else "id", is one of the live favourites.
bool isFavoriteLiveChannel(const LiveSection& section, const UiRow& channel);

} // namespace kvio
