// The actions on one listed file through the real main window and real files:
// rename by hand through the rename dialog, delete, open, show the directory.
// Prompts are answered by the platform double; the modal rename dialog runs its
// real event loop and is filled and closed from inside it by a zero-delay timer.

#include <QtTest>

#include <QApplication>
#include <QClipboard>
#include <QCheckBox>
#include <QLabel>
#include <QMimeData>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>

#include <memory>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ftw.h>
#include <unistd.h>

#include "app/VorlixFormUnit.h"
#include "filelist/CounterLabel.h"
#include "filelist/FilesListBox.h"
#include "filelist/RenameFormUnit.h"
#include "filelist/StatusGlyphs.h"
#include "platform/ErrorBox.h"
#include "settings/HistoryComboBox.h"
#include "support/PlatformDoubles.h"
#include "support/TestSupport.h"

using namespace vorlix;
using vorlix::test::TTempTree;
using TKind = TPromptsDouble::TKind;

namespace {

// Compared word for word with the text the prompts double recorded, so it has to stay identical,
// spelling included, to the program's message.
const QString ExtensionQuestion = QStringLiteral("This action wil rename the file extension. Are you sure?");
// The first line of the information box after a failed rename; where the system gives a reason,
// the tests expect a newline and FailureReason(errno) after it.
const QString RenameFailed = QStringLiteral("File could not be renamed.");
// deleteFile expects this followed by a newline and the full path; nothingSelected expects it
// alone, as there is no row to name.
const QString DeleteQuestion = QStringLiteral("Are you sure you want delete this file?");

// Copies the bytes as they are, including bytes that are not UTF-8, because TTempTree and the list
// take std::string paths.
std::string Bytes(const QByteArray& bytes) { return bytes.toStdString(); }

// What the rename dialog showed while it was open.
struct TDialogSeen {
    // Set only by Look, so it stays false when no rename dialog opened; nothingSelected relies on
    // that.
    bool Shown = false;
    QString Title, DirectoryLabel, OldLabel, NewLabel;
    QString Directory, OldName, NewName;
    // Holds the window type together with the hint flags; renameDialogDesign masks the type out
    // with Qt::WindowType_Mask.
    Qt::WindowFlags Flags;
    QSize Size, MinimumSize, MaximumSize;
    QRect Geometry;
    // Taken when the dialog first hands control to the answer, before the test's action moves
    // focus.
    bool FocusInNew = false;
    // Look leaves these null; renameDialogDesign's action fills them afterwards, and they survive
    // because Look's copy into Seen comes first.
    QWidget* AfterTab = nullptr;
    QWidget* AfterSecondTab = nullptr;
    bool DirectoryReadOnly = false, OldReadOnly = false;
    bool DirectoryTabStop = true, OldTabStop = true;
    // True when the edit's base colour equals the dialog's window colour, so the field is painted
    // like the window behind it.
    bool DirectoryInWindowColour = false, OldInWindowColour = false;
    QString ButtonText;
    bool ButtonDefault = false;
    // Kept for the optional screenshot in renameDialogDesign, saved only when VORLIX_SHOT_DIR is
    // set.
    QImage Picture;
};

// Reads everything from the live dialog inside its modal event loop, before the test's action
// runs, so the three text fields hold the values the program put in, not what the test types.
TDialogSeen Look(TRenameForm& dialog)
{
    TDialogSeen seen;
    seen.Shown = true;
    seen.Title = dialog.windowTitle();
    seen.DirectoryLabel = dialog.Label1->text();
    seen.OldLabel = dialog.Label2->text();
    seen.NewLabel = dialog.Label3->text();
    seen.Directory = dialog.DirectoryEdit->text();
    seen.OldName = dialog.FilenameOldEdit->text();
    seen.NewName = dialog.FilenameNewEdit->text();
    seen.Flags = dialog.windowFlags();
    seen.Size = dialog.size();
    seen.MinimumSize = dialog.minimumSize();
    seen.MaximumSize = dialog.maximumSize();
    seen.Geometry = dialog.geometry();
    seen.FocusInNew = dialog.focusWidget() == dialog.FilenameNewEdit;
    seen.DirectoryReadOnly = dialog.DirectoryEdit->isReadOnly();
    seen.OldReadOnly = dialog.FilenameOldEdit->isReadOnly();
    // A field is a tab stop when its focus policy includes the TabFocus bit: TabFocus, StrongFocus
    // and WheelFocus have it, ClickFocus and NoFocus do not.
    seen.DirectoryTabStop = (dialog.DirectoryEdit->focusPolicy() & Qt::TabFocus) != 0;
    seen.OldTabStop = (dialog.FilenameOldEdit->focusPolicy() & Qt::TabFocus) != 0;
    // Both read-only fields are compared with the same window colour; a match means they are drawn
    // like the window background, not like an editable field.
    const QColor window = dialog.palette().color(QPalette::Window);
    seen.DirectoryInWindowColour = dialog.DirectoryEdit->palette().color(QPalette::Base) == window;
    seen.OldInWindowColour = dialog.FilenameOldEdit->palette().color(QPalette::Base) == window;
    seen.ButtonText = dialog.Button1->text();
    seen.ButtonDefault = dialog.Button1->isDefault();
    // Renders the dialog into an image while it is on screen.
    seen.Picture = dialog.grab().toImage();
    return seen;
}

// Answers the next rename dialog (see TRenameDialogAnswer) and records what it showed.
class TDialogAnswer {
public:
    // Wraps the test's action so Look always runs first and writes Seen through the captured this.
    // Seen is declared before FAnswer, so it is built before the answer exists. The object is used
    // in place, inside a block that ends after the trigger.
    explicit TDialogAnswer(std::function<void(TRenameForm&)> act)
        : FAnswer([this, act = std::move(act)](TRenameForm& dialog) {
              Seen = Look(dialog);
              act(dialog);
          })
    {
    }
    // Read after the trigger returns; it stays default-constructed, with Shown false, when no
    // dialog was opened.
    TDialogSeen Seen;

private:
    // Built last and destroyed first, so Seen outlives it.
    vorlix::test::TRenameDialogAnswer FAnswer;
};

using vorlix::test::Retype;
using vorlix::test::Type;

// The real main window on the platform doubles, shown and active, with a
// temporary directory for the files it acts on.
struct TWindow : vorlix::test::TFormFixture {
    // The directory the tests create their files in; the destructor below empties it.
    TTempTree Tree;

