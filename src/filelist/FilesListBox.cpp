#include "filelist/FilesListBox.h"

#include <ext/pb_ds/assoc_container.hpp>
#include <ext/pb_ds/tree_policy.hpp>

#include <unicode/ucol.h>

#include <QLocale>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QTimer>

#include <cstdint>
#include <optional>
#include <unordered_set>

#include "platform/Platform.h"

namespace vorlix {

namespace {

// Decodes one UTF-8 sequence at text[i]; returns its length, or 0 when invalid.
int DecodeUtf8(const std::string& text, size_t i, char32_t& cp)
{
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    int len = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + static_cast<size_t>(len) > text.size())
        return 0;
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

struct TEntry {
    std::string Path;
    std::string Folded;            // the path case-folded: the duplicate test, and the order in the C locale
    std::string Key;               // the collation sort key in any other locale, fixed at insertion
    std::uint64_t Seq = 0;         // orders entries that collate equal, fixed at insertion
    std::size_t Hash = 0;          // hash of Folded, for renamed entries
    int Status = 0;
    bool Renamed = false;          // the text changed after insertion; the order did not
    std::string SortFolded;        // the text it was sorted by, kept after a rename in the C locale
    // What the entry is ordered by: its sort key, or else its folded text as inserted.
    const std::string& OrderText() const { return !Key.empty() ? Key : Renamed ? SortFolded : Folded; }
};

struct TEntryLess {
    bool operator()(const TEntry* a, const TEntry* b) const
    {
        if (a == b)
            return false;
        const int c = a->OrderText().compare(b->OrderText());
        if (c != 0)
            return c < 0;
        return a->Seq < b->Seq;
    }
};

struct TFoldedHash {
    std::size_t operator()(const TEntry* e) const { return e->Hash; }
};

struct TFoldedEqual {
    bool operator()(const TEntry* a, const TEntry* b) const { return a->Folded == b->Folded; }
};

using TEntryTree = __gnu_pbds::tree<TEntry*, __gnu_pbds::null_type, TEntryLess, __gnu_pbds::rb_tree_tag,
                                    __gnu_pbds::tree_order_statistics_node_update>;

} // namespace

std::string FoldPathCase(const std::string& path)
{
    std::string out(path.size(), '\0');
    char* o = out.data();
    const std::size_t n = path.size();
    std::size_t i = 0;
    while (i < n) {
        const auto b = static_cast<unsigned char>(path[i]);
        if (b < 0x80) {
            *o++ = static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
            ++i;
            continue;
        }
        // Outside ASCII: fold one character, or escape a byte that is not UTF-8.
        // 0xFF never occurs in UTF-8, so an escaped byte cannot equal a folded letter.
        std::string piece;
        char32_t cp = 0;
        const int len = DecodeUtf8(path, i, cp);
        if (len == 0) {
            piece = {'\xFF', static_cast<char>(b)};
            ++i;
        } else {
            AppendUtf8(piece, QChar::toCaseFolded(cp));
            i += static_cast<std::size_t>(len);
        }
        const std::size_t done = static_cast<std::size_t>(o - out.data());
        out.resize(done);
        out += piece;
        out.resize(out.size() + (n - i));
        o = out.data() + done + piece.size();
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
    return out;
}

struct TFilesListBox::TImpl {
    TEntryTree Tree;
    // Entries whose text was changed in place: the tree orders them by their old
    // text, so the duplicate test finds their current text here.
    std::unordered_set<TEntry*, TFoldedHash, TFoldedEqual> RenamedEntries;
    // The user's language order, letter case ignored (secondary strength); none
    // in the C locale, where the folded bytes are the order.
    UCollator* Collator = nullptr;
    std::uint64_t NextSeq = 0;
    TEntry* Selected = nullptr;
    // The entry on the last row that the latest paint showed; none when the rows
    // did not fill the list or something changed since.
    TEntry* LastShown = nullptr;
    bool RangeUpdatePending = false;

    TImpl()
    {
        const QLocale locale;
        if (locale.language() != QLocale::C) {
            UErrorCode status = U_ZERO_ERROR;
            Collator = ucol_open(locale.name().toUtf8().constData(), &status);
            if (U_FAILURE(status)) {
                Collator = nullptr;
            } else {
                ucol_setStrength(Collator, UCOL_SECONDARY);
                // The first key loads the language's tables (tens of milliseconds):
                // do it now rather than in the middle of a scan.
                (void)SortKey("a");
            }
        }
    }

    // The collation sort key of a path, as bytes that compare with memcmp.
    std::string SortKey(const std::string& path) const
    {
        const QString text = DisplayPath(path);
        const auto* chars = reinterpret_cast<const UChar*>(text.utf16());
        std::string key(static_cast<std::size_t>(text.size()) * 2 + 16, '\0');
        int32_t size = ucol_getSortKey(Collator, chars, static_cast<int32_t>(text.size()),
                                       reinterpret_cast<uint8_t*>(key.data()), static_cast<int32_t>(key.size()));
        if (size > static_cast<int32_t>(key.size())) {
            key.resize(static_cast<std::size_t>(size));
            size = ucol_getSortKey(Collator, chars, static_cast<int32_t>(text.size()),
                                   reinterpret_cast<uint8_t*>(key.data()), size);
        }
        key.resize(size > 0 ? static_cast<std::size_t>(size) - 1 : 0); // without the closing zero
        if (key.empty())
            key.push_back('\x01'); // never empty: an empty key means "no collation"
        return key;
    }

    // The order key of a new entry (or a probe) for this path.
    void MakeKey(TEntry& e, const std::string& path) const
    {
        e.Folded = FoldPathCase(path);
        if (Collator)
            e.Key = SortKey(path);
    }

    // The listed entry whose current text equals the probe's, letter case ignored.
    // Texts that fold alike also sort alike, so the tree finds them among the few
    // entries ordered equal to the probe: no separate index of every entry is kept.
    TEntry* FindSame(TEntry& probe) const
    {
        probe.Seq = 0; // sorts before every entry ordered equal
        for (auto it = Tree.lower_bound(&probe); it != Tree.end(); ++it) {
            const TEntry* x = *it;
            if (x->OrderText() != probe.OrderText())
                break;
            if (!x->Renamed && x->Folded == probe.Folded)
                return *it;
        }
        if (!RenamedEntries.empty()) {
            probe.Hash = std::hash<std::string>()(probe.Folded);
            auto it = RenamedEntries.find(&probe);
            if (it != RenamedEntries.end())
                return *it;
        }
        return nullptr;
    }

    TEntry* Find(const std::string& path) const
    {
        TEntry probe;
        MakeKey(probe, path);
        return FindSame(probe);
    }

    void ForgetRenamed(TEntry* e)
    {
        auto it = RenamedEntries.find(e);
        if (it != RenamedEntries.end() && *it == e)
            RenamedEntries.erase(it);
    }
    ~TImpl()
    {
        ClearAll();
        if (Collator)
            ucol_close(Collator);
    }

    void ClearAll()
    {
        for (TEntry* e : Tree)
            delete e;
        Tree.clear();
        LastShown = nullptr;
        RenamedEntries.clear();
        Selected = nullptr;
    }

    TEntry* At(int index) const { return *Tree.find_by_order(static_cast<size_t>(index)); }
    int RowOf(TEntry* e) const { return static_cast<int>(Tree.order_of_key(e)); }
};

TFilesListBox::TFilesListBox(QWidget* parent) : QAbstractScrollArea(parent), d(std::make_unique<TImpl>())
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    verticalScrollBar()->setSingleStep(1);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    QFont f = font();
    f.setPixelSize(11);
    setFont(f);
}

TFilesListBox::~TFilesListBox() = default;

int TFilesListBox::Count() const
{
    return static_cast<int>(d->Tree.size());
}

bool TFilesListBox::Contains(const std::string& path) const
{
    return d->Find(path) != nullptr;
}

bool TFilesListBox::Add(const std::string& path, int status)
{
    auto e = std::make_unique<TEntry>();
    d->MakeKey(*e, path);
    if (d->FindSame(*e))
        return false;
    e->Path = path;
    e->Status = status;
    e->Seq = ++d->NextSeq;
    TEntry* added = e.release();
    d->Tree.insert(added);
    ScheduleRangeUpdate();
    // An entry that sorts after the last row on screen changes nothing that is
    // shown but the scroll bar: a scan that lists a million files then repaints the
    // list only when a new entry really lands among the visible rows.
    if (!d->LastShown || !TEntryLess()(d->LastShown, added)) {
        d->LastShown = nullptr;
        viewport()->update();
    }
    return true;
}

int TFilesListBox::IndexOf(const std::string& path) const
{
    TEntry* e = d->Find(path);
    return e && e->Path == path ? d->RowOf(e) : -1;
}

void TFilesListBox::CheckIndex(int index) const
{
    if (index < 0 || index >= Count())
        throw std::out_of_range(QStringLiteral("List index out of bounds (%1)").arg(index).toStdString());
}

const std::string& TFilesListBox::Text(int index) const
{
    CheckIndex(index);
    return d->At(index)->Path;
}

int TFilesListBox::Status(int index) const
{
    CheckIndex(index);
    return d->At(index)->Status;
}

void TFilesListBox::SetStatus(int index, int status)
{
    CheckIndex(index);
    d->At(index)->Status = status;
    viewport()->update();
}

void TFilesListBox::SetText(int index, const std::string& path)
{
    CheckIndex(index);
    TEntry* e = d->At(index);
    d->ForgetRenamed(e);
    if (!e->Renamed) {
        // The entry keeps its row: remember the text it was sorted by.
        if (e->Key.empty())
            e->SortFolded = e->Folded;
        e->Renamed = true;
    }
    e->Path = path;
    e->Folded = FoldPathCase(path);
    e->Hash = std::hash<std::string>()(e->Folded);
    // Another entry may already hold the new text in another letter case; the
    // duplicate test then keeps finding that one.
    TEntry probe;
    probe.Folded = e->Folded;
    if (!e->Key.empty())
        probe.Key = d->SortKey(path);
    if (!d->FindSame(probe))
        d->RenamedEntries.insert(e);
    viewport()->update();
}

void TFilesListBox::Delete(int index)
{
    CheckIndex(index);
    TEntry* e = d->At(index);
    d->ForgetRenamed(e);
    d->Tree.erase(e);
    if (d->Selected == e)
        d->Selected = nullptr;
    d->LastShown = nullptr;
    delete e;
    ScheduleRangeUpdate();
    viewport()->update();
    emit SelectionChanged();
}

void TFilesListBox::Clear()
{
    d->ClearAll();
    verticalScrollBar()->setValue(0);
    UpdateRange();
    viewport()->update();
    emit SelectionChanged();
}

int TFilesListBox::ItemIndex() const
{
    return d->Selected ? d->RowOf(d->Selected) : -1;
}

void TFilesListBox::SetItemIndex(int index)
{
    TEntry* e = (index >= 0 && index < Count()) ? d->At(index) : nullptr;
    if (e == d->Selected)
        return;
    d->Selected = e;
    if (e)
        EnsureVisible(index);
    viewport()->update();
    emit SelectionChanged();
}

int TFilesListBox::TopIndex() const
{
    return verticalScrollBar()->value();
}

void TFilesListBox::SetTopIndex(int index)
{
    UpdateRange();
    verticalScrollBar()->setValue(index);
}

int TFilesListBox::VisibleRows() const
{
    return std::max(1, viewport()->height() / RowHeight);
}

QRect TFilesListBox::ItemRect(int index) const
{
    return QRect(0, (index - TopIndex()) * RowHeight, viewport()->width(), RowHeight);
}

int TFilesListBox::IndexAt(const QPoint& pos) const
{
    if (pos.y() < 0)
        return -1;
    const int index = TopIndex() + pos.y() / RowHeight;
    return index < Count() ? index : -1;
}

void TFilesListBox::EnsureVisible(int index)
{
    UpdateRange();
    const int top = TopIndex();
    if (index < top)
        verticalScrollBar()->setValue(index);
    else if (index >= top + VisibleRows())
        verticalScrollBar()->setValue(index - VisibleRows() + 1);
}

void TFilesListBox::ScheduleRangeUpdate()
{
    if (d->RangeUpdatePending)
        return;
    d->RangeUpdatePending = true;
    QTimer::singleShot(0, this, [this] { UpdateRange(); });
}

void TFilesListBox::UpdateRange()
{
    d->RangeUpdatePending = false;
    const int rows = VisibleRows();
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(rows);
    bar->setRange(0, std::max(0, Count() - rows));
}

void TFilesListBox::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    const int count = Count();
    const int top = TopIndex();
    const int rows = viewport()->height() / RowHeight + 1;
    const int selected = ItemIndex();
    const QPalette& pal = palette();
    d->LastShown = top + rows - 1 < count ? d->At(top + rows - 1) : nullptr;
    for (int i = top; i < count && i < top + rows; ++i) {
        const QRect rect = ItemRect(i);
        const bool isSelected = i == selected;
        const bool isFocused = isSelected && hasFocus();
        painter.save();
        painter.setFont(font());
        painter.setBrush(pal.color(isSelected ? QPalette::Highlight : QPalette::Base));
        painter.setPen(pal.color(isSelected ? QPalette::HighlightedText : QPalette::Text));
        if (OnDrawItem) {
            OnDrawItem(this, i, rect, isSelected, isFocused, painter);
        } else {
            painter.fillRect(rect, painter.brush());
            painter.drawText(rect.adjusted(22, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                             DisplayPath(d->At(i)->Path));
        }
        painter.restore();
        if (isFocused) {
            QStyleOptionFocusRect opt;
            opt.initFrom(this);
            opt.rect = rect;
            opt.backgroundColor = pal.color(QPalette::Highlight);
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &opt, &painter, this);
        }
    }
}

