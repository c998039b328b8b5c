// The main window: first-start state, the enabling rule, size and exit.
#include <QtTest>

#include <QCheckBox>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>

#include "filelist/CounterLabel.h"
#include "filelist/FilesListBox.h"
#include "rules/ScanSession.h"
#include "settings/HistoryComboBox.h"
#include "support/TestSupport.h"

using namespace vorlix;
using namespace vorlix::test;

// Each slot builds its own TFormFixture, so no window, check state or recorded text carries over
// from one test to the next.
class TestWindow : public QObject {
    Q_OBJECT
private slots:
    // Reads the start button's caption once before ShowActive and once after, because the window
    // only switches to its first-start caption when it is first activated.
    void firstStartDefaults()
    {
        TFormFixture f;
        TVorlixForm& w = *f.Form;
        QCOMPARE(w.windowTitle(), QStringLiteral("Vorlix - Powerful filename check and rename tool"));
        QCOMPARE(w.StartButton->text(), QStringLiteral("&Start")); // until the window is first activated
        f.ShowActive();

        // The width equals the minimum width, so only the height can be reduced, by at most 120
        // pixels (462 - 342).
        QCOMPARE(w.size(), QSize(785, 462));
        QCOMPARE(w.minimumSize(), QSize(785, 342));
        // With the maximize hint off and the minimize hint on, the title bar offers minimizing but
        // not maximizing.
        QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(w.windowFlags() & Qt::WindowMinimizeButtonHint);

        // The loop below visits every check box of the window, so a new box that starts checked
        // must be added to this list; the failure message names the box.
        const QList<QCheckBox*> checked = {w.CheckLengthCheckBox, w.CheckExtensionCheckBox, w.OptionRecursiveCheckBox,
                                           w.OptionShowAllCheckBox};
        for (QCheckBox* box : w.findChildren<QCheckBox*>())
            QVERIFY2(box->isChecked() == checked.contains(box), qPrintable(box->objectName()));
        // Of the repair widgets, only the extension repair starts enabled, because its check box
        // starts checked; each of the others waits for its own check box, as the updateGui rows
        // show.
        QVERIFY(w.RenameExtensionCheckBox->isEnabled());
        for (QWidget* off : {static_cast<QWidget*>(w.RenameSpaceCheckBox), static_cast<QWidget*>(w.RenameUppercaseCheckBox),
                             static_cast<QWidget*>(w.RenameLowercaseCheckBox),
                             static_cast<QWidget*>(w.RenameDoubleSpaceCheckBox),
                             static_cast<QWidget*>(w.CustomReplaceCasesensitiveCheckBox),
                             static_cast<QWidget*>(w.CustomReplaceOldValueEdit),
                             static_cast<QWidget*>(w.CustomReplaceNewValueEdit)})
            QVERIFY2(!off->isEnabled(), qPrintable(off->objectName()));
        // The caption stays "&Search" because no repair is both enabled and checked yet.
        QCOMPARE(w.StartButton->text(), QStringLiteral("&Search"));
        QCOMPARE(w.FilemaskHistoryComboBox->Text(), QStringLiteral("*.*"));
        QCOMPARE(w.HistoryComboBoxDirectory->Text(), QString());
        QCOMPARE(w.FilesListBox->Count(), 0);
        // All three counters must start at the text "0", not at an empty label.
        for (TCounterLabel* counter : {w.CountNoNeedToRenameLabel, w.CountIsRenamedLabel, w.CountMustBeRenamedLabel})
            QCOMPARE(counter->text(), QStringLiteral("0"));
        QCOMPARE(w.StatusBar->currentMessage(), QString());
        QVERIFY(w.ScanSession);
        // Only the first of the three images has its size checked.
        QCOMPARE(w.ImageList.size(), 3);
        QCOMPARE(w.ImageList[0].size(), QSize(13, 13));
        // TabFocus means the button takes focus from the keyboard but not from a click.
        QCOMPARE(w.StartButton->focusPolicy(), Qt::TabFocus);
    }

