#pragma once
// TFilesListBox: the result list, a view over a TResultModel. Rows are drawn by
// the owner through OnDrawItem, one row of RowHeight pixels per entry, in the
// model's order (the user's language, letter case ignored: TCollatedOrder). A
// list made on its own holds a model of its own; the window hands in the model
// its scan fills (SetModel).
//
// Screen readers see a list with one item per row (its path, and its status as
// the description), the selection and the row count; keyboard focus is drawn.

#include <functional>
#include <memory>
#include <string>

#include <QAbstractScrollArea>

#include "core/ResultModel.h"

class QPainter;

namespace vorlix {

class TFilesListBox : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int RowHeight = 13;

    explicit TFilesListBox(QWidget* parent = nullptr);
    ~TFilesListBox() override;

    // The model shown; the list does not own one handed in. Null: its own again.
    void SetModel(TResultModel* model);
    TResultModel& Model() const { return *FModel; }

    int Count() const;
    // Adds the entry at its sorted place unless exactly this path is listed
    // already. Returns true when it was added.
    bool Add(const std::string& path, int status);
    bool Contains(const std::string& path) const;
    // Row of the entry with exactly this path, or -1.
    int IndexOf(const std::string& path) const;
    std::string Text(int index) const;
    int Status(int index) const;
    // The model's entry of a row.
    TEntryId EntryAt(int index) const;
    // Changes an entry in place; it keeps its row even if its new text sorts elsewhere.
    void SetStatus(int index, int status);
    void SetText(int index, const std::string& path);
    void Delete(int index);
    void Clear();
    // What the status bar says of a row: why its rename failed, or the name a
    // repair would give it; empty for none.
    QString Note(int index) const;
    // The status text of a row, as the glyph's caption says it.
    static QString StatusText(int status);

    // The selected row, -1 for none. Selection follows its entry when rows are
    // added above it.
    int ItemIndex() const;
    void SetItemIndex(int index);
    int TopIndex() const;
    // The rectangle of a row in viewport coordinates.
    QRect ItemRect(int index) const;
    int IndexAt(const QPoint& viewportPos) const;

    // Draws one row: the painter's brush is the background colour and its pen the
    // text colour, chosen by the selection state.
    std::function<void(TFilesListBox* control, int index, const QRect& rect, bool selected, bool focused,
                       QPainter& painter)>
        OnDrawItem;

signals:
    void DoubleClicked();
    void ContextMenuRequested(const QPoint& globalPos);
    // The desktop's keys on the list: F2, Delete, Enter and Ctrl+C, each only
    // with a row selected.
    void RenameRequested();
    void DeleteRequested();
    void OpenRequested();
    void CopyRequested();
    void SelectionChanged();
    // Entries were added, changed or removed (the model changed).
    void RowsChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    friend class TFilesListAccessible;
    friend class TFilesListRowAccessible;
    void HandleModelChange(bool shown);
    void ScheduleRangeUpdate();
    void UpdateRange();
    int VisibleRows() const;
    void EnsureVisible(int index);
    void CheckIndex(int index) const;
    // F2, Delete, Enter, Shift+F10, the Menu key and Ctrl+C; true when handled.
    bool HandleDesktopKey(QKeyEvent* event);
    // Where a menu opened from the keyboard appears: at the selected row.
    QPoint KeyboardMenuPoint();
    // Tells readers that the selection moved from `previous` (kNoEntry: none) to
    // the selected row, and that it has the focus when the list has.
    void NotifyAccessibleSelection(TEntryId previous);

    std::unique_ptr<TResultModel> FOwnModel;
    TResultModel* FModel = nullptr;
    TEntryId FSelected = kNoEntry;
    bool FRangeUpdatePending = false;
    bool FRowsChangedForReaders = false;
};

} // namespace vorlix
