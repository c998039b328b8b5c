// The scan run: the Start button, the reader's handlers and the per-file check.
#include <QCheckBox>
#include <QPushButton>
#include <QStatusBar>

#include "app/VorlixFormUnit.h"
#include "filelist/FilesListBox.h"
#include "reader/DirectoryReader.h"
#include "rules/FilenameRules.h"
#include "rules/ScanEngine.h"
#include "settings/HistoryComboBox.h"

namespace vorlix {

void TVorlixForm::HandleStartButtonClick(QObject*)
{
    if (DirReader->Active()) {
        // Stop: put the idle caption back at once; the walk ends before its next entry.
        UpdateGUI(nullptr);
        StartButton->repaint();
        DirReader->Stop();
        return;
    }

    const std::string directory = PathFromEditText(HistoryComboBoxDirectory->Text());
    if (!FServices.FileSystem->IsDirectory(directory)) {
        FServices.Prompts->Information(this, QStringLiteral("Invalid directory."));
        return;
    }

    // The question also names the folder (auto-complete may have changed what was typed).
    if (MayRename(ReadRuleSettings()) &&
        !FServices.Prompts->Confirm(
            this, QStringLiteral("This action can automatically change filenames.\r\n Do you want to continue?") +
                      QStringLiteral("\r\n\r\n") + DisplayPath(directory)))
        return;

    CountNoNeedToRename = 0;
    CountIsRenamed = 0;
    CountMustBeRenamed = 0;
    UpdateCounterLabels();

    if (FilemaskHistoryComboBox->Text().isEmpty())
        FilemaskHistoryComboBox->SetText(QStringLiteral("*.*"));

    std::string start = directory;
    if (start.back() != '/')
        start += '/';
    DirReader->SetDirectory(start);
    DirReader->Recursive = OptionRecursiveCheckBox->isChecked();
    DirReader->Mask = PathFromText(FilemaskHistoryComboBox->Text());
    DirReader->OnFile = [this](TDirReader* sender, const std::string& path) { CheckFile(sender, path); };
    DirReader->OnDirectory = [this](TDirReader* sender, const std::string& path) {
        HandleReaderDirectory(sender, path);
    };
    DirReader->OnFinished = [this](TDirReader* sender) { HandleReaderFinished(sender); };
    DirReader->OnError = [this](TDirReader* sender, const std::string& path, int error) {
        HandleReaderError(sender, path, error);
    };
    FUnreadFolders = 0;
    FFailedRenames = 0;
    FScanSummary.clear();

    FilesListBox->Clear();
    // The files listed from now on lie beneath this folder; hand actions check
    // that it is still the same folder before they touch anything in it.
    if (const std::optional<TFileId> id = FServices.FileSystem->DirectoryIdentity(DirReader->Directory()))
        FScannedRoot = TScanRoot{DirReader->Directory(), *id};
    else
        FScannedRoot = TScanRoot{DirReader->Directory(), TFileId{~0UL, ~0UL}}; // gone: no hand action can match
    StartButton->setText(QStringLiteral("&Stop"));
    StartButton->repaint();

    LongestPumpGapMs = 0.0;
    LongestPumpGapCpuMs = 0.0;
    FLastPumpNs = 0;
    // However the run ends: forget its renames, and close the window if that was
    // asked for during the run.
    struct TRunEnd {
        TVorlixForm* Form;
        ~TRunEnd()
        {
            Form->FScanRun->Reset();
            if (Form->FCloseWhenScanEnds)
                QMetaObject::invokeMethod(Form, &QWidget::close, Qt::QueuedConnection);
        }
    } runEnd{this};
    DirReader->Start();
}

void TVorlixForm::HandleReaderDirectory(TDirReader*, const std::string& Path)
{
    // A path deeper than any status bar can show is shown by its end: converting
    // and drawing the whole of it for every directory would make a scan of a very
    // deep tree cost the square of its depth.
    constexpr std::size_t kShownBytes = 4096;
    if (Path.size() <= kShownBytes) {
        StatusBar->showMessage(DisplayPath(Path));
        return;
    }
    std::size_t from = Path.size() - kShownBytes;
    while (from < Path.size() && (static_cast<unsigned char>(Path[from]) & 0xC0) == 0x80)
        ++from; // start at a character, not inside one
    StatusBar->showMessage(QString(QChar(0x2026)) + DisplayPath(Path.substr(from)));
}

void TVorlixForm::HandleReaderError(TDirReader*, const std::string&, int)
{
    ++FUnreadFolders;
}

void TVorlixForm::HandleReaderFinished(TDirReader*)
{
    UpdateGUI(nullptr);
    // A scan that could not do everything says so: an empty list after a scan of
    // an unreadable folder must not read as an empty folder.
    QStringList parts;
    if (FUnreadFolders > 0)
        parts << (FUnreadFolders == 1 ? QStringLiteral("1 folder could not be read")
                                      : QStringLiteral("%1 folders could not be read").arg(FUnreadFolders));
    if (FFailedRenames > 0)
        parts << (FFailedRenames == 1 ? QStringLiteral("1 rename failed")
                                      : QStringLiteral("%1 renames failed").arg(FFailedRenames));
    FScanSummary = parts.join(QStringLiteral("; "));
    if (FScanSummary.isEmpty())
        StatusBar->clearMessage();
    else
        StatusBar->showMessage(FScanSummary);
}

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

void TVorlixForm::CheckFile(TDirReader* Sender, const std::string& FileName)
{
    // Renames go relative to the directory the reader is reading, never by path.
    if (Sender)
        FScanRun->CheckFile(Sender->CurrentDirFd(), FileName, ReadRuleSettings());
    else
        FScanRun->CheckFile(FileName, ReadRuleSettings());
}

TScanRoot TVorlixForm::ScannedRoot() const
{
    if (FScannedRoot)
        return *FScannedRoot;
    const std::optional<TFileId> id = FServices.FileSystem->DirectoryIdentity("/");
    return TScanRoot{"/", id ? *id : TFileId{}};
}

} // namespace vorlix
