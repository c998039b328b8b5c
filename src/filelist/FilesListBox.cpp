#include "filelist/FilesListBox.h"

#include <unicode/ucol.h>
#include <unicode/uiter.h>

#include <QLocale>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QTimer>
#include <QToolTip>
#include <QHelpEvent>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/Utf8.h"
#include "platform/Platform.h"

namespace vorlix {

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// Decodes one UTF-8 sequence at text[i]; returns its length, or 0 when invalid.
int DecodeUtf8(std::string_view text, size_t i, char32_t& cp)
{
    return static_cast<int>(utf8::Decode(text, i, cp));
}

// The case-folded form of one character of s at i, as UTF-8 bytes; a byte that is
// not UTF-8 becomes 0xFF and itself (0xFF never occurs in UTF-8, so an escaped
// byte sorts after every character and never equals a folded letter).
int FoldNext(std::string_view s, size_t& i, char* out)
{
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        out[0] = static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
        ++i;
        return 1;
    }
    char32_t cp = 0;
    const int len = DecodeUtf8(s, i, cp);
    if (len == 0) {
        out[0] = '\xFF';
        out[1] = static_cast<char>(b);
        ++i;
        return 2;
    }
    i += static_cast<size_t>(len);
    return static_cast<int>(utf8::Encode(out, QChar::toCaseFolded(cp)));
}

// Compares the case-folded forms of a and b byte for byte, without building them.
int CompareFolded(std::string_view a, std::string_view b)
{
    size_t i = 0, j = 0;
    char fa[4], fb[4];
    while (i < a.size() && j < b.size()) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[j]);
        if (ca < 0x80 && cb < 0x80) {
            const int la = ca >= 'A' && ca <= 'Z' ? ca + 32 : ca;
            const int lb = cb >= 'A' && cb <= 'Z' ? cb + 32 : cb;
            if (la != lb)
                return la < lb ? -1 : 1;
            ++i, ++j;
            continue;
        }
        const int na = FoldNext(a, i, fa);
        const int nb = FoldNext(b, j, fb);
        const int c = std::memcmp(fa, fb, static_cast<size_t>(std::min(na, nb)));
        if (c != 0)
            return c;
        if (na != nb) // cannot happen for equal lead bytes; kept total all the same
            return na < nb ? -1 : 1;
    }
    return (i < a.size()) - (j < b.size());
}

