#pragma once

#include "service/app_content.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <memory>

namespace kvio {

class ScrollController;

// "Legal": privacy policy, terms of use and the open-source licences, for the
// content its opener read (later changes of the store are not followed).
class LegalList : public QWidget {
    Q_OBJECT

public:
    explicit LegalList(AppContent content, QWidget* parent = nullptr);
    const AppContent& content() const { return m_content; }

private:
    AppContent m_content;
};

// "Contact support": one row per published contact; OK shows its address as
// a QR code for the phone.
class ContactList : public QWidget {
    Q_OBJECT

public:
    explicit ContactList(AppContent content, QWidget* parent = nullptr);
    const AppContent& content() const { return m_content; }
    static QString rowKey(int index) { return QStringLiteral("ct_%1").arg(index); }

private:
    AppContent m_content;
};

// A published text read inside the app; the arrows and page keys scroll it by
// 30 % of the screen height.
class TextPage : public QWidget {
    Q_OBJECT

public:
    TextPage(QString title, QString text, QWidget* parent = nullptr);
    ScrollController* scrollController() const;
    QWidget* textArea() const { return m_area; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* m_area = nullptr;
    QWidget* m_end = nullptr;
};

// Each pushes its page above from's route and completes when it closes.
QCoro::Task<> openLegalList(QWidget* from, AppContent content);
QCoro::Task<> openContactList(QWidget* from, AppContent content);
QCoro::Task<> openTextPage(QWidget* from, QString title, QString text);

// The document's address as a QR code when it has one, else its text on a
// text page, else nothing.
QCoro::Task<> openPolicy(QWidget* from, PolicyDocument document);

// The open-on-phone dialog under modalKey: the address as a QR code (level L)
// with the address written under it as selectable plain text. The app never
// opens the address itself. Completes when the dialog closes; nothing when
// from has gone.
QCoro::Task<> showOpenOnPhone(QWidget* from, QString modalKey, QString title, QString address);

} // namespace kvio
