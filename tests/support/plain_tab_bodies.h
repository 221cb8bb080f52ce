#pragma once

// Plain stand-ins for the tab bodies, for the main screen's tests that are
// about its frame rather than about Home or the browsing tabs.

#include "screens/main/main_tab_sections.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace kvio {
class FocusButton;
class MainScreenState;
} // namespace kvio

namespace kvio::test {

// A plain body of Live, Movies and Series: the category buttons beside the
// opened category's titles.
class InterimSectionBody : public QWidget {
    Q_OBJECT

public:
    InterimSectionBody(MainScreenState& state, const TabBodyInputs& inputs, QWidget* parent = nullptr);
    void setInputs(const TabBodyInputs& inputs);
    bool focusEntry();

private:
    void rebuildCategories();
    void updateContent();

    QPointer<MainScreenState> m_state;
    TabBodyInputs m_inputs;
    QScrollArea* m_categoryScroll = nullptr;
    QWidget* m_categoryColumn = nullptr;
    QVBoxLayout* m_categoryLayout = nullptr;
    QList<FocusButton*> m_categoryButtons;
    QStringList m_categorySignature;
    QLabel* m_contentTitle = nullptr;
    QLabel* m_content = nullptr;
};

// A plain Home body: each row's state and a refresh button, following the
// shelves.
class PlainHomeBody : public QWidget {
    Q_OBJECT

public:
    PlainHomeBody(MainScreenState& state, QWidget* parent = nullptr);
    bool focusEntry();

private:
    void refresh();

    QPointer<MainScreenState> m_state;
    QLabel* m_summary = nullptr;
    FocusButton* m_refresh = nullptr;
};

// The default sections with the plain bodies in every tab.
MainScreenSections plainTabSections();

} // namespace kvio::test
