/*
 * Draws the update card used for both the optional dialog and the required gate. The constructor
 * creates the widgets once, in their order from top to bottom, and rebuild() then sets text, style
 * and visibility from m_inputs. setInputs() replaces those inputs as a whole; a new view size or
 * language runs rebuild() again with the same ones. rebuildActions() keeps or replaces the button
 * row and carries the focus over. After each rebuild relayoutNeeded tells the owner to place the
 * card again, since its height depends on what is shown.
 */
#include "update/update_dialog_body.h"

#include "core/ui_texts.h"
#include "ui_kit/dialog_frame.h"
#include "ui_kit/focus_button.h"
#include "ui_kit/key_hint_bar.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/layout_scale.h"
#include "update/installer_bridge.h"
#include "update/update_install_controller.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace kvio {

namespace {

// Card width at a UI scale of 1. Both sizeHint() and the cutting of long notes depend on it.
constexpr double kCardWidth = 980;

// Leaving out a default branch lets compilers warn when a new tone is not mapped. A value outside
// the enumerators falls back to primary.
KvTone toneOf(UpdateActionTone tone) {
    switch (tone) {
    case UpdateActionTone::primary:
        return KvTone::primary;
    case UpdateActionTone::secondary:
        return KvTone::secondary;
    case UpdateActionTone::quiet:
        return KvTone::quiet;
    }
    return KvTone::primary;
}

// QLabel draws plain text in the palette's WindowText colour, so only that role is replaced and
// the rest of the palette stays.
void styleLabel(QLabel* label, const KvTextStyle& style) {
    label->setFont(style.font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, style.color);
    label->setPalette(palette);
}

// The circle with the update symbol (the dialog) or an alert (the gate).
class UpdateBadge : public QWidget {
public:
    UpdateBadge(bool alert, QWidget* parent) : QWidget(parent), m_alert(alert) {}
    void setAlert(bool alert) {
        m_alert = alert;
        update();
    }
    QSize sizeHint() const override {
        const int side = int(std::lround(isCompactLayout(this) ? 44 : 72 * uiScaleOf(this)));
        return {side, side};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The one-pixel margin leaves room for the smoothed edge of the circle. For a side of 72
        // the circle is 70 wide, the inset 18.2 and the icon about 33.6.
        const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
        QColor fill = m_alert ? palette::kError : palette::kAccent;
        fill.setAlphaF(0.16);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawEllipse(box);
        const double inset = box.width() * 0.26;
        drawKitIcon(painter, m_alert ? KitIcon::error : KitIcon::refresh, box.adjusted(inset, inset, -inset, -inset),
                    m_alert ? palette::kError : palette::kAccent);
    }

private:
    bool m_alert;
};

// The download bar: filled to the fraction, a moving segment while nothing is known.
class UpdateProgressBar : public QWidget {
public:
    explicit UpdateProgressBar(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("update_progress"));
        m_sweep.setStartValue(0.0);
        m_sweep.setEndValue(1.0);
        m_sweep.setDuration(1400);
        // -1 loops without end, so setFraction() and hideEvent() are responsible for stopping the
        // sweep.
        m_sweep.setLoopCount(-1);
        connect(&m_sweep, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }
    // A fraction of 0 stands for "not known yet" and starts the sweep, but only while the bar is
    // visible, so a hidden bar does not keep an animation running. Any larger value stops it.
    void setFraction(double fraction) {
        m_fraction = std::clamp(fraction, 0.0, 1.0);
        if (m_fraction <= 0 && isVisible()) {
            // Progress updates may repeat the value 0; starting only when idle lets the segment
            // glide on instead of jumping back to the left edge.
            if (m_sweep.state() != QAbstractAnimation::Running) {
                m_sweep.start();
            }
        } else {
            m_sweep.stop();
        }
        update();
    }
    double fraction() const { return m_fraction; }
    QSize sizeHint() const override { return {100, std::max(6, int(std::lround(10 * uiScaleOf(this))))}; }

protected:
    void hideEvent(QHideEvent*) override { m_sweep.stop(); }
    // Applies the stored fraction again, because a 0 set while the bar was hidden did not start
    // the sweep.
    void showEvent(QShowEvent*) override { setFraction(m_fraction); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = rect();
        const double radius = box.height() / 2;
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette::kBorder);
        painter.drawRoundedRect(box, radius, radius);
        painter.setBrush(palette::kAccent);
        if (m_fraction > 0) {
            painter.drawRoundedRect(QRectF(box.left(), box.top(), box.width() * m_fraction, box.height()), radius, radius);
        } else {
            // The segment travels from just outside the left edge to just outside the right one.
            // With a bar 100 wide it is 25 wide, and its left side goes from -25 through 37.5 at
            // half time to 100.
            const double part = box.width() * 0.25;
            const double left = (box.width() + part) * m_sweep.currentValue().toDouble() - part;
            painter.setClipRect(box);
            painter.drawRoundedRect(QRectF(box.left() + left, box.top(), part, box.height()), radius, radius);
        }
    }

private:
    double m_fraction = 0;
    QVariantAnimation m_sweep;
};

} // namespace