    // Each test starts with the main window shown and active, so menu items, clicks and keys reach
    // it.
    TWindow() { ShowActive(); }
    ~TWindow()
    {
        // The window goes first, before the files it lists are removed.
        Form.reset();
        // The temporary directory removes its content through QString names and
        // cannot remove names that are not UTF-8: remove everything by its bytes.
        ::nftw(
            Tree.Root().c_str(),
            [](const char* path, const struct stat*, int, struct FTW* at) {
                // Level 0 is the root itself, which is left alone. FTW_DEPTH visits the entries of
                // a directory before the directory, so remove() finds directories already empty.
                // FTW_PHYS keeps links from being followed, and 16 bounds the open descriptors.
                // Returning 0 goes on with the walk even when one remove fails.
                if (at->level > 0)
                    ::remove(path);
                return 0;
            },
            16, FTW_DEPTH | FTW_PHYS);
    }
    // The form owns the list; the pointer is valid only while Form is.
    TFilesListBox* List() const { return Form->FilesListBox; }
    // Selects by path, because the list sorts its entries and a test does not have to work out the
    // row.
    void Select(const std::string& path) { List()->SetItemIndex(List()->IndexOf(path)); }
    // The three counter labels as "no need / is renamed / must be renamed".
    QString Labels() const
    {
        // For example "1/0/1": one file needs no rename, none is renamed, one must be renamed.
        return Form->CountNoNeedToRenameLabel->text() + QLatin1Char('/') + Form->CountIsRenamedLabel->text() +
               QLatin1Char('/') + Form->CountMustBeRenamedLabel->text();
    }
    // Each counter equals the number of entries with its status.
    bool CountersMatchList() const
    {
        // Counts by status value, with index 0 set against "no need", 1 against "is renamed" and 2
        // against "must be renamed"; a status outside 0..2 would index past the array.
        int counts[3] = {0, 0, 0};
        for (int i = 0; i < List()->Count(); ++i)
            ++counts[List()->Status(i)];
        return counts[0] == Form->CountNoNeedToRename() && counts[1] == Form->CountIsRenamed() &&
               counts[2] == Form->CountMustBeRenamed();
    }
    // Double-clicks the middle of the row's rectangle, in the viewport's coordinates.
    void DoubleClickRow(int row)
    {
        DoubleClickAt(List()->ItemRect(row).center());
    }
    // As the platform delivers it: a click (whose press selects), then the double-click.
    void DoubleClickAt(QPoint at)
    {
        // The single click comes first so that its press selects the row; the double-click then
        // acts on that selection.
        QTest::mouseClick(List()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(List()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }
};

// An opaque pixel of a status glyph, away from the row's edges, that the other
// two glyphs do not have: finding it in a drawn row proves which glyph is there.
std::pair<QPoint, QColor> TellingPixel(int status)
{
    // Glyphs are drawn at 13 pixels. The other two statuses are (status + 1) % 3 and (status + 2)
    // % 3, so for status 2 these are 0 and 1.
    const QImage glyph = StatusGlyph(status, 13).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage a = StatusGlyph((status + 1) % 3, 13).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage b = StatusGlyph((status + 2) % 3, 13).toImage().convertToFormat(QImage::Format_ARGB32);
    // Scanning 2..10 keeps two pixels from every edge of the 13-pixel glyph. With no such pixel
    // the result is (-1, -1) with an invalid colour, which callers reject by checking x >= 0.
    for (int y = 2; y < 11; ++y)
        for (int x = 2; x < 11; ++x)
            if (qAlpha(glyph.pixel(x, y)) == 255 && glyph.pixel(x, y) != a.pixel(x, y) &&
                glyph.pixel(x, y) != b.pixel(x, y))
                return {QPoint(x, y), QColor(glyph.pixel(x, y))};
    return {QPoint(-1, -1), QColor()};
}

// Reads the viewport as drawn. The glyph is taken to sit 2 pixels in from the row's left edge and
// at its top: for a row at left 0, top 26 and a glyph pixel (5, 6), the image pixel read is (7,
// 32).
QColor RowGlyphPixel(TFilesListBox* list, int row, QPoint inGlyph)
{
    const QImage image = list->viewport()->grab().toImage();
    const QRect rect = list->ItemRect(row);
    return QColor(image.pixel(rect.left() + 2 + inGlyph.x(), rect.top() + inGlyph.y()));
}

// A URL that the shell can take as nothing but a local file: plain characters and
// percent escapes only, decoding to exactly the path's bytes.
bool IsSafeFileUrl(const QString& url, const QByteArray& path)
{
    // Only unreserved characters, slashes and percent signs may appear, so spaces, quotes, $,
    // backticks and newlines must reach the shell percent-escaped. It is static, so it is compiled
    // once.
    static const QRegularExpression plain(QStringLiteral("^file:///[A-Za-z0-9/%._~-]*$"));
    if (!plain.match(url).hasMatch() && url != QStringLiteral("file:///"))
        return false;
    // StrictMode makes QUrl reject malformed percent escapes instead of repairing them.
    const QUrl parsed(url, QUrl::StrictMode);
    return parsed.isValid() && parsed.isLocalFile() &&
           QByteArray::fromPercentEncoding(url.mid(7).toLatin1()) == path;
}

} // namespace

// Each slot ending in _data fills the table that QtTest runs its same-named slot once per row
// with.
class TestFileActions : public QObject {
    Q_OBJECT

private slots:
    void rename_data();
    void rename();
    void renameKeepsRowSelectionAndGlyph();
    void renameKeepsBytesOfNamesThatAreNotUtf8_data();
    void renameKeepsBytesOfNamesThatAreNotUtf8();
    void renameWhereReplacingCannotBeRefused_data();
    void renameWhereReplacingCannotBeRefused();
    void renameDialogDesign();
    void typedLengthLimit_data();
    void typedLengthLimit();
    void deleteFile_data();
    void deleteFile();
    void openAndExplore_data();
    void openAndExplore();
    void nothingSelected_data();
    void nothingSelected();
    void actsOnTheListedFileOnly_data();
    void actsOnTheListedFileOnly();
    void deleteSelectsTheNextRow();
    void copyGivesThePathBytes();
};

// Each row is one rename from the trigger to the closing of the dialog, with the prompts, the disk
// and the list checked afterwards.
void TestFileActions::rename_data()
{
    QTest::addColumn<QString>("trigger");      // "menu" or "double-click"
    QTest::addColumn<QByteArray>("oldName");
    QTest::addColumn<QString>("typed");        // retyped into "New filename"; null: left as shown
    QTest::addColumn<QString>("close");        // "ok", "enter" or "close box"
    QTest::addColumn<QString>("answers");      // answers to confirmations: "y", "n"
    QTest::addColumn<QByteArray>("blocker");   // another file of the directory ("name=content")
    QTest::addColumn<bool>("vanished");        // the file is gone before the action
    QTest::addColumn<bool>("question");        // the extension question is asked
    QTest::addColumn<bool>("failed");          // "File could not be renamed." is shown
    QTest::addColumn<QByteArray>("finalName"); // the name on disk and in the entry afterwards
    QTest::addColumn<int>("reason");           // the system's refusal shown on a second line (errno), 0: none

    // A null QString, unlike the "" of the "empty name" row: null leaves the field as shown, ""
    // clears it.
    const QString unchanged;
    QTest::newRow("plain, menu") << "menu" << QByteArray("a.txt") << "b.txt" << "ok" << "" << QByteArray() << false
                                 << false << false << QByteArray("b.txt")
        << 0;
    QTest::newRow("plain, double-click, Enter")
        << "double-click" << QByteArray("a.txt") << "b.txt" << "enter" << "" << QByteArray() << false << false
        << false << QByteArray("b.txt")
        << 0;
    // Only the extension's case changes, and that is enough for the question; answering yes
    // renames, answering no in the next row leaves the file as it was.
    QTest::newRow("extension case differs, yes")
        << "menu" << QByteArray("Report.TXT") << "Report.txt" << "ok" << "y" << QByteArray() << false << true
        << false << QByteArray("Report.txt")
        << 0;
    QTest::newRow("extension case differs, no")
        << "menu" << QByteArray("Report.TXT") << "Report.txt" << "ok" << "n" << QByteArray() << false << true
        << false << QByteArray("Report.TXT")
        << 0;
    QTest::newRow("extension dropped, yes") << "menu" << QByteArray("a.txt") << "a" << "ok" << "y" << QByteArray()
                                            << false << true << false << QByteArray("a")
        << 0;
    QTest::newRow("extension added, no") << "menu" << QByteArray("readme") << "readme.md" << "ok" << "n"
                                         << QByteArray() << false << true << false << QByteArray("readme")
        << 0;
    // Nothing is typed and OK is pressed: no question, no failure, and the name stays.
    QTest::newRow("left unchanged") << "menu" << QByteArray("a.txt") << unchanged << "ok" << "" << QByteArray()
                                    << false << false << false << QByteArray("a.txt")
        << 0;
    QTest::newRow("retyped the same") << "double-click" << QByteArray("a.txt") << "a.txt" << "ok" << ""
                                      << QByteArray() << false << false << false << QByteArray("a.txt")
        << 0;
    // Closing by the close box cancels, so b.txt is never tried even though it was typed.
    QTest::newRow("closed by the close box") << "menu" << QByteArray("a.txt") << "b.txt" << "close box" << ""
                                             << QByteArray() << false << false << false << QByteArray("a.txt")
        << 0;
    // The blocker b.txt exists already, so the rename is refused with EEXIST and neither file is
    // touched.
    QTest::newRow("target exists") << "menu" << QByteArray("a.txt") << "b.txt" << "ok" << ""
                                   << QByteArray("b.txt=other") << false << false << true << QByteArray("a.txt")
        << EEXIST;
    // The file is unlinked after it was listed, so the rename fails with ENOENT.
    QTest::newRow("file vanished") << "menu" << QByteArray("a.txt") << "b.txt" << "ok" << "" << QByteArray() << true
                                   << false << true << QByteArray("a.txt")
        << ENOENT;
    // sub exists, because the blocker puts sub/keep there, yet a name with a delimiter fails with
    // no system reason (0) on a second line.
    QTest::newRow("delimiter into a subdirectory")
        << "menu" << QByteArray("a.txt") << "sub/a.txt" << "ok" << "" << QByteArray("sub/keep=x") << false << false
        << true << QByteArray("a.txt")
        << 0;
    QTest::newRow("delimiter to the parent") << "menu" << QByteArray("a.txt") << "../a.txt" << "ok" << ""
                                             << QByteArray() << false << false << true << QByteArray("a.txt")
        << 0;
    // Clearing the name drops the extension, so the question is asked first; after yes the rename
    // still fails, with no reason line.
    QTest::newRow("empty name, yes") << "menu" << QByteArray("a.txt") << "" << "ok" << "y" << QByteArray() << false
                                     << true << true << QByteArray("a.txt")
        << 0;
    // Quotes, $( ) and a leading dash in a name are taken literally, as bytes of the new name.
    QTest::newRow("shell characters") << "menu" << QByteArray("a.txt") << "it's \"b\" $(rm x) -y.txt" << "ok" << ""
                                      << QByteArray() << false << false << false
                                      << QByteArray("it's \"b\" $(rm x) -y.txt")
        << 0;
    // The new name is stored on disk as its UTF-8 bytes.
    QTest::newRow("non-ASCII") << "menu" << QByteArray("a.txt") << QString::fromUtf8("Ärger über ß.txt") << "ok"
                               << "" << QByteArray() << false << false << false
                               << QString::fromUtf8("Ärger über ß.txt").toUtf8()
        << 0;
}

// The dialog is answered from inside its own event loop, so all checks after the block see the
// state once the dialog has closed and the rename is done or refused.
void TestFileActions::rename()
{
    QFETCH(QString, trigger);
    QFETCH(QByteArray, oldName);
    QFETCH(QString, typed);
    QFETCH(QString, close);
    QFETCH(QString, answers);
    QFETCH(QByteArray, blocker);
    QFETCH(bool, vanished);
    QFETCH(bool, question);
    QFETCH(bool, failed);
    QFETCH(QByteArray, finalName);
    QFETCH(int, reason);

    TWindow w;
    // The dialog shows the directory with a trailing slash, and the entry's text is this directory
    // followed by the final name.
    const std::string dir = w.Tree.Dir("d") + "/";
    const std::string path = w.Tree.File("d/" + Bytes(oldName), "content");
    // A second file with status "no need" makes the first counter 1 in every row, so the counters
    // can be seen not to mix the two entries.
    const std::string other = w.Tree.File("d/zz-other.txt", "other file");
    if (!blocker.isEmpty()) {
        // "name=content" is split at '=': "b.txt=other" creates b.txt holding "other".
        const QList<QByteArray> parts = blocker.split('=');
        w.Tree.File("d/" + Bytes(parts[0]), Bytes(parts[1]));
    }
    // The file under test starts as "must be renamed" and should move to "is renamed" only when
    // its name really changes.
    w.Form->FilesListBox->Add(path, fsMustBeRenamed);
    w.Form->FilesListBox->Add(other, fsNoNeedToRename);
    // Unlinked after Add, so the row still lists a file that is gone.
    if (vanished)
        QVERIFY(::unlink(path.c_str()) == 0);
    // Queued in order, one per confirmation: "y" is true and any other character false.
    for (QChar answer : answers)
        w.Doubles.Prompts->ConfirmAnswers.push_back(answer == QLatin1Char('y'));
    auto before = vorlix::test::Snapshot(w.Tree.Root());
    // Taken before the action; the row must stay the same afterwards whatever the new name.
    const int row = w.List()->IndexOf(path);

    {
        // Set up before the trigger, because the dialog is modal and the trigger returns only once
        // the dialog is closed.
        TDialogAnswer answer([&](TRenameForm& dialog) {
            if (!typed.isNull())
                Retype(dialog.FilenameNewEdit, typed);
            if (close == QLatin1String("ok"))
                QTest::mouseClick(dialog.Button1, Qt::LeftButton);
            else if (close == QLatin1String("enter"))
                QTest::keyClick(dialog.FilenameNewEdit, Qt::Key_Return);
            else
                dialog.close();
        });
        // The menu path selects the row itself; the double-click path selects it through the
        // click's press.
        if (trigger == QLatin1String("menu")) {
            w.List()->SetItemIndex(row);
            w.Form->RenameMenuItem->trigger();
        } else {
            w.DoubleClickRow(row);
        }
        QVERIFY(answer.Seen.Shown);
        QCOMPARE(answer.Seen.Directory, QString::fromStdString(dir));
        QCOMPARE(answer.Seen.OldName, QString::fromUtf8(oldName));
        // "New filename" starts as the old name, so a row that types nothing renames nothing.
        QCOMPARE(answer.Seen.NewName, QString::fromUtf8(oldName));
    }

    // For example, "extension case differs, no" has final name Report.TXT, equal to the old one,
    // so nothing was renamed.
    const bool renamed = finalName != oldName;
    // What was shown: the question when the extensions differ, the failure message, nothing else.
    QCOMPARE(w.Doubles.Prompts->Texts(TKind::Confirm),
             question ? std::vector<QString>{ExtensionQuestion} : std::vector<QString>{});
    // For "target exists" this is "File could not be renamed." followed by a newline and
    // FailureReason(EEXIST); the delimiter and empty-name rows have reason 0 and show only the
    // first line.
    const QString failure =
        reason ? RenameFailed + QLatin1Char('\n') + QString::fromStdString(FailureReason(reason)) : RenameFailed;
    QCOMPARE(w.Doubles.Prompts->Texts(TKind::Information),
             failed ? std::vector<QString>{failure} : std::vector<QString>{});
    // No prompt besides these two: "empty name, yes" shows one question and one failure, two in
    // all.
    QCOMPARE(w.Doubles.Prompts->Shown.size(), size_t(question) + size_t(failed));

    // The disk: the file under its final name with its content, every other file untouched.
    auto expected = before;
    // The expected disk moves the old name's content to the new name; every other entry must be
    // unchanged.
    if (renamed) {
        expected["d/" + Bytes(finalName)] = expected["d/" + Bytes(oldName)];
        expected.erase("d/" + Bytes(oldName));
    }
    QCOMPARE(vorlix::test::Snapshot(w.Tree.Root()), expected);

    // The entry keeps its row and selection; its text and status follow the rename.
    QCOMPARE(w.List()->Count(), 2);
    // The row and selection stay even where the new name would sort elsewhere.
    QCOMPARE(w.List()->ItemIndex(), row);
    QCOMPARE(QByteArray::fromStdString(w.List()->Text(row)), QByteArray::fromStdString(dir) + finalName);
    QCOMPARE(w.List()->Status(row), int(renamed ? fsIsRenamed : fsMustBeRenamed));
    // The other file keeps the first counter at 1; the renamed file moves from the third counter
    // to the second.
    QCOMPARE(w.Labels(), renamed ? QStringLiteral("1/1/0") : QStringLiteral("1/0/1"));
    QVERIFY(w.CountersMatchList());
}

void TestFileActions::renameKeepsRowSelectionAndGlyph()
{
    TWindow w;
    // No content is given; only names and the glyphs matter here.
    const std::string b = w.Tree.File("b.txt"), c = w.Tree.File("c.TXT"), d = w.Tree.File("d.txt");
    w.Form->FilesListBox->Add(d, fsNoNeedToRename);
    w.Form->FilesListBox->Add(c, fsMustBeRenamed);
    w.Form->FilesListBox->Add(b, fsNoNeedToRename);
    // Two files need no rename and c.TXT must be renamed.
    QCOMPARE(w.Labels(), QStringLiteral("2/0/1"));
    w.Select(c);
    // The list sorts b.txt, c.TXT, d.txt, so c.TXT is the middle row.
    QCOMPARE(w.List()->ItemIndex(), 1);

    const auto [red, redColour] = TellingPixel(fsMustBeRenamed);
    const auto [green, greenColour] = TellingPixel(fsIsRenamed);
    // Both glyphs must have a pixel that tells them apart, or the pixel checks below would prove
    // nothing.
    QVERIFY(red.x() >= 0 && green.x() >= 0);
    // Before the rename, the middle row shows the "must be renamed" glyph.
    QCOMPARE(RowGlyphPixel(w.List(), 1, red), redColour);

    // "a.txt" sorts first, but the entry stays in the middle row, selected, green.
    w.Doubles.Prompts->DefaultAnswer = true;
    {
        // c.TXT to a.txt changes the extension's case, so the question is asked; DefaultAnswer
        // answers yes.
        TDialogAnswer answer([](TRenameForm& dialog) {
            Retype(dialog.FilenameNewEdit, QStringLiteral("a.txt"));
            QTest::mouseClick(dialog.Button1, Qt::LeftButton);
        });
        // The menu item acts on the selection made above.
        w.Form->RenameMenuItem->trigger();
        QVERIFY(answer.Seen.Shown);
    }
    QCOMPARE(w.Doubles.Prompts->Texts(TKind::Confirm), std::vector<QString>{ExtensionQuestion});
    // a.txt would sort before b.txt, yet the entry stays in the middle row.
    QCOMPARE(w.List()->ItemIndex(), 1);
    QCOMPARE(w.List()->Text(0), b);
    QCOMPARE(w.List()->Text(1), w.Tree.Path("a.txt"));
    QCOMPARE(w.List()->Text(2), d);
    QCOMPARE(w.List()->Status(1), int(fsIsRenamed));
    QCOMPARE(w.Labels(), QStringLiteral("2/1/0"));
    QVERIFY(w.CountersMatchList());
    // The same row now shows the "is renamed" glyph.
    QCOMPARE(RowGlyphPixel(w.List(), 1, green), greenColour);
    QVERIFY(vorlix::test::Exists(w.Tree.Path("a.txt")) && !vorlix::test::Exists(c));

    // Renaming it again moves no counter: it leaves "Is renamed" and comes back to it.
    {
        // a.txt to e.txt keeps the extension, so no question is asked this time.
        TDialogAnswer answer([](TRenameForm& dialog) {
            Retype(dialog.FilenameNewEdit, QStringLiteral("e.txt"));
            QTest::mouseClick(dialog.Button1, Qt::LeftButton);
        });
        // The double-click reaches the same row, which now shows a.txt.
        w.DoubleClickRow(1);
        QVERIFY(answer.Seen.Shown);
        QCOMPARE(answer.Seen.OldName, QStringLiteral("a.txt"));
    }
    QCOMPARE(w.List()->Text(1), w.Tree.Path("e.txt"));
    // The entry leaves "Is renamed" and returns to it, so the counts are as before.
    QCOMPARE(w.Labels(), QStringLiteral("2/1/0"));
    QVERIFY(w.CountersMatchList());
    QVERIFY(vorlix::test::Exists(w.Tree.Path("e.txt")));
}

void TestFileActions::renameKeepsBytesOfNamesThatAreNotUtf8_data()
{
    QTest::addColumn<QByteArray>("directory");
    QTest::addColumn<QByteArray>("oldName");
    QTest::addColumn<QString>("typed"); // null: left as shown
    QTest::addColumn<bool>("prefix");   // typed in front of the shown name instead of replacing it
    QTest::addColumn<QByteArray>("finalName");

    // E9 and FF on their own are not UTF-8. With nothing typed the name must stay, and no rename
    // reaches the file system.
    QTest::newRow("name left unchanged") << QByteArray("d") << QByteArray("caf\xE9 \xFF.txt") << QString() << false
                                         << QByteArray("caf\xE9 \xFF.txt");
    // Replacing the whole name drops the undecodable byte; the new name is plain ASCII.
    QTest::newRow("name retyped") << QByteArray("d") << QByteArray("caf\xE9.txt") << "cafe.txt" << false
                                  << QByteArray("cafe.txt");
    // The directory's bytes FF FE are not UTF-8; only the name changes, and the file must move
    // within that same directory.
    QTest::newRow("directory not UTF-8") << QByteArray("d\xFF\xFE") << QByteArray("a.txt") << "b.txt" << false
                                         << QByteArray("b.txt");
    // "new " is typed in front; the undecodable bytes behind it must come back unchanged.
    QTest::newRow("bytes kept beside an edit") << QByteArray("d") << QByteArray("caf\xE9 \xFF.txt") << "new "
                                               << true << QByteArray("new caf\xE9 \xFF.txt");
    // C3 followed by a space, and E2 82, are cut-off UTF-8 sequences; the typed é arrives as its
    // UTF-8 bytes C3 A9 in front of them, in a directory whose name ends in FF.
    QTest::newRow("cut sequence kept beside an edit")
        << QByteArray("d\xFF") << QByteArray("\xC3 x\xE2\x82.txt") << QString::fromUtf8("é ") << true
        << QByteArray("\xC3\xA9 \xC3 x\xE2\x82.txt");
    // A name that is valid UTF-8 must keep its own bytes when text is typed in front.
    QTest::newRow("escape characters as UTF-8 kept")
        << QByteArray("d") << QByteArray("\xEF\x9E\x80\xEF\x9F\xBF.txt") << "x" << true
        << QByteArray("x\xEF\x9E\x80\xEF\x9F\xBF.txt");
}

// The rename must write exactly the expected bytes, whether the name was left alone, retyped or
// edited beside bytes that are not UTF-8.
void TestFileActions::renameKeepsBytesOfNamesThatAreNotUtf8()
{
    QFETCH(QByteArray, directory);
    QFETCH(QByteArray, oldName);
    QFETCH(QString, typed);
    QFETCH(bool, prefix);
    QFETCH(QByteArray, finalName);

    TWindow w;
    // The directory is made from its raw bytes, and the shown directory, like the entry text
    // later, ends in a slash.
    const std::string dir = w.Tree.Dir(Bytes(directory)) + "/";
    const std::string path = w.Tree.File(Bytes(directory) + "/" + Bytes(oldName), "bytes");
    w.Form->FilesListBox->Add(path, fsMustBeRenamed);
    w.Select(path);
    {
        TDialogAnswer answer([&](TRenameForm& dialog) {
            // Home puts the cursor at the start and Type inserts there, so the shown name is kept
            // behind the typed text.
            if (prefix) {
                QTest::keyClick(dialog.FilenameNewEdit, Qt::Key_Home);
                Type(dialog.FilenameNewEdit, typed);
            } else if (!typed.isNull()) {
                Retype(dialog.FilenameNewEdit, typed);
            }
            QTest::mouseClick(dialog.Button1, Qt::LeftButton);
        });
        w.Form->RenameMenuItem->trigger();
        QVERIFY(answer.Seen.Shown);
    }
    // No row changes the extension and none fails, so no prompt appears.
    QVERIFY(w.Doubles.Prompts->Shown.empty());
    const bool renamed = finalName != oldName;
    // The file-system double records one rename when the name changes and none when it stays, as
    // in "name left unchanged".
    QCOMPARE(w.Doubles.FileSystem->Renames.size(), size_t(renamed));
    // The content must be found under the exact final bytes.
    QCOMPARE(vorlix::test::ReadAll(dir + Bytes(finalName)), std::string("bytes"));
    QCOMPARE(vorlix::test::Exists(path), !renamed);
    QCOMPARE(w.List()->Text(0), dir + Bytes(finalName));
    // Counters are "no need / is renamed / must be renamed": only the renamed rows move to the
    // middle one.
    QCOMPARE(w.Labels(), renamed ? QStringLiteral("0/1/0") : QStringLiteral("0/0/1"));
}

// Every combination of hard links and an existing target; only an existing b.txt refuses the
// rename, with EEXIST.
void TestFileActions::renameWhereReplacingCannotBeRefused_data()
{
    QTest::addColumn<bool>("hardLinks");
    QTest::addColumn<bool>("targetExists");
    QTest::addColumn<int>("reason"); // errno on the failure box's second line; 0: renamed

    QTest::newRow("hard links") << true << false << 0;
    QTest::newRow("hard links, target exists") << true << true << int(EEXIST);
    QTest::newRow("no hard links") << false << false << 0;
    QTest::newRow("no hard links, target exists") << false << true << int(EEXIST);
}

void TestFileActions::renameWhereReplacingCannotBeRefused()
{
    QFETCH(bool, hardLinks);
    QFETCH(bool, targetExists);
    QFETCH(int, reason);

    TWindow w;
    // The double's real layer is told that renaming without replacing is not available and, in the
    // rows without hard links, that hard links are not either.
    w.Doubles.FileSystem->Real.NoReplaceUnsupported = true;
    w.Doubles.FileSystem->Real.HardLinksUnsupported = !hardLinks;
    // The content "mine" shows where the file ended up.
    const std::string path = w.Tree.File("a.txt", "mine");
    if (targetExists)
        w.Tree.File("b.txt", "other");
    w.Form->FilesListBox->Add(path, fsMustBeRenamed);
    w.Select(path);
    {
        TDialogAnswer answer([](TRenameForm& dialog) {
            Retype(dialog.FilenameNewEdit, QStringLiteral("b.txt"));
            QTest::mouseClick(dialog.Button1, Qt::LeftButton);
        });
        w.Form->RenameMenuItem->trigger();
        QVERIFY(answer.Seen.Shown);
    }
    const bool renamed = reason == 0;
    QCOMPARE(w.Doubles.Prompts->Texts(TKind::Information),
             renamed ? std::vector<QString>{}
                     : std::vector<QString>{RenameFailed + QLatin1Char('\n') +
                                            QString::fromStdString(FailureReason(reason))});
    // Never overwritten, never lost.
    QCOMPARE(vorlix::test::ReadAll(w.Tree.Path("b.txt")), std::string(renamed ? "mine" : targetExists ? "other" : ""));
    QCOMPARE(vorlix::test::Exists(path), !renamed);
    QCOMPARE(w.List()->Text(0), renamed ? w.Tree.Path("b.txt") : path);
    QCOMPARE(w.Labels(), renamed ? QStringLiteral("0/1/0") : QStringLiteral("0/0/1"));
}

void TestFileActions::renameDialogDesign()
{
    TWindow w;
    // A name longer than can be typed is shown whole.
    const std::string longName = std::string(66, 'n') + ".txt";
    const std::string path = w.Tree.File(longName);
    w.Form->FilesListBox->Add(path, fsMustBeRenamed);
    w.Select(path);

    TDialogSeen seen;
    {
        // The action writes into answer.Seen through a reference captured before answer is fully
        // built; it runs only later, inside the dialog's event loop.
        TDialogAnswer answer([&](TRenameForm& dialog) {
            // Tab passes the two read-only fields by: "New filename", "&Ok", "New filename".
            QTest::keyClick(dialog.focusWidget(), Qt::Key_Tab);
            // Filled after Look has copied, so these values are not overwritten.
            answer.Seen.AfterTab = dialog.focusWidget();
            QTest::keyClick(dialog.focusWidget(), Qt::Key_Tab);
            answer.Seen.AfterSecondTab = dialog.focusWidget();
            QCOMPARE(answer.Seen.AfterTab, static_cast<QWidget*>(dialog.Button1));
            QCOMPARE(answer.Seen.AfterSecondTab, static_cast<QWidget*>(dialog.FilenameNewEdit));
            // Text is typed and then the dialog is closed by its close box, to show that typed
            // text alone renames nothing.
            Type(dialog.FilenameNewEdit, QStringLiteral("more"));
            dialog.close();
        });
        w.Form->RenameMenuItem->trigger();
        // Copied out before the block ends, because answer is destroyed with it.
        seen = answer.Seen;
    }
    QVERIFY(seen.Shown);
    QCOMPARE(seen.Title, QStringLiteral("Rename"));
    // WindowType_Mask keeps only the window type, leaving out hint flags such as the close button.
    QCOMPARE(seen.Flags & Qt::WindowType_Mask, Qt::Tool);
    QVERIFY(seen.Flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!seen.Flags.testFlag(Qt::WindowMaximizeButtonHint) && !seen.Flags.testFlag(Qt::WindowMinimizeButtonHint));
    // Minimum and maximum equal the size, so the dialog cannot be resized.
    QCOMPARE(seen.Size, QSize(492, 178));
    QCOMPARE(seen.MinimumSize, QSize(492, 178));
    QCOMPARE(seen.MaximumSize, QSize(492, 178));
    // Over the middle of the main window (allowing for the window frames).
    const QPoint offset = seen.Geometry.center() - w.Form->geometry().center();
    QVERIFY2(offset.manhattanLength() <= 40, qPrintable(QStringLiteral("off by %1,%2").arg(offset.x()).arg(offset.y())));
    QCOMPARE(seen.DirectoryLabel, QStringLiteral("Directory"));
    QCOMPARE(seen.OldLabel, QStringLiteral("Old filename"));
    QCOMPARE(seen.NewLabel, QStringLiteral("New filename"));
    QVERIFY(seen.DirectoryReadOnly && seen.OldReadOnly);
    QVERIFY(!seen.DirectoryTabStop && !seen.OldTabStop);
    QVERIFY(seen.DirectoryInWindowColour && seen.OldInWindowColour);
    QVERIFY(seen.FocusInNew);
    QCOMPARE(seen.ButtonText, QStringLiteral("&Ok"));
    QVERIFY(seen.ButtonDefault);
    // The file lies directly in the temporary directory, so the dialog shows Root().
    QCOMPARE(seen.Directory, QString::fromStdString(w.Tree.Root()));
    QCOMPARE(seen.OldName, QString::fromStdString(longName));
    QCOMPARE(seen.NewName, QString::fromStdString(longName));

    // Closing by the close box cancels: nothing renamed, nothing asked.
    QVERIFY(w.Doubles.FileSystem->Renames.empty());
    QVERIFY(w.Doubles.Prompts->Shown.empty());
    QVERIFY(vorlix::test::Exists(path));

    // With VORLIX_SHOT_DIR set, the grabbed dialog is saved as rename.png there; without it the
    // test saves nothing.
    const QByteArray shots = qgetenv("VORLIX_SHOT_DIR");
    if (!shots.isEmpty())
        QVERIFY(seen.Picture.save(QString::fromLocal8Bit(shots) + QStringLiteral("/rename.png")));
}

// Each row puts text into "New filename" as the program would, then deletes, types or pastes as a
// user would; the user may not grow the text past 59 characters.
void TestFileActions::typedLengthLimit_data()
{
    QTest::addColumn<QString>("initial");   // put in by the program
    QTest::addColumn<int>("cursor");        // -1: at the end; -2: everything selected
    QTest::addColumn<int>("selected");      // characters selected from the cursor on
    QTest::addColumn<int>("backspaces");
    QTest::addColumn<QStringList>("typed"); // one key press per entry
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("expected");

    // One list entry per code point, so a character outside the basic plane is one key press and
    // not two UTF-16 halves.
    const auto keys = [](const QString& text) {
        QStringList list;
        for (char32_t cp : text.toUcs4())
            list << QString::fromUcs4(&cp, 1);
        return list;
    };
    const QString n58(58, QLatin1Char('n')), n59(59, QLatin1Char('n')), n70(70, QLatin1Char('n'));
    // A single code point that takes two UTF-16 units.
    const QString smile = QString::fromUcs4(U"\U0001F600", 1);
    // 57 characters that take two bytes each in UTF-8.
    const QString e57 = QString(57, QChar(0xE9));

    // 5 + 54 = 59; the last 6 x's are refused.
    QTest::newRow("typing stops at 59") << "a.txt" << -1 << 0 << 0 << keys(QString(60, QLatin1Char('x'))) << QString()
                                        << QStringLiteral("a.txt") + QString(54, QLatin1Char('x'));
    // With the cursor at 0, x makes 59 and y is refused; the text grows at the front.
    QTest::newRow("typing in the middle") << n58 << 0 << 0 << 0 << keys(QStringLiteral("xy")) << QString()
                                          << QStringLiteral("x") + n58;
    QTest::newRow("59 already: nothing more") << n59 << -1 << 0 << 0 << keys(QStringLiteral("y")) << QString() << n59;
    QTest::newRow("longer from the program: kept whole, nothing typed")
        << n70 << -1 << 0 << 0 << keys(QStringLiteral("y")) << QString() << n70;
    // 70 - 2 = 68 is still above 59, so y is refused.
    QTest::newRow("deleting works, typing still not") << n70 << -1 << 0 << 2 << keys(QStringLiteral("y")) << QString()
                                                       << QString(68, QLatin1Char('n'));
    // 70 - 12 = 58, so x fits and makes 59; y and z are refused.
    QTest::newRow("deleting below 59 lets typing fill up to 59")
        << n70 << -1 << 0 << 12 << keys(QStringLiteral("xyz")) << QString() << n58 + QStringLiteral("x");
    // Typing over a full selection replaces it, leaving 7 characters.
    QTest::newRow("replacing everything of a long text") << n70 << -2 << 0 << 0 << keys(QStringLiteral("new.txt"))
                                                         << QString() << QStringLiteral("new.txt");
    // 57 + 1 = 58 after ä and 59 after b; c is refused. Characters are counted, not the 118 or
    // more bytes.
    QTest::newRow("characters, not bytes") << e57 << -1 << 0 << 0 << keys(QStringLiteral("\u00e4bc")) << QString()
                                           << e57 + QStringLiteral("\u00e4b");
    // 58 + 1 = 59 smileys; the next smiley and the a are refused, though each smiley takes two
    // UTF-16 units.
    QTest::newRow("outside the basic plane counts once")
        << QString(smile).repeated(58) << -1 << 0 << 0 << QStringList{smile, smile, QStringLiteral("a")} << QString()
        << QString(smile).repeated(59);
    // 55 + 4 = 59, so only "1234" of the paste is kept.
    QTest::newRow("paste: only what fits") << QString(55, QLatin1Char('n')) << -1 << 0 << 0 << QStringList()
                                           << QStringLiteral("123456789")
                                           << QString(55, QLatin1Char('n')) + QStringLiteral("1234");
    // Replacing 2 selected characters by 1 would give 69, still over 59, so the key is refused.
    QTest::newRow("typing over a selection of a long text: nothing")
        << n70 << 3 << 2 << 0 << keys(QStringLiteral("y")) << QString() << n70;
    QTest::newRow("paste at 59: nothing") << n59 << -1 << 0 << 0 << QStringList() << QStringLiteral("123") << n59;
}

// The dialog is built on its own, without the main window, as only its edit is tested.
void TestFileActions::typedLengthLimit()
{
    QFETCH(QString, initial);
    QFETCH(int, cursor);
    QFETCH(int, selected);
    QFETCH(int, backspaces);
    QFETCH(QStringList, typed);
    QFETCH(QString, pasted);
    QFETCH(QString, expected);

    TRenameForm dialog;
    QLineEdit* edit = dialog.FilenameNewEdit;
    edit->setText(initial);
    QCOMPARE(edit->text(), initial);
    // -2 selects all; a positive count selects from the cursor; -1 leaves the cursor at the end,
    // where setText put it.
    if (cursor == -2)
        edit->selectAll();
    else if (selected > 0)
        edit->setSelection(cursor, selected);
    else if (cursor >= 0)
        edit->setCursorPosition(cursor);
    for (int i = 0; i < backspaces; ++i)
        QTest::keyClick(edit, Qt::Key_Backspace);
    for (const QString& key : typed)
        Type(edit, key);
    // The paste goes through the system clipboard; the test is skipped where the clipboard does
    // not keep what was set.
    if (!pasted.isEmpty()) {
        QApplication::clipboard()->setText(pasted);
        if (QApplication::clipboard()->text() != pasted)
            QSKIP("no clipboard on this platform");
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    }
    QCOMPARE(edit->text(), expected);
}

// The question is always asked; the file system is touched only after yes, and it may refuse or
// find the file gone.
void TestFileActions::deleteFile_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QString>("failure"); // "", "in use" (refused), "vanished"
    QTest::addColumn<bool>("deleted");

