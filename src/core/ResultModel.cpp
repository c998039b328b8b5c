#include "core/ResultModel.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace vorlix {

std::uint64_t TNameOrder::KeyOf(std::string_view name) const
{
    std::uint64_t key = 0;
    for (std::size_t k = 0; k < 8; ++k)
        key = (key << 8) | (k < name.size() ? static_cast<unsigned char>(name[k]) : 0u);
    return key;
}

int TNameOrder::Compare(std::string_view, std::string_view) const
{
    return 0; // the bytes decide
}

namespace {

constexpr std::uint32_t kNone = kNoEntry;

int CompareBytes(std::string_view a, std::string_view b)
{
    const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    if (c != 0)
        return c;
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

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
constexpr std::uint8_t kExtra = 8;    // it has a proposed name or a failure in Extras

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

// A folder: its own name, and where its files and subfolders stand among the
// rows. Its path is the names of the folders above it, each followed by the
// delimiter; the root (the empty path) holds the paths without one.
struct TNode {
    std::string Name;
    std::uint32_t Parent = kNone;
    std::uint32_t Depth = 0;
    std::uint64_t Key = 0;           // order key of its own name
    std::int64_t Count = 0;          // entries in this folder and beneath it
    std::int64_t Unpropagated = 0;   // added here, not yet counted in Count here and above
    unsigned long Device = 0;        // the device of its entries' identities (see Inodes)
    bool DeviceKnown = false;
    TBag Files;                      // TItem::Id is a record
    TBag Subdirs;                    // TItem::Id is a node
    TNameTable Names;                // its files that were not renamed, by name
    // For each subfolder in order: how many of this folder's files stand before it,
    // and how many entries the subfolders before it hold. Recomputed when stale.
    std::vector<std::int64_t> FilesBefore;
    std::vector<std::int64_t> CountBefore;
    bool LayoutStale = true;
};

// What only a few entries carry: a proposed name, a failed rename, where a
// later rename of the same run put the file. The three texts (never holding a
// NUL byte, as no name or path does) share one string: a NUL after each.
struct TExtra {
    std::string Texts = std::string(3, '\0');
    int Error = 0;

    std::string_view Part(int index) const
    {
        std::size_t from = 0;
        for (int i = 0; i < index; ++i)
            from = Texts.find('\0', from) + 1;
        return std::string_view(Texts).substr(from, Texts.find('\0', from) - from);
    }
    void SetPart(int index, std::string_view text)
    {
        std::size_t from = 0;
        for (int i = 0; i < index; ++i)
            from = Texts.find('\0', from) + 1;
        Texts.replace(from, Texts.find('\0', from) - from, text);
    }
};
constexpr int kProposed = 0, kTried = 1, kNow = 2;

constexpr size_t kRecordBlock = size_t(1) << 14;
constexpr size_t kNameBlock = size_t(1) << 20;
constexpr size_t kNameBlocksMax = size_t(1) << 12; // offsets stay within 32 bits
constexpr size_t kPendingMax = 4096;

std::uint32_t HashOf(std::string_view text)
{
    const size_t h = std::hash<std::string_view>()(text);
    return static_cast<std::uint32_t>(h ^ (h >> 32));
}

std::pair<std::string_view, std::string_view> Split(std::string_view path)
{
    const size_t slash = path.rfind('/');
    const size_t cut = slash == std::string_view::npos ? 0 : slash + 1;
    return {path.substr(0, cut), path.substr(cut)};
}

} // namespace

struct TResultModel::TImpl {
    std::shared_ptr<const TNameOrder> Order;
    // Entries, in blocks so that growing never copies them.
    std::vector<std::unique_ptr<TRecord[]>> Records;
    // An entry's identity: its inode number here, its device that of its folder
    // (a scan lists a folder's files with the folder's device), or where it is
    // another, in OtherDevices. Inode 0: unknown.
    std::vector<std::unique_ptr<std::uint64_t[]>> Inodes;
    std::unordered_map<std::uint32_t, unsigned long> OtherDevices;
    std::uint32_t RecordCount = 0;
    // File names, packed one after another in blocks.
    std::vector<std::unique_ptr<char[]>> NameBlocks;
    size_t NameUsed = kNameBlock;
    std::vector<std::string> LongNames;
    std::unordered_map<std::uint32_t, std::string> RenamedTexts;
    std::unordered_map<std::uint32_t, TExtra> Extras;
    // Folders: a folder's subfolders are found by (parent, hash of the name).
    std::deque<TNode> Nodes;
    std::unordered_multimap<std::uint64_t, std::uint32_t> Children;
    std::vector<std::uint32_t> Uncounted; // folders whose additions the folders above have not counted
    // The folder of the last lookup and its path: files come folder by folder.
    std::uint32_t LastNode = 0;
    std::string LastPath;
    // The duplicate test finds an entry by its folder's table of names, or, once
    // its text was changed in place, by that text here.
    std::unordered_multimap<std::string, std::uint32_t> RenamedIndex;

