// The window on a medium that the media suite mounted: a scan that repairs a
// camera card's names, a case-only change by hand, a hand rename onto a taken
// name, a delete, each with the reason shown when it fails. Real files, the real
// window (offscreen), the real file system; run by tests/media/run.sh:
//   VORLIX_MEDIA_DIR=DIR VORLIX_MEDIA_MODE=write     DIR is empty and writable
//   VORLIX_MEDIA_DIR=DIR VORLIX_MEDIA_MODE=read-only DIR holds the card, mounted read-only
#include <QtTest>

#include <QCheckBox>
#include <QDir>
#include <QStatusBar>

#include <cstdlib>
#include <map>
#include <string>

#include "core/FileSystem.h"
#include "filelist/FilesListBox.h"
#include "settings/HistoryComboBox.h"
#include "support/TestSupport.h"

using namespace vorlix;
using namespace vorlix::test;
using TKind = TPromptsDouble::TKind;

namespace {

// Ends in "/", so file names can be appended to it directly and it can be appended to FDir.
const std::string kCard = "DCIM/100CANON/";

// The card as people bring it: camera names, a name with a space, and a name
// whose repair is blocked by a file that is there already.
const std::map<std::string, std::string> kFiles = {
    {kCard + "IMG_0001.JPG", "photo 1"}, {kCard + "IMG_0002.JPG", "photo 2"},
    {kCard + "HOLIDAY PHOTO.JPG", "holiday"}, {kCard + "a b.txt", "mine"}, {kCard + "a_b.txt", "other"}};

// An unset variable gives an empty string, which initTestCase rejects for the directory.
std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// Builds expected messages from the same reason text that the window shows for an errno, so the
// tests do not depend on the exact wording.
QString Reason(int error)
{
    return QString::fromStdString(FailureReason(error));
}

} // namespace