    QTest::newRow("yes") << QByteArray("a.txt") << true << "" << true;
    QTest::newRow("yes, name with spaces") << QByteArray("my file.txt") << true << "" << true;
    QTest::newRow("no") << QByteArray("a.txt") << false << "" << false;
    // The double refuses the delete of this path, shown with the EBUSY reason.
    QTest::newRow("yes, in use") << QByteArray("my file.txt") << true << "in use" << false;
    // The file is unlinked beforehand, so the delete fails with ENOENT and the row stays.
    QTest::newRow("yes, vanished") << QByteArray("a.txt") << true << "vanished" << false;
}

void TestFileActions::deleteFile()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, answer);
    QFETCH(QString, failure);
    QFETCH(bool, deleted);

    TWindow w;
    const std::string path = w.Tree.File(Bytes(name), "content");
    const std::string other = w.Tree.File("other.txt", "other");
    w.Form->FilesListBox->Add(path, fsMustBeRenamed);
    // Both entries must be renamed, so the counters go from 0/0/2 to 0/0/1 only when one is
    // removed.
    w.Form->FilesListBox->Add(other, fsMustBeRenamed);
    w.Select(path);
    // Exactly one answer, for the one question asked.
    w.Doubles.Prompts->ConfirmAnswers = {answer};
    if (failure == QLatin1String("in use"))
        w.Doubles.FileSystem->FailDelete = [&](const std::string& p) { return p == path; };
    if (failure == QLatin1String("vanished"))
        QVERIFY(::unlink(path.c_str()) == 0);

    w.Form->DeleteMenuItem->trigger();

    // An error is shown only after yes: the "no" row has no failure, and failures need the file
    // system to be asked.
    const bool failed = answer && !failure.isEmpty();
    // The question names the file on a line of its own.
    QCOMPARE(w.Doubles.Prompts->Texts(TKind::Confirm),
             std::vector<QString>{DeleteQuestion + QLatin1Char('\n') + QString::fromStdString(path)});
    // For example "Cannot delete /…/my file.txt" followed by a newline and FailureReason(EBUSY) in
    // the "in use" row.
    QCOMPARE(w.Doubles.Prompts->Texts(TKind::Error),
             failed ? std::vector<QString>{QStringLiteral("Cannot delete ") + QString::fromStdString(path) +
                                           QLatin1Char('\n') +
                                           QString::fromStdString(FailureReason(
                                               failure == QLatin1String("in use") ? EBUSY : ENOENT))}
                    : std::vector<QString>{});
    QCOMPARE(w.Doubles.Prompts->Shown.size(), size_t(1 + failed));
    // Asked first; the file system is touched only after Yes.
    QCOMPARE(w.Doubles.FileSystem->Deletes, answer ? std::vector<std::string>{path} : std::vector<std::string>{});
    // The file stays on disk when answered no or refused as in use; a vanished file was already
    // gone.
    QCOMPARE(vorlix::test::Exists(path), !deleted && failure != QLatin1String("vanished"));
    QCOMPARE(vorlix::test::ReadAll(other), std::string("other"));
    QCOMPARE(w.List()->Count(), deleted ? 1 : 2);
    QCOMPARE(w.List()->Contains(path), !deleted);
    QCOMPARE(w.Labels(), deleted ? QStringLiteral("0/0/1") : QStringLiteral("0/0/2"));
    QVERIFY(w.CountersMatchList());
    // A row that stays listed keeps the selection.
    if (!deleted)
        QCOMPARE(w.List()->Text(w.List()->ItemIndex()), path);
}