    // Runs without ShowActive, so these captions, hints and limits must already be set when the
    // form is constructed.
    void captionsAndHints()
    {
        TFormFixture f;
        TVorlixForm& w = *f.Form;
        QCOMPARE(w.ExitMenuItem->text(), QStringLiteral("E&xit"));
        QCOMPARE(w.Info1->title(), QStringLiteral("&Info"));
        QCOMPARE(w.AboutMenuItem->text(), QStringLiteral("&About"));
        QCOMPARE(w.RenameMenuItem->text(), QStringLiteral("&Rename"));
        QVERIFY(w.RenameMenuItem->font().bold());
        // The bold rename entry is also the popup menu's default action, and both are checked
        // together.
        QCOMPARE(w.FilesPopupMenu->defaultAction(), w.RenameMenuItem);
        QCOMPARE(w.ClearMenuItem->text(), QStringLiteral("&Clear history"));
        QCOMPARE(w.AttachedButtonSource->toolTip(), QStringLiteral("Browse for directory"));
        // Only asks that the two case repairs share a caption; the caption's wording is left open.
        QCOMPARE(w.RenameUppercaseCheckBox->text(), w.RenameLowercaseCheckBox->text());
        QCOMPARE(w.FilemaskHistoryComboBox->MaxLength(), 20);
        QCOMPARE(w.CustomReplaceOldValueEdit->MaxLength(), 128);
        QCOMPARE(w.HistoryComboBoxDirectory->MaxHistory, 10);
        QCOMPARE(w.CustomReplaceOldValueEdit->toolTip(),
                 QStringLiteral("Name without extension is checked (extension is saved!)"));
    }

    // Each row: boxes to click in order, then the expected caption and enabled repairs.
    void updateGui_data()
    {
        QTest::addColumn<QStringList>("clicks");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QStringList>("enabled");
        // "&Search and Rename" appears once a repair box is both enabled and checked: here one
        // click checks the extension repair, whose check box is already on.
        QTest::newRow("lower-case extensions repair")
            << QStringList{QStringLiteral("RenameExtensionCheckBox")} << "&Search and Rename"
            << QStringList{QStringLiteral("RenameExtensionCheckBox")};
        // The first click checks the repair and the second turns its check off, which disables it;
        // the repair stays checked but no longer changes the caption.
        QTest::newRow("repair whose check is off does not count")
            << QStringList{QStringLiteral("RenameExtensionCheckBox"), QStringLiteral("CheckExtensionCheckBox")}
            << "&Search" << QStringList{};
        // Custom replace needs no separate check box: turning it on enables its three fields and
        // by itself makes the caption "&Search and Rename".
        QTest::newRow("custom replace alone")
            << QStringList{QStringLiteral("UseCustomReplaceCheckBox")} << "&Search and Rename"
            << QStringList{QStringLiteral("RenameExtensionCheckBox"),
                           QStringLiteral("CustomReplaceCasesensitiveCheckBox"),
                           QStringLiteral("CustomReplaceOldValueEdit"), QStringLiteral("CustomReplaceNewValueEdit")};
        // Turning on the check enables its repair but leaves it unchecked, so the caption stays
        // "&Search".
        QTest::newRow("upper-case check enables only its own repair")
            << QStringList{QStringLiteral("CheckUppercaseCheckBox")} << "&Search"
            << QStringList{QStringLiteral("RenameExtensionCheckBox"), QStringLiteral("RenameUppercaseCheckBox")};
        QTest::newRow("lower-case check and repair")
            << QStringList{QStringLiteral("CheckLowercaseCheckBox"), QStringLiteral("RenameLowercaseCheckBox")}
            << "&Search and Rename"
            << QStringList{QStringLiteral("RenameExtensionCheckBox"), QStringLiteral("RenameLowercaseCheckBox")};
        QTest::newRow("space and double checks")
            << QStringList{QStringLiteral("CheckSpaceCheckBox"), QStringLiteral("CheckDoubleSpaceCheckBox")}
            << "&Search"
            << QStringList{QStringLiteral("RenameExtensionCheckBox"), QStringLiteral("RenameSpaceCheckBox"),
                           QStringLiteral("RenameDoubleSpaceCheckBox")};
    }
    // Clicks with real mouse events, 5 pixels from the left edge and halfway down each box, so
    // every toggle goes through the same signals a user's click sends.
    void updateGui()
    {
        QFETCH(QStringList, clicks);
        QFETCH(QString, caption);
        QFETCH(QStringList, enabled);
        TFormFixture f;
        f.ShowActive();
        TVorlixForm& w = *f.Form;
        for (const QString& name : clicks) {
            auto* box = w.findChild<QCheckBox*>(name);
            // QVERIFY returns from the slot on failure, so a misspelt name stops the test before a
            // null widget is clicked.
            QVERIFY(box);
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
        }
        QCOMPARE(w.StartButton->text(), caption);
        // Every repair widget is checked in every row: a widget missing from the row's "enabled"
        // list must be disabled.
        for (const char* name : {"RenameSpaceCheckBox", "RenameUppercaseCheckBox", "RenameLowercaseCheckBox",
                                 "RenameExtensionCheckBox", "RenameDoubleSpaceCheckBox",
                                 "CustomReplaceCasesensitiveCheckBox", "CustomReplaceOldValueEdit",
                                 "CustomReplaceNewValueEdit"}) {
            auto* widget = w.findChild<QWidget*>(QString::fromLatin1(name));
            QVERIFY(widget);
            QVERIFY2(widget->isEnabled() == enabled.contains(QString::fromLatin1(name)), name);
        }
    }

