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

    const std::string directory = PathFromText(HistoryComboBoxDirectory->Text());
    if (!FServices.FileSystem->IsDirectory(directory)) {
        FServices.Prompts->Information(this, QStringLiteral("Invalid directory."));
        return;
    }

    if (MayRename(ReadRuleSettings()) &&
        !FServices.Prompts->Confirm(
            this, QStringLiteral("This action can automatically change filenames.\r\n Do you want to continue?")))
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

    FilesListBox->Clear();
    StartButton->setText(QStringLiteral("&Stop"));
    StartButton->repaint();

    LongestPumpGapMs = 0.0;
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
    StatusBar->showMessage(DisplayPath(Path));
}

void TVorlixForm::HandleReaderFinished(TDirReader*)
{
    UpdateGUI(nullptr);
    StatusBar->clearMessage();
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

void TVorlixForm::CheckFile(TDirReader*, const std::string& FileName)
{
    FScanRun->CheckFile(FileName, ReadRuleSettings());
}

} // namespace vorlix
