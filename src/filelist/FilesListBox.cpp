/*
 * Shows a TResultModel as a scrolled list of RowHeight-pixel rows and turns mouse and keyboard
 * input into selection changes and signals. The selection is held as an entry id, not a row, so
 * each read of ItemIndex asks the model for the entry's current row. The model reports changes
 * through its OnChange callback to HandleModelChange, which repaints and queues one deferred
 * UpdateRange; that call sets the scroll range and sends screen readers a single reset per batch.
 * For accessibility, a factory gives the widget a list-and-table interface that creates and caches
 * one row interface per entry asked for. Clear, Delete and SetModel drop those cached row
 * interfaces.
 */
#include "filelist/FilesListBox.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <unordered_map>

#include "filelist/NameOrder.h"
#include "platform/Platform.h"

namespace vorlix {

// ---- what screen readers see

// One row: a list item named by its path, described by its status. It holds
// the model's entry, not the row number, so it stays with its file while rows
// are added above it, and turns invalid when the entry goes.
class TFilesListRowAccessible : public QAccessibleInterface, public QAccessibleTableCellInterface {
public:
    // The model's generation is recorded when the row is made. Row() asks the model whether the
    // entry is listed for that generation and reports -1 when it is not, which makes the row
    // invalid.
    TFilesListRowAccessible(TFilesListBox* list, TEntryId id)
        : FList(list), FId(id), FGeneration(list->Model().Generation())
    {
    }

    // FList is a QPointer, so it becomes null when the list widget is destroyed, and every
    // accessor then returns empty values.
    bool isValid() const override { return FList && Row() >= 0; }
    // The row has no QObject of its own; it lives only as a registered interface.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return FList ? FList->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return FList ? QAccessible::queryAccessibleInterface(FList) : nullptr; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::ListItem; }

    QString text(QAccessible::Text t) const override
    {
        const int row = Row();
        if (row < 0)
            return QString();
        switch (t) {
        case QAccessible::Name: return DisplayPath(FList->Text(row));
        case QAccessible::Description: {
            const QString note = FList->Note(row);
            const QString status = TFilesListBox::StatusText(FList->Status(row));
            // For example, "Must be renamed. Would be renamed to <path>"; with an empty note only
            // the status is given.
            return note.isEmpty() ? status : status + QStringLiteral(". ") + note;
        }
        default: return QString();
        }
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override
    {
        const int row = Row();
        if (row < 0)
            return QRect();
        const QRect r = FList->ItemRect(row);
        // ItemRect is in viewport coordinates; readers expect screen coordinates.
        return QRect(FList->viewport()->mapToGlobal(r.topLeft()), r.size());
    }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        const int row = Row();
        s.selectable = true;
        s.focusable = true;
        if (row < 0) {
            s.invalid = true;
            return s;
        }
        const bool selected = row == FList->ItemIndex();
        s.selected = selected;
        s.focused = selected && FList->hasFocus();
        const int top = FList->TopIndex();
        // Rows from top through top + VisibleRows count as shown, which includes the partly
        // visible row that paintEvent also draws. For example, with top 10 and 5 visible rows,
        // rows 10 to 15 are on screen.
        s.invisible = s.offscreen = row < top || row > top + FList->VisibleRows();
        return s;
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::TableCellInterface ? static_cast<QAccessibleTableCellInterface*>(this) : nullptr;
    }

    // As a cell of a table of one column.
    bool isSelected() const override { return FList && Row() >= 0 && Row() == FList->ItemIndex(); }
    QList<QAccessibleInterface*> columnHeaderCells() const override { return {}; }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return 0; }
    int rowIndex() const override { return Row(); }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return parent(); }

    TEntryId Entry() const { return FId; }

private:
    int Row() const
    {
        if (!FList || !FList->Model().Listed(FId, FGeneration))
            return -1;
        // The row is looked up on every call, so it follows the entry when rows are inserted above
        // it.
        return static_cast<int>(FList->Model().RowOf(FId));
    }

    QPointer<TFilesListBox> FList;
    TEntryId FId;
    std::uint64_t FGeneration;
};

