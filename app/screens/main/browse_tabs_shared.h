#pragma once

namespace kvio {

// What the Live, Movies and Series tabs share, and keep while their bodies
// are built again and for as long as the program runs (a new main screen
// after a sign-out or a line change keeps it too): whether the category
// panel of short screens is hidden (not kept across runs), and the serial
// that keeps the chip keys of one body apart from those of every body before
// it in the one focus registry. The main screen's sections hold one.
class BrowseTabsShared {
public:
    bool categoriesHidden() const { return m_categoriesHidden; }
    // Flips the flag and answers the new value; the calling tab rebuilds.
    bool toggleCategoriesHidden() {
        m_categoriesHidden = !m_categoriesHidden;
        return m_categoriesHidden;
    }
    int nextChipKeySerial() { return ++m_chipKeySerial; }

private:
    bool m_categoriesHidden = false;
    int m_chipKeySerial = 0;
};

} // namespace kvio
