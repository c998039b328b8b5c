// The scan run: the Start button, and the scan session's handlers.
#include <QCheckBox>
#include <QPushButton>
#include <QStatusBar>

#include "app/VorlixFormUnit.h"
#include "core/ResultModel.h"
#include "filelist/FilesListBox.h"
#include "rules/ScanEngine.h"
#include "rules/ScanSession.h"
#include "settings/HistoryComboBox.h"

namespace vorlix {

void TVorlixForm::HandleStartButtonClick(QObject*)
{
    if (ScanSession->Active()) {
        // Stop: put the idle caption back at once; the walk ends before its next entry.
        UpdateGUI(nullptr);
        StartButton->repaint();
        ScanSession->Stop();
        return;
    }

    const std::string directory = FolderFromEditText(HistoryComboBoxDirectory->Text());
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

    if (FilemaskHistoryComboBox->Text().isEmpty())
        FilemaskHistoryComboBox->SetText(QStringLiteral("*.*"));

    TScanOptions options;
    options.Directory = directory;
    if (options.Directory.back() != '/')
        options.Directory += '/';
    options.Recursive = OptionRecursiveCheckBox->isChecked();
    options.Mask = PathFromEditText(FilemaskHistoryComboBox->Text());
    FScanSummary.clear();

    FilesListBox->Clear();
    UpdateCounterLabels();
    // The files listed from now on lie beneath this folder; hand actions check
    // that it is still the same folder before they touch anything in it.
    if (const std::optional<TFileId> id = FServices.FileSystem->DirectoryIdentity(options.Directory))
        FScannedRoot = TScanRoot{options.Directory, *id};
    else
        FScannedRoot = TScanRoot{options.Directory, TFileId{~0UL, ~0UL}}; // gone: no hand action can match
    StartButton->setText(QStringLiteral("&Stop"));
    StartButton->repaint();

    FLastPumpNs = 0;
    // The window reads its controls for every file: a box ticked during the scan
    // counts from the next file on.
    ScanSession->Model = Results.get();
    ScanSession->ReadSettings = [this] { return ReadRuleSettings(); };
    ScanSession->OnDirectory = [this](const std::string& path) { HandleScanDirectory(path); };
    // However the run ends: the summary, and the window closed if that was asked
    // for during the run.
    struct TRunEnd {
        TVorlixForm* Form;
        ~TRunEnd()
        {
            Form->HandleScanFinished();
            if (Form->FCloseWhenScanEnds)
                QMetaObject::invokeMethod(Form, &QWidget::close, Qt::QueuedConnection);
        }
    } runEnd{this};
    ScanSession->Run(options);
}

void TVorlixForm::HandleScanDirectory(const std::string& Path)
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

void TVorlixForm::HandleScanFinished()
{
    UpdateGUI(nullptr);
    UpdateCounterLabels();
    // A scan that could not do everything says so: an empty list after a scan of
    // an unreadable folder must not read as an empty folder.
    QStringList parts;
    const std::int64_t unread = ScanSession->UnreadFolders();
    const std::int64_t failed = Results->Failures();
    if (unread > 0)
        parts << (unread == 1 ? QStringLiteral("1 folder could not be read")
                              : QStringLiteral("%1 folders could not be read").arg(unread));
    if (failed > 0)
        parts << (failed == 1 ? QStringLiteral("1 rename failed") : QStringLiteral("%1 renames failed").arg(failed));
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
        s.CustomReplaceOld = PathFromEditText(CustomReplaceOldValueEdit->Text());
        s.CustomReplaceNew = PathFromEditText(CustomReplaceNewValueEdit->Text());
    }
    s.ShowAll = OptionShowAllCheckBox->isChecked();
    return s;
}

TScanRoot TVorlixForm::ScannedRoot() const
{
    if (FScannedRoot)
        return *FScannedRoot;
    const std::optional<TFileId> id = FServices.FileSystem->DirectoryIdentity("/");
    return TScanRoot{"/", id ? *id : TFileId{}};
}

} // namespace vorlix