    // The watched entry (the last row a view shows), and its key.
    std::uint32_t Watched = kNone;
    std::uint64_t WatchedKey = 0;

    explicit TImpl(std::shared_ptr<const TNameOrder> order)
        : Order(order ? std::move(order) : std::make_shared<const TNameOrder>())
    {
        Reset();
    }

    void Reset()
    {
        Records.clear();
        Inodes.clear();
        OtherDevices.clear();
        RecordCount = 0;
        NameBlocks.clear();
        NameUsed = kNameBlock;
        LongNames.clear();
        RenamedTexts.clear();
        Extras.clear();
        Nodes.clear();
        Children.clear();
        Uncounted.clear();
        Nodes.emplace_back(); // the root: paths without a delimiter, and every path's first name
        LastNode = 0;
        LastPath.clear();
        RenamedIndex.clear();
        Watched = kNone;
    }

    // ---- names and their order

    std::uint64_t KeyOf(std::string_view name) const { return Order->KeyOf(name); }

    // Orders two names: by the order, then by their bytes. 0 only for equal bytes.
    int CompareNames(std::uint64_t keyA, std::string_view a, std::uint64_t keyB, std::string_view b) const
    {
        if (keyA != keyB)
            return keyA < keyB ? -1 : 1;
        const int c = Order->Compare(a, b);
        return c != 0 ? c : CompareBytes(a, b);
    }

    // ---- entries

    TRecord& Rec(std::uint32_t id) { return Records[id / kRecordBlock][id % kRecordBlock]; }
    const TRecord& Rec(std::uint32_t id) const { return Records[id / kRecordBlock][id % kRecordBlock]; }
    std::uint64_t& InodeOf(std::uint32_t id) { return Inodes[id / kRecordBlock][id % kRecordBlock]; }
    TFileId IdOf(std::uint32_t id)
    {
        const std::uint64_t inode = InodeOf(id);
        if (inode == 0)
            return TFileId();
        const auto other = OtherDevices.find(id);
        return TFileId{other != OtherDevices.end() ? other->second : Nodes[Rec(id).Dir].Device,
                       static_cast<unsigned long>(inode)};
    }
    void SetId(std::uint32_t id, const TFileId& fileId)
    {
        InodeOf(id) = fileId.Inode;
        OtherDevices.erase(id);
        if (fileId.Inode == 0)
            return;
        TNode& node = Nodes[Rec(id).Dir];
        if (!node.DeviceKnown) {
            node.Device = fileId.Device;
            node.DeviceKnown = true;
        } else if (node.Device != fileId.Device) {
            OtherDevices[id] = fileId.Device;
        }
    }

    // The name an entry was sorted by.
    std::string_view NameOf(const TRecord& r) const
    {
        if (r.Flags & kLongName)
            return LongNames[r.Name];
        return std::string_view(NameBlocks[r.Name / kNameBlock].get() + r.Name % kNameBlock, r.NameLength);
    }

    // A folder's path, with its trailing delimiter; built from the names above it.
    std::string PathOf(std::uint32_t node) const
    {
        std::vector<std::uint32_t> chain;
        std::size_t size = 0;
        for (std::uint32_t n = node; n != 0; n = Nodes[n].Parent) {
            chain.push_back(n);
            size += Nodes[n].Name.size() + 1;
        }
        std::string path;
        path.reserve(size);
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            path += Nodes[*it].Name;
            path += '/';
        }
        return path;
    }

    std::string TextOf(std::uint32_t id) const
    {
        const TRecord& r = Rec(id);
        if (r.Flags & kRenamed)
            return RenamedTexts.at(id);
        std::string text = PathOf(r.Dir);
        text.append(NameOf(r));
        return text;
    }

