#pragma once
// What vorlix-check lists: the window's list without the window. The scan reports
// a file once per broken rule and once more at its end; the list keeps one entry
// per path (the first report's status, byte-exact paths), and each entry carries
// the new name that a later report of the same path proposes. Entries are handed
// out as soon as they are complete, and written as text lines or JSON Lines.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "rules/ScanEngine.h"

namespace vorlix::check {

struct TCheckEntry {
    std::string Path;
    TFileStatus Status = fsNoNeedToRename;
    std::string NewName; // the proposed name of a "must be renamed" entry, or the one a failed rename tried
    int Error = 0;       // why the rename failed (FailureReason), 0 when none was tried or it worked
};

class TCheckList {
public:
    // Called once for each entry, when no later report can change it.
    std::function<void(const TCheckEntry& entry)> OnEntry;

    void Add(const TScanReport& report);
    // Hands out the entry held back for a later report of its path. Called when
    // the scan moves to another directory and at the end.
    void Flush();

    // Entries per status, indexed by TFileStatus.
    const std::array<std::int64_t, 3>& Counts() const { return FCounts; }

private:
    std::optional<TCheckEntry> FPending;
    std::unordered_set<std::string> FListed;
    std::array<std::int64_t, 3> FCounts{};
};

// "no-need-to-rename", "is-renamed", "must-be-renamed".
const char* StatusWord(TFileStatus status);

// A path or name for a text line: valid UTF-8 as it is, except that control
// characters, the backslash and every byte that is not UTF-8 are written as
// \t, \n, \r, \\ or \xHH, so that one entry is always one line and a name
// cannot drive the terminal.
std::string DisplayText(std::string_view bytes);

// STATUS<TAB>PATH[<TAB>NEW-NAME]<LF>
std::string TextLine(const TCheckEntry& entry);
std::string TextSummary(const std::array<std::int64_t, 3>& counts);

// The stderr line for an entry whose rename failed (without the program's name).
std::string FailureText(const TCheckEntry& entry);

// One JSON object and a line feed. A path or name that is not valid UTF-8 gets
// its exact bytes in base64 beside its display form ("path_bytes", "new_name_bytes");
// a failed rename carries its "reason".
std::string JsonLine(const TCheckEntry& entry);
std::string JsonSummary(const std::array<std::int64_t, 3>& counts);

} // namespace vorlix::check