// The list: its rows as children, and as a table of one column, so that a
// screen reader can ask for the rows, their number and the selection.
class TFilesListAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit TFilesListAccessible(TFilesListBox* list) : QAccessibleWidget(list, QAccessible::List) {}
    ~TFilesListAccessible() override { Forget(); }

    TFilesListBox* List() const { return static_cast<TFilesListBox*>(widget()); }

    int childCount() const override { return List()->Count(); }
    QAccessibleInterface* child(int index) const override
    {
        if (index < 0 || index >= List()->Count())
            return nullptr;
        // Row interfaces are made on demand and cached by RowInterface.
        return RowInterface(List()->EntryAt(index));
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // A reader may ask with any list item, a combo box's row among them.
        const auto* row = dynamic_cast<const TFilesListRowAccessible*>(child);
        // The dynamic_cast rejects other interface types, and comparing the parent keeps out rows
        // that belong to another list.
        return row && row->isValid() && row->parent() == this ? row->rowIndex() : -1;
    }
    QAccessibleInterface* focusChild() const override
    {
        const int index = List()->ItemIndex();
        // A focus child exists only while the list has focus and a row is selected.
        return List()->hasFocus() && index >= 0 ? child(index) : nullptr;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        // Readers pass screen coordinates; points on the frame or the scroll bar find no row.
        const QPoint p = List()->viewport()->mapFromGlobal(QPoint(x, y));
        if (!List()->viewport()->rect().contains(p))
            return nullptr; // the frame or the scroll bar
        const int index = List()->IndexAt(p);
        return index >= 0 ? child(index) : nullptr;
    }
    QString text(QAccessible::Text t) const override
    {
        QString s = QAccessibleWidget::text(t);
        // These are defaults used only when no name or description was set; three rows, for
        // example, give "3 files".
        if (t == QAccessible::Name && s.isEmpty())
            s = QStringLiteral("Files");
        if (t == QAccessible::Description && s.isEmpty())
            s = QStringLiteral("%1 files").arg(List()->Count());
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TableInterface)
            return static_cast<QAccessibleTableInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    // As a table of one column.
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override { return column == 0 ? child(row) : nullptr; }
    // The selection is single, so there is at most one selected cell.
    int selectedCellCount() const override { return List()->ItemIndex() >= 0 ? 1 : 0; }
    QList<QAccessibleInterface*> selectedCells() const override
    {
        const int index = List()->ItemIndex();
        return index >= 0 ? QList<QAccessibleInterface*>{child(index)} : QList<QAccessibleInterface*>{};
    }
    QString columnDescription(int) const override { return QStringLiteral("File"); }
    int columnCount() const override { return 1; }
    QString rowDescription(int) const override { return QString(); }
    int rowCount() const override { return List()->Count(); }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return selectedCellCount(); }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override
    {
        const int index = List()->ItemIndex();
        return index >= 0 ? QList<int>{index} : QList<int>{};
    }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override { return row >= 0 && row == List()->ItemIndex(); }
    bool selectRow(int row) override
    {
        if (row < 0 || row >= List()->Count())
            return false;
        List()->SetItemIndex(row);
        return true;
    }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int row) override
    {
        // Only the selected row can be unselected; SetItemIndex(-1) then clears the selection.
        if (row != List()->ItemIndex())
            return false;
        List()->SetItemIndex(-1);
        return true;
    }
    bool unselectColumn(int) override { return false; }
    // Nothing happens here, because the list sends its own ModelReset from UpdateRange.
    void modelChange(QAccessibleTableModelChangeEvent*) override {}

    // One interface per entry asked for, kept until the entry or the rows go.
    QAccessibleInterface* RowInterface(TEntryId id) const
    {
        // A cached interface is reused while it is still valid. An invalid one, whose entry is
        // gone, is deleted and replaced with a new interface for the same id.
        const auto it = FRows.find(id);
        if (it != FRows.end()) {
            if (QAccessibleInterface* known = QAccessible::accessibleInterface(it->second); known && known->isValid())
                return known;
            QAccessible::deleteAccessibleInterface(it->second); // an entry of a list cleared since
            FRows.erase(it);
        }
        auto* row = new TFilesListRowAccessible(List(), id);
        // Registering gives the interface an id; the cache keeps that id, not the pointer.
        FRows[id] = QAccessible::registerAccessibleInterface(row);
        return row;
    }
    // The rows' interfaces go (the list was cleared or its model replaced).
    void Forget()
    {
        // Deleting each registered interface also removes it from Qt's registry.
        for (const auto& [id, accessibleId] : FRows)
            QAccessible::deleteAccessibleInterface(accessibleId);
        FRows.clear();
    }
    void ForgetRow(TEntryId id)
    {
        const auto it = FRows.find(id);
        if (it == FRows.end())
            return;
        QAccessible::deleteAccessibleInterface(it->second);
        FRows.erase(it);
    }