// Each path is handed to the shell twice, once to open the file and once to show its directory;
// each call must carry the raw path and a URL that can only mean that local file.
void TestFileActions::openAndExplore_data()
{
    QTest::addColumn<QByteArray>("path"); // relative to the temporary directory unless absolute
    QTest::addColumn<QByteArray>("directory");

    QTest::newRow("leading dash") << QByteArray("-x.txt") << QByteArray();
    QTest::newRow("spaces") << QByteArray("dir with space/a b.txt") << QByteArray("dir with space");
    QTest::newRow("quotes") << QByteArray("it's \"q\".txt") << QByteArray();
    // The directory name itself holds command substitution, so the URL of the Explore call must
    // escape it too.
    QTest::newRow("command substitution") << QByteArray("$(touch pwned)/`id`;x.txt") << QByteArray("$(touch pwned)");
    QTest::newRow("newline") << QByteArray("new\nline.txt") << QByteArray();
    QTest::newRow("not UTF-8, percent") << QByteArray("caf\xE9 100%.txt") << QByteArray();
    // Absolute rows are only listed, not created; the root's directory is "/" itself.
    QTest::newRow("root") << QByteArray("/x.txt") << QByteArray("/");
    QTest::newRow("below root") << QByteArray("/dir/x.txt") << QByteArray("/dir");
}