// initTestCase runs once before the slots, and QtTest runs the slots in their declared order. Both
// slots act on the same medium, so handActions expects the names that scanRepairsTheCard left
// behind.
class TestMediaWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        FDir = Env("VORLIX_MEDIA_DIR");
        FReadOnly = Env("VORLIX_MEDIA_MODE") == "read-only";
        QVERIFY2(!FDir.empty(), "VORLIX_MEDIA_DIR names the folder on the medium");
        // The trailing "/" lets FDir + kCard form a path, and lets substr(FDir.size()) turn listed
        // paths back into card-relative keys.
        if (FDir.back() != '/')
            FDir += '/';
        // Only a writable medium is filled here; in read-only mode the card must already be on it.
        if (!FReadOnly)
        {
            QVERIFY(QDir().mkpath(QString::fromStdString(FDir + kCard)));
            for (const auto& [name, content] : kFiles)
                WriteAll(FDir + name, content);
        }
        // Runs in both modes: any extra, missing or altered file on the medium fails before any
        // test starts.
        QCOMPARE(Snapshot(FDir), kFiles);
    }

    void scanRepairsTheCard()
    {
        TFormFixture f;
        TVorlixForm& w = *f.Form;
        // Recursive reaches files under DCIM/100CANON, and show-all lists a_b.txt even though it
        // needs no rename.
        for (QCheckBox* box : {w.CheckSpaceCheckBox, w.RenameSpaceCheckBox, w.CheckExtensionCheckBox,
                               w.RenameExtensionCheckBox, w.OptionRecursiveCheckBox, w.OptionShowAllCheckBox})
            box->setChecked(true);
        // Every confirmation the scan asks for is answered yes.
        f.Doubles.Prompts->DefaultAnswer = true;
        w.HistoryComboBoxDirectory->SetText(DisplayPath(FDir));
        w.StartButton->click();

        std::map<std::string, std::pair<int, QString>> listed;
        for (int i = 0; i < w.FilesListBox->Count(); ++i)
            listed[w.FilesListBox->Text(i).substr(FDir.size())] = {w.FilesListBox->Status(i), w.FilesListBox->Note(i)};
        const auto notRenamed = [](const char* to, int error) {
            return QStringLiteral("Not renamed to %1: %2").arg(QLatin1String(to), Reason(error));
        };
        std::map<std::string, std::pair<int, QString>> expected;
        // On a read-only medium each of the four needed renames fails with EROFS and keeps its old
        // name, while a_b.txt needs nothing.
        if (FReadOnly) {
            expected = {{kCard + "IMG_0001.JPG", {fsMustBeRenamed, notRenamed("IMG_0001.jpg", EROFS)}},
                        {kCard + "IMG_0002.JPG", {fsMustBeRenamed, notRenamed("IMG_0002.jpg", EROFS)}},
                        {kCard + "HOLIDAY PHOTO.JPG", {fsMustBeRenamed, notRenamed("HOLIDAY_PHOTO.jpg", EROFS)}},
                        {kCard + "a b.txt", {fsMustBeRenamed, notRenamed("a_b.txt", EROFS)}},
                        {kCard + "a_b.txt", {fsNoNeedToRename, QString()}}};
        } else {
            // The space and extension repairs turn "HOLIDAY PHOTO.JPG" into "HOLIDAY_PHOTO.jpg".
            // "a b.txt" would become "a_b.txt", but that name is taken, so it fails with EEXIST
            // and is the one reported failure.
            expected = {{kCard + "IMG_0001.jpg", {fsIsRenamed, QString()}},
                        {kCard + "IMG_0002.jpg", {fsIsRenamed, QString()}},
                        {kCard + "HOLIDAY_PHOTO.jpg", {fsIsRenamed, QString()}},
                        {kCard + "a b.txt", {fsMustBeRenamed, notRenamed("a_b.txt", EEXIST)}},
                        {kCard + "a_b.txt", {fsNoNeedToRename, QString()}}};
        }
        QCOMPARE(listed, expected);
        QCOMPARE(w.StatusBar->currentMessage(),
                 FReadOnly ? QStringLiteral("4 renames failed") : QStringLiteral("1 rename failed"));

        // Expects the read-only medium to be unchanged, and the writable one to hold the repaired
        // names with their contents unchanged.
        std::map<std::string, std::string> files = kFiles;
        if (!FReadOnly) {
            files = {{kCard + "IMG_0001.jpg", "photo 1"}, {kCard + "IMG_0002.jpg", "photo 2"},
                     {kCard + "HOLIDAY_PHOTO.jpg", "holiday"}, {kCard + "a b.txt", "mine"}, {kCard + "a_b.txt", "other"}};
        }
        QCOMPARE(Snapshot(FDir), files);
    }

    void handActions()
    {
        TFormFixture f;
        TVorlixForm& w = *f.Form;
        w.OptionRecursiveCheckBox->setChecked(true);
        w.OptionShowAllCheckBox->setChecked(true);
        f.Doubles.Prompts->DefaultAnswer = true;
        w.HistoryComboBoxDirectory->SetText(DisplayPath(FDir));
        // With no checks on and show-all set, the rescan lists every file, so each one can be
        // selected below.
        w.StartButton->click();
        // The photo's current name depends on whether the scan was able to rename it.
        const std::string photo = FDir + kCard + (FReadOnly ? "IMG_0001.JPG" : "IMG_0001.jpg");
        const std::string blocked = FDir + kCard + (FReadOnly ? "HOLIDAY PHOTO.JPG" : "HOLIDAY_PHOTO.jpg");
        const std::string taken = FDir + kCard + "a_b.txt";

        // A case-only change by hand, and a rename onto a name that is taken.
        const auto renameTo = [&](const std::string& path, const QString& newName) {
            // IndexOf gives -1 for a path that is not listed, and the next line catches that
            // before the menu acts.
            w.FilesListBox->SetItemIndex(w.FilesListBox->IndexOf(path));
            QVERIFY(w.FilesListBox->ItemIndex() >= 0);
            // The callback runs when the rename dialog appears: it retypes the name and presses
            // Button1. The check below ensures the dialog actually appeared.
            TRenameDialogAnswer answer([&](TRenameForm& dialog) {
                Retype(dialog.FilenameNewEdit, newName);
                QTest::mouseClick(dialog.Button1, Qt::LeftButton);
            });
            w.RenameMenuItem->trigger();
            QVERIFY(answer.Shown());
        };
        // A case-only change in each mode: "JPG" to "jpg" on the read-only card, "jpg" back to
        // "JPG" on the writable one.
        renameTo(photo, FReadOnly ? QStringLiteral("IMG_0001.jpg") : QStringLiteral("IMG_0001.JPG"));
        // The target name belongs to an existing file, so on a writable medium this rename must
        // fail with EEXIST.
        renameTo(blocked, QStringLiteral("a_b.txt"));
        // Deleted for good.
        w.FilesListBox->SetItemIndex(w.FilesListBox->IndexOf(taken));
        w.DeleteMenuItem->trigger();

        const QString renameFailed = QStringLiteral("File could not be renamed.\n");
        // Read-only: both renames report EROFS in information boxes, the delete reports it in an
        // error box, and nothing on the medium changes.
        if (FReadOnly) {
            QCOMPARE(f.Doubles.Prompts->Texts(TKind::Information),
                     (std::vector<QString>{renameFailed + Reason(EROFS), renameFailed + Reason(EROFS)}));
            QCOMPARE(f.Doubles.Prompts->Texts(TKind::Error),
                     std::vector<QString>{QStringLiteral("Cannot delete ") + DisplayPath(taken) + QLatin1Char('\n') +
                                          Reason(EROFS)});
            QCOMPARE(Snapshot(FDir), kFiles);
            return;
        }
        // Writable: only the rename onto the taken name fails. The case change succeeds, and the
        // deleted file disappears from both the disk and the list.
        QCOMPARE(f.Doubles.Prompts->Texts(TKind::Information),
                 std::vector<QString>{renameFailed + Reason(EEXIST)});
        QCOMPARE(f.Doubles.Prompts->Texts(TKind::Error), std::vector<QString>{});
        QCOMPARE(Snapshot(FDir), (std::map<std::string, std::string>{{kCard + "IMG_0001.JPG", "photo 1"},
                                                                      {kCard + "IMG_0002.jpg", "photo 2"},
                                                                      {kCard + "HOLIDAY_PHOTO.jpg", "holiday"},
                                                                      {kCard + "a b.txt", "mine"}}));
        QVERIFY(w.FilesListBox->IndexOf(FDir + kCard + "IMG_0001.JPG") >= 0);
        QCOMPARE(w.FilesListBox->IndexOf(taken), -1);
    }

private:
    // Always ends in "/" once initTestCase has run.
    std::string FDir;
    bool FReadOnly = false;
};

QTEST_MAIN(TestMediaWindow)
#include "media_window.moc"