private:
    // mutable because the const RowInterface fills the cache.
    mutable std::unordered_map<TEntryId, QAccessible::Id> FRows;
};

namespace {

QAccessibleInterface* FilesListFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("vorlix::TFilesListBox") && object && object->isWidgetType())
        return new TFilesListAccessible(static_cast<TFilesListBox*>(object));
    return nullptr;
}

TFilesListAccessible* ListInterface(TFilesListBox* list)
{
    // With no accessibility client active, no interface is created or queried.
    if (!QAccessible::isActive())
        return nullptr;
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(list);
    // The dynamic_cast returns null if another factory supplied the list's interface.
    return dynamic_cast<TFilesListAccessible*>(iface);
}

} // namespace

// ---- the list

TFilesListBox::TFilesListBox(QWidget* parent) : QAbstractScrollArea(parent)
{
    // Installed once per process, by the first list made.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(FilesListFactory);
        return true;
    }();
    (void)factoryInstalled;
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    // Scroll values count rows, not pixels; TopIndex is the scroll value.
    verticalScrollBar()->setSingleStep(1);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    QFont f = font();
    // An 11-pixel font fits inside the 13-pixel RowHeight.
    f.setPixelSize(11);
    setFont(f);
    // Starts with the list's own model, so Count and the other calls always have an FModel.
    SetModel(nullptr);
}

TFilesListBox::~TFilesListBox()
{
    // A handed-in model is not owned and may outlive the list, so its callback into this widget is
    // removed.
    if (FModel)
        FModel->OnChange = nullptr;
    if (TFilesListAccessible* iface = ListInterface(this))
        iface->Forget();
}

void TFilesListBox::SetModel(TResultModel* model)
{
    // The previous model stops calling into this list before it is replaced.
    if (FModel)
        FModel->OnChange = nullptr;
    if (!model) {
        // The own model is made once and reused by every later SetModel(nullptr).
        if (!FOwnModel)
            FOwnModel = std::make_unique<TResultModel>(std::make_shared<const TCollatedOrder>());
        model = FOwnModel.get();
    }
    FModel = model;
    FModel->OnChange = [this](bool shown) { HandleModelChange(shown); };
    // Entry ids belong to the old model, so the selection and the cached row interfaces are
    // dropped.
    FSelected = kNoEntry;
    if (TFilesListAccessible* iface = ListInterface(this))
        iface->Forget();
    HandleModelChange(true);
}

void TFilesListBox::HandleModelChange(bool shown)
{
    // The selection is dropped only when the model is empty; otherwise the entry id keeps it.
    if (FSelected != kNoEntry && FModel->Count() == 0)
        FSelected = kNoEntry;
    // Deferred, so many Add calls in one turn of the event loop lead to a single UpdateRange.
    ScheduleRangeUpdate();
    FRowsChangedForReaders = true;
    // Repaints only when shown is true; the range, the readers and RowsChanged are handled either
    // way.
    if (shown)
        viewport()->update();
    emit RowsChanged();
}