void TestFileActions::openAndExplore()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, directory);

    TWindow w;
    std::string full = Bytes(path);
    std::string dir = Bytes(directory);
    // Relative rows are created in the temporary directory and their directory appended to Root();
    // a trailing slash, as left when the directory is empty, is dropped because the expected
    // Explore path has none.
    if (!path.startsWith('/')) {
        full = w.Tree.File(full);
        dir = w.Tree.Root() + dir;
        if (dir.back() == '/')
            dir.pop_back();
    }
    w.Form->FilesListBox->Add(full, fsNoNeedToRename);
    w.Select(full);

    // Both actions act on the same selection, one after the other.
    w.Form->OpenfileMenuItem->trigger();
    w.Form->OpendirectoryMenuItem->trigger();

    const auto& calls = w.Doubles.Shell->Calls;
    // Exactly two shell calls, in the order of the triggers: Open with the file, then Explore with
    // its directory.
    QCOMPARE(calls.size(), size_t(2));
    QVERIFY(calls[0].Verb == TShellDouble::TVerb::Open);
    QCOMPARE(calls[0].Path, full);
    QVERIFY2(IsSafeFileUrl(calls[0].Url, QByteArray::fromStdString(full)), qPrintable(calls[0].Url));
    QVERIFY(calls[1].Verb == TShellDouble::TVerb::Explore);
    QCOMPARE(calls[1].Path, dir);
    QVERIFY2(IsSafeFileUrl(calls[1].Url, QByteArray::fromStdString(dir)), qPrintable(calls[1].Url));
    // The actions succeed silently and leave the list as it was.
    QVERIFY(w.Doubles.Prompts->Shown.empty());
    QCOMPARE(w.List()->Count(), 1);
}

