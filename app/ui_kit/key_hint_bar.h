#pragma once

#include "ui_kit/kit_painting.h"

#include <QList>
#include <QPair>
#include <QWidget>

namespace kvio {

struct KeyHint {
    QString key;
    QString label;
};
struct IconHint {
    KitIcon icon;
    QString label;
};

// True when the layout is not compact and the user steers with keys.
bool showKeyHints(const QWidget* view);

// The row of key hints at the bottom of a page; it is drawn only while the
// user steers with keys, keeps its room meanwhile (nothing moves when it
// appears), takes no space on compact layouts, and follows the interface
// language.
class KeyHintBar : public QWidget {
    Q_OBJECT

public:
    explicit KeyHintBar(QList<KeyHint> keyHints = {}, QList<IconHint> iconHints = {}, QWidget* parent = nullptr);
    void setHints(QList<KeyHint> keyHints, QList<IconHint> iconHints);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    bool isShowingHints() const { return showKeyHints(this); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QList<IconHint> effectiveIconHints() const;

    QList<KeyHint> m_keyHints;
    QList<IconHint> m_iconHints;
};

} // namespace kvio