int TFilesListBox::Count() const
{
    return static_cast<int>(FModel->Count());
}

bool TFilesListBox::Add(const std::string& path, int status)
{
    TResultReport report;
    report.Path = path;
    report.Status = static_cast<TFileStatus>(status);
    // The int status is cast to TFileStatus without checks; the result is true when the model
    // returns an entry id.
    return FModel->Add(report) != kNoEntry;
}

bool TFilesListBox::Contains(const std::string& path) const
{
    return FModel->Find(path) != kNoEntry;
}

int TFilesListBox::IndexOf(const std::string& path) const
{
    const TEntryId id = FModel->Find(path);
    return id == kNoEntry ? -1 : static_cast<int>(FModel->RowOf(id));
}

void TFilesListBox::CheckIndex(int index) const
{
    // For example, with Count 3, index 3 throws "List index out of bounds (3)".
    if (index < 0 || index >= Count())
        throw std::out_of_range(QStringLiteral("List index out of bounds (%1)").arg(index).toStdString());
}

TEntryId TFilesListBox::EntryAt(int index) const
{
    CheckIndex(index);
    return FModel->At(index);
}

std::string TFilesListBox::Text(int index) const
{
    return FModel->Text(EntryAt(index));
}

int TFilesListBox::Status(int index) const
{
    return FModel->Status(EntryAt(index));
}

void TFilesListBox::SetStatus(int index, int status)
{
    FModel->SetStatus(EntryAt(index), static_cast<TFileStatus>(status));
}

void TFilesListBox::SetText(int index, const std::string& path)
{
    FModel->SetText(EntryAt(index), path);
}

QString TFilesListBox::StatusText(int status)
{
    switch (status) {
    case fsNoNeedToRename: return QStringLiteral("No need to rename");
    case fsIsRenamed: return QStringLiteral("Is renamed");
    default: return QStringLiteral("Must be renamed");
    }
}

QString TFilesListBox::Note(int index) const
{
    const TEntryId id = EntryAt(index);
    // A nonzero error gives, for example, "Not renamed to <path>: <reason>"; the " to" part is
    // left out when no target was recorded.
    if (const int error = FModel->Error(id)) {
        QString note = QStringLiteral("Not renamed");
        const std::string tried = FModel->Tried(id);
        if (!tried.empty())
            note += QStringLiteral(" to ") + DisplayPath(tried);
        return note + QStringLiteral(": ") + QString::fromStdString(FailureReason(error));
    }
    if (FModel->Status(id) == fsMustBeRenamed) {
        const std::string proposed = FModel->Proposed(id);
        if (!proposed.empty())
            return QStringLiteral("Would be renamed to ") + DisplayPath(proposed);
    }
    return QString();
}

bool TFilesListBox::viewportEvent(QEvent* event)
{
    // Only tooltip events are handled here; all others go to the base class.
    if (event->type() != QEvent::ToolTip)
        return QAbstractScrollArea::viewportEvent(event);
    // The row's whole path (a long one is cut off on the row), and what its note says.
    const auto* help = static_cast<QHelpEvent*>(event);
    const int index = IndexAt(help->pos());
    if (index < 0) {
        // Below the last row, any shown tip is hidden and the event is consumed.
        QToolTip::hideText();
        return true;
    }
    QString tip = DisplayPath(Text(index));
    if (const QString note = Note(index); !note.isEmpty())
        tip += QLatin1Char('\n') + note;
    // Passing the row rectangle hides the tip once the pointer leaves that row.
    QToolTip::showText(help->globalPos(), tip, viewport(), ItemRect(index));
    return true;
}