// asked: the delete question appears; error: the general error box naming index -1 appears.
void TestFileActions::nothingSelected_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("error");

    QTest::newRow("rename") << "rename" << false << false << true;
    QTest::newRow("rename by double-click") << "double-click" << false << false << true;
    QTest::newRow("delete, yes") << "delete" << true << true << true;
    // With no, the action stops after the question, so no error follows.
    QTest::newRow("delete, no") << "delete" << false << true << false;
    QTest::newRow("open file") << "open" << false << false << true;
    QTest::newRow("open directory") << "explore" << false << false << true;
}

// With no row selected, each action must do nothing to the disk, the file system or the shell;
// only the prompts set in the table may appear.
void TestFileActions::nothingSelected()
{
    QFETCH(QString, action);
    QFETCH(bool, answer);
    QFETCH(bool, asked);
    QFETCH(bool, error);

    TWindow w;
    const std::string path = w.Tree.File("a.TXT", "content");
    w.Form->FilesListBox->Add(path, fsMustBeRenamed);
    // Add does not select, so the index is -1.
    QCOMPARE(w.List()->ItemIndex(), -1);
    // Every confirmation gets this answer.
    w.Doubles.Prompts->DefaultAnswer = answer;
    const auto before = vorlix::test::Snapshot(w.Tree.Root());

    {
        // Armed in case the rename dialog opens; Seen.Shown must stay false.
        TDialogAnswer dialog([](TRenameForm& d) {
            Retype(d.FilenameNewEdit, QStringLiteral("b.txt"));
            QTest::mouseClick(d.Button1, Qt::LeftButton);
        });
        if (action == QLatin1String("rename"))
            w.Form->RenameMenuItem->trigger();
        else if (action == QLatin1String("double-click"))
            w.DoubleClickAt(QPoint(20, w.List()->viewport()->height() - 3));
        else if (action == QLatin1String("delete"))
            w.Form->DeleteMenuItem->trigger();
        else if (action == QLatin1String("open"))
            w.Form->OpenfileMenuItem->trigger();
        else
            w.Form->OpendirectoryMenuItem->trigger();
        QVERIFY(!dialog.Seen.Shown);
    }

    std::vector<TPromptsDouble::TShown> expected;
    if (asked)
        expected.push_back({TKind::Confirm, QStringLiteral("Confirm"), DeleteQuestion});
    if (error)
        expected.push_back({TKind::Stop, QStringLiteral("Vorlix"),
                            GeneralErrorText(QStringLiteral("List index out of bounds (-1)"))});
    const auto& shown = w.Doubles.Prompts->Shown;
    QCOMPARE(shown.size(), expected.size());
    // Compared in order, by kind, title and text.
    for (size_t i = 0; i < shown.size(); ++i) {
        QVERIFY(shown[i].Kind == expected[i].Kind);
        QCOMPARE(shown[i].Title, expected[i].Title);
        QCOMPARE(shown[i].Text, expected[i].Text);
    }
    // No rename, delete or shell call reached the doubles.
    QVERIFY(w.Doubles.FileSystem->Renames.empty());
    QVERIFY(w.Doubles.FileSystem->Deletes.empty());
    QVERIFY(w.Doubles.Shell->Calls.empty());
    QCOMPARE(vorlix::test::Snapshot(w.Tree.Root()), before);
    QCOMPARE(w.List()->Count(), 1);
    QCOMPARE(w.Labels(), QStringLiteral("0/0/1"));
}

