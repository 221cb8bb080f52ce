#pragma once

#include "core/printable.h"
#include "ui_kit/focus_tile.h"

#include <QColor>
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QScrollArea;

namespace kvio {

class LineSession;

// What the profile menu offers; signOut only through the header's button.
enum class AccountMenuAction { refresh, account, playlists, bouquet, favorites, settings, help, about, signOut };

// The entries of the menu, in their order.
inline constexpr int kProfileMenuEntries = 8;

// The menu's header: whether the line is active, and the text of its status
// (none when the provider sent none).
struct ProfileMenuHeader {
    bool active = false;
    std::optional<QString> statusText;
};
ProfileMenuHeader buildMenuHeader(const LineSession* line);

// Where the panel goes in a view and how its entries are sized.
struct ProfileMenuLayout {
    bool compact = false;
    bool twoColumns = false;
    // Entries in one column: all of them, or the larger half in two columns.
    int rowsPerColumn = kProfileMenuEntries;
    double topOffset = 0;
    double maxHeight = 0;
    double width = 0;
    double headerHeight = 0;
    double entryHeight = 0;
    // What the entries' space leaves around them.
    double entryGap = 0;
    QRectF panel;
};
ProfileMenuLayout profileMenuLayout(QSizeF view, double textScale);

struct ProfileMenuNeighbours {
    QString up;
    QString down;
    QString left;
    QString right;
};
QString profileMenuItemKey(int index);
// The neighbours of entry index of count entries in columns of rows.
ProfileMenuNeighbours profileMenuNeighbours(int index, int count, int rows);

// The pictures of the menu's entries and buttons the kit has no icon for.
enum class ProfileGlyph { person, playlists, order, info, signOut };
void drawProfileGlyph(QPainter& painter, ProfileGlyph glyph, const QRectF& box, const QColor& color);

class ProfileMenuItem;

// The content of the menu's popup route: the panel in the top right corner
// with its header and entries. A select (OK, click) closes the route with
// its action once selectAllowed says so; Back, Escape and a press beside the
// panel close it with none.
class ProfileMenu : public QWidget {
    Q_OBJECT

public:
    static inline const QString kSignOutKey = QStringLiteral("menu_sign_out");

    ProfileMenu(ProfileMenuHeader header, double textScale, std::function<bool()> selectAllowed,
                QWidget* parent = nullptr);

    const ProfileMenuHeader& header() const { return m_header; }
    const ProfileMenuLayout& menuLayout() const { return m_layout; }
    QWidget* panel() const { return m_panel; }
    QLabel* statusLabel() const { return m_status; }

    // Closes the route with the action (as its int value), or with none.
    void closeWith(std::optional<AccountMenuAction> action);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void select(AccountMenuAction action);
    void relayout();

    ProfileMenuHeader m_header;
    double m_textScale;
    std::function<bool()> m_selectAllowed;
    ProfileMenuLayout m_layout;
    QWidget* m_panel = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_status = nullptr;
    FocusTile* m_signOut = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_entries = nullptr;
    QList<ProfileMenuItem*> m_items;
    bool m_closed = false;
};

} // namespace kvio

KVIO_ENUM_NAMES(kvio::AccountMenuAction, refresh, account, playlists, bouquet, favorites, settings, help, about,
                signOut)
