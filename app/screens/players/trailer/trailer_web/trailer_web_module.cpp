// The entry point of the trailer module: the app library loads this module
// by path when the first trailer page opens and asks it for its playback.

#include "screens/players/trailer/trailer_module.h"
#include "screens/players/trailer/trailer_web/trailer_web_view.h"

namespace {

class WebTrailerPlayback final : public kvio::TrailerPlayback {
public:
    kvio::TrailerView* createTrailerView(const QString& videoId, const QString& embedOrigin,
                                         QWidget* parent) override {
        return new kvio::TrailerWebView(videoId, embedOrigin, parent);
    }
};

} // namespace

extern "C" Q_DECL_EXPORT kvio::TrailerPlayback* kvioTrailerPlayback() {
    static WebTrailerPlayback playback;
    return &playback;
}
