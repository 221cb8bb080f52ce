// The licence registry, its grouping, and the licences page and text view
// with real keys on a real navigator.

#include "screens/settings/licences_page.h"

#include "core/detached.h"
#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "screens/settings/settings_pieces.h"
#include "support/screen_shots.h"
#include "support/test_env.h"
#include "ui_kit/focus_list_controller.h"
#include "ui_kit/input_mode_tracker.h"
#include "ui_kit/kit_test_helpers.h"
#include "ui_kit/lazy_focus_view.h"
#include "ui_kit/route_view.h"
#include "ui_kit/scroll_controller.h"

#include <QFile>
#include <QRegularExpression>
#include <QScrollArea>

using namespace kvio;
using namespace kvio::test;

namespace {

// The default text lets a test that cares only about package names leave the licence out.
LicenceEntry entry(QStringList packages, QString text = QStringLiteral("Permission is granted.")) {
    return {std::move(packages), licenceParagraphsOf(text)};
}

// Keeps the group order, since the tests compare whole sequences and not just membership.
QStringList namesOf(const QList<LicenceGroup>& groups) {
    QStringList names;
    for (const LicenceGroup& group : groups) {
        names << group.name;
    }
    return names;
}

// Turns each native notice into an ordinary entry under its display name. Grouping then has to
// recognise it as native by that name alone.
QList<LicenceEntry> nativeEntries() {
    QList<LicenceEntry> entries;
    for (const NativeNotice& notice : nativeNotices()) {
        entries.append({{notice.displayName}, licenceParagraphsOf(notice.text)});
    }
    return entries;
}

// Several rounds, because a timer that fires in one round can start work that only runs in the
// next. One round could stop before the page has its rows or its focus.
void settle() {
    for (int i = 0; i < 4; ++i) {
        pump();
        QTest::qWait(1); // a round of the loop: the page's zero-time timers run
    }
}

// The licences page pushed on a real navigator over a registry the test fills.
struct LicencesWorld {
    RootWindow root;
    QPointer<LicencesPage> page;

    // The sources belong to the process, so what an earlier test left is cleared before this one
    // is added. The list is captured by value because the source is called later, when the page
    // loads. Registering has to come before the page is opened.
    explicit LicencesWorld(QList<LicenceEntry> entries, QSize size = {1920, 1080}) {
        clearLicenceSources();
        addLicenceSource([entries] { return entries; });
        // The input mode is shared by the process as well, so each world sets it instead of
        // relying on what ran before.
        InputModeTracker::instance().setKeyboardNavigation(true);
        root.navigator.resize(size);
        root.navigator.window()->resize(size);
        startDetached(openLicencesPage(root.base));
        settle();
        page = qobject_cast<LicencesPage*>(root.navigator.topRoute()->content());
        // The cast gives null if another page is on top, so this checks the kind of page as well
        // as the end of its loading.
        QTRY_VERIFY(page && page->isLoaded());
        // Row keys are lic_ and the row's index. Once a row has the focus, the test can start
        // pressing keys.
        QTRY_COMPARE(focusedKey().left(4), QStringLiteral("lic_"));
    }
    // Runs before the members are destroyed, so the sources are cleared while the navigator and
    // its page still exist.
    ~LicencesWorld() { clearLicenceSources(); }
    // Settles after each press, so the next check sees the result and not the state before it.
    void key(Qt::Key k) {
        click(k);
        settle();
    }
};

} // namespace

class TestLicencesPage : public QObject {
    Q_OBJECT

private slots:
    void paragraphsOfACopyrightFile() {
        const QString text = QStringLiteral("Files: *\nCopyright: 2020 Someone\nLicense: MIT\n"
                                            " Permission is hereby granted,\n free of charge.\n .\n"
                                            " THE SOFTWARE IS PROVIDED \"AS IS\".\n\n\nComment: last\r\n");
        const QList<LicenceParagraph> paragraphs = licenceParagraphsOf(text);
        // A blank line ends a paragraph and so does a line holding only a dot. The run of blank
        // lines before the comment adds no empty paragraph, which leaves three.
        QCOMPARE(paragraphs.size(), 3);
        // The first line decides the indent. This paragraph begins at the margin, so it keeps 0
        // although its last two lines had a leading space, which is stripped.
        QCOMPARE(paragraphs[0], (LicenceParagraph{QStringLiteral("Files: *\nCopyright: 2020 Someone\nLicense: MIT\n"
                                                                 "Permission is hereby granted,\nfree of charge."),
                                                  0}));
        // Begins with one leading space, so the indent is 1 and the space itself is gone from the
        // text.
        QCOMPARE(paragraphs[1], (LicenceParagraph{QStringLiteral("THE SOFTWARE IS PROVIDED \"AS IS\"."), 1}));
        // The carriage return at the end of the line has been dropped too.
        QCOMPARE(paragraphs[2].text, QStringLiteral("Comment: last"));
        QCOMPARE(paragraphs[2].indent, 0);
        // Lines made of spaces count as blank, so a text of nothing else gives no paragraph and
        // not an empty one.
        QVERIFY(licenceParagraphsOf(QStringLiteral("\n\n  \n")).isEmpty());
    }

