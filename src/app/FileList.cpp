// The result list of the main window: counters, selection, row drawing, copying.
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QStatusBar>

#include "app/VorlixFormUnit.h"
#include "core/ResultModel.h"
#include "filelist/CounterLabel.h"
#include "filelist/FilesListBox.h"
#include "rules/ScanSession.h"

namespace vorlix {

// Each counter is the result model's count of rows with that status, narrowed to 32 bits for the
// labels and the shown-count cache.
std::int32_t TVorlixForm::CountNoNeedToRename() const
{
    return static_cast<std::int32_t>(Results->CountOf(fsNoNeedToRename));
}

std::int32_t TVorlixForm::CountIsRenamed() const
{
    return static_cast<std::int32_t>(Results->CountOf(fsIsRenamed));
}

std::int32_t TVorlixForm::CountMustBeRenamed() const
{
    return static_cast<std::int32_t>(Results->CountOf(fsMustBeRenamed));
}

// A selected row's own note takes the status bar; without one, the scan summary comes back only
// when no scan runs, so that during a scan the directory being read stays shown.
void TVorlixForm::HandleFilesListBoxSelectionChanged(QObject*)
{
    const int index = FilesListBox->ItemIndex();
    const QString note = index >= 0 ? FilesListBox->Note(index) : QString();
    if (!note.isEmpty())
        StatusBar->showMessage(note);
    else if (!ScanSession || !ScanSession->Active())
        StatusBar->showMessage(FScanSummary);
}

void TVorlixForm::UpdateCounterLabels()
{
    // Called while a scan runs: write only the labels whose count changed.
    const std::int32_t counts[3] = {CountNoNeedToRename(), CountIsRenamed(), CountMustBeRenamed()};
    TCounterLabel* labels[3] = {CountNoNeedToRenameLabel, CountIsRenamedLabel, CountMustBeRenamedLabel};
    for (int i = 0; i < 3; ++i) {
        // FShownCounts holds what each label last showed: after {5, 0, 1}, new counts {5, 0, 2}
        // write the third label alone.
        if (FShownCounts[i] == counts[i])
            continue;
        labels[i]->SetCount(counts[i]);
        FShownCounts[i] = counts[i];
    }
}

std::string TVorlixForm::GetSelectedFile() const
{
    const int index = FilesListBox->ItemIndex();
    // The throw ends the calling handler, which is run through Guard; the returned text is the
    // row's path bytes as listed.
    if (index < 0)
        throw EVorlixError(QStringLiteral("List index out of bounds (%1)").arg(index).toStdString());
    return FilesListBox->Text(index);
}

void TVorlixForm::CopySelectedPath()
{
    const std::string path = GetSelectedFile();
    auto* mime = new QMimeData;
    mime->setData(QStringLiteral("text/plain"), QByteArray(path.data(), static_cast<qsizetype>(path.size())));
    QByteArray url("file://");
    url += QByteArray(path.data(), static_cast<qsizetype>(path.size())).toPercentEncoding("/");
    mime->setData(QStringLiteral("text/uri-list"), url + "\r\n");
    QGuiApplication::clipboard()->setMimeData(mime);
}

void TVorlixForm::HandleFilesListBoxDrawItem(TFilesListBox* Control, int Index, const QRect& Rect, bool, bool,
                                             QPainter& Painter)
{
    // The row is filled with the painter's current brush, then its status glyph goes 2 px in and
    // the path text 22 px in, clear of the 13-px glyph.
    Painter.fillRect(Rect, Painter.brush());
    const QPixmap& glyph = ImageList.at(Control->Status(Index));
    Painter.drawPixmap(Rect.left() + 2, Rect.top(), glyph);
    const QRect textRect(Rect.left() + 22, Rect.top(), Rect.width() - 22, Rect.height());
    Painter.drawText(textRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, DisplayPath(Control->Text(Index)));
}

} // namespace vorlix
