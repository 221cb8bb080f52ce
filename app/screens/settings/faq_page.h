#pragma once

#include "screens/settings/rebuilding_page.h"
#include "service/app_content.h"
#include "ui_kit/focus_tile.h"
#include "ui_kit/key_hint_bar.h"

#include <QList>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace kvio {

class CatalogRepository;
class FocusButton;
class LineSession;
class ScreenFrame;
class ServiceSession;

struct FaqPageArgs {
    AppContent content;
    LineSession* line = nullptr;
    CatalogRepository* catalog = nullptr;
    // The session the connection check runs over.
    ServiceSession* session = nullptr;
};

// One line of a laid-out answer: numbered ("1. ", "2) ") or plain.
struct FaqAnswerLine {
    std::optional<QString> number;
    QString text;
    bool operator==(const FaqAnswerLine&) const = default;
};
// The answer split into its shown lines: no blank lines, no trailing white
// space, leading white space kept; numbered steps recognised.
QList<FaqAnswerLine> faqAnswerLines(const QString& text);
// The laid-out answer for the view's size: numbered steps in a column of
// their own, the other lines as they are. Plain text only.
QWidget* buildFaqAnswer(const QString& text, QSizeF view);

struct FaqPageState {
    int selected = 0;
    std::optional<int> expanded;
};

// One question of the FAQ with its answer below it while open.
class FaqEntry : public FocusTile {
    Q_OBJECT

public:
    FaqEntry(int index, QString question, QString answer, QWidget* parent = nullptr);
    bool isOpen() const { return m_open; }
    QWidget* answer() const { return m_answer; }
    QString question() const { return m_question; }
    void setOpen(bool open);
    // The view's size changed: lay out again for it.
    void restyle();

protected:
    void paintTile(QPainter& painter, bool showFocus) override;
    void focusedChanged(bool focused) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Metrics;
    Metrics metrics() const;
    void updateHeader();
    void placeAnswer();
    void animateLit();

    QString m_question;
    QString m_answerText;
    QVBoxLayout* m_layout = nullptr;
    QWidget* m_header = nullptr;
    QWidget* m_answer = nullptr;
    bool m_open = false;
    // The view the open answer was laid out for.
    QSizeF m_answerView;
    double m_lit = 0;
    QVariantAnimation m_animation;
};

// The frequently asked questions of the app content, read with the remote:
// one answer open at a time, long answers scrolled in steps before the focus
// moves on, and on wide screens a panel for users who are still stuck.
class FaqPage : public RebuildingPage {
    Q_OBJECT

public:
    explicit FaqPage(FaqPageArgs args, QWidget* parent = nullptr);
    ~FaqPage() override;

    const FaqPageState& state() const { return m_state; }
    int entryCount() const { return int(m_entries.size()); }
    FaqEntry* entry(int i) const;
    QScrollArea* list() const { return m_list; }
    QWidget* sidePanel() const { return m_side; }
    // "help.title" over service answers, "help.faq_offline" over the built-in ones.
    QString subtitleText() const;

    void toggleFaqAnswer(int i);
    bool onFaqDirection(int i, const QString& direction, int count);
    bool scrollWithinAnswer(QWidget* entry, bool down, double margin);
    void revealFaqEntry(int i);
    bool onFaqBack();
    QList<IconHint> faqKeyHints() const;

protected:
    // The entries and the panel's texts, for the window's size.
    void rebuild() override;
    void bodyResized() override { relayoutBody(); }

private:
    void relayoutBody();
    void updateHints();
    void setSelected(int i);
    bool compact() const;

    FaqPageArgs m_args;
    FaqPageState m_state;
    QScrollArea* m_list = nullptr;
    QWidget* m_listContent = nullptr;
    QList<QPointer<FaqEntry>> m_entries;
    QWidget* m_side = nullptr;
    QWidget* m_sideBox = nullptr;
    FocusButton* m_check = nullptr;
    FocusButton* m_contact = nullptr;
};

} // namespace kvio
