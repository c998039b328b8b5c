// Actions on the selected file of the result list: rename through the rename
// dialog, delete, open with the associated program, show the directory.
#include <QLineEdit>

#include <algorithm>

#include "app/VorlixFormUnit.h"
#include "core/ResultModel.h"
#include "filelist/FilesListBox.h"
#include "filelist/RenameFormUnit.h"
#include "core/FileName.h"

namespace vorlix {

namespace {

const QString ExtensionQuestion = QStringLiteral("This action wil rename the file extension. Are you sure?");
const QString RenameFailedMessage = QStringLiteral("File could not be renamed.");
const QString DeleteQuestion = QStringLiteral("Are you sure you want delete this file?");

// The directory to show for a path: its directory part without the trailing
// delimiter, except that the root keeps it.
std::string DirectoryOf(const std::string& path)
{
    std::string directory, name;
    SplitPath(path, directory, name);
    if (directory.size() > 1 && directory.back() == '/')
        directory.pop_back();
    return directory;
}

// A failure message with the reason on a line of its own.
QString WithReason(const QString& text, int error)
{
    return text + QLatin1Char('\n') + QString::fromStdString(FailureReason(error));
}

} // namespace

void TVorlixForm::HandleRenameFile(QObject* Sender)
{
    (void)Sender;
    // A new dialog for every rename, destroyed when the handler leaves, also on an
    // error. Its parent only places it over this window and makes it modal to it.
    TRenameForm dialog(this);

    GetSelectedFile(); // the error box when nothing is selected
    // The entry, not its row: the row may move while the dialog is open. The file
    // is acted on where it is now (a later rename of this scan may have moved it),
    // and only while the name still holds the file that was listed.
    const TEntryId entry = FilesListBox->EntryAt(FilesListBox->ItemIndex());
    const std::uint64_t generation = Results->Generation();
    const std::string path = Results->Location(entry);
    const TFileId listed = Results->Identity(entry);
    std::string directory, oldName;
    SplitPath(path, directory, oldName);
    // Bytes that are not UTF-8 show as private-use characters and come back as
    // the same bytes, so that only what the user edits changes.
    const QString oldText = EditTextFromPath(oldName);
    dialog.DirectoryEdit->setText(EditTextFromPath(directory));
    dialog.FilenameOldEdit->setText(oldText);
    dialog.FilenameNewEdit->setText(oldText);
    // The read-only fields show the start of a long text.
    dialog.DirectoryEdit->setCursorPosition(0);
    dialog.FilenameOldEdit->setCursorPosition(0);

    if (dialog.exec() != QDialog::Accepted)
        return;

    const std::string newName = PathFromEditText(dialog.FilenameNewEdit->text());

    if (ExtensionOf(oldName) != ExtensionOf(newName) && !FServices.Prompts->Confirm(this, ExtensionQuestion))
        return;
    if (newName == oldName)
        return;

    // Renamed beneath the scanned folder, relative to the file's parent opened
    // there without following links; a name that would leave the directory is
    // refused before anything is asked of the system.
    if (!IsPlainFileName(newName)) {
        FServices.Prompts->Information(this, RenameFailedMessage);
        return;
    }
    if (const int error = FServices.FileSystem->RenameBeneath(ScannedRoot(), path, newName, listed)) {
        FServices.Prompts->Information(this, WithReason(RenameFailedMessage, error));
        return;
    }
    // The list may have been cleared while the dialog was open (a new scan).
    if (!Results->Listed(entry, generation))
        return;
    Results->SetStatus(entry, fsIsRenamed);
    Results->SetFailure(entry, {}, 0);
    // The entry keeps its row and its selection, even where its new text sorts elsewhere.
    Results->SetText(entry, directory + newName);
    UpdateCounterLabels();
}

void TVorlixForm::HandleDeleteFile(QObject* Sender)
{
    (void)Sender;
    // With nothing selected the menu item still asks, then says that no row is.
    if (FilesListBox->ItemIndex() < 0) {
        if (FServices.Prompts->Confirm(this, DeleteQuestion))
            GetSelectedFile();
        return;
    }
    const int index = FilesListBox->ItemIndex();
    const TEntryId entry = FilesListBox->EntryAt(index);
    const std::uint64_t generation = Results->Generation();
    const std::string path = Results->Location(entry);
    // The question names the file it is about.
    if (!FServices.Prompts->Confirm(this, DeleteQuestion + QLatin1Char('\n') + DisplayPath(path)))
        return;
    if (const int error = FServices.FileSystem->DeleteBeneath(ScannedRoot(), path, Results->Identity(entry))) {
        FServices.Prompts->Error(this, WithReason(QStringLiteral("Cannot delete ") + DisplayPath(path), error));
        return;
    }
    if (!Results->Listed(entry, generation))
        return;
    const int row = static_cast<int>(Results->RowOf(entry));
    FilesListBox->Delete(row);
    UpdateCounterLabels();
    // The next row is selected (or the last), as file managers do.
    if (FilesListBox->Count() > 0)
        FilesListBox->SetItemIndex(std::min(row, FilesListBox->Count() - 1));
}

void TVorlixForm::HandleOpenFile(QObject* Sender)
{
    (void)Sender;
    FServices.Shell->OpenFile(GetSelectedFile());
}

void TVorlixForm::HandleOpenDirectory(QObject* Sender)
{
    (void)Sender;
    FServices.Shell->ExploreFolder(DirectoryOf(GetSelectedFile()));
}

} // namespace vorlix