void TestFileActions::actsOnTheListedFileOnly_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("rename") << "rename";
    QTest::newRow("delete") << "delete";
}

// Rows keep the identity of the file they list. A name that holds another file
// since is left alone, with a reason; a file that a later rename of the same
// scan moved is acted on where it is now.
void TestFileActions::actsOnTheListedFileOnly()
{
    QFETCH(QString, action);
    TWindow w;
    // 70 characters put the name over the length limit, and the space before "a.txt" is what the
    // scan renames.
    const std::string longName(70, 'x');
    w.Tree.File("report.txt", "listed");
    w.Tree.File(longName + " a.txt", "moved by the scan");
    // These four options turn on the checks and renames the scan needs for both cases below.
    for (QCheckBox* box : {w.Form->OptionShowAllCheckBox, w.Form->CheckLengthCheckBox, w.Form->CheckSpaceCheckBox,
                           w.Form->RenameSpaceCheckBox})
        box->setChecked(true);
    // Yes answers whatever the scan or the later delete asks.
    w.Doubles.Prompts->DefaultAnswer = true;
    w.Form->HistoryComboBoxDirectory->SetText(DisplayPath(w.Tree.Root()));
    // The scan runs through the Start button and, by the next check, has listed three rows.
    w.Form->StartButton->click();
    QCOMPARE(w.List()->Count(), 3);

    // report.txt is replaced by another file after the scan.
    const std::string report = w.Tree.Path("report.txt");
    // The listed report.txt moves to old.txt and a new report.txt takes its name, so the row's
    // path now names a file it never listed.
    QCOMPARE(::rename(report.c_str(), w.Tree.Path("old.txt").c_str()), 0);
    w.Tree.File("report.txt", "never listed");
    // Nothing on disk may change from here through the refused action.
    const auto before = vorlix::test::Snapshot(w.Tree.Root());
    w.Select(report);
    // Each call arms a fresh dialog answer. For delete no dialog opens and the default yes answers
    // the question.
    const auto act = [&](const QString& typed) {
        TDialogAnswer dialog([&](TRenameForm& d) {
            Retype(d.FilenameNewEdit, typed);
            QTest::mouseClick(d.Button1, Qt::LeftButton);
        });
        if (action == QLatin1String("rename"))
            w.Form->RenameMenuItem->trigger();
        else
            w.Form->DeleteMenuItem->trigger();
    };
    // The refusal leaves every file on disk as it was.
    act(QStringLiteral("renamed.txt"));
    QCOMPARE(vorlix::test::Snapshot(w.Tree.Root()), before);
    // The rename refusal is an information box and the delete refusal an error box, as in rename()
    // and deleteFile(); both end in this reason.
    const QString reason = QString::fromStdString(FailureReason(kReasonOtherFile));
    const std::vector<QString> refusals = action == QLatin1String("rename")
                                              ? w.Doubles.Prompts->Texts(TKind::Information)
                                              : w.Doubles.Prompts->Texts(TKind::Error);
    QCOMPARE(refusals.size(), size_t(1));
    QVERIFY2(refusals[0].endsWith(QLatin1Char('\n') + reason), qPrintable(refusals[0]));
    // The refused row stays listed.
    QCOMPARE(w.List()->Count(), 3);

    // The long name was listed for its length, then renamed for its space by
    // the same scan: its red row acts on the file under its new name.
    const std::string longOld = w.Tree.Path(longName + " a.txt");
    const std::string longNew = w.Tree.Path(longName + "_a.txt");
    // The row is still listed under the old name with its "must be renamed" status.
    QCOMPARE(w.List()->Status(w.List()->IndexOf(longOld)), int(fsMustBeRenamed));
    w.Select(longOld);
    // Acts on the file under its underscore name, which is where the scan moved it.
    act(QStringLiteral("short.txt"));
    if (action == QLatin1String("rename")) {
        // short.txt holds the moved file's content, so the moved file, and no other, was renamed.
        QCOMPARE(vorlix::test::ReadAll(w.Tree.Path("short.txt")), std::string("moved by the scan"));
    } else {
        // The moved file is deleted and its row, listed under the old name, is removed.
        QVERIFY(!vorlix::test::Exists(longNew));
        QCOMPARE(w.List()->IndexOf(longOld), -1);
    }
    QVERIFY(!vorlix::test::Exists(longOld));
    // Whatever happened to the rows, each counter still matches the list.
    QVERIFY(w.CountersMatchList());
}