    std::uint32_t NewRecord(std::uint32_t dir, std::string_view name, int status, const TFileId& fileId)
    {
        if (RecordCount == kNone - 1)
            throw std::length_error("The list cannot hold more entries");
        if (RecordCount % kRecordBlock == 0) {
            Records.push_back(std::make_unique<TRecord[]>(kRecordBlock));
            Inodes.push_back(std::make_unique<std::uint64_t[]>(kRecordBlock));
        }
        const std::uint32_t id = RecordCount++;
        TRecord& r = Rec(id);
        r.Dir = dir;
        r.Status = static_cast<std::uint8_t>(status);
        r.Flags = 0;
        SetId(id, fileId);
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

    // The entry whose current text is exactly this path, or none.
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
            Nodes[r.Dir].Names.Erase(HashOf(NameOf(r)), id);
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
            return CompareNames(a.Key(), Nodes[a.Id].Name, b.Key(), Nodes[b.Id].Name) < 0;
        };
    }

    // ---- folders

    static std::uint64_t ChildKey(std::uint32_t parent, std::string_view name)
    {
        return (std::uint64_t(parent) << 32) ^ HashOf(name);
    }

    std::uint32_t ChildOf(std::uint32_t parent, std::string_view name) const
    {
        const auto [from, to] = Children.equal_range(ChildKey(parent, name));
        for (auto it = from; it != to; ++it)
            if (Nodes[it->second].Parent == parent && Nodes[it->second].Name == name)
                return it->second;
        return kNone;
    }

    std::uint32_t NewNode(std::uint32_t parent, std::string_view name)
    {
        const auto id = static_cast<std::uint32_t>(Nodes.size());
        if (id == kNone)
            throw std::length_error("The list cannot hold more folders");
        TNode& node = Nodes.emplace_back();
        node.Name.assign(name);
        node.Parent = parent;
        node.Depth = Nodes[parent].Depth + 1;
        node.Key = KeyOf(node.Name);
        Children.emplace(ChildKey(parent, name), id);
        TNode& p = Nodes[parent];
        p.Subdirs.Pending.push_back(MakeItem(node.Key, id));
        p.LayoutStale = true;
        if (p.Subdirs.Pending.size() >= kPendingMax)
            p.Subdirs.Merge(SubdirLess());
        return id;
    }

    // The folder of a directory path (empty, or ending with the delimiter),
    // created with the folders above it when create is set; else kNone when it
    // is not there. Starts from the folder of the last lookup: from there only
    // the names that differ are looked up.
    std::uint32_t NodeOf(std::string_view dir, bool create)
    {
        if (dir == LastPath)
            return LastNode;
        // The longest folder path the two share.
        const size_t limit = std::min(dir.size(), LastPath.size());
        size_t common = 0;
        for (size_t i = 0; i < limit && dir[i] == LastPath[i]; ++i)
            if (dir[i] == '/')
                common = i + 1;
        std::uint32_t n = LastNode;
        for (size_t i = common; i < LastPath.size(); ++i)
            if (LastPath[i] == '/')
                n = Nodes[n].Parent;
        for (size_t start = common; start < dir.size();) {
            const size_t slash = dir.find('/', start);
            const std::string_view name = dir.substr(start, slash - start);
            std::uint32_t child = ChildOf(n, name);
            if (child == kNone) {
                if (!create)
                    return kNone;
                child = NewNode(n, name);
            }
            n = child;
            start = slash + 1;
        }
        LastNode = n;
        LastPath.assign(dir);
        return n;
    }

    std::uint32_t ExistingNode(std::string_view dir) const
    {
        return const_cast<TImpl*>(this)->NodeOf(dir, false);
    }

    // Does a file of a folder stand before the entries of one of its subfolders?
    // A file named like the subfolder stands before it, as a path stands before
    // the longer paths it begins.
    bool FileBeforeSubdir(const TItem& file, const TNode& subdir) const
    {
        return CompareNames(file.Key(), NameOf(Rec(file.Id)), subdir.Key, subdir.Name) <= 0;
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
        const auto j =
            std::upper_bound(node->FilesBefore.begin(), node->FilesBefore.end(), p) - node->FilesBefore.begin();
        std::int64_t row = p + node->CountBefore[static_cast<size_t>(j)];
        for (std::uint32_t child = r.Dir; Nodes[child].Parent != kNone;) {
            TNode& parent = Nodes[Nodes[child].Parent];
            Prepare(parent);
            const auto& subs = parent.Subdirs.Sorted;
            const size_t at = static_cast<size_t>(
                std::lower_bound(subs.begin(), subs.end(), MakeItem(Nodes[child].Key, child), SubdirLess()) -
                subs.begin());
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

    TExtra& ExtraOf(std::uint32_t id)
    {
        Rec(id).Flags |= kExtra;
        return Extras[id];
    }
    const TExtra* FindExtra(std::uint32_t id) const
    {
        if (!(Rec(id).Flags & kExtra))
            return nullptr;
        const auto it = Extras.find(id);
        return it == Extras.end() ? nullptr : &it->second;
    }
};

TResultModel::TResultModel(std::shared_ptr<const TNameOrder> order) : d(std::make_unique<TImpl>(std::move(order))) {}

TResultModel::~TResultModel() = default;

void TResultModel::SetOrder(std::shared_ptr<const TNameOrder> order)
{
    if (FLive != 0 || d->RecordCount != 0)
        throw std::logic_error("The order of a list can change only while it is empty");
    d->Order = order ? std::move(order) : std::make_shared<const TNameOrder>();
    d->Reset();
}

TEntryId TResultModel::Add(const TResultReport& report)
{
    // The file was listed under the path it had (a check that has no repair):
    // that entry follows the file to its new name.
    if (!report.From.empty()) {
        const TEntryId before = Find(report.From);
        if (before != kNoEntry && (report.Id == TFileId() || d->IdOf(before) == report.Id))
            d->ExtraOf(before).SetPart(kNow, report.Path);
    }
    const auto [dir, name] = Split(report.Path);
    const std::uint32_t hash = HashOf(name);
    const std::uint32_t existing = d->NodeOf(dir, false);
    if (const std::uint32_t id = d->Find(report.Path, existing, name, hash); id != kNone) {
        // First report wins; a later one of the same file adds what it knows.
        if (!report.Proposed.empty() && Proposed(id).empty())
            d->ExtraOf(id).SetPart(kProposed, report.Proposed);
        if (report.Error != 0 && Error(id) == 0) {
            TExtra& extra = d->ExtraOf(id);
            extra.SetPart(kTried, report.Tried);
            extra.Error = report.Error;
            ++FFailures;
            if (OnChange)
                OnChange(true);
        }
        return kNoEntry;
    }
    if (FLive >= std::numeric_limits<std::int32_t>::max())
        throw std::length_error("The list cannot hold more entries");
    const std::uint32_t node = existing != kNone ? existing : d->NodeOf(dir, true);
    const std::uint32_t id = d->NewRecord(node, name, report.Status, report.Id);
    if (!report.Proposed.empty() || report.Error != 0) {
        TExtra& extra = d->ExtraOf(id);
        extra.SetPart(kProposed, report.Proposed);
        extra.SetPart(kTried, report.Tried);
        extra.Error = report.Error;
        if (report.Error != 0)
            ++FFailures;
    }
    // The key waits for the batch to be sorted in, unless the test below for the
    // watched row needs it now: it compares the new file's key only when the
    // file lies in that row's folder or in a folder above it.
    const bool keyNeeded = d->Watched != kNone && d->IsAncestorOrSelf(node, d->Rec(d->Watched).Dir);
    const TItem item = MakeItem(keyNeeded ? d->KeyOf(name) : 0, id);
    TBag& files = d->Nodes[node].Files;
    files.Pending.push_back(item);
    if (files.Pending.size() >= kPendingMax)
        d->MergeFiles(files);
    d->CountLater(node);
    ++FLive;
    ++FCounts[report.Status];
    d->Nodes[node].Names.Insert(hash, id);
    // An entry that sorts after the watched row changes nothing that is shown.
    const bool shown = d->Watched == kNone || !d->Before(MakeItem(d->WatchedKey, d->Watched), item);
    if (shown)
        d->Watched = kNone;
    if (OnChange)
        OnChange(shown);
    return id;
}

TEntryId TResultModel::Find(std::string_view path) const
{
    const auto [dir, name] = Split(path);
    return d->Find(path, d->ExistingNode(dir), name, HashOf(name));
}

void TResultModel::Clear()
{
    d->Reset();
    FLive = 0;
    FCounts[0] = FCounts[1] = FCounts[2] = 0;
    FFailures = 0;
    ++FGeneration;
    if (OnChange)
        OnChange(true);
}

bool TResultModel::Listed(TEntryId id, std::uint64_t generation) const
{
    return generation == FGeneration && id < d->RecordCount && !(d->Rec(id).Flags & kDeleted);
}

TEntryId TResultModel::At(std::int64_t row) const
{
    if (row < 0 || row >= FLive)
        throw std::out_of_range("List index out of bounds (" + std::to_string(row) + ")");
    return d->At(row);
}

std::int64_t TResultModel::RowOf(TEntryId id) const
{
    return d->RowOf(id);
}

void TResultModel::ForEach(const std::function<void(TEntryId id)>& visit) const
{
    d->CountNow();
    // Depth first without recursion: each folder's files stand before the
    // subfolder whose FilesBefore they are below, the rest after the last one.
    struct TStep {
        std::uint32_t Node;
        std::size_t Subdir; // the next subfolder to enter
        std::size_t File;   // the next file to visit
    };
    std::vector<TStep> stack{{0, 0, 0}};
    d->Prepare(d->Nodes[0]);
    while (!stack.empty()) {
        TStep& step = stack.back();
        const TNode& node = d->Nodes[step.Node];
        const std::size_t filesUpTo = step.Subdir < node.Subdirs.Sorted.size()
                                          ? static_cast<std::size_t>(node.FilesBefore[step.Subdir])
                                          : node.Files.Sorted.size();
        for (; step.File < filesUpTo; ++step.File)
            visit(node.Files.Sorted[step.File].Id);
        if (step.Subdir >= node.Subdirs.Sorted.size()) {
            stack.pop_back();
            continue;
        }
        const std::uint32_t child = node.Subdirs.Sorted[step.Subdir++].Id;
        d->Prepare(d->Nodes[child]);
        stack.push_back({child, 0, 0});
    }
}

std::string TResultModel::Text(TEntryId id) const
{
    return d->TextOf(id);
}

TFileStatus TResultModel::Status(TEntryId id) const
{
    return static_cast<TFileStatus>(d->Rec(id).Status);
}

TFileId TResultModel::Identity(TEntryId id) const
{
    return d->IdOf(id);
}

std::string TResultModel::Proposed(TEntryId id) const
{
    const TExtra* extra = d->FindExtra(id);
    return extra ? std::string(extra->Part(kProposed)) : std::string();
}

std::string TResultModel::Tried(TEntryId id) const
{
    const TExtra* extra = d->FindExtra(id);
    return extra ? std::string(extra->Part(kTried)) : std::string();
}

int TResultModel::Error(TEntryId id) const
{
    const TExtra* extra = d->FindExtra(id);
    return extra ? extra->Error : 0;
}

std::string TResultModel::Location(TEntryId id) const
{
    const TExtra* extra = d->FindExtra(id);
    return extra && !extra->Part(kNow).empty() ? std::string(extra->Part(kNow)) : Text(id);
}

void TResultModel::SetStatus(TEntryId id, TFileStatus status)
{
    TRecord& r = d->Rec(id);
    --FCounts[r.Status];
    r.Status = static_cast<std::uint8_t>(status);
    ++FCounts[status];
    if (OnChange)
        OnChange(true);
}

void TResultModel::SetText(TEntryId id, const std::string& path)
{
    // The entry keeps its row: it stays sorted by the name it was added with, and
    // the duplicate test finds it by its new text. Another entry may hold that text
    // already; the test then finds either.
    d->Unindex(id);
    d->RenamedTexts[id] = path;
    d->Rec(id).Flags |= kRenamed;
    d->RenamedIndex.emplace(path, id);
    if (OnChange)
        OnChange(true);
}

void TResultModel::SetIdentity(TEntryId id, const TFileId& fileId)
{
    d->SetId(id, fileId);
}

void TResultModel::SetFailure(TEntryId id, std::string_view tried, int error)
{
    if (error == 0) {
        if (TExtra* extra = const_cast<TExtra*>(d->FindExtra(id))) {
            extra->SetPart(kTried, {});
            extra->Error = 0;
        }
    } else {
        TExtra& extra = d->ExtraOf(id);
        extra.SetPart(kTried, tried);
        extra.Error = error;
    }
    if (OnChange)
        OnChange(true);
}

void TResultModel::Remove(TEntryId id)
{
    TRecord& r = d->Rec(id);
    TNode& node = d->Nodes[r.Dir];
    d->CountNow();
    d->Prepare(node);
    auto& files = node.Files.Sorted;
    const auto at =
        std::lower_bound(files.begin(), files.end(), MakeItem(d->KeyOf(d->NameOf(r)), id), d->FileLess());
    files.erase(at);
    node.LayoutStale = true;
    d->AddToCounts(r.Dir, -1);
    --FLive;
    --FCounts[r.Status];
    d->Unindex(id);
    d->RenamedTexts.erase(id);
    d->Extras.erase(id);
    d->OtherDevices.erase(id);
    r.Flags = static_cast<std::uint8_t>((r.Flags & ~kExtra) | kDeleted);
    d->Watched = kNone;
    if (OnChange)
        OnChange(true);
}

void TResultModel::Watch(TEntryId id)
{
    d->Watched = id;
    if (id != kNone)
        d->WatchedKey = d->KeyOf(d->NameOf(d->Rec(id)));
}

} // namespace vorlix