// Gives at most three lines of notes in the requested language. A missing or blank entry falls
// back to "en", and if that is missing too the list is empty, which makes rebuild() hide the whole
// section.
QStringList updateNoteLines(const QMap<QString, QString>& notes, const QString& language) {
    QString text;
    if (const auto own = notes.find(language); own != notes.end() && !own->trimmed().isEmpty()) {
        text = *own;
    } else {
        text = notes.value(QStringLiteral("en"));
    }
    // A run of line breaks counts as one, and the Unicode line and paragraph separators count as
    // breaks too.
    static const QRegularExpression breaks(QStringLiteral("[\\n\\x{2028}\\x{2029}]+"));
    static const QRegularExpression bullet(QStringLiteral("^[-\\x{2022}*]\\s*"));
    QStringList lines;
    for (QString line : text.split(breaks)) {
        // The first trim lets the bullet pattern, which is anchored at the start, find an indented
        // mark: "  - Faster start" becomes "Faster start". rebuild() adds its own bullet, so a
        // mark left in place would show twice.
        line = line.trimmed();
        line.remove(bullet);
        line = line.trimmed();
        if (!line.isEmpty()) {
            lines.append(line);
        }
        if (lines.size() == 3) {
            break;
        }
    }
    return lines;
}

QString updatePrimaryLabel(const UpdateInstallController& controller) {
    switch (controller.phase()) {
    case UpdatePhase::downloading: {
        // Rounding down keeps 100 from showing before the fraction reaches 1: 0.996 gives 99. An
        // unknown fraction shows 0.
        const int pct = int(std::floor(controller.progressFraction().value_or(0) * 100));
        return translate(u"upd.in_progress", {{QStringLiteral("pct"), pct}});
    }
    case UpdatePhase::working:
        return translate(u"upd.working");
    default:
        return controller.failed() ? translate(u"upd.retry") : translate(u"upd.now");
    }
}