int CompareBytes(std::string_view a, std::string_view b)
{
    const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    if (c != 0)
        return c;
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

bool IsUtf8(std::string_view s)
{
    char32_t cp = 0;
    for (size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        const int len = DecodeUtf8(s, i, cp);
        if (len == 0)
            return false;
        i += static_cast<size_t>(len);
    }
    return true;
}

// The text a name is collated as when it is not UTF-8: its characters, and each
// byte that is not part of one as a character of its own from a private-use
// block (U+F780 to U+F7FF), so that such names still differ by their bytes
// instead of all collating alike.
std::u16string CollationText(std::string_view s)
{
    std::u16string out;
    out.reserve(s.size());
    char32_t cp = 0;
    for (size_t i = 0; i < s.size();) {
        const int len = DecodeUtf8(s, i, cp);
        if (len == 0) {
            out.push_back(static_cast<char16_t>(0xF700 + static_cast<unsigned char>(s[i])));
            ++i;
            continue;
        }
        i += static_cast<size_t>(len);
        if (cp >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::uint64_t PackKey(const unsigned char* bytes)
{
    std::uint64_t key = 0;
    for (int k = 0; k < 8; ++k)
        key = (key << 8) | bytes[k];
    return key;
}

} // namespace

std::string FoldPathCase(const std::string& path)
{
    std::string out;
    out.reserve(path.size());
    char piece[4];
    for (size_t i = 0; i < path.size();)
        out.append(piece, static_cast<size_t>(FoldNext(path, i, piece)));
    return out;
}

namespace {

// One listed file. The folder and the name it was sorted by never change; a text
// changed in place is kept beside the entry.
struct TRecord {
    std::uint32_t Dir = 0;
    std::uint32_t Name = 0; // offset in the name arena, or index into the long names
    std::uint16_t NameLength = 0;
    std::uint8_t Status = 0;
    std::uint8_t Flags = 0;
};
constexpr std::uint8_t kLongName = 1; // the name lives in LongNames
constexpr std::uint8_t kRenamed = 2;  // its text lives in RenamedTexts
constexpr std::uint8_t kDeleted = 4;

// A file or subfolder in its folder's sorted array: the first eight bytes of its
// name's order key (compared first, and most comparisons end there) and its id.
struct TItem {
    std::uint32_t KeyHigh = 0;
    std::uint32_t KeyLow = 0;
    std::uint32_t Id = 0;
    std::uint64_t Key() const { return (std::uint64_t(KeyHigh) << 32) | KeyLow; }
};
TItem MakeItem(std::uint64_t key, std::uint32_t id)
{
    return TItem{static_cast<std::uint32_t>(key >> 32), static_cast<std::uint32_t>(key), id};
}

// A sorted array with a batch of additions not sorted in yet: adding costs no
// search and no moving, and the batch is sorted and merged in one pass when the
// order is needed, or when it has grown to a bounded size.
struct TBag {
    std::vector<TItem> Sorted;
    std::vector<TItem> Pending;

    template <class Less>
    void Merge(const Less& less)
    {
        if (Pending.empty())
            return;
        std::stable_sort(Pending.begin(), Pending.end(), less);
        const size_t n = Sorted.size();
        const size_t total = n + Pending.size();
        if (Sorted.capacity() < total)
            Sorted.reserve(total + total / 8); // little slack: most folders are merged once or twice
        Sorted.resize(total);
        auto end = Sorted.begin() + static_cast<std::ptrdiff_t>(n); // end of the old items not yet moved
        auto out = Sorted.end();
        for (auto it = Pending.rbegin(); it != Pending.rend(); ++it) {
            const auto place = std::upper_bound(Sorted.begin(), end, *it, less);
            out = std::move_backward(place, end, out);
            end = place;
            *--out = *it;
        }
        std::vector<TItem>().swap(Pending);
    }
};

// One open-addressing table with linear probing. A slot holds 32 bits of a
// name's hash and the entry's id + 1; 0 is empty.
struct THashPart {
    std::vector<std::uint64_t> Slots;
    size_t Used = 0;

    static std::uint64_t SlotOf(std::uint32_t hash, std::uint32_t id)
    {
        return (std::uint64_t(hash) << 32) | (std::uint64_t(id) + 1);
    }

    template <class Equal>
    std::uint32_t Find(std::uint32_t hash, const Equal& equal) const
    {
        if (Slots.empty())
            return kNone;
        const size_t mask = Slots.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const std::uint64_t slot = Slots[i];
            if (slot == 0)
                return kNone;
            if (static_cast<std::uint32_t>(slot >> 32) == hash && equal(static_cast<std::uint32_t>(slot) - 1))
                return static_cast<std::uint32_t>(slot) - 1;
        }
    }

    void Insert(std::uint64_t slot)
    {
        if ((Used + 1) * 4 > Slots.size() * 3) {
            std::vector<std::uint64_t> old(std::max<size_t>(8, Slots.size() * 2), 0);
            old.swap(Slots);
            Used = 0;
            for (std::uint64_t s : old)
                if (s != 0)
                    Place(s);
        }
        Place(slot);
    }

    void Place(std::uint64_t slot)
    {
        const size_t mask = Slots.size() - 1;
        size_t i = static_cast<std::uint32_t>(slot >> 32) & mask;
        while (Slots[i] != 0)
            i = (i + 1) & mask;
        Slots[i] = slot;
        ++Used;
    }

    void Erase(std::uint64_t wanted)
    {
        if (Slots.empty())
            return;
        const size_t mask = Slots.size() - 1;
        size_t i = static_cast<std::uint32_t>(wanted >> 32) & mask;
        while (Slots[i] != wanted) {
            if (Slots[i] == 0)
                return;
            i = (i + 1) & mask;
        }
        // Shift the following slots of the run back, so that no search stops early.
        for (size_t j = i;;) {
            j = (j + 1) & mask;
            if (Slots[j] == 0)
                break;
            const size_t home = static_cast<std::uint32_t>(Slots[j] >> 32) & mask;
            const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
            if (stays)
                continue;
            Slots[i] = Slots[j];
            i = j;
        }
        Slots[i] = 0;
        --Used;
    }
};

// The names of one folder's files, for the duplicate test: a table per folder
// stays in the cache while the folder is read. A large folder splits its table
// into parts once, so that growing never stops the window for long.
struct TNameTable {
    static constexpr int kSplitBits = 6;
    static constexpr size_t kSplitAt = 32768;
    std::vector<THashPart> Parts;

    THashPart& PartOf(std::uint32_t hash) { return Parts[Parts.size() == 1 ? 0 : hash >> (32 - kSplitBits)]; }
    const THashPart& PartOf(std::uint32_t hash) const
    {
        return Parts[Parts.size() == 1 ? 0 : hash >> (32 - kSplitBits)];
    }

    template <class Equal>
    std::uint32_t Find(std::uint32_t hash, const Equal& equal) const
    {
        return Parts.empty() ? kNone : PartOf(hash).Find(hash, equal);
    }

    void Insert(std::uint32_t hash, std::uint32_t id)
    {
        if (Parts.empty())
            Parts.resize(1);
        if (Parts.size() == 1 && Parts[0].Used >= kSplitAt) {
            THashPart all = std::move(Parts[0]);
            Parts.assign(size_t(1) << kSplitBits, THashPart());
            for (std::uint64_t slot : all.Slots)
                if (slot != 0)
                    PartOf(static_cast<std::uint32_t>(slot >> 32)).Insert(slot);
        }
        PartOf(hash).Insert(THashPart::SlotOf(hash, id));
    }

    void Erase(std::uint32_t hash, std::uint32_t id)
    {
        if (!Parts.empty())
            PartOf(hash).Erase(THashPart::SlotOf(hash, id));
    }
};

// A folder: where its files and subfolders stand among the rows.
struct TNode {
    std::string Path;                // with its trailing delimiter; empty for the root
    std::uint32_t Parent = kNone;
    std::uint32_t Depth = 0;
    std::uint32_t NameOffset = 0;    // where its own name starts in Path
    std::uint64_t Key = 0;           // order key of its own name
    std::int64_t Count = 0;          // entries in this folder and beneath it
    std::int64_t Unpropagated = 0;   // added here, not yet counted in Count here and above
    TBag Files;                      // TItem::Id is a record
    TBag Subdirs;                    // TItem::Id is a node
    TNameTable Names;                // its files that were not renamed, by name
    // For each subfolder in order: how many of this folder's files stand before it,
    // and how many entries the subfolders before it hold. Recomputed when stale.
    std::vector<std::int64_t> FilesBefore;
    std::vector<std::int64_t> CountBefore;
    bool LayoutStale = true;

    std::string_view Name() const
    {
        return Path.empty() ? std::string_view() : std::string_view(Path).substr(NameOffset, Path.size() - 1 - NameOffset);
    }
};

constexpr size_t kRecordBlock = size_t(1) << 14;
constexpr size_t kNameBlock = size_t(1) << 20;
constexpr size_t kNameBlocksMax = size_t(1) << 12; // offsets stay within 32 bits
constexpr size_t kPendingMax = 4096;
} // namespace

struct TFilesListBox::TImpl {
    // Entries, in blocks so that growing never copies them.
    std::vector<std::unique_ptr<TRecord[]>> Records;
    std::uint32_t RecordCount = 0;
    std::int64_t Live = 0;
    // File names, packed one after another in blocks.
    std::vector<std::unique_ptr<char[]>> NameBlocks;
    size_t NameUsed = kNameBlock;
    std::vector<std::string> LongNames;
    std::unordered_map<std::uint32_t, std::string> RenamedTexts;
    // The few entries that carry a note (why a rename failed), by entry.
    std::unordered_map<std::uint32_t, QString> Notes;
    // Folders; the index maps a folder's path to its node.
    std::deque<TNode> Nodes;
    std::vector<std::uint32_t> Uncounted; // folders whose additions the folders above have not counted
    std::unordered_map<std::string_view, std::uint32_t> NodeIndex;
    std::uint32_t LastNode = 0;
    // The duplicate test finds an entry by its folder's table of names, or, once
    // its text was changed in place, by that text here.
    std::unordered_multimap<std::string, std::uint32_t> RenamedIndex;
    // The user's language order, letter case ignored (secondary strength); none
    // in the C locale, where the case-folded bytes are the order.
    UCollator* Collator = nullptr;

    std::uint32_t Selected = kNone;
    // The entry on the last row that the latest paint showed; none when the rows
    // did not fill the list or something changed since.
    std::uint32_t LastShown = kNone;
    std::uint64_t LastShownKey = 0;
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
                (void)KeyOf("a");
            }
        }
        Reset();
    }
    ~TImpl()
    {
        if (Collator)
            ucol_close(Collator);
    }

    void Reset()
    {
        Records.clear();
        RecordCount = 0;
        Live = 0;
        NameBlocks.clear();
        NameUsed = kNameBlock;
        LongNames.clear();
        RenamedTexts.clear();
        Notes.clear();
        NodeIndex.clear();
        Nodes.clear();
        Uncounted.clear();
        Nodes.emplace_back(); // the root: paths without a delimiter, and every path's first name
        NodeIndex.emplace(std::string_view(), 0);
        LastNode = 0;
        RenamedIndex.clear();
        Selected = kNone;
        LastShown = kNone;
    }

    // ---- names and their order

    // The first eight bytes of the order key of one name (a file's name or a
    // folder's own name): its case-folded bytes, or its collation key.
    std::uint64_t KeyOf(std::string_view name) const
    {
        unsigned char bytes[8] = {};
        if (Collator) {
            UCharIterator it;
            std::u16string text;
            if (IsUtf8(name)) {
                uiter_setUTF8(&it, name.data(), static_cast<int32_t>(name.size()));
            } else {
                text = CollationText(name);
                uiter_setString(&it, reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()));
            }
            std::uint32_t state[2] = {0, 0};
            UErrorCode status = U_ZERO_ERROR;
            ucol_nextSortKeyPart(Collator, &it, state, bytes, 8, &status);
            return U_FAILURE(status) ? 0 : PackKey(bytes);
        }
        size_t n = 0;
        char piece[4];
        for (size_t i = 0; i < name.size() && n < 8;) {
            const int len = FoldNext(name, i, piece);
            for (int k = 0; k < len && n < 8; ++k)
                bytes[n++] = static_cast<unsigned char>(piece[k]);
        }
        return PackKey(bytes);
    }

    // Orders two names: letter case ignored in the user's language, then by their
    // bytes. 0 only for equal bytes.
    int CompareNames(std::uint64_t keyA, std::string_view a, std::uint64_t keyB, std::string_view b) const
    {
        if (keyA != keyB)
            return keyA < keyB ? -1 : 1;
        int c = 0;
        if (Collator) {
            UErrorCode status = U_ZERO_ERROR;
            if (IsUtf8(a) && IsUtf8(b)) {
                c = ucol_strcollUTF8(Collator, a.data(), static_cast<int32_t>(a.size()), b.data(),
                                     static_cast<int32_t>(b.size()), &status);
            } else {
                const std::u16string ta = CollationText(a), tb = CollationText(b);
                c = ucol_strcoll(Collator, reinterpret_cast<const UChar*>(ta.data()), static_cast<int32_t>(ta.size()),
                                 reinterpret_cast<const UChar*>(tb.data()), static_cast<int32_t>(tb.size()));
            }
            if (U_FAILURE(status))
                c = 0;
        } else {
            c = CompareFolded(a, b);
        }
        return c != 0 ? c : CompareBytes(a, b);
    }

    // ---- entries

    TRecord& Rec(std::uint32_t id) { return Records[id / kRecordBlock][id % kRecordBlock]; }
    const TRecord& Rec(std::uint32_t id) const { return Records[id / kRecordBlock][id % kRecordBlock]; }

    // The name an entry was sorted by.
    std::string_view NameOf(const TRecord& r) const
    {
        if (r.Flags & kLongName)
            return LongNames[r.Name];
        return std::string_view(NameBlocks[r.Name / kNameBlock].get() + r.Name % kNameBlock, r.NameLength);
    }

    std::string TextOf(std::uint32_t id) const
    {
        const TRecord& r = Rec(id);
        if (r.Flags & kRenamed)
            return RenamedTexts.at(id);
        std::string text = Nodes[r.Dir].Path;
        text.append(NameOf(r));
        return text;
    }

    bool TextEquals(std::uint32_t id, std::string_view path) const
    {
        const TRecord& r = Rec(id);
        if (r.Flags & kRenamed)
            return RenamedTexts.at(id) == path;
        const std::string& dir = Nodes[r.Dir].Path;
        const std::string_view name = NameOf(r);
        return path.size() == dir.size() + name.size() && path.compare(0, dir.size(), dir) == 0 &&
               path.substr(dir.size()) == name;
    }

    std::uint32_t NewRecord(std::uint32_t dir, std::string_view name, int status)
    {
        if (RecordCount == kNone - 1)
            throw std::length_error("The list cannot hold more entries");
        if (RecordCount % kRecordBlock == 0)
            Records.push_back(std::make_unique<TRecord[]>(kRecordBlock));
        const std::uint32_t id = RecordCount++;
        TRecord& r = Rec(id);
        r.Dir = dir;
        r.Status = static_cast<std::uint8_t>(status);
        r.Flags = 0;
        if (name.size() > 0xFFFF || (NameUsed + name.size() > kNameBlock && NameBlocks.size() >= kNameBlocksMax)) {
            r.Flags = kLongName;
            r.Name = static_cast<std::uint32_t>(LongNames.size());
            LongNames.emplace_back(name);
            return id;
        }
        if (NameUsed + name.size() > kNameBlock) {
            NameBlocks.push_back(std::make_unique_for_overwrite<char[]>(kNameBlock));
            NameUsed = 0;
        }
        std::memcpy(NameBlocks.back().get() + NameUsed, name.data(), name.size());
        r.Name = static_cast<std::uint32_t>((NameBlocks.size() - 1) * kNameBlock + NameUsed);
        r.NameLength = static_cast<std::uint16_t>(name.size());
        NameUsed += name.size();
        return id;
    }

    // ---- the duplicate test

    static std::uint32_t HashOf(std::string_view text)
    {
        const size_t h = std::hash<std::string_view>()(text);
        return static_cast<std::uint32_t>(h ^ (h >> 32));
    }

    static std::pair<std::string_view, std::string_view> Split(std::string_view path)
    {
        const size_t slash = path.rfind('/');
        const size_t cut = slash == std::string_view::npos ? 0 : slash + 1;
        return {path.substr(0, cut), path.substr(cut)};
    }

    std::uint32_t ExistingNode(std::string_view dir) const
    {
        if (Nodes[LastNode].Path == dir)
            return LastNode;
        const auto it = NodeIndex.find(dir);
        return it == NodeIndex.end() ? kNone : it->second;
    }

    // The entry whose current text is exactly this path, or none.
    std::uint32_t Find(std::string_view path) const
    {
        const auto [dir, name] = Split(path);
        return Find(path, ExistingNode(dir), name, HashOf(name));
    }

    std::uint32_t Find(std::string_view path, std::uint32_t node, std::string_view name, std::uint32_t nameHash) const
    {
        if (node != kNone) {
            const std::uint32_t id =
                Nodes[node].Names.Find(nameHash, [&](std::uint32_t candidate) { return NameOf(Rec(candidate)) == name; });
            if (id != kNone)
                return id;
        }
        if (!RenamedIndex.empty()) {
            const auto it = RenamedIndex.find(std::string(path));
            if (it != RenamedIndex.end())
                return it->second;
        }
        return kNone;
    }

    // Takes an entry out of the duplicate test.
    void Unindex(std::uint32_t id)
    {
        TRecord& r = Rec(id);
        if (!(r.Flags & kRenamed)) {
            const std::string_view name = NameOf(r);
            Nodes[r.Dir].Names.Erase(HashOf(name), id);
            return;
        }
        const auto [from, to] = RenamedIndex.equal_range(RenamedTexts.at(id));
        for (auto it = from; it != to; ++it) {
            if (it->second == id) {
                RenamedIndex.erase(it);
                break;
            }
        }
    }

    auto FileLess() const
    {
        return [this](const TItem& a, const TItem& b) {
            if (a.Key() != b.Key())
                return a.Key() < b.Key();
            const int c = CompareNames(a.Key(), NameOf(Rec(a.Id)), b.Key(), NameOf(Rec(b.Id)));
            return c != 0 ? c < 0 : a.Id < b.Id; // equal names: an entry renamed away from it, and a newer one
        };
    }

    auto SubdirLess() const
    {
        return [this](const TItem& a, const TItem& b) {
            if (a.Key() != b.Key())
                return a.Key() < b.Key();
            return CompareNames(a.Key(), Nodes[a.Id].Name(), b.Key(), Nodes[b.Id].Name()) < 0;
        };
    }

    // ---- folders

    std::uint32_t NodeFor(std::string_view dir)
    {
        if (Nodes[LastNode].Path == dir)
            return LastNode;
        const auto it = NodeIndex.find(dir);
        if (it != NodeIndex.end())
            return LastNode = it->second;
        // dir ends with the delimiter: its parent is the path before its own name.
        const size_t cut = dir.size() < 2 ? std::string_view::npos : dir.find_last_of('/', dir.size() - 2);
        const std::string_view parentPath = cut == std::string_view::npos ? std::string_view() : dir.substr(0, cut + 1);
        const std::uint32_t parent = NodeFor(parentPath);
        const auto id = static_cast<std::uint32_t>(Nodes.size());
        TNode& node = Nodes.emplace_back();
        node.Path.assign(dir);
        node.Parent = parent;
        node.Depth = Nodes[parent].Depth + 1;
        node.NameOffset = static_cast<std::uint32_t>(parentPath.size());
        node.Key = KeyOf(node.Name());
        NodeIndex.emplace(std::string_view(node.Path), id);
        TNode& p = Nodes[parent];
        p.Subdirs.Pending.push_back(MakeItem(node.Key, id));
        p.LayoutStale = true;
        if (p.Subdirs.Pending.size() >= kPendingMax)
            p.Subdirs.Merge(SubdirLess());
        return LastNode = id;
    }

    // Does a file of a folder stand before the entries of one of its subfolders?
    // A file named like the subfolder stands before it, as a path stands before
    // the longer paths it begins.
    bool FileBeforeSubdir(const TItem& file, const TNode& subdir) const
    {
        return CompareNames(file.Key(), NameOf(Rec(file.Id)), subdir.Key, subdir.Name()) <= 0;
    }

    // Sorts in the files waiting in a folder's batch. Their keys are made here:
    // a file's key is needed only once its folder is sorted, and most folders
    // of a large scan are sorted when they are first shown, if ever; in a
    // language other than C a key costs a collation call.
    void MergeFiles(TBag& files)
    {
        for (TItem& item : files.Pending)
            item = MakeItem(KeyOf(NameOf(Rec(item.Id))), item.Id);
        files.Merge(FileLess());
    }

    // Is folder `ancestor` the folder `dir` or one above it?
    bool IsAncestorOrSelf(std::uint32_t ancestor, std::uint32_t dir) const
    {
        while (Nodes[dir].Depth > Nodes[ancestor].Depth)
            dir = Nodes[dir].Parent;
        return dir == ancestor;
    }

    // Sorts in what was added to the folder and brings its row layout up to date.
    void Prepare(TNode& node)
    {
        MergeFiles(node.Files);
        node.Subdirs.Merge(SubdirLess());
        if (!node.LayoutStale)
            return;
        const size_t k = node.Subdirs.Sorted.size();
        node.FilesBefore.resize(k);
        node.CountBefore.resize(k + 1);
        std::int64_t count = 0;
        auto from = node.Files.Sorted.begin();
        for (size_t j = 0; j < k; ++j) {
            const TNode& sub = Nodes[node.Subdirs.Sorted[j].Id];
            from = std::partition_point(from, node.Files.Sorted.end(),
                                        [&](const TItem& f) { return FileBeforeSubdir(f, sub); });
            node.FilesBefore[j] = from - node.Files.Sorted.begin();
            node.CountBefore[j] = count;
            count += sub.Count;
        }
        node.CountBefore[k] = count;
        node.LayoutStale = false;
    }

    void AddToCounts(std::uint32_t dir, std::int64_t delta)
    {
        for (std::uint32_t n = dir; n != kNone; n = Nodes[n].Parent) {
            Nodes[n].Count += delta;
            Nodes[n].LayoutStale = true;
        }
    }

    // Adding counts an entry in its own folder only; the folders above learn of it
    // before rows are next looked up.
    void CountLater(std::uint32_t dir)
    {
        if (Nodes[dir].Unpropagated++ == 0)
            Uncounted.push_back(dir);
    }

    void CountNow()
    {
        for (const std::uint32_t dir : Uncounted) {
            AddToCounts(dir, Nodes[dir].Unpropagated);
            Nodes[dir].Unpropagated = 0;
        }
        Uncounted.clear();
    }

    // ---- rows

    std::uint32_t At(std::int64_t row)
    {
        CountNow();
        std::uint32_t n = 0;
        for (;;) {
            TNode& node = Nodes[n];
            Prepare(node);
            const size_t k = node.Subdirs.Sorted.size();
            // The last subfolder whose block starts at or before the row.
            size_t lo = 0, hi = k;
            while (lo < hi) {
                const size_t mid = (lo + hi) / 2;
                if (node.FilesBefore[mid] + node.CountBefore[mid] <= row)
                    lo = mid + 1;
                else
                    hi = mid;
            }
            if (lo > 0) {
                const size_t j = lo - 1;
                const std::int64_t start = node.FilesBefore[j] + node.CountBefore[j];
                const TNode& sub = Nodes[node.Subdirs.Sorted[j].Id];
                if (row < start + sub.Count) {
                    row -= start;
                    n = node.Subdirs.Sorted[j].Id;
                    continue;
                }
            }
            return node.Files.Sorted[static_cast<size_t>(row - node.CountBefore[lo])].Id;
        }
    }

    std::int64_t RowOf(std::uint32_t id)
    {
        CountNow();
        const TRecord& r = Rec(id);
        TNode* node = &Nodes[r.Dir];
        Prepare(*node);
        const TItem item = MakeItem(KeyOf(NameOf(r)), id);
        const auto& files = node->Files.Sorted;
        const std::int64_t p = std::lower_bound(files.begin(), files.end(), item, FileLess()) - files.begin();
        // The subfolders before the file: those with at most p files before them.
        const auto j = std::upper_bound(node->FilesBefore.begin(), node->FilesBefore.end(), p) - node->FilesBefore.begin();
        std::int64_t row = p + node->CountBefore[static_cast<size_t>(j)];
        for (std::uint32_t child = r.Dir; Nodes[child].Parent != kNone;) {
            TNode& parent = Nodes[Nodes[child].Parent];
            Prepare(parent);
            const auto& subs = parent.Subdirs.Sorted;
            const size_t at = static_cast<size_t>(
                std::lower_bound(subs.begin(), subs.end(), MakeItem(Nodes[child].Key, child), SubdirLess()) - subs.begin());
            row += parent.FilesBefore[at] + parent.CountBefore[at];
            child = Nodes[child].Parent;
        }
        return row;
    }

    // Does entry a stand before entry b? Needs no sorting: the two paths are
    // compared from the folder they share.
    bool Before(const TItem& a, const TItem& b) const
    {
        std::uint32_t da = Rec(a.Id).Dir, db = Rec(b.Id).Dir;
        if (da == db)
            return FileLess()(a, b);
        // Climb to the same depth; the child reached from the deeper side is kept.
        std::uint32_t ca = kNone, cb = kNone;
        while (Nodes[da].Depth > Nodes[db].Depth)
            ca = da, da = Nodes[da].Parent;
        while (Nodes[db].Depth > Nodes[da].Depth)
            cb = db, db = Nodes[db].Parent;
        if (da == db) {
            // One is a file of this folder, the other lies beneath one of its subfolders.
            if (ca == kNone)
                return FileBeforeSubdir(a, Nodes[cb]);
            return !FileBeforeSubdir(b, Nodes[ca]);
        }
        while (Nodes[da].Parent != Nodes[db].Parent)
            da = Nodes[da].Parent, db = Nodes[db].Parent;
        return SubdirLess()(MakeItem(Nodes[da].Key, da), MakeItem(Nodes[db].Key, db));
    }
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
    return static_cast<int>(d->Live);
}