void TFilesListBox::Delete(int index)
{
    const TEntryId id = EntryAt(index);
    // This is read before removal, because the id is no longer listed afterwards.
    const bool wasSelected = FSelected == id;
    if (wasSelected)
        FSelected = kNoEntry;
    if (TFilesListAccessible* iface = ListInterface(this))
        iface->ForgetRow(id);
    FModel->Remove(id);
    // The signal is sent only when the deleted row was selected; a selection below it moves up a
    // row without a signal.
    if (wasSelected)
        emit SelectionChanged();
}

void TFilesListBox::Clear()
{
    FSelected = kNoEntry;
    if (TFilesListAccessible* iface = ListInterface(this))
        iface->Forget();
    FModel->Clear();
    // The range is updated now instead of through the queued update, so the scroll bar is empty at
    // once; SelectionChanged is sent even if nothing was selected.
    verticalScrollBar()->setValue(0);
    UpdateRange();
    emit SelectionChanged();
}

int TFilesListBox::ItemIndex() const
{
    return FSelected == kNoEntry ? -1 : static_cast<int>(FModel->RowOf(FSelected));
}

void TFilesListBox::SetItemIndex(int index)
{
    // Any index outside 0..Count-1, -1 among them, means no selection.
    const TEntryId id = (index >= 0 && index < Count()) ? FModel->At(index) : kNoEntry;
    if (id == FSelected)
        return;
    const TEntryId previous = FSelected;
    FSelected = id;
    if (id != kNoEntry)
        EnsureVisible(index);
    viewport()->update();
    // The previous entry is passed so that its row can announce SelectionRemove.
    NotifyAccessibleSelection(previous);
    emit SelectionChanged();
}

void TFilesListBox::NotifyAccessibleSelection(TEntryId previous)
{
    TFilesListAccessible* iface = ListInterface(this);
    if (!iface)
        return;
    // The row that was selected says so too: a reader keeps the states it was
    // told, and would hear two selected rows in a list of single selection.
    if (previous != kNoEntry && previous != FSelected && FModel->Count() > 0 &&
        FModel->Listed(previous, FModel->Generation())) {
        QAccessibleEvent removed(iface->RowInterface(previous), QAccessible::SelectionRemove);
        QAccessible::updateAccessibility(&removed);
    }
    const int index = ItemIndex();
    if (index < 0)
        return;
    QAccessibleEvent selection(iface->child(index), QAccessible::Selection);
    QAccessible::updateAccessibility(&selection);
    // Focus follows the selection for readers only while the list has keyboard focus.
    if (hasFocus()) {
        QAccessibleEvent focus(iface->child(index), QAccessible::Focus);
        QAccessible::updateAccessibility(&focus);
    }
}

int TFilesListBox::TopIndex() const
{
    return verticalScrollBar()->value();
}

int TFilesListBox::VisibleRows() const
{
    // A 130-pixel viewport gives 10 rows; one shorter than a row still counts as 1.
    return std::max(1, viewport()->height() / RowHeight);
}

QRect TFilesListBox::ItemRect(int index) const
{
    // For example, with top 5, row 7 has y = (7 - 5) * 13 = 26; rows above top get a negative y.
    return QRect(0, (index - TopIndex()) * RowHeight, viewport()->width(), RowHeight);
}

int TFilesListBox::IndexAt(const QPoint& pos) const
{
    if (pos.y() < 0)
        return -1;
    // For example, y 30 with top 5 gives 5 + 30 / 13 = 7.
    const int index = TopIndex() + pos.y() / RowHeight;
    return index < Count() ? index : -1;
}

void TFilesListBox::EnsureVisible(int index)
{
    // The range is refreshed first, so setValue is not clamped by a stale maximum.
    UpdateRange();
    const int top = TopIndex();
    if (index < top)
        verticalScrollBar()->setValue(index);
    else if (index >= top + VisibleRows())
        verticalScrollBar()->setValue(index - VisibleRows() + 1);
}