    void groupsByPackageNativeFirst() {
        // Registered as b, then c with A, then A, so the expected order A, b, c can only come from
        // sorting.
        QList<LicenceEntry> entries{entry({"b"}), entry({"c", "A"}, "Shared."), entry({"A"})};
        QList<LicenceEntry> natives = nativeEntries();
        // Natives registered in reverse still come in their fixed order, before the rest.
        entries.append(natives.last());
        entries.append(natives.first());
        const QList<LicenceGroup> groups = groupLicenceEntries(entries);
        QCOMPARE(namesOf(groups), nativeNoticeNames() + QStringList({"A", "b", "c"}));
        QVERIFY(groups[0].native && groups[1].native && !groups[2].native);
        // The entry naming two packages counts once in each group, in registry order.
        QCOMPARE(groups[2].entries.size(), 2);
        // Group 2 is A. The shared entry was registered before A's own, so it comes first.
        QCOMPARE(groups[2].entries[0].paragraphs[0].text, QStringLiteral("Shared."));
        // Group 4 is c, which is named by the shared entry alone.
        QCOMPARE(groups[4].entries.size(), 1);
        QCOMPARE(groups[4].entries[0].paragraphs[0].text, QStringLiteral("Shared."));
    }

    void textLinesHaveADividerBetweenEntries() {
        const LicenceGroup group{"zlib", false, {entry({"zlib"}, "One.\n\nTwo."), entry({"zlib"}), entry({"zlib"})}};
        const QList<LicenceTextLine> lines = licenceTextLines(group);
        // The first entry gives two lines and the others one each, which makes 4; two dividers
        // between three entries bring it to 6.
        QCOMPARE(lines.size(), 6);
        int dividers = 0;
        for (const LicenceTextLine& line : lines) {
            // A line without text is a divider.
            dividers += line.text ? 0 : 1;
        }
        QCOMPARE(dividers, 2);
        // Index 2 follows the two paragraphs of the first entry, so the divider stands between
        // entries and not between paragraphs.
        QVERIFY(!lines[2].text);
        QCOMPARE(*lines[1].text, QStringLiteral("Two."));
    }