void TFilesListBox::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    UpdateRange();
}

void TFilesListBox::scrollContentsBy(int, int)
{
    viewport()->update();
}

void TFilesListBox::mousePressEvent(QMouseEvent* event)
{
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
        const int index = IndexAt(viewport()->mapFromGlobal(event->globalPos()));
        if (index >= 0)
            SetItemIndex(index);
        emit ContextMenuRequested(event->globalPos());
    } else {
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
    return viewport()->mapToGlobal(QPoint(row.left() + 22, row.top() + row.height() / 2));
}

bool TFilesListBox::HandleDesktopKey(QKeyEvent* event)
{
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (event->matches(QKeySequence::Copy)) {
        if (ItemIndex() >= 0)
            emit CopyRequested();
        return true;
    }
    switch (event->key()) {
    case Qt::Key_F2:
        if (mods == Qt::NoModifier) {
            emit RenameRequested();
            return true;
        }
        break;
    case Qt::Key_Delete:
        if (mods == Qt::NoModifier) {
            emit DeleteRequested();
            return true;
        }
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (mods == Qt::NoModifier) {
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
    if (count == 0) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    int index = ItemIndex();
    switch (event->key()) {
    case Qt::Key_Up: index = std::max(0, index - 1); break;
    case Qt::Key_Down: index = std::min(count - 1, index + 1); break;
    case Qt::Key_PageUp: index = std::max(0, index - VisibleRows()); break;
    case Qt::Key_PageDown: index = std::min(count - 1, std::max(0, index) + VisibleRows()); break;
    case Qt::Key_Home: index = 0; break;
    case Qt::Key_End: index = count - 1; break;
    default: QAbstractScrollArea::keyPressEvent(event); return;
    }
    SetItemIndex(index);
}

} // namespace vorlix