void TFilesListBox::ScheduleRangeUpdate()
{
    if (FRangeUpdatePending)
        return;
    FRangeUpdatePending = true;
    // The zero timer runs on the next event-loop turn; giving this as the context drops it if the
    // list is destroyed first.
    QTimer::singleShot(0, this, [this] { UpdateRange(); });
}

void TFilesListBox::UpdateRange()
{
    FRangeUpdatePending = false;
    const int rows = VisibleRows();
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(rows);
    // For example, 100 rows with 10 visible give a range of 0 to 90.
    bar->setRange(0, std::max(0, Count() - rows));
    // Screen readers hear that the rows changed once per batch, not per row.
    if (FRowsChangedForReaders) {
        FRowsChangedForReaders = false;
        if (TFilesListAccessible* iface = ListInterface(this)) {
            // One ModelReset per batch instead of an event for each row.
            QAccessibleTableModelChangeEvent change(iface, QAccessibleTableModelChangeEvent::ModelReset);
            QAccessible::updateAccessibility(&change);
        }
    }
}

void TFilesListBox::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    const int count = Count();
    const int top = TopIndex();
    // The +1 covers a partly visible row at the bottom.
    const int rows = viewport()->height() / RowHeight + 1;
    const int selected = ItemIndex();
    const QPalette& pal = palette();
    // Tells the model the entry of the last row the viewport can hold, or kNoEntry when the rows
    // end above it.
    FModel->Watch(top + rows - 1 < count ? FModel->At(top + rows - 1) : kNoEntry);
    for (int i = top; i < count && i < top + rows; ++i) {
        const QRect rect = ItemRect(i);
        const bool isSelected = i == selected;
        const bool isFocused = isSelected && hasFocus();
        // save and restore keep the pen, brush and font set by OnDrawItem from leaking into the
        // next row.
        painter.save();
        painter.setFont(font());
        painter.setBrush(pal.color(isSelected ? QPalette::Highlight : QPalette::Base));
        painter.setPen(pal.color(isSelected ? QPalette::HighlightedText : QPalette::Text));
        if (OnDrawItem) {
            OnDrawItem(this, i, rect, isSelected, isFocused, painter);
        } else {
            painter.fillRect(rect, painter.brush());
            // Without OnDrawItem, the path is drawn 22 pixels in from the left.
            painter.drawText(rect.adjusted(22, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                             DisplayPath(Text(i)));
        }
        painter.restore();
        // The focus frame is drawn after restore, over whatever OnDrawItem painted.
        if (isFocused) {
            QStyleOptionFocusRect opt;
            opt.initFrom(this);
            opt.rect = rect;
            opt.backgroundColor = pal.color(QPalette::Highlight);
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &opt, &painter, this);
        }
    }
    // Focus with no row selected still shows: a frame around the rows.
    if (hasFocus() && selected < 0) {
        QStyleOptionFocusRect opt;
        opt.initFrom(this);
        opt.rect = viewport()->rect().adjusted(0, 0, -1, -1);
        opt.backgroundColor = pal.color(QPalette::Base);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &opt, &painter, this);
        painter.setPen(QPen(pal.color(QPalette::Highlight), 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(opt.rect);
    }
}

void TFilesListBox::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
    // kNoEntry means no SelectionRemove; only the selection and focus of the current row are
    // announced.
    NotifyAccessibleSelection(kNoEntry);
}

void TFilesListBox::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void TFilesListBox::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    UpdateRange();
}

void TFilesListBox::scrollContentsBy(int, int)
{
    // dx and dy are ignored; paintEvent reads TopIndex, so the whole viewport is repainted.
    viewport()->update();
}

void TFilesListBox::mousePressEvent(QMouseEvent* event)
{
    // Focus is taken first, so the repaint after selection already shows the focused row.
    setFocus(Qt::MouseFocusReason);
    // A right click selects the row under the pointer before its menu opens, so
    // that the menu acts on the row clicked; below the last row it changes nothing.
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton) {
        const int index = IndexAt(event->position().toPoint());
        if (index >= 0)
            SetItemIndex(index);
    }
}

