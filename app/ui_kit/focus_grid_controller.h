#pragma once

#include "ui_kit/scroll_controller.h"

#include <QObject>
#include <QString>

#include <optional>

namespace kvio {

// The selection of one poster grid; item keys are the prefix, "_content_"
// and the index. Its geometry is set by the grid that lays it out.
class FocusGridController : public QObject {
    Q_OBJECT

public:
    static constexpr Millis kScrollDuration{110};

    explicit FocusGridController(QString keyPrefix, QObject* parent = nullptr);
    ~FocusGridController() override;

    ScrollController& scrollController() { return m_scroll; }
    QString keyPrefix() const { return m_keyPrefix; }

    int columns = 1;
    int itemCount = 0;
    double rowExtent = 300;
    double tileHeight = 280;
    double topPadding = 0;
    double margin = 0;

    int selectedIndex() const { return m_selectedIndex; }
    std::optional<int> pendingFocusIndex() const { return m_pendingFocusIndex; }

    void selectGridIndex(int index, bool jump = true);
    // The selected index alone: nothing scrolls, the focus stays.
    void setSelectedIndex(int index);
    void revealGridRow(int row, bool jump = true);
    QString gridItemKey(int index) const;
    void resetGridSelection();

signals:
    void selectedIndexChanged(int index);

private:
    QString m_keyPrefix;
    ScrollController m_scroll;
    int m_selectedIndex = 0;
    std::optional<int> m_pendingFocusIndex;
};

} // namespace kvio
