#pragma once
// TFilesListBox: the result list. Entries (a byte path and a status) are kept
// sorted by their text, without regard to letter case, in the user's language
// order; a path is listed at most once, compared byte for byte (names that differ
// only in letter case are different files). Rows are drawn by the owner through
// OnDrawItem, one row of RowHeight pixels per entry.
//
// The order compares paths folder by folder: the path delimiter sorts before
// every other character, and names equal but for letter case stand in the order
// of their bytes. So the entries form a tree of folders, each holding its files'
// names sorted in compact arrays; rows are found through the folders' entry
// counts. A million entries cost a few dozen bytes each beside their names.

#include <functional>
#include <memory>
#include <string>

#include <QAbstractScrollArea>

class QPainter;

namespace vorlix {

class TFilesListBox : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int RowHeight = 13;

    explicit TFilesListBox(QWidget* parent = nullptr);
    ~TFilesListBox() override;

    int Count() const;
    // Adds the entry at its sorted place unless exactly this path is listed
    // already. Returns true when it was added.
    bool Add(const std::string& path, int status);
    // Is exactly this path listed?
    bool Contains(const std::string& path) const;
    // Index of the entry with exactly this path, or -1.
    int IndexOf(const std::string& path) const;
    std::string Text(int index) const;
    int Status(int index) const;
    // Changes an entry in place; it keeps its row even if its new text sorts elsewhere.
    void SetStatus(int index, int status);
    void SetText(int index, const std::string& path);
    void Delete(int index);
    void Clear();
    // A note on an entry (why its rename failed), shown as the row's tool tip;
    // empty for none. The entry keeps it while it is listed.
    void SetNote(int index, const QString& note);
    QString Note(int index) const;

    // The selected row, -1 for none. Selection follows its entry when rows are
    // added above it.
    int ItemIndex() const;
    void SetItemIndex(int index);
    int TopIndex() const;
    void SetTopIndex(int index);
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
    // The desktop's keys on the list: F2, Delete, Enter and Ctrl+C.
    void RenameRequested();
    void DeleteRequested();
    void OpenRequested();
    void CopyRequested();
    void SelectionChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;

private:
    void ScheduleRangeUpdate();
    void UpdateRange();
    int VisibleRows() const;
    void EnsureVisible(int index);
    void CheckIndex(int index) const;
    // F2, Delete, Enter, Shift+F10, the Menu key and Ctrl+C; true when handled.
    bool HandleDesktopKey(QKeyEvent* event);
    // Where a menu opened from the keyboard appears: at the selected row.
    QPoint KeyboardMenuPoint();

    struct TImpl;
    std::unique_ptr<TImpl> d;
};

// A byte string that compares equal for two paths that differ only in letter case.
// Valid UTF-8 is case-folded; bytes that are not valid UTF-8 are kept distinct.
std::string FoldPathCase(const std::string& path);

} // namespace vorlix