void TFilesListBox::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        emit DoubleClicked();
}

void TFilesListBox::contextMenuEvent(QContextMenuEvent* event)
{
    if (event->reason() == QContextMenuEvent::Mouse) {
        // The global position is mapped into the viewport to find the row under the pointer.
        const int index = IndexAt(viewport()->mapFromGlobal(event->globalPos()));
        if (index >= 0)
            SetItemIndex(index);
        emit ContextMenuRequested(event->globalPos());
    } else {
        // A menu opened from the keyboard appears at the selected row instead of at the pointer.
        emit ContextMenuRequested(KeyboardMenuPoint());
    }
}

QPoint TFilesListBox::KeyboardMenuPoint()
{
    // From the keyboard the menu opens at the selected row, as far as it is shown.
    const int index = ItemIndex();
    if (index >= 0)
        EnsureVisible(index);
    const QRect row = index >= 0 ? ItemRect(index) : QRect(0, 0, viewport()->width(), RowHeight);
    // The point is 22 pixels in and halfway down the row; with no selection, the rectangle of the
    // top row is used.
    return viewport()->mapToGlobal(QPoint(row.left() + 22, row.top() + row.height() / 2));
}

bool TFilesListBox::HandleDesktopKey(QKeyEvent* event)
{
    // The keypad flag is removed, so keypad Enter matches NoModifier.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    // The keys that act on a file do nothing while no row is selected.
    const bool selected = ItemIndex() >= 0;
    // Ctrl+C is consumed even with no selection, so the base class does not handle it.
    if (event->matches(QKeySequence::Copy)) {
        if (selected)
            emit CopyRequested();
        return true;
    }
    switch (event->key()) {
    case Qt::Key_F2:
        if (mods == Qt::NoModifier) {
            if (selected)
                emit RenameRequested();
            return true;
        }
        break;
    case Qt::Key_Delete:
        if (mods == Qt::NoModifier) {
            if (selected)
                emit DeleteRequested();
            return true;
        }
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (mods == Qt::NoModifier) {
            if (selected)
                emit OpenRequested();
            return true;
        }
        break;
    case Qt::Key_F10:
        if (mods == Qt::ShiftModifier) {
            emit ContextMenuRequested(KeyboardMenuPoint());
            return true;
        }
        break;
    case Qt::Key_Menu:
        emit ContextMenuRequested(KeyboardMenuPoint());
        return true;
    default: break;
    }
    return false;
}

void TFilesListBox::keyPressEvent(QKeyEvent* event)
{
    if (HandleDesktopKey(event))
        return;
    const int count = Count();
    // An empty list leaves every key except the desktop keys to the base class.
    if (count == 0) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    const int current = ItemIndex();
    int index = current;
    switch (event->key()) {
    // With nothing selected, the first key that moves selects the first row
    // (Up, Home) or the row it would reach from the top (Down, Page Down).
    case Qt::Key_Up: index = std::max(0, current - 1); break;
    case Qt::Key_Down: index = current < 0 ? 0 : std::min(count - 1, current + 1); break;
    case Qt::Key_PageUp: index = std::max(0, current - VisibleRows()); break;
    // With no selection, 10 visible rows and 100 rows, Page Down gives min(99, 0 + 10) = 10.
    case Qt::Key_PageDown: index = std::min(count - 1, std::max(0, current) + VisibleRows()); break;
    case Qt::Key_Home: index = 0; break;
    case Qt::Key_End: index = count - 1; break;
    // Keys that do not move the selection go to the base class, which may scroll.
    default: QAbstractScrollArea::keyPressEvent(event); return;
    }
    // SetItemIndex returns early when the row is unchanged, as on Up at row 0.
    SetItemIndex(index);
}

} // namespace vorlix
