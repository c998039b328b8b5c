// Actions on the selected file of the result list: rename through the rename
// dialog, delete, open with the associated program, show the directory.
#include <QLineEdit>

#include "app/VorlixFormUnit.h"
#include "filelist/FilesListBox.h"
#include "filelist/RenameFormUnit.h"
#include "rules/FilenameRules.h"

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

    const std::string path = GetSelectedFile();
    int index = FilesListBox->ItemIndex();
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
    const int error =
        IsPlainFileName(newName) ? FServices.FileSystem->RenameBeneath(ScannedRoot(), path, newName) : -1;
    if (error != 0) {
        FServices.Prompts->Information(this, error > 0 ? WithReason(RenameFailedMessage, error) : RenameFailedMessage);
        return;
    }

    // Nothing can change the list while the modal dialog is open, but look the
    // entry up again rather than trust a row number across an event loop.
    if (index < 0 || index >= FilesListBox->Count() || FilesListBox->Text(index) != path)
        index = FilesListBox->IndexOf(path);
    if (index < 0)
        return;
    --CounterOf(static_cast<TFileStatus>(FilesListBox->Status(index)));
    ++CountIsRenamed;
    UpdateCounterLabels();
    FilesListBox->SetStatus(index, fsIsRenamed);
    // The entry keeps its row and its selection, even where its new text sorts elsewhere.
    FilesListBox->SetText(index, directory + newName);
}

void TVorlixForm::HandleDeleteFile(QObject* Sender)
{
    (void)Sender;
    if (!FServices.Prompts->Confirm(this, DeleteQuestion))
        return;
    const std::string path = GetSelectedFile();
    const int index = FilesListBox->ItemIndex();
    if (const int error = FServices.FileSystem->DeleteBeneath(ScannedRoot(), path)) {
        FServices.Prompts->Error(this, WithReason(QStringLiteral("Cannot delete ") + DisplayPath(path), error));
        return;
    }
    --CounterOf(static_cast<TFileStatus>(FilesListBox->Status(index)));
    UpdateCounterLabels();
    FilesListBox->Delete(index);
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
