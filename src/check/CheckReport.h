#pragma once
// What vorlix-check lists: the window's list without the window. The scan reports
// a file once per broken rule and once more at its end; the list keeps one entry
// per path (the first report's status, byte-exact paths), and each entry carries
// the new name that a later report of the same path proposes. At the end the
// entries are handed out ordered by their paths' bytes, so that two runs over the
// same tree print the same lines whatever order the directories were read in,
// and written as text lines or JSON Lines.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <QJsonObject>

#include "rules/ScanEngine.h"

namespace vorlix::check {

// One listed file. The views point into the list that handed it out.
struct TCheckEntry {
    std::string_view Directory; // the path up to and with its last "/" (empty for a bare name)
    std::string_view Name;
    TFileStatus Status = fsNoNeedToRename;
    std::string_view NewName; // the proposed name of a "must be renamed" entry, or the one a failed rename tried
    int Error = 0;            // why the rename failed (FailureReason), 0 when none was tried or it worked
    TRuleSet Rules;           // the rules the name broke (for "is renamed": those whose repairs renamed it)

    std::string Path() const { return std::string(Directory) + std::string(Name); }
};

class TCheckList {
public:
    void Add(const TScanReport& report);
    // Reports taken so far (a path reported again counts again): for progress.
    std::int64_t Taken() const { return static_cast<std::int64_t>(FEntries.size()); }

    // Hands out every path's entry once, in the byte order of the paths, and
    // counts them. The entries stay valid until the list changes.
    void Finish(const std::function<void(const TCheckEntry& entry)>& onEntry);
    // Entries per status, indexed by TFileStatus (after Finish).
    const std::array<std::int64_t, 3>& Counts() const { return FCounts; }

private:
    // 32 bytes: a million files cost 32 MB here besides their names. Names are
    // at most 255 bytes (NAME_MAX), so their lengths take 16 bits.
    struct TStored {
        std::size_t Name; // offset into FNames
        std::size_t NewName;
        std::uint32_t Directory; // index into FDirectories
        int Error;
        std::uint16_t NameLength;
        std::uint16_t NewNameLength;
        std::uint8_t Status;
        std::uint8_t Rules; // TRuleSet's bits
    };
    std::uint32_t DirectoryIndex(std::string_view directory);
    std::string_view NameOf(const TStored& stored) const { return {FNames.data() + stored.Name, stored.NameLength}; }
    // A later report of the same path: takes a proposed name, or a failed
    // rename's name and reason, and the rules behind it.
    void Merge(TStored& into, const TStored& later) const;
    TCheckEntry Entry(const TStored& stored) const;

    std::string FNames; // every name and new name, one after the other
    std::vector<TStored> FEntries;
    std::vector<std::string> FDirectories;
    std::unordered_map<std::string, std::uint32_t> FDirectoryIndex;
    std::array<std::int64_t, 3> FCounts{};
};

// "no-need-to-rename", "is-renamed", "must-be-renamed".
const char* StatusWord(TFileStatus status);
// The names of the rules, comma-separated in rule order ("space,extension"); "-" for none.
std::string RuleList(TRuleSet rules);

// A path or name for a text line: valid UTF-8 as it is, except that control
// characters, the backslash and every byte that is not UTF-8 are written as
// \t, \n, \r, \\ or \xHH, so that one entry is always one line and a name
// cannot drive the terminal.
std::string DisplayText(std::string_view bytes);
void AppendDisplayText(std::string& out, std::string_view bytes);

// STATUS<TAB>PATH<TAB>RULES[<TAB>NEW-NAME]<LF>, appended to out.
void AppendTextLine(std::string& out, const TCheckEntry& entry);
// The same for many lines in a row: a directory's text is made once for its files.
class TTextLines {
public:
    void Append(std::string& out, const TCheckEntry& entry);

private:
    std::string_view FDirectory;
    std::string FDirectoryText;
};
std::string TextLine(const TCheckEntry& entry);
std::string TextSummary(const std::array<std::int64_t, 3>& counts);

// The stderr line for an entry whose rename failed (without the program's name).
std::string FailureText(const TCheckEntry& entry);

// One JSON object and a line feed. A path or name that is not valid UTF-8 gets
// its exact bytes in base64 beside its display form ("path_bytes", "new_name_bytes");
// "rules" lists the rule names; a failed rename carries its "reason".
std::string JsonLine(const TCheckEntry& entry);
std::string JsonSummary(const std::array<std::int64_t, 3>& counts);

// The pieces of a JSON line, for the undo's output too: key set to the text of
// the bytes and, where that text does not give back the same bytes, key_bytes
// to their base64; and the object as one escaped line.
void PutBytes(QJsonObject& object, const QString& key, std::string_view bytes);
std::string JsonText(const QJsonObject& object);

} // namespace vorlix::check