bool TFilesListBox::Contains(const std::string& path) const
{
    return d->Find(path) != kNone;
}

bool TFilesListBox::Add(const std::string& path, int status)
{
    const auto [dir, name] = TImpl::Split(path);
    const std::uint32_t hash = TImpl::HashOf(name);
    const std::uint32_t existing = d->ExistingNode(dir);
    if (d->Find(path, existing, name, hash) != kNone)
        return false;
    if (d->Live >= std::numeric_limits<int>::max())
        throw std::length_error("The list cannot hold more entries");
    const std::uint32_t node = existing != kNone ? existing : d->NodeFor(dir);
    const std::uint32_t id = d->NewRecord(node, name, status);
    // The key waits for the batch to be sorted in, unless the test below for the
    // last row shown needs it now: it compares the new file's key only when the
    // file lies in that row's folder or in a folder above it.
    const bool keyNeeded = d->LastShown != kNone && d->IsAncestorOrSelf(node, d->Rec(d->LastShown).Dir);
    const TItem item = MakeItem(keyNeeded ? d->KeyOf(name) : 0, id);
    TBag& files = d->Nodes[node].Files;
    files.Pending.push_back(item);
    if (files.Pending.size() >= kPendingMax)
        d->MergeFiles(files);
    d->CountLater(node);
    ++d->Live;
    d->Nodes[node].Names.Insert(hash, id);
    ScheduleRangeUpdate();
    // An entry that sorts after the last row on screen changes nothing that is
    // shown but the scroll bar: a scan that lists a million files then repaints the
    // list only when a new entry really lands among the visible rows.
    if (d->LastShown == kNone || !d->Before(MakeItem(d->LastShownKey, d->LastShown), item)) {
        d->LastShown = kNone;
        viewport()->update();
    }
    return true;
}

