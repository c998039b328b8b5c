// The result list of the main window: reports, counters, selection, row drawing.
#include <QLabel>
#include <QStatusBar>
#include <QPainter>

#include "app/VorlixFormUnit.h"
#include "filelist/CounterLabel.h"
#include "filelist/FilesListBox.h"
#include "reader/DirectoryReader.h"
#include "rules/ScanEngine.h"

namespace vorlix {

std::int32_t& TVorlixForm::CounterOf(TFileStatus Status)
{
    switch (Status) {
    case fsNoNeedToRename: return CountNoNeedToRename;
    case fsIsRenamed: return CountIsRenamed;
    case fsMustBeRenamed: break;
    }
    return CountMustBeRenamed;
}

void TVorlixForm::ReportFile(const std::string& Path, TFileStatus Status)
{
    if (FilesListBox->Add(Path, Status))
        ++CounterOf(Status);
    UpdateCounterLabels();
}

void TVorlixForm::ReportFailure(const TScanReport& Report)
{
    ++FFailedRenames;
    const int index = FilesListBox->IndexOf(Report.Path);
    if (index < 0)
        return;
    QString note = QStringLiteral("Not renamed");
    if (!Report.NewName.empty())
        note += QStringLiteral(" to ") + DisplayPath(Report.NewName);
    FilesListBox->SetNote(index, note + QStringLiteral(": ") + QString::fromStdString(FailureReason(Report.Error)));
}

void TVorlixForm::HandleFilesListBoxSelectionChanged(QObject*)
{
    const int index = FilesListBox->ItemIndex();
    const QString note = index >= 0 ? FilesListBox->Note(index) : QString();
    if (!note.isEmpty())
        StatusBar->showMessage(note);
    else if (!DirReader->Active())
        StatusBar->showMessage(FScanSummary);
}

void TVorlixForm::UpdateCounterLabels()
{
    // Called for every report of a scan: write only the labels whose count changed.
    const std::int32_t counts[3] = {CountNoNeedToRename, CountIsRenamed, CountMustBeRenamed};
    TCounterLabel* labels[3] = {CountNoNeedToRenameLabel, CountIsRenamedLabel, CountMustBeRenamedLabel};
    for (int i = 0; i < 3; ++i) {
        if (FShownCounts[i] == counts[i])
            continue;
        labels[i]->SetCount(counts[i]);
        FShownCounts[i] = counts[i];
    }
}

std::string TVorlixForm::GetSelectedFile() const
{
    const int index = FilesListBox->ItemIndex();
    if (index < 0)
        throw EVorlixError(QStringLiteral("List index out of bounds (%1)").arg(index).toStdString());
    return FilesListBox->Text(index);
}

void TVorlixForm::HandleFilesListBoxDrawItem(TFilesListBox* Control, int Index, const QRect& Rect, bool, bool,
                                             QPainter& Painter)
{
    Painter.fillRect(Rect, Painter.brush());
    const QPixmap& glyph = ImageList.at(Control->Status(Index));
    Painter.drawPixmap(Rect.left() + 2, Rect.top(), glyph);
    const QRect textRect(Rect.left() + 22, Rect.top(), Rect.width() - 22, Rect.height());
    Painter.drawText(textRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, DisplayPath(Control->Text(Index)));
}

} // namespace vorlix
