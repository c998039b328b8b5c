// What desktop users expect of the windows, and the faults that a real desktop
// showed, each where an offscreen window can show it. The window
// manager's part (frames, activation, other programs) is in tests/e2e/.
#include <QtTest>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>

#include "about/ViewAbout.h"
#include "about/ViewEasterEggs.h"
#include "app/Startup.h"
#include "filelist/FilesListBox.h"
#include "filelist/RenameFormUnit.h"
#include "platform/TypingLimit.h"
#include "settings/HistoryComboBox.h"
#include "settings/IniFile.h"
#include "support/TestSupport.h"

using namespace vorlix;
using namespace vorlix::test;
using TKind = TPromptsDouble::TKind;

namespace {

// This is the scan's question with CRLF line breaks; confirmationNamesTheFolder expects the folder
// to be appended after a blank line.
const QString ConfirmText = QStringLiteral("This action can automatically change filenames.\r\n Do you want to continue?");

// Relative luminance and contrast ratio as the web's accessibility rules define them.
double Luminance(QRgb c)
{
    // Each 0..255 channel is scaled to 0..1 and made linear: small values are divided by 12.92 and
    // the rest use the 2.4 power curve. So 255 gives 1.0 and 0 gives 0.
    auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

double Contrast(QRgb a, QRgb b)
{
    const double la = Luminance(a), lb = Luminance(b);
    // The ratio runs from 1 for equal colours to 21 for white on black: (1 + 0.05) / (0 + 0.05) =
    // 21. The 0.05 also keeps the divisor above zero.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The contrast of the text drawn in an area of a picture: between its most
// common colour (the background) and the colour furthest from it (the text).
double TextContrast(const QImage& picture)
{
    // Alpha is forced opaque so that pixels with the same colour but different alpha count as one
    // colour.
    QHash<QRgb, int> counts;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            ++counts[picture.pixel(x, y) | 0xFF000000u];
    // The most frequent colour is taken as the background. In a tie, the one met first in the
    // hash's order wins.
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    // Starting at 1.0 means a picture of one colour, or an empty one, yields 1 rather than
    // failing.
    double best = 1.0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = std::max(best, Contrast(background, it.key()));
    return best;
}

// The part of a widget's picture that holds its text (past a check box's square).
QImage TextArea(QWidget* widget)
{
    QImage picture = widget->grab().toImage();
    // The first 22 pixels of a check box hold its square, whose border would otherwise count as
    // text colour.
    if (qobject_cast<QCheckBox*>(widget))
        picture = picture.copy(22, 0, picture.width() - 22, picture.height());
    return picture;
}

// The darkest pixel of a picture, by luminance.
double DarkestLuminance(const QImage& picture)
{
    // Starting at white (1.0), an empty picture returns 1.
    double darkest = 1.0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            darkest = std::min(darkest, Luminance(picture.pixel(x, y)));
    return darkest;
}

// Active and Inactive get the same light-on-dark colours. Disabled text is mid grey 0x80 on the
// window colour, and disabled Base matches the window as well.
QPalette DarkPalette()
{
    QPalette dark;
    const QColor window(0x2B, 0x2B, 0x2B), base(0x1E, 0x1E, 0x1E), text(0xE6, 0xE6, 0xE6);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        dark.setColor(group, QPalette::Window, window);
        dark.setColor(group, QPalette::WindowText, text);
        dark.setColor(group, QPalette::Base, base);
        dark.setColor(group, QPalette::AlternateBase, window);
        dark.setColor(group, QPalette::Text, text);
        dark.setColor(group, QPalette::Button, window);
        dark.setColor(group, QPalette::ButtonText, text);
        dark.setColor(group, QPalette::Highlight, QColor(0x3D, 0x6E, 0xA8));
        dark.setColor(group, QPalette::HighlightedText, Qt::white);
        dark.setColor(group, QPalette::ToolTipBase, base);
        dark.setColor(group, QPalette::ToolTipText, text);
    }
    dark.setColor(QPalette::Disabled, QPalette::Window, window);
    dark.setColor(QPalette::Disabled, QPalette::Base, window);
    dark.setColor(QPalette::Disabled, QPalette::Button, window);
    dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    dark.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
    return dark;
}

// A form whose list holds three files of a real folder, the second one selected.
struct TListedForm {
    TFormFixture F;
    TTempTree Tree;
    std::string A, B, C;
    TListedForm()
    {
        A = Tree.File("a.txt");
        B = Tree.File("b.txt");
        C = Tree.File("c.txt");
        F.ShowActive();
        for (const std::string& path : {A, B, C})
            F.Form->FilesListBox->Add(path, fsNoNeedToRename);
        F.Form->FilesListBox->setFocus();
    }
    TFilesListBox* List() const { return F.Form->FilesListBox; }
    // The centre is in viewport coordinates, which is what mouse events on the viewport expect.
    QPoint RowCentre(int row) const { return List()->ItemRect(row).center(); }
};

// Closes the first visible rename dialog from inside its modal loop.
void CancelRenameDialogSoon(bool* seen)
{
    // A zero timer fires once the event loop runs again, which happens inside the dialog's modal
    // loop. If no visible rename dialog exists yet, the function reschedules itself until one
    // appears, and it sets *seen so the caller can assert that the dialog opened.
    QTimer::singleShot(0, qApp, [seen] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<TRenameForm*>(w); dialog && dialog->isVisible()) {
                *seen = true;
                dialog->reject();
                return;
            }
        CancelRenameDialogSoon(seen);
    });
}

} // namespace