int TFilesListBox::IndexOf(const std::string& path) const
{
    const std::uint32_t id = d->Find(path);
    return id == kNone ? -1 : static_cast<int>(d->RowOf(id));
}

void TFilesListBox::CheckIndex(int index) const
{
    if (index < 0 || index >= Count())
        throw std::out_of_range(QStringLiteral("List index out of bounds (%1)").arg(index).toStdString());
}

std::string TFilesListBox::Text(int index) const
{
    CheckIndex(index);
    return d->TextOf(d->At(index));
}

int TFilesListBox::Status(int index) const
{
    CheckIndex(index);
    return d->Rec(d->At(index)).Status;
}

void TFilesListBox::SetStatus(int index, int status)
{
    CheckIndex(index);
    d->Rec(d->At(index)).Status = static_cast<std::uint8_t>(status);
    viewport()->update();
}

void TFilesListBox::SetText(int index, const std::string& path)
{
    CheckIndex(index);
    const std::uint32_t id = d->At(index);
    // The entry keeps its row: it stays sorted by the name it was added with, and
    // the duplicate test finds it by its new text. Another entry may hold that text
    // already; the test then finds either.
    d->Unindex(id);
    d->RenamedTexts[id] = path;
    d->Rec(id).Flags |= kRenamed;
    d->RenamedIndex.emplace(path, id);
    viewport()->update();
}