    // Every library the build files link has its Debian notice in the
    // registry, and the player components follow as native notices.
    void everyLinkedLibraryHasANotice() {
        // Drops the sources other tests have added, so that only the app's own notices are
        // examined.
        clearLicenceSources();
        registerLicenceNotices();
        registerLicenceNotices(); // once per process
        const QList<LicenceGroup> groups = groupLicenceEntries(readLicenceEntries());
        const QStringList names = namesOf(groups);
        QCOMPARE(names.mid(0, 2), nativeNoticeNames());
        QCOMPARE(names.count(nativeNoticeNames().first()), 1);
        QVERIFY(nativeNoticeNames().first().startsWith(QStringLiteral("FFmpeg ")));
        QVERIFY(nativeNoticeNames().last().startsWith(QStringLiteral("mpv ")));
        // A component whose version could not be found would carry this word in its name.
        QVERIFY(!nativeNoticeNames().join(' ').contains(QStringLiteral("unknown")));

        // Qt's modules share one notice, but for those packaged with one of their own.
        const QHash<QString, QString> packageOf{{"Qt6", "Qt 6"},
                                                {"Qt6::Svg", "Qt 6 SVG"},
                                                {"QCoro6", "QCoro"},
                                                {"OpenSSL", "OpenSSL"},
                                                {"PkgConfig::LIBSECRET", "libsecret"},
                                                {"PkgConfig::QRENCODE", "libqrencode"},
                                                {"ZLIB", "zlib"},
                                                {"simdjson", "simdjson"},
                                                {"${HTTP_PARSER_LIBRARY}", "http-parser"},
                                                {"${KVIO_MPV_LIBRARY}", "libmpv"}};
        // Reading the build file itself means that a newly linked library fails this test until it
        // has an entry in the table and a notice.
        QFile cmake(QStringLiteral(KVIO_SOURCE_DIR "/app/CMakeLists.txt"));
        QVERIFY(cmake.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(cmake.readAll());
        // Captures up to the first closing parenthesis, line breaks included. The braces of a
        // CMake variable do not end the match.
        const QRegularExpression block(QStringLiteral("target_link_libraries\\(kestrivio_app([^)]*)\\)"));
        const auto match = block.match(text);
        QVERIFY(match.hasMatch());
        int linked = 0;
        for (const QString& token : match.captured(1).split(QRegularExpression("\\s+"), Qt::SkipEmptyParts)) {
            if (token == u"PUBLIC" || token == u"PRIVATE") {
                continue;
            }
            // Qt6::Svg is in the table as a whole and maps to Qt 6 SVG. Another Qt6 module is cut
            // to Qt6 and maps to Qt 6. PkgConfig tokens stay whole, because their prefix says
            // nothing about the library.
            QString key = token.section(QStringLiteral("::"), 0, 0);
            if (token.startsWith(QStringLiteral("PkgConfig::")) || packageOf.contains(token)) {
                key = token;
            }
            QVERIFY2(packageOf.contains(key), qPrintable("a linked library without a notice: " + token));
            // Being in the table is not enough: the notice it names has to be among the groups
            // that were really read.
            QVERIFY2(names.contains(packageOf.value(key)), qPrintable(packageOf.value(key)));
            ++linked;
        }
        // A lower bound, so that a pattern which captured only part of the list cannot pass after
        // checking a few names.
        QVERIFY(linked >= 15);
        // The header-only JSON library is shipped inside the app too.
        QVERIFY(names.contains(QStringLiteral("nlohmann JSON")));
        for (const LicenceGroup& group : groups) {
            // A group is built from at least one entry, so first() has something to return; what
            // is tested is that this entry has text.
            QVERIFY2(!group.entries.first().paragraphs.isEmpty(), qPrintable(group.name));
        }
        clearLicenceSources();
    }

    void onlyNativeNotices() {
        LicencesWorld world(nativeEntries());
        const auto& rows = world.page->rows();
        // One heading and two native notices. With no other package there is no second heading.
        QCOMPARE(rows.size(), 3);
        QCOMPARE(*rows[0].heading, translate(u"legal.native"));
        QCOMPARE(rows[1].group->name, nativeNoticeNames().first());
        // Row 0 is a heading and cannot take the focus, so the first selection is index 1.
        QCOMPARE(focusedKey(), QStringLiteral("lic_1"));
        QCOMPARE(world.page->listController()->selectedIndex(), 1);
    }

    void upAndDownSkipHeadings() {
        LicencesWorld world(nativeEntries() + QList<LicenceEntry>{entry({"b"}), entry({"A"}), entry({"c"})});
        const auto& rows = world.page->rows();
        // Heading 0, natives 1 and 2, heading 3, then A, b and c at 4 to 6.
        QCOMPARE(rows.size(), 7);
        QCOMPARE(*rows[3].heading, translate(u"legal.packages"));
        QCOMPARE(rows[4].group->name, QStringLiteral("A"));
        QCOMPARE(focusedKey(), QStringLiteral("lic_1"));
        // Only a heading lies above row 1, so the selection stays instead of landing on it.
        world.key(Qt::Key_Up);
        QCOMPARE(focusedKey(), QStringLiteral("lic_1"));
        world.key(Qt::Key_Down);
        QCOMPARE(focusedKey(), QStringLiteral("lic_2"));
        // From 2 to 4 in one press: heading 3 is stepped over.
        world.key(Qt::Key_Down);
        QCOMPARE(focusedKey(), QStringLiteral("lic_4"));
        world.key(Qt::Key_Left);
        world.key(Qt::Key_Right);
        QCOMPARE(focusedKey(), QStringLiteral("lic_4"));
        world.key(Qt::Key_Down);
        world.key(Qt::Key_Down);
        // From row 4 two presses reach row 6, the last; this third one stays there.
        world.key(Qt::Key_Down);
        QCOMPARE(focusedKey(), QStringLiteral("lic_6"));
        world.key(Qt::Key_Up);
        world.key(Qt::Key_Up);
        // Rows 6, 5 and 4 come first, then this press steps over heading 3 to row 2.
        world.key(Qt::Key_Up);
        QCOMPARE(focusedKey(), QStringLiteral("lic_2"));
        // The list's rows all share one height.
        QCOMPARE(world.page->list()->itemGeometry().rowExtent, world.page->rowExtent());
        // The height at the default window size of 1920 by 1080.
        QCOMPARE(world.page->rowExtent(), 88.0);
    }

    void textViewLaysOutAndScrolls() {
        QString longText;
        for (int i = 0; i < 80; ++i) {
            longText += QStringLiteral("Paragraph %1 of a long notice that wraps onto a second line when the window is "
                                       "narrow enough.\n\n")
                            .arg(i);
        }
        // An indent of -1 marks a centred paragraph, so the three lines cover centred, indented
        // and plain text.
        LicenceEntry centred{{"A"}, {{"CENTRED TITLE", -1}, {"Indented twice", 2}, {"Plain", 0}}};
        LicencesWorld world({centred, entry({"A"}), entry({"A"}, longText)});
        QCOMPARE(focusedKey(), QStringLiteral("lic_1"));
        world.key(Qt::Key_Return);
        auto* view = qobject_cast<LicenceTextView*>(world.root.navigator.topRoute()->content());
        QVERIFY(view);
        QTRY_COMPARE(focusedKey(), QStringLiteral("licence-text"));
        auto* lines = view->findChild<LicenceLinesView*>();
        QVERIFY(lines);
        // The boxes are measured in real pixels, so the expected indent has to be scaled in the
        // same way.
        const double s = uiScaleOf(lines);
        QCOMPARE(lines->lineBox(0).left(), 0.0);
        // A centred line gets the full width as its box; the centring takes place inside it.
        QCOMPARE(lines->lineBox(0).width(), double(lines->width()));
        // Indent 2 comes to 60 units before scaling, that is 30 for each level.
        QCOMPARE(lines->lineBox(1).left(), 60 * s);
        QCOMPARE(lines->lineBox(2).left(), 0.0);
        int dividers = 0;
        for (const LicenceTextLine& line : view->lines()) {
            dividers += line.text ? 0 : 1;
        }
        QCOMPARE(dividers, 2);

        ScrollController* scroll = view->scrollController();
        // Asks for more than one further screen of text, as a short one would cut off the scroll
        // steps checked below.
        QVERIFY(scroll->maxScrollExtent() > scroll->viewportExtent());
        const double visible = scroll->viewportExtent();
        world.key(Qt::Key_Down);
        // The step is a share of the view's own height, not of the window height used by the
        // policy text page.
        QTRY_VERIFY(std::abs(scroll->offset() - 0.3 * visible) <= 1);
        world.key(Qt::Key_PageDown);
        // Page Down adds 0.9 of the viewport to the 0.3 already scrolled, which gives 1.2.
        QTRY_VERIFY(std::abs(scroll->offset() - 1.2 * visible) <= 1);
        // Presses in quick succession add up.
        world.key(Qt::Key_PageUp);
        world.key(Qt::Key_Up);
        // From 1.2, Page Up takes off 0.9 and each Up 0.3. That would end at -0.3, so the offset
        // has to stop at zero.
        world.key(Qt::Key_Up);
        QTRY_COMPARE(scroll->offset(), 0.0);
        world.key(Qt::Key_Escape);
        QTRY_VERIFY(qobject_cast<LicencesPage*>(world.root.navigator.topRoute()->content()));
        QTRY_COMPARE(focusedKey(), QStringLiteral("lic_1"));
    }

    void screenshots_data() { addShotRows("licences"); }
    void screenshots() {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        await(writeSetting(QStringLiteral("ui_language"), language));
        clearLicenceSources();
        // Adds the notice sources directly, because registerLicenceNotices works once per process
        // and an earlier test may have used it and then cleared the sources.
        addLicenceNoticeSources();
        // Has to be read before the world is built: its constructor clears the sources and then
        // serves this copy as the only one.
        const QList<LicenceEntry> entries = readLicenceEntries();
        LicencesWorld world(entries, size);
        QVERIFY(saveShot(world.root.navigator, "screens_settings-gallery", language, size, "licences"));
        world.key(Qt::Key_Return);
        QTRY_COMPARE(focusedKey(), QStringLiteral("licence-text"));
        settle();
        QVERIFY(saveShot(world.root.navigator, "screens_settings-gallery", language, size, "licence_text"));
        // Writes a null value, so that the language of this row does not stay in the settings for
        // the next one.
        await(writeSetting(QStringLiteral("ui_language"), QJsonValue()));
    }
};

KVIO_WIDGET_TEST_MAIN(TestLicencesPage)
#include "test_licences_page.moc"
