#pragma once

#include <QString>
#include <QWidget>

class QScrollArea;

namespace kvio {

class DetailBackdrop;
class DetailBackButton;
class KitSpinner;

// What both detail pages stand on: the picture behind, the page in a key
// scope that closes it on a back press (repeats never pop twice), the loading
// spinner, the scrolling body and the round back button in the corner.
class DetailPageShell : public QWidget {
    Q_OBJECT

public:
    // Pops the page's route once; the screen's state stops first.
    void closeScreen();

protected:
    DetailPageShell(QString backKey, QString nextKey, QWidget* parent = nullptr);
    // The screen's state is told it is no longer shown.
    virtual void stopState() = 0;
    // Places the shell's parts over the whole page.
    void layoutShell();

    DetailBackdrop* m_backdrop = nullptr;
    QWidget* m_page = nullptr;
    KitSpinner* m_spinner = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_body = nullptr;
    DetailBackButton* m_back = nullptr;

private:
    QWidget* m_scope = nullptr;
    bool m_closing = false;
};

} // namespace kvio