void TFilesListBox::SetNote(int index, const QString& note)
{
    CheckIndex(index);
    if (note.isEmpty())
        d->Notes.erase(d->At(index));
    else
        d->Notes[d->At(index)] = note;
    if (index == ItemIndex())
        emit SelectionChanged();
}

QString TFilesListBox::Note(int index) const
{
    CheckIndex(index);
    const auto it = d->Notes.find(d->At(index));
    return it == d->Notes.end() ? QString() : it->second;
}

bool TFilesListBox::viewportEvent(QEvent* event)
{
    if (event->type() != QEvent::ToolTip)
        return QAbstractScrollArea::viewportEvent(event);
    const auto* help = static_cast<QHelpEvent*>(event);
    const int index = IndexAt(help->pos());
    const QString note = index >= 0 ? Note(index) : QString();
    if (note.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(help->globalPos(), note, viewport(), ItemRect(index));
    return true;
}

void TFilesListBox::Delete(int index)
{
    CheckIndex(index);
    const std::uint32_t id = d->At(index);
    TRecord& r = d->Rec(id);
    TNode& node = d->Nodes[r.Dir];
    d->CountNow();
    d->Prepare(node);
    auto& files = node.Files.Sorted;
    const auto at = std::lower_bound(files.begin(), files.end(), MakeItem(d->KeyOf(d->NameOf(r)), id), d->FileLess());
    files.erase(at);
    d->AddToCounts(r.Dir, -1);
    --d->Live;
    d->Unindex(id);
    d->RenamedTexts.erase(id);
    d->Notes.erase(id);
    r.Flags |= kDeleted;
    if (d->Selected == id)
        d->Selected = kNone;
    d->LastShown = kNone;
    ScheduleRangeUpdate();
    viewport()->update();
    emit SelectionChanged();
}

void TFilesListBox::Clear()
{
    d->Reset();
    verticalScrollBar()->setValue(0);
    UpdateRange();
    viewport()->update();
    emit SelectionChanged();
}

int TFilesListBox::ItemIndex() const
{
    return d->Selected == kNone ? -1 : static_cast<int>(d->RowOf(d->Selected));
}

void TFilesListBox::SetItemIndex(int index)
{
    const std::uint32_t id = (index >= 0 && index < Count()) ? d->At(index) : kNone;
    if (id == d->Selected)
        return;
    d->Selected = id;
    if (id != kNone)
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
    d->LastShown = kNone;
    if (top + rows - 1 < count) {
        d->LastShown = d->At(top + rows - 1);
        d->LastShownKey = d->KeyOf(d->NameOf(d->Rec(d->LastShown)));
    }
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
                             DisplayPath(d->TextOf(d->At(i))));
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
