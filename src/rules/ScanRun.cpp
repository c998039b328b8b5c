// The scan run: the Start button, the reader's handlers and the per-file check.
#include <sys/stat.h>

#include <QCheckBox>
#include <QPushButton>
#include <QStatusBar>

#include "app/VorlixFormUnit.h"
#include "filelist/FilesListBox.h"
#include "reader/DirectoryReader.h"
#include "rules/FilenameRules.h"
#include "rules/RenamedSet.h"
#include "settings/HistoryComboBox.h"

namespace vorlix {

// Acts as a toggle. While the reader is active, the press stops it; otherwise it checks the
// folder, asks for confirmation when names may change, prepares the reader and starts the walk.
void TVorlixForm::HandleStartButtonClick(QObject*)
{
    if (DirReader->Active()) {
        // Stop: put the idle caption back at once; the walk ends before its next entry.
        UpdateGUI(nullptr);
        StartButton->repaint();
        DirReader->Stop();
        return;
    }

    const std::string directory = PathFromText(HistoryComboBoxDirectory->Text());
    if (!FServices.FileSystem->IsDirectory(directory)) {
        FServices.Prompts->Information(this, QStringLiteral("Invalid directory."));
        return;
    }

    // A Rename box counts only when it is both enabled and ticked, while custom replace counts
    // whenever it is ticked.
    const bool mayRename = UseCustomReplaceCheckBox->isChecked() ||
                           (RenameSpaceCheckBox->isEnabled() && RenameSpaceCheckBox->isChecked()) ||
                           (RenameUppercaseCheckBox->isEnabled() && RenameUppercaseCheckBox->isChecked()) ||
                           (RenameExtensionCheckBox->isEnabled() && RenameExtensionCheckBox->isChecked()) ||
                           (RenameLowercaseCheckBox->isEnabled() && RenameLowercaseCheckBox->isChecked()) ||
                           (RenameDoubleSpaceCheckBox->isEnabled() && RenameDoubleSpaceCheckBox->isChecked());
    // The question also names the folder (auto-complete may have changed what was typed).
    if (mayRename &&
        !FServices.Prompts->Confirm(
            this, QStringLiteral("This action can automatically change filenames.\r\n Do you want to continue?") +
                      QStringLiteral("\r\n\r\n") + DisplayPath(directory)))
        return;

    // Zeroed before the walk so that the labels show this run's counts only.
    CountNoNeedToRename = 0;
    CountIsRenamed = 0;
    CountMustBeRenamed = 0;
    UpdateCounterLabels();

    // The reader takes its mask from this box below, so an empty box scans with "*.*".
    if (FilemaskHistoryComboBox->Text().isEmpty())
        FilemaskHistoryComboBox->SetText(QStringLiteral("*.*"));

    // For example, "/data/music" becomes "/data/music/", while a path already ending in "/" is
    // kept as it is.
    std::string start = directory;
    if (start.back() != '/')
        start += '/';
    DirReader->SetDirectory(start);
    DirReader->Recursive = OptionRecursiveCheckBox->isChecked();
    DirReader->Mask = PathFromText(FilemaskHistoryComboBox->Text());
    // The handlers are set again on every start and are bound to this form.
    DirReader->OnFile = [this](TDirReader* sender, const std::string& path) { CheckFile(sender, path); };
    DirReader->OnDirectory = [this](TDirReader* sender, const std::string& path) {
        HandleReaderDirectory(sender, path);
    };
    DirReader->OnFinished = [this](TDirReader* sender) { HandleReaderFinished(sender); };

    FilesListBox->Clear();
    // While the walk runs, the same button stops it. repaint() paints at once, because Start runs
    // the walk inside this handler.
    StartButton->setText(QStringLiteral("&Stop"));
    StartButton->repaint();

    LongestPumpGapMs = 0.0;
    FLastPumpNs = 0;
    // However the run ends: forget its renames, and close the window if that was
    // asked for during the run.
    struct TRunEnd {
        TVorlixForm* Form;
        // This runs when the handler returns from Start, including by an exception. The close is
        // queued so that the window closes after the handler returns, not from inside it.
        ~TRunEnd()
        {
            Form->FRenamed->ByPath.clear();
            if (Form->FCloseWhenScanEnds)
                QMetaObject::invokeMethod(Form, &QWidget::close, Qt::QueuedConnection);
        }
    } runEnd{this};
    DirReader->Start();
}

// Shows each entered directory in the status bar, so the user sees where the walk is.
void TVorlixForm::HandleReaderDirectory(TDirReader*, const std::string& Path)
{
    StatusBar->showMessage(DisplayPath(Path));
}

// Puts back the idle GUI and clears the directory message once the walk ends.
void TVorlixForm::HandleReaderFinished(TDirReader*)
{
    UpdateGUI(nullptr);
    StatusBar->clearMessage();
}

// The custom strings are read only when custom replace is ticked; otherwise they stay empty and
// the match stays case-insensitive.
TRuleSettings TVorlixForm::ReadRuleSettings() const
{
    TRuleSettings s;
    s.CheckLength = CheckLengthCheckBox->isChecked();
    s.CheckSpace = CheckSpaceCheckBox->isChecked();
    s.RenameSpace = RenameSpaceCheckBox->isChecked();
    s.CheckUppercase = CheckUppercaseCheckBox->isChecked();
    s.RenameUppercase = RenameUppercaseCheckBox->isChecked();
    s.CheckLowercase = CheckLowercaseCheckBox->isChecked();
    s.RenameLowercase = RenameLowercaseCheckBox->isChecked();
    s.CheckExtension = CheckExtensionCheckBox->isChecked();
    s.RenameExtension = RenameExtensionCheckBox->isChecked();
    s.CheckDoubleSpace = CheckDoubleSpaceCheckBox->isChecked();
    s.RenameDoubleSpace = RenameDoubleSpaceCheckBox->isChecked();
    s.UseCustomReplace = UseCustomReplaceCheckBox->isChecked();
    if (s.UseCustomReplace) {
        s.CustomReplaceCaseSensitive = CustomReplaceCasesensitiveCheckBox->isChecked();
        s.CustomReplaceOld = PathFromText(CustomReplaceOldValueEdit->Text());
        s.CustomReplaceNew = PathFromText(CustomReplaceNewValueEdit->Text());
    }
    s.ShowAll = OptionShowAllCheckBox->isChecked();
    return s;
}

// The lookup is by full path. The file is skipped only when lstat shows the same device and inode,
// so a different file now at that path is still checked. An empty map avoids the lookup and the
// lstat.
void TVorlixForm::CheckFile(TDirReader*, const std::string& FileName)
{
    // A file this scan has renamed already, delivered again under its new name.
    if (!FRenamed->ByPath.empty()) {
        auto it = FRenamed->ByPath.find(FileName);
        struct stat st {};
        if (it != FRenamed->ByPath.end() && ::lstat(FileName.c_str(), &st) == 0 &&
            it->second == std::make_pair(static_cast<unsigned long>(st.st_dev), static_cast<unsigned long>(st.st_ino)))
            return;
    }

    // The controls are read for every file, so ticking a box during a run takes effect from the
    // next file.
    const TRuleSettings settings = ReadRuleSettings();
    // The directory part ends at the last "/"; it is copied only for a rename.
    const std::size_t slash = FileName.rfind('/');
    // For example, "/a/b/Song.MP3" gives slash 4 and nameStart 5, so the name is "Song.MP3". A
    // path with no "/" is all name.
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const TFileDecision decision = DecideFileName(FileName.substr(nameStart), settings);
    // Each unrepaired rule gives its own report under the old path.
    for (int i = 0; i < decision.UnrepairedRules; ++i)
        ReportFile(FileName, fsMustBeRenamed);

    if (decision.Changed) {
        // A repair never moves a file into another directory: a name that is not a
        // plain file name is refused like a failed rename.
        const std::string newPath = FileName.substr(0, nameStart) + decision.NewFileName;
        if (IsPlainFileName(decision.NewFileName) && FServices.FileSystem->Rename(FileName, newPath)) {
            struct stat st {};
            // If lstat fails after the rename, the file is reported but not remembered, so a later
            // delivery under the new name is checked again.
            if (::lstat(newPath.c_str(), &st) == 0)
                FRenamed->ByPath[newPath] = {static_cast<unsigned long>(st.st_dev),
                                             static_cast<unsigned long>(st.st_ino)};
            ReportFile(newPath, fsIsRenamed);
        } else {
            ReportFile(FileName, fsMustBeRenamed);
        }
    } else if (settings.ShowAll) {
        ReportFile(FileName, fsNoNeedToRename);
    }
}

} // namespace vorlix