class TestDesktop : public QObject {
    Q_OBJECT
private slots:
    // Runs after each test: it restores the standard palette after the dark-palette tests and
    // hides any popup menu still open, so the next test starts plain.
    void cleanup()
    {
        qApp->setPalette(QApplication::style()->standardPalette());
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* menu = qobject_cast<QMenu*>(w))
                menu->hide();
    }

    // -- start-up ---------------------------------------------------------------

    void qtGetsTheProgramNameAlone()
    {
        // The array is writable because an argv entry is char*. Qt must get only the program name,
        // with argv ending in a null pointer.
        char program[] = "vorlix";
        const TQtArguments args(program);
        QCOMPARE(args.Argc, 1);
        QCOMPARE(args.Argv[0], program);
        QCOMPARE(args.Argv[1], nullptr);
    }

    // The caption changes from &Start to &Search on show alone; no activation event is needed.
    void shownWindowIsNamedBeforeItsFirstActivation()
    {
        TFormFixture f;
        QCOMPARE(f.Form->StartButton->text(), QStringLiteral("&Start"));
        f.Form->show(); // shown, never activated (a window manager may take its time)
        QCOMPARE(f.Form->StartButton->text(), QStringLiteral("&Search"));
        QVERIFY(!f.Form->RenameSpaceCheckBox->isEnabled());
        QVERIFY(f.Form->RenameExtensionCheckBox->isEnabled());
    }

    // -- captions, disabled look, a dark palette ----------------------------------------

    void captionsAreNotCut()
    {
        TFormFixture f;
        f.ShowActive();
        // Every check box inside a group box must be at least as wide as its size hint, so its
        // caption is not cut. GroupBox2 must keep its width of 331.
        for (QGroupBox* box : f.Form->findChildren<QGroupBox*>())
            for (QCheckBox* check : box->findChildren<QCheckBox*>())
                QVERIFY2(check->width() >= check->sizeHint().width(),
                         qPrintable(QStringLiteral("%1: %2 wide, needs %3")
                                        .arg(check->text())
                                        .arg(check->width())
                                        .arg(check->sizeHint().width())));
        QCOMPARE(f.Form->GroupBox2->width(), 331);
    }

    void disabledControlsLookDisabled()
    {
        TFormFixture f;
        f.ShowActive();
        TVorlixForm& w = *f.Form;
        QVERIFY(!w.RenameSpaceCheckBox->isEnabled());
        QVERIFY(w.RenameExtensionCheckBox->isEnabled());
        const double enabled = DarkestLuminance(TextArea(w.RenameExtensionCheckBox));
        const double disabled = DarkestLuminance(TextArea(w.RenameSpaceCheckBox));
        // The disabled caption's darkest pixel must be at least 0.1 lighter than the enabled
        // one's, so it reads as dimmed.
        QVERIFY2(disabled > enabled + 0.1, qPrintable(QStringLiteral("%1 vs %2").arg(disabled).arg(enabled)));
        // Ticking the check enables the repair, which then reads like the others.
        QTest::mouseClick(w.CheckSpaceCheckBox, Qt::LeftButton);
        QVERIFY(w.RenameSpaceCheckBox->isEnabled());
        // Once enabled, its darkest pixel must come within 0.02 of the other enabled caption's.
        QVERIFY(DarkestLuminance(TextArea(w.RenameSpaceCheckBox)) < enabled + 0.02);
    }

    void everyTextIsReadableWithADarkPalette()
    {
        // The dark palette is set before the form is built so that every widget is created under
        // it.
        qApp->setPalette(DarkPalette());
        TFormFixture f;
        f.ShowActive();
        TVorlixForm& w = *f.Form;
        TTempTree tree;
        w.FilesListBox->Add(tree.File("listed.txt"), fsNoNeedToRename);
        w.StatusBar->showMessage(QStringLiteral("/some/directory/"));
        QTest::mouseClick(w.CheckSpaceCheckBox, Qt::LeftButton); // one enabled repair
        QTest::mouseClick(w.UseCustomReplaceCheckBox, Qt::LeftButton);
        w.CustomReplaceOldValueEdit->SetText(QStringLiteral("old"));

        QList<QWidget*> texts;
        // Only widgets that draw text are collected: titled group boxes, every check box, labels
        // with text, plus the button, list, status bar, menu bar and two edit fields.
        for (QGroupBox* box : w.findChildren<QGroupBox*>())
            if (!box->title().isEmpty())
                texts << box;
        for (QCheckBox* check : w.findChildren<QCheckBox*>())
            texts << check;
        for (QLabel* label : w.findChildren<QLabel*>())
            if (!label->text().isEmpty())
                texts << label;
        texts << w.StartButton << w.FilesListBox->viewport() << w.StatusBar << w.MainMenu
              << w.CustomReplaceOldValueEdit->lineEdit() << w.FilemaskHistoryComboBox->lineEdit();
        for (QWidget* widget : texts) {
            const double contrast = TextContrast(TextArea(widget));
            // Disabled controls are meant to be dim, yet still legible.
            const double wanted = widget->isEnabled() ? 4.5 : 2.0;
            // The failure message names the widget and its text property, which is empty for
            // widgets without one.
            QVERIFY2(contrast >= wanted, qPrintable(QStringLiteral("%1 \"%2\": contrast %3")
                                                         .arg(widget->objectName(),
                                                              widget->property("text").toString())
                                                         .arg(contrast, 0, 'f', 2)));
        }
    }

    void urlPageIsReadableWithADarkPalette()
    {
        qApp->setPalette(DarkPalette());
        TEasterEggsForm eggs(nullptr);
        eggs.SetUrls(SiteUrl, SoftwareUrl, QStringLiteral("Vorlix"));
        // The panel is given a fixed size before the grab so that the viewport has a real area to
        // sample.
        eggs.UrlPanel->resize(342, 170);
        QVERIFY(TextContrast(eggs.UrlMemo->viewport()->grab().toImage()) >= 4.5);
    }

    // -- restored texts and the typing limit ---------------------------------------

    void restoredTextIsNotCutToTheTypingLimit()
    {
        // The mask is 28 characters, longer than the typing limit of 20 checked below.
        const QString mask = QStringLiteral("*.abcdefghijklmnopqrstuvwxyz");
        TTempTree dir;
        const std::string file = dir.Path("Vorlix.ini");
        // The file is written before the form is built, so the constructor restores the long text
        // from it.
        WriteAll(file, "[CheckFilenames]\nFilemaskHistoryComboBox.Text=" + mask.toStdString() + "\n");
        {
            TPlatformDoubles doubles;
            TVorlixForm form(doubles.Services(), QString::fromStdString(file));
            QCOMPARE(form.FilemaskHistoryComboBox->Text(), mask);
            QCOMPARE(form.FilemaskHistoryComboBox->MaxLength(), 20);
            // After close and destruction, the file must still hold the full 28-character mask, so
            // the save did not cut it either.
            form.close();
        }
        QVERIFY(QString::fromStdString(ReadAll(file)).contains(QStringLiteral("FilemaskHistoryComboBox.Text=") + mask));
    }

    void typingStopsAtTheLimit()
    {
        TFormFixture f;
        f.ShowActive();
        THistoryComboBox* combo = f.Form->FilemaskHistoryComboBox;
        // Text set by the program, 25 characters here, is kept even past the limit of 20.
        combo->SetText(QString(25, u'x')); // the program's text is kept whole
        QCOMPARE(combo->Text().size(), 25);
        combo->lineEdit()->setFocus();
        // end(false) moves the cursor to the end without selecting, so the key press adds rather
        // than replaces.
        combo->lineEdit()->end(false);
        QTest::keyClick(combo->lineEdit(), Qt::Key_A);
        QCOMPARE(combo->Text(), QString(25, u'x')); // nothing more can be typed
        QTest::keyClick(combo->lineEdit(), Qt::Key_Backspace);
        QCOMPARE(combo->Text().size(), 24); // removing works
        combo->SetText(QString());
        // Of 30 typed characters, only the first 20 are kept.
        QTest::keyClicks(combo->lineEdit(), QString(30, u'b'));
        QCOMPARE(combo->Text(), QString(20, u'b'));
        // A paste takes as much as fits.
        combo->SetText(QStringLiteral("*.ab"));
        combo->lineEdit()->end(false);
        QGuiApplication::clipboard()->setText(QString(30, u'c'));
        combo->lineEdit()->paste();
        QCOMPARE(combo->Text(), QStringLiteral("*.ab") + QString(16, u'c'));
    }

    // -- About ------------------------------------------------------------------

    void urlPageHasNoScrollBars()
    {
        // Both scroll bars must be always off on the URL page.
        TEasterEggsForm eggs(nullptr);
        eggs.SetUrls(SiteUrl, SoftwareUrl, QStringLiteral("Vorlix"));
        QCOMPARE(eggs.UrlMemo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(eggs.UrlMemo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    }

    void aboutReadsTheRunningExecutableItself()
    {
        // Not the path /proc/self/exe points to, which an upgrade replaces or removes.
        QCOMPARE(AboutVersionFile(), std::string("/proc/self/exe"));
    }

    // -- the result list ------------------------------------------------------------

    void rightClickSelectsTheRowUnderThePointer()
    {
        // At first nothing is selected. The context-menu event is sent by hand after the click, so
        // the selection has already moved when the menu is requested.
        TListedForm l;
        QCOMPARE(l.List()->ItemIndex(), -1);
        QSignalSpy menus(l.List(), &TFilesListBox::ContextMenuRequested);
        QTest::mouseClick(l.List()->viewport(), Qt::RightButton, {}, l.RowCentre(1));
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, l.RowCentre(1),
                                    l.List()->viewport()->mapToGlobal(l.RowCentre(1)));
        QApplication::sendEvent(l.List()->viewport(), &menuEvent);
        QCOMPARE(l.List()->ItemIndex(), 1);
        QCOMPARE(menus.count(), 1);
        // The menu's actions now work on that row: no "List index out of bounds (-1)".
        l.F.Form->OpenfileMenuItem->trigger();
        // Opening the file must raise no message and make exactly one shell call, for the row
        // under the pointer (b.txt).
        QVERIFY(l.F.Doubles.Prompts->Shown.empty());
        QCOMPARE(l.F.Doubles.Shell->Calls.size(), std::size_t(1));
        QCOMPARE(l.F.Doubles.Shell->Calls[0].Path, l.B);
    }

    void rightClickBelowTheRowsKeepsTheSelection()
    {
        TListedForm l;
        l.List()->SetItemIndex(2);
        // A point 3 pixels above the viewport's bottom is below the three rows, so the selection
        // of row 2 must stay.
        QTest::mouseClick(l.List()->viewport(), Qt::RightButton, {}, QPoint(20, l.List()->viewport()->height() - 3));
        QCOMPARE(l.List()->ItemIndex(), 2);
    }

    void f2RenamesTheSelectedFile()
    {
        TListedForm l;
        l.List()->SetItemIndex(0);
        bool seen = false;
        // The dialog is scheduled to close before the key press, because F2 opens a modal dialog
        // and keyClick would not return until it closes.
        CancelRenameDialogSoon(&seen);
        QTest::keyClick(l.List(), Qt::Key_F2);
        QVERIFY(seen);
    }

    void deleteKeyAsksTheSameQuestion()
    {
        TListedForm l;
        l.List()->SetItemIndex(1);
        // Answering no means nothing is deleted; the question must include the row's text, and all
        // three rows must remain.
        l.F.Doubles.Prompts->ConfirmAnswers = {false};
        QTest::keyClick(l.List(), Qt::Key_Delete);
        QCOMPARE(l.F.Doubles.Prompts->Texts(TKind::Confirm),
                 std::vector<QString>{QStringLiteral("Are you sure you want delete this file?\n") +
                                      QString::fromStdString(l.List()->Text(1))});
        QCOMPARE(l.List()->Count(), 3);
    }

    void enterOpensTheSelectedFile()
    {
        TListedForm l;
        l.List()->SetItemIndex(2);
        QTest::keyClick(l.List(), Qt::Key_Return);
        QCOMPARE(l.F.Doubles.Shell->Calls.size(), std::size_t(1));
        QCOMPARE(l.F.Doubles.Shell->Calls[0].Path, l.C);
    }

    void menuKeysOpenTheRowMenuAtTheRow()
    {
        // Shift+F10 and the Menu key are each tried on a fresh form.
        for (const auto& [key, modifiers] : {std::pair{Qt::Key_F10, Qt::KeyboardModifiers(Qt::ShiftModifier)},
                                             std::pair{Qt::Key_Menu, Qt::KeyboardModifiers()}}) {
            TListedForm l;
            l.List()->SetItemIndex(1);
            QSignalSpy menus(l.List(), &TFilesListBox::ContextMenuRequested);
            QTest::keyClick(l.List(), key, modifiers);
            QCOMPARE(menus.count(), 1);
            // The signal's first argument is a global point. It must fall inside the viewport and
            // map back to row 1.
            const QPoint at = menus.at(0).at(0).toPoint();
            QVERIFY(l.List()->viewport()->rect().translated(l.List()->viewport()->mapToGlobal(QPoint(0, 0)))
                        .contains(at));
            QCOMPARE(l.List()->IndexAt(l.List()->viewport()->mapFromGlobal(at)), 1);
            // The test waits for the popup to show and then hides it so that the next round starts
            // without an open menu.
            QTRY_VERIFY(l.F.Form->FilesPopupMenu->isVisible());
            l.F.Form->FilesPopupMenu->hide();
        }
    }

    void ctrlCCopiesTheSelectedPath()
    {
        TListedForm l;
        // The clipboard is cleared first so that stale text equal to the path cannot make the test
        // pass.
        QGuiApplication::clipboard()->clear();
        l.List()->SetItemIndex(1);
        QTest::keyClick(l.List(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromStdString(l.B));
    }

    // -- the scan's question --------------------------------------------------------

    void confirmationNamesTheFolder()
    {
        TFormFixture f;
        f.ShowActive();
        TTempTree tree;
        tree.File("x.TXT");
        TVorlixForm& w = *f.Form;
        // The root path loses its last character, and the question must show the folder exactly as
        // typed.
        const QString typed = QString::fromStdString(tree.Root()).chopped(1); // without the trailing "/"
        w.HistoryComboBoxDirectory->SetText(typed);
        // A repair option is ticked before starting. With a No answer queued, the scan stops after
        // asking.
        QTest::mouseClick(w.RenameExtensionCheckBox, Qt::LeftButton);
        f.Doubles.Prompts->ConfirmAnswers = {false};
        w.HandleStartButtonClick(w.StartButton);
        const std::vector<QString> asked = f.Doubles.Prompts->Texts(TKind::Confirm);
        QCOMPARE(asked.size(), std::size_t(1));
        QCOMPARE(asked[0], ConfirmText + QStringLiteral("\r\n\r\n") + typed);
    }

    // -- the rename dialog ----------------------------------------------------------

    void renameDialogIsCentredOnTheMainWindow()
    {
        TListedForm l;
        // The main window is moved off the screen's origin so that centring on it differs from
        // centring on the screen.
        l.F.Form->move(100, 80);
        l.List()->SetItemIndex(0);
        QPoint dialogCentre, mainCentre;
        // This uses the same zero-timer trick as CancelRenameDialogSoon, run once: it records both
        // frame centres inside the dialog's modal loop and then rejects the dialog. The centres
        // may differ by at most 2 pixels in Manhattan distance.
        QTimer::singleShot(0, qApp, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<TRenameForm*>(w); dialog && dialog->isVisible()) {
                    dialogCentre = dialog->frameGeometry().center();
                    mainCentre = l.F.Form->frameGeometry().center();
                    dialog->reject();
                }
        });
        l.F.Form->HandleRenameFile(l.List());
        QVERIFY((dialogCentre - mainCentre).manhattanLength() <= 2);
    }

    // -- window states and small screens ----------------------------------------

    // The window has no maximise button; a maximise that a window manager offers
    // all the same is undone at once, and the saved position is the normal frame.
    void maximiseIsRefusedAndTheNormalFrameSaved()
    {
        TFormFixture f;
        f.ShowActive();
        const QRect before = f.Form->frameGeometry();
        // Five rounds check that each maximise is undone back to the exact earlier frame, not just
        // once.
        for (int round = 0; round < 5; ++round) {
            f.Form->setWindowState(Qt::WindowMaximized);
            QTRY_COMPARE(f.Form->windowState(), Qt::WindowNoState);
            QTRY_COMPARE(f.Form->frameGeometry(), before);
        }
        // Closed while maximised (before the window went back): the normal frame is saved.
        f.Form->setWindowState(Qt::WindowMaximized);
        QVERIFY(f.Form->close());
        // The form is destroyed before the file is read. NormalPos is left,top,right,bottom with
        // right = left + width; for example a frame at 10,20 sized 785x500 gives "10,20,795,520".
        f.Form.reset();
        const std::string normalPos = TIniFile(f.SettingsFile()).ReadString("GUI", "NormalPos", "");
        QCOMPARE(QString::fromStdString(normalPos),
                 QStringLiteral("%1,%2,%3,%4").arg(before.left()).arg(before.top()).arg(before.left() + before.width()).arg(before.top() + before.height()));
    }

    // About's only border icon is the close box: maximise and minimise are undone
    // and it keeps its design size.
    void aboutRefusesMaximiseAndMinimise()
    {
        // For each of maximised, minimised and full screen, the state must return to normal and
        // the size must stay 342x202.
        TfrmAbout about(std::make_shared<TShellDouble>(), QStringLiteral("Vorlix"));
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        for (const Qt::WindowState state : {Qt::WindowMaximized, Qt::WindowMinimized, Qt::WindowFullScreen}) {
            about.setWindowState(state);
            QTRY_COMPARE(about.windowState(), Qt::WindowNoState);
            QCOMPARE(about.size(), QSize(342, 202));
        }
        about.hide();
    }

    // A scale factor that makes the screen smaller than the window's design
    // minimum: the minimum yields, the whole window is on the screen (at the
    // work area's top-left), and the band scrolls so that every control can be
    // seen. Runs in a child with QT_SCALE_FACTOR=2 (the offscreen screen is then
    // 400 x 300), first without settings, then with a saved frame larger than the screen.
    void wholeWindowOnAScreenSmallerThanItsMinimum()
    {
        // Without the marker variable, this test re-runs itself alone in a child process with the
        // marker set and a scale factor of 2. It passes only if the child exits normally with code
        // 0 within 120 seconds.
        if (qEnvironmentVariableIsEmpty("VORLIX_SMALL_SCREEN_CHILD")) {
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("VORLIX_SMALL_SCREEN_CHILD"), QStringLiteral("1"));
            env.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::ForwardedChannels);
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("wholeWindowOnAScreenSmallerThanItsMinimum")});
            QVERIFY(child.waitForFinished(120000));
            QCOMPARE(child.exitStatus(), QProcess::NormalExit);
            QCOMPARE(child.exitCode(), 0);
            return;
        }
        // The first round uses no settings. The second uses a saved frame of 800x550 at 200,150,
        // which is larger than the screen.
        for (const bool saved : {false, true}) {
            TFormFixture f;
            const QRect area = f.Form->screen()->availableGeometry();
            // This checks that the child really has a screen narrower than 785; otherwise the rest
            // would prove nothing.
            QVERIFY2(area.width() < 785, qPrintable(QStringLiteral("screen %1 wide").arg(area.width())));
            if (saved) {
                // The first form is destroyed before the file is written, and a new form reads the
                // saved frame in its constructor.
                f.Form.reset();
                WriteAll(f.SettingsFile(), "[GUI]\nNormalPos=200,150,1000,700\n");
                f.Form = std::make_unique<TVorlixForm>(f.Doubles.Services(), QString::fromStdString(f.SettingsFile()));
            }
            f.ShowActive();
            QTRY_VERIFY2(area.contains(f.Form->frameGeometry()),
                         qPrintable(QStringLiteral("frame %1,%2 %3x%4 on %5x%6")
                                        .arg(f.Form->frameGeometry().x())
                                        .arg(f.Form->frameGeometry().y())
                                        .arg(f.Form->frameGeometry().width())
                                        .arg(f.Form->frameGeometry().height())
                                        .arg(area.width())
                                        .arg(area.height())));
            // The frame must sit at the work area's top-left, not just somewhere inside it.
            QCOMPARE(f.Form->frameGeometry().topLeft(), area.topLeft());
            QVERIFY(f.Form->minimumWidth() <= area.width());
            // Every control can be scrolled into view.
            auto* scroller = f.Form->findChild<QScrollArea*>(QStringLiteral("ClientScroller"));
            QVERIFY(scroller);
            // A horizontal scroll range above zero shows that the content is wider than the
            // viewport and can scroll.
            QVERIFY(scroller->horizontalScrollBar()->maximum() > 0);
            scroller->ensureWidgetVisible(f.Form->StartButton);
            // The start button's rectangle is mapped into viewport coordinates; after
            // ensureWidgetVisible it must overlap the visible area.
            const QRect start(f.Form->StartButton->mapTo(scroller->viewport(), QPoint(0, 0)), f.Form->StartButton->size());
            QVERIFY(scroller->viewport()->rect().intersects(start));
        }
    }

    void typingLimitCountsCharactersNotUnits()
    {
        QLineEdit edit;
        // The limit is 3 characters, and the emoji counts as one character although it is two
        // UTF-16 units, so the string counts as 3. Typing "abcd" keeps "abc".
        TTypingLimit limit(&edit, 3);
        QCOMPARE(TTypingLimit::CharCount(QStringLiteral("a\U0001F600b")), 3);
        QTest::keyClicks(&edit, QStringLiteral("abcd"));
        QCOMPARE(edit.text(), QStringLiteral("abc"));
    }
};

// QTEST_MAIN creates the QApplication and runs every slot, and the moc include is needed for the
// Q_OBJECT class declared here.
QTEST_MAIN(TestDesktop)
#include "test_desktop.moc"