// After a delete the next row is selected (or the last), so Delete again acts
// on a row; with nothing selected the list's keys do nothing.
void TestFileActions::deleteSelectsTheNextRow()
{
    TWindow w;
    std::vector<std::string> paths;
    // Each file holds its own name as content; the list sorts them a, b, c.
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        paths.push_back(w.Tree.File(name, name));
        w.Form->FilesListBox->Add(paths.back(), fsNoNeedToRename);
    }
    w.Doubles.Prompts->DefaultAnswer = true;
    // Focus on the list, so the key clicks reach its key handling.
    w.List()->setFocus();
    w.Select(paths[1]);
    // Deleting b.txt, the middle row, selects c.txt, the one after it.
    QTest::keyClick(w.List(), Qt::Key_Delete);
    QCOMPARE(w.List()->Count(), 2);
    QCOMPARE(w.List()->Text(w.List()->ItemIndex()), paths[2]);
    // c.txt was the last row, so a.txt, now the last row, is selected.
    QTest::keyClick(w.List(), Qt::Key_Delete);
    QCOMPARE(w.List()->Text(w.List()->ItemIndex()), paths[0]); // the last row
    // With nothing selected, Delete, F2 and Return must not ask, open or remove anything.
    w.List()->SetItemIndex(-1);
    const size_t asked = w.Doubles.Prompts->Shown.size();
    for (Qt::Key key : {Qt::Key_Delete, Qt::Key_F2, Qt::Key_Return})
        QTest::keyClick(w.List(), key);
    QCOMPARE(w.Doubles.Prompts->Shown.size(), asked);
    QVERIFY(w.Doubles.Shell->Calls.empty());
    QCOMPARE(w.List()->Count(), 1);
    // Down with nothing selected selects the first row, not the second.
    QTest::keyClick(w.List(), Qt::Key_Down);
    QCOMPARE(w.List()->ItemIndex(), 0);
}

// Ctrl+C puts the path's own bytes on the clipboard, also where they are not UTF-8.
void TestFileActions::copyGivesThePathBytes()
{
    TWindow w;
    // E9 alone is not UTF-8, so a copy through a QString would lose the byte.
    const std::string path = w.Tree.File("caf\xe9 x.txt", "bytes");
    w.Form->FilesListBox->Add(path, fsMustBeRenamed);
    w.Select(path);
    w.List()->setFocus();
    // Ctrl+C with the list focused copies the selected entry.
    QTest::keyClick(w.List(), Qt::Key_C, Qt::ControlModifier);
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    QVERIFY(mime);
    // text/plain holds the path's exact bytes.
    QCOMPARE(mime->data(QStringLiteral("text/plain")).toStdString(), path);
    // The URI list carries the same bytes percent-escaped, E9 as %E9 and the space as %20, ending
    // in the CRLF that text/uri-list lines end with.
    QVERIFY(mime->data(QStringLiteral("text/uri-list")).endsWith("caf%E9%20x.txt\r\n"));
}

// Creates the QApplication the widgets need, runs every slot, and returns the number of failures
// as the exit code.
QTEST_MAIN(TestFileActions)
#include "test_fileactions.moc"