    // Calls UpdateGUI directly on a window that was never shown; disabling the extension repair
    // must keep its check and the edit's text, and a disabled repair does not count toward the
    // rename caption.
    void disablingKeepsCheckedStateAndText()
    {
        TFormFixture f;
        TVorlixForm& w = *f.Form;
        w.RenameExtensionCheckBox->setChecked(true);
        w.CheckExtensionCheckBox->setChecked(false);
        w.CustomReplaceOldValueEdit->SetText(QStringLiteral("keep"));
        w.UpdateGUI(nullptr);
        QVERIFY(!w.RenameExtensionCheckBox->isEnabled());
        QVERIFY(w.RenameExtensionCheckBox->isChecked());
        QCOMPARE(w.CustomReplaceOldValueEdit->Text(), QStringLiteral("keep"));
        QCOMPARE(w.StartButton->text(), QStringLiteral("&Search"));
    }

    // The marker caption proves that clicking these four boxes does not rerun the rule; the space
    // check does rerun it and overwrites the marker with "&Search".
    void lengthCheckDoesNotRunTheRule()
    {
        TFormFixture f;
        TVorlixForm& w = *f.Form;
        w.StartButton->setText(QStringLiteral("marker"));
        for (QCheckBox* box : {w.CheckLengthCheckBox, w.CustomReplaceCasesensitiveCheckBox, w.OptionRecursiveCheckBox,
                               w.OptionShowAllCheckBox})
            box->click();
        QCOMPARE(w.StartButton->text(), QStringLiteral("marker"));
        w.CheckSpaceCheckBox->click();
        QCOMPARE(w.StartButton->text(), QStringLiteral("&Search"));
    }

    void menuHoverKeepsTheStatusText()
    {
        TFormFixture f;
        f.Form->StatusBar->showMessage(QStringLiteral("/some/dir/"));
        // An empty status tip, like the one a menu entry without a tip sends on hover, must not
        // wipe the directory shown in the status bar.
        QStatusTipEvent tip{QString()};
        QCoreApplication::sendEvent(f.Form.get(), &tip);
        QCOMPARE(f.Form->StatusBar->currentMessage(), QStringLiteral("/some/dir/"));
    }

    void exitClosesTheWindow()
    {
        TFormFixture f;
        f.ShowActive();
        QVERIFY(f.Form->isVisible());
        // Triggering Exit must hide the shown window.
        f.Form->ExitMenuItem->trigger();
        QVERIFY(!f.Form->isVisible());
    }

    // Both requested dimensions are below the minimum (300 < 785, 200 < 342), so both are clamped.
    void cannotShrinkBelowMinimum()
    {
        TFormFixture f;
        f.ShowActive();
        f.Form->resize(300, 200);
        QCOMPARE(f.Form->size(), QSize(785, 342));
    }
};

// QTEST_MAIN supplies main(); the moc include is needed because a Q_OBJECT class is declared in
// this .cpp file.
QTEST_MAIN(TestWindow)
#include "test_window.moc"
