#pragma once
// TResultModel: the files a scan reported, one entry per path (compared byte for
// byte: names that differ only in letter case are different files; the first
// report of a path wins). Each entry keeps its status, the identity of the file
// it reports, and for a file that must be renamed the name a repair would give
// and why a rename failed. The model counts its entries per status and keeps
// them in rows, in an order the caller gives (TNameOrder).
//
// The order compares paths folder by folder: the path delimiter sorts before
// every other character, and names the order cannot tell apart stand in the
// order of their bytes. So the entries form a tree of folders, each holding its
// files' names sorted in compact arrays; rows are found through the folders'
// entry counts. A million entries cost a few dozen bytes each beside their
// names, and nothing here recurses or copies a path per folder level: a chain of
// folders tens of thousands deep costs what its names cost.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/FileSystem.h"
#include "core/Status.h"

namespace vorlix {

// How names are ordered: the first eight bytes of a name's order key (compared
// first; most comparisons end there) and a full comparison for names whose keys
// are equal. Names the order finds equal are ordered by their bytes.
class TNameOrder {
public:
    virtual ~TNameOrder() = default;
    virtual std::uint64_t KeyOf(std::string_view name) const;
    virtual int Compare(std::string_view a, std::string_view b) const;
};
// The base class is the order of the names' bytes.
using TByteOrder = TNameOrder;

// An entry's number: stable while the entry is listed, until Clear.
using TEntryId = std::uint32_t;
constexpr TEntryId kNoEntry = 0xFFFFFFFFu;

// What a scan says about one file, as the model takes it.
struct TResultReport {
    std::string_view Path;
    TFileStatus Status = fsNoNeedToRename;
    // The file's identity when known (all zero: unknown).
    TFileId Id;
    // The name the repairs beside the file's failing checks would give it.
    std::string_view Proposed;
    // A rename that failed: the name it tried and why (FailureReason); 0 for none.
    std::string_view Tried;
    int Error = 0;
    // A file this scan renamed: the path it had. An entry listed under that
    // path for the same file acts on it where it is now (Location).
    std::string_view From;
};

class TResultModel {
public:
    explicit TResultModel(std::shared_ptr<const TNameOrder> order = nullptr);
    ~TResultModel();
    TResultModel(const TResultModel&) = delete;
    TResultModel& operator=(const TResultModel&) = delete;

    // Replaces the order; only while the model is empty.
    void SetOrder(std::shared_ptr<const TNameOrder> order);

    // Takes a report. A new path becomes an entry at its sorted place; a path
    // listed already keeps its status, and takes the proposed name and the
    // failure of a later report when it has none yet. Returns the new entry, or
    // kNoEntry when the path was listed already.
    TEntryId Add(const TResultReport& report);
    // The entry whose current text is exactly this path, or kNoEntry.
    TEntryId Find(std::string_view path) const;
    void Clear();

    std::int64_t Count() const { return FLive; }
    std::int64_t CountOf(TFileStatus status) const { return FCounts[status]; }
    // Rename failures taken since the last Clear.
    std::int64_t Failures() const { return FFailures; }

    // Is the entry listed (not removed, not from before the last Clear)?
    bool Listed(TEntryId id, std::uint64_t generation) const;
    // Changes with every Clear: entry numbers of an older generation mean nothing.
    std::uint64_t Generation() const { return FGeneration; }

    // Rows: 0 to Count() - 1 in order. Row lookups sort in what was added since.
    TEntryId At(std::int64_t row) const;
    std::int64_t RowOf(TEntryId id) const;
    // Every entry in row order, in one pass (no row lookups).
    void ForEach(const std::function<void(TEntryId id)>& visit) const;

    std::string Text(TEntryId id) const;
    TFileStatus Status(TEntryId id) const;
    TFileId Identity(TEntryId id) const;
    std::string Proposed(TEntryId id) const;
    std::string Tried(TEntryId id) const;
    int Error(TEntryId id) const;
    // Where the entry's file is now: its text, or the path a later rename in the
    // same scan gave it.
    std::string Location(TEntryId id) const;

    // Changes an entry in place; it keeps its row even if its new text sorts
    // elsewhere, and is found by its new text from then on.
    void SetStatus(TEntryId id, TFileStatus status);
    void SetText(TEntryId id, const std::string& path);
    void SetIdentity(TEntryId id, const TFileId& fileId);
    // A rename by hand failed (error != 0) or succeeded (0: the failure goes).
    void SetFailure(TEntryId id, std::string_view tried, int error);
    void Remove(TEntryId id);

    // The view's last shown row: Add tells whether a new entry stands at or
    // before it, so that a view repaints only when rows on screen change.
    void Watch(TEntryId id);
    // Called after every change: shown is false only for an entry added after
    // the watched one (nothing on screen moved).
    std::function<void(bool shown)> OnChange;

private:
    struct TImpl;
    std::unique_ptr<TImpl> d;
    std::int64_t FLive = 0;
    std::int64_t FCounts[3] = {0, 0, 0};
    std::int64_t FFailures = 0;
    std::uint64_t FGeneration = 0;
};

} // namespace vorlix
