#pragma once

#include "screens/main/main_tab_sections.h"

#include <QPointer>
#include <QStringList>
#include <QVariantAnimation>
#include <QWidget>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace kvio {

class FocusButton;
class MainScreenState;

// The plain body of Live, Movies and Series until their sections are
// plugged in: the category buttons beside the opened category's titles.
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

// The plain Home body until the Home tab is plugged in: each row's state and
// a refresh button, following the shelves.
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

// A section's body while its category list is empty: four sidebar rows
// beside six cards in three columns, a light band sweeping over them every 1.5 s.
class TabLoadingPlaceholder : public QWidget {
    Q_OBJECT

public:
    static constexpr int kSweepMs = 1500;
    explicit TabLoadingPlaceholder(QWidget* parent = nullptr);
    double sweep() const { return m_sweep; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QVariantAnimation m_animation;
    double m_sweep = 0;
};

} // namespace kvio