UpdateDialogBody::UpdateDialogBody(UpdateBodyInputs inputs, QWidget* parent)
    : QWidget(parent), m_inputs(std::move(inputs)) {
    setObjectName(QStringLiteral("update_card"));
    setFocusPolicy(Qt::NoFocus);
    m_column = new QVBoxLayout(this);

    auto* header = new QHBoxLayout();
    auto* badge = new UpdateBadge(m_inputs.isGate, this);
    // rebuild() finds the badge by this object name and uses the result without a null test, so
    // the two names must stay the same.
    badge->setObjectName(QStringLiteral("update_badge"));
    header->addWidget(badge, 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout();
    m_title = addLabel(QStringLiteral("update_title"));
    m_version = addLabel(QStringLiteral("update_version"));
    titles->addWidget(m_title);
    titles->addWidget(m_version);
    titles->addStretch();
    header->addLayout(titles, 1);
    m_column->addLayout(header);

    m_main = addLabel(QStringLiteral("update_main"));
    m_column->addWidget(m_main);
    m_notesHeading = addLabel(QStringLiteral("update_notes_heading"));
    m_column->addWidget(m_notesHeading);
    m_notes = addLabel(QStringLiteral("update_notes"));
    m_column->addWidget(m_notes);
    m_progressLabel = addLabel(QStringLiteral("update_progress_label"));
    m_column->addWidget(m_progressLabel);
    m_progressBar = new UpdateProgressBar(this);
    m_column->addWidget(m_progressBar);
    m_progressBytes = addLabel(QStringLiteral("update_progress_bytes"));
    m_column->addWidget(m_progressBytes);
    m_help = addLabel(QStringLiteral("update_help"));
    m_column->addWidget(m_help);
    m_verify = addLabel(QStringLiteral("update_verify"));
    m_column->addWidget(m_verify);
    m_message = addLabel(QStringLiteral("update_message"));
    m_column->addWidget(m_message);

    m_actionRow = new QWidget(this);
    auto* row = new QHBoxLayout(m_actionRow);
    row->setContentsMargins(0, 0, 0, 0);
    m_column->addWidget(m_actionRow);
    m_hints = new KeyHintBar({}, {}, this);
    m_column->addWidget(m_hints);
    // Comes last because rebuild() touches every widget created above.
    rebuild();
}

QLabel* UpdateDialogBody::addLabel(const QString& name) {
    auto* label = new QLabel(this);
    label->setObjectName(name);
    // Version names and notes come from the service: plain text only.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    // Mouse events over the text go to the card beneath it.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// Nothing is merged with the earlier inputs: an optional left out here, such as the help text or
// the progress, hides its row.
void UpdateDialogBody::setInputs(UpdateBodyInputs inputs) {
    m_inputs = std::move(inputs);
    rebuild();
}

// Returns null when no button has the key. Do not keep the pointer across setInputs(): when the
// keys change, the old buttons are scheduled for deletion.
FocusButton* UpdateDialogBody::action(const QString& focusKey) const {
    for (const auto& button : m_buttons) {
        if (button && button->config().focusKey == focusKey) {
            return button;
        }
    }
    return nullptr;
}

// Asks isHidden() and not isVisible(), so a label switched on by rebuild() counts even while the
// card's window is not on screen. An unknown element name and a hidden label both give an empty
// string. Note that "progress" means the line with the byte counts and "downloading" the label
// above the bar.
QString UpdateDialogBody::shownText(const QString& element) const {
    const QHash<QString, QLabel*> labels{{QStringLiteral("title"), m_title},     {QStringLiteral("version"), m_version},
                                        {QStringLiteral("main"), m_main},       {QStringLiteral("notes"), m_notes},
                                        {QStringLiteral("progress"), m_progressBytes},
                                        {QStringLiteral("help"), m_help},       {QStringLiteral("verify"), m_verify},
                                        {QStringLiteral("message"), m_message}, {QStringLiteral("heading"), m_notesHeading},
                                        {QStringLiteral("downloading"), m_progressLabel}};
    QLabel* label = labels.value(element);
    return label && !label->isHidden() ? label->text() : QString();
}

void UpdateDialogBody::rebuild() {
    // Recorded before anything is resized. The relayout at the end can send a resizeEvent(), which
    // compares against this value and would otherwise rebuild again.
    m_styledFor = viewSizeOf(this);
    const UpdateDecision& decision = m_inputs.decision;
    const bool compact = isCompactLayout(this);
    const double s = uiScaleOf(this);
    const DialogMetrics metrics = dialogMetrics(this);
    m_column->setContentsMargins(int(metrics.padH), int(metrics.padV), int(metrics.padH), int(metrics.padV));
    m_column->setSpacing(int(std::lround(compact ? 6 : 14 * s)));
    static_cast<UpdateBadge*>(findChild<QWidget*>(QStringLiteral("update_badge")))->setAlert(m_inputs.isGate);

    const KvTextStyle title = titleTextStyle(this);
    const KvTextStyle body = bodyTextStyle(this);
    const KvTextStyle caption = captionTextStyle(this);
    styleLabel(m_title, title.withColor(palette::kWhite));
    styleLabel(m_version, caption);
    styleLabel(m_main, body.withColor(palette::kWhite));
    styleLabel(m_notesHeading, caption.withWeight(QFont::DemiBold));
    styleLabel(m_notes, body);
    styleLabel(m_progressLabel, body.withColor(palette::kWhite));
    styleLabel(m_progressBytes, caption);
    styleLabel(m_help, body);
    styleLabel(m_verify, caption.withColor(palette::kSuccess));
    styleLabel(m_message, body.withColor(m_inputs.messageIsError ? palette::kError : palette::kAccent));

    m_title->setText(translate(m_inputs.isGate ? u"upd.required_title" : u"upd.available_title"));
    m_version->setText(decision.versionName.value_or(QString()));
    m_version->setVisible(decision.versionName.has_value());
    // Without a version name, the gate's sentence uses the upd.latest text in its place.
    if (m_inputs.isGate) {
        m_main->setText(translate(u"upd.required", {{QStringLiteral("v"), decision.versionName.value_or(
                                                                              translate(u"upd.latest"))}}));
    } else {
        m_main->setText(translate(u"upd.ready", {{QStringLiteral("v"), decision.versionName.value_or(QString())}}));
    }

    const QStringList lines = updateNoteLines(decision.notes, uiLanguage());
    // Notes give way to a download or a help text. The test is whether progress is set, not its
    // size, so a download at 0.0 hides them already.
    const bool showNotes = !lines.isEmpty() && !m_inputs.progress && !m_inputs.helpText;
    m_notesHeading->setVisible(showNotes);
    m_notes->setVisible(showNotes);
    if (showNotes) {
        m_notesHeading->setText(translate(u"upd.whats_new").toUpper());
        QStringList bullets;
        for (const QString& line : lines) {
            // At most four lines of text per note.
            const QFontMetricsF fm(m_notes->font());
            const double width = std::max(100.0, (kCardWidth * s) - 2 * metrics.padH);
            QString cut = line;
            // Four wrapped lines measure about 4 line spacings and five about 5, so 4.5 separates
            // them without depending on rounding. The font must be styled before this point, since
            // the metrics come from the label.
            if (fm.boundingRect(QRectF(0, 0, width, 1e6), Qt::TextWordWrap, line).height() > fm.lineSpacing() * 4.5) {
                // Elision works on a single line, so the budget is four line widths minus eight
                // average characters for the space lost where words wrap. With a width of 900 and
                // characters of 10, the text is cut at 3520.
                cut = fm.elidedText(line, Qt::ElideRight, width * 4 - fm.averageCharWidth() * 8);
            }
            bullets.append(QStringLiteral("\u2022  ") + cut);
        }
        m_notes->setText(bullets.join(QLatin1Char('\n')));
    }

    const bool showProgress = m_inputs.progress.has_value();
    m_progressLabel->setVisible(showProgress);
    m_progressBar->setVisible(showProgress);
    // A missing or zero total hides the byte line while the bar itself stays. Because this implies
    // showProgress, reading *m_inputs.progress below is valid.
    const bool showBytes = showProgress && m_inputs.total && *m_inputs.total > 0;
    m_progressBytes->setVisible(showBytes);
    if (showProgress) {
        m_progressLabel->setText(translate(u"upd.downloading"));
        static_cast<UpdateProgressBar*>(m_progressBar)->setFraction(*m_inputs.progress);
    }
    if (showBytes) {
        // The clamp keeps a fraction slightly over the end, such as 1.02, at 100.
        const int pct = int(std::lround(std::clamp(*m_inputs.progress * 100, 0.0, 100.0)));
        m_progressBytes->setText(translate(u"upd.progress", {{QStringLiteral("got"), formatUpdateSize(m_inputs.received)},
                                                             {QStringLiteral("total"), formatUpdateSize(*m_inputs.total)},
                                                             {QStringLiteral("pct"), pct}}));
    }

    m_help->setVisible(m_inputs.helpText.has_value());
    m_help->setText(m_inputs.helpText.value_or(QString()));

    // Only picks the wording, from the method and the state. For appInstaller the gate and a
    // running download take precedence over the size, and methods other than the two named here
    // leave the text empty and the line hidden.
    QString verify;
    if (decision.method == UpdateMethod::appInstaller) {
        if (m_inputs.isGate || showProgress) {
            verify = translate(u"upd.file_checked");
        } else if (decision.size) {
            verify = translate(u"upd.signed_size", {{QStringLiteral("size"), formatUpdateSize(*decision.size)}});
        } else {
            verify = translate(u"upd.signed");
        }
    } else if (decision.method == UpdateMethod::storeListing) {
        verify = translate(u"upd.signed");
    }
    m_verify->setVisible(!verify.isEmpty());
    m_verify->setText(verify.isEmpty() ? verify : QStringLiteral("\u2714  ") + verify);

    m_message->setVisible(m_inputs.message.has_value());
    m_message->setText(m_inputs.message.value_or(QString()));

    rebuildActions();

    QList<KeyHint> hints;
    if (!compact) {
        hints.append({QStringLiteral("OK"), translate(u"hint.select")});
        // The arrow hint makes sense only when there is another button to move to.
        if (m_inputs.actions.size() >= 2) {
            hints.append({QStringLiteral("\u25C0 \u25B6"), translate(u"upd.hint_choose")});
        }
        hints.append({translate(u"hint.back"), m_inputs.backHint});
    }
    m_hints->setHints(hints, {});
    m_hints->setVisible(!compact);
    // updateGeometry() informs a parent layout about the new size hint. An owner that places the
    // card by hand, as UpdateDialogWidget does, relies on the signal below instead.
    updateGeometry();
    update();
    emit relayoutNeeded();
}

void UpdateDialogBody::rebuildActions() {
    // Buttons stay while their keys stay, so the focus stays on them.
    QStringList keys;
    for (const auto& entry : m_inputs.actions) {
        keys.append(entry.focusKey);
    }
    QStringList current;
    // Read before any button is hidden, because hiding the focused button takes the focus away and
    // its place in the row would be lost.
    int focusedIndex = -1;
    for (int i = 0; i < m_buttons.size(); ++i) {
        if (m_buttons[i]) {
            current.append(m_buttons[i]->config().focusKey);
            if (m_buttons[i]->hasFocus()) {
                focusedIndex = i;
            }
        }
    }
    // Buttons take an AsyncAction, so the plain callback is wrapped. It is captured by value and
    // therefore outlives the inputs it came from.
    const auto actionOf = [](std::function<void()> callback) -> AsyncAction {
        return [callback] { return runNow(callback); };
    };
    // Same keys in the same order: only label and action are refreshed. This is the usual path
    // during a download, where the percentage in the label changes. A button that needs another
    // icon or tone needs another key.
    if (current == keys) {
        for (int i = 0; i < m_inputs.actions.size(); ++i) {
            m_buttons[i]->setLabel(m_inputs.actions[i].label);
            m_buttons[i]->setAction(actionOf(m_inputs.actions[i].callback));
        }
        return;
    }
    for (const auto& button : m_buttons) {
        if (button) {
            button->hide();
            // Deletion is deferred because a rebuild may start from a button's own callback, for
            // instance when a press changes the controller's phase. Deleting the button at once
            // would destroy it while its handler is still running.
            button->deleteLater();
        }
    }
    m_buttons.clear();
    auto* row = static_cast<QHBoxLayout*>(m_actionRow->layout());
    // takeAt() hands over the layout item, which must be deleted here; the button widget is not
    // owned by it.
    while (QLayoutItem* item = row->takeAt(0)) {
        delete item;
    }
    row->setSpacing(int(std::lround(isCompactLayout(this) ? 8 : 18 * uiScaleOf(this))));
    for (int i = 0; i < m_inputs.actions.size(); ++i) {
        const UpdateActionSpec& entry = m_inputs.actions[i];
        FocusButtonConfig config{.focusKey = entry.focusKey,
                                 .label = entry.label,
                                 .icon = entry.icon,
                                 .action = actionOf(entry.callback),
                                 .tone = toneOf(entry.tone),
                                 .autofocus = i == 0 && current.isEmpty(),
                                 .expand = true};
        // Left and right link neighbouring buttons by key. The two ends get no outward key.
        if (i > 0) {
            config.leftKey = m_inputs.actions[i - 1].focusKey;
        }
        if (i + 1 < m_inputs.actions.size()) {
            config.rightKey = m_inputs.actions[i + 1].focusKey;
        }
        // Both vertical moves stay on the row: the card has nothing else to focus.
        config.upKey = entry.focusKey;
        config.downKey = entry.focusKey;
        auto* button = new FocusButton(std::move(config), m_actionRow);
        row->addWidget(button, 1);
        // Shown at once, so the focus can move onto it below.
        button->show();
        m_buttons.append(button);
    }
    // The focus returns to the same position, limited to the new row: from upd_later at index 1 it
    // moves to upd_cancel, and from index 2 to index 0 if one button is left. If no button had the
    // focus, none receives it here.
    if (focusedIndex >= 0 && !m_buttons.isEmpty()) {
        FocusButton* next = m_buttons[std::min<int>(focusedIndex, m_buttons.size() - 1)];
        next->setFocus(Qt::OtherFocusReason);
    }
}

// The labels wrap, so the height follows from the width. The owner calls this again after
// narrowing the card below its size hint.
int UpdateDialogBody::heightForWidth(int width) const {
    return m_column->heightForWidth(width);
}

// A compact layout uses a fixed 560; otherwise the width scales, so a scale of 0.5 gives 490.
QSize UpdateDialogBody::sizeHint() const {
    const double s = uiScaleOf(this);
    const int width = int(std::lround(isCompactLayout(this) ? 560 : kCardWidth * s));
    return {width, heightForWidth(width)};
}

void UpdateDialogBody::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintDialogCard(painter, rect(), dialogMetrics(this));
}

// Catches a view size that changed while the card was hidden, when resizeEvent() leaves the
// styling alone.
void UpdateDialogBody::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (viewSizeOf(this) != m_styledFor) {
        rebuild();
    }
}

void UpdateDialogBody::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Comparing the view size, not the card's own, prevents a loop: a rebuild can resize the card,
    // but that leaves the view size as recorded.
    if (isVisible() && viewSizeOf(this) != m_styledFor) {
        rebuild();
    }
}

void UpdateDialogBody::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The translated texts are stored in the labels as plain strings, so they have to be fetched
    // again when the language changes.
    if (event->type() == QEvent::LanguageChange) {
        rebuild();
    }
}

} // namespace kvio

#include "moc_update_dialog_body.cpp"
