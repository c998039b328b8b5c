#pragma once
// TIniFile: the program's own reader and writer of INI text files.
//
// The file is kept as its lines, so everything the program does not touch
// (comments, unknown sections, blank lines, odd bytes, a byte-order mark)
// survives a save. Sections and keys are found ignoring letter case; the first
// section or key of a name wins when a damaged file holds it twice. New sections
// go to the end of the file, new keys to the end of their section.
// Values are bytes and come back exactly as written, except that a read value is
// cut after MaxValueChars characters.
//
// Loading, every read and every write take time in proportion to the text they
// touch: sections and keys are found through indexes, not by scanning the file.
// A file larger than MaxFileBytes is not read at all (it is taken as damaged) and
// is never written over.
//
// Changes are collected in memory and written by Flush(), which writes a new file
// beside the old one and then puts it in the old one's place: a reader (or a
// crash, or a kill) sees either the whole old file or the whole new one.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vorlix {

class TIniFile {
public:
    // Longest value handed back by ReadString, in characters (UTF-8 code points,
    // an invalid byte counting as one).
    static constexpr std::size_t MaxValueChars = 2047;
    // Largest file that is read. A settings file is a few kilobytes; anything
    // beyond this is damage, and reading it would only cost time and memory.
    static constexpr std::size_t MaxFileBytes = 4 * 1024 * 1024;

    // Loads the file at `path` if it is a regular file (a link to one included)
    // that can be read; anything else reads as empty. A special file is never
    // opened for reading, so a pipe or a device cannot block or be disturbed.
    explicit TIniFile(std::string path);
    // A file made from text the caller has read itself (with its own checks and
    // bounds); Flush() writes to `path`.
    static TIniFile FromText(std::string path, std::string text);
    ~TIniFile();
    TIniFile(const TIniFile&) = delete;
    TIniFile& operator=(const TIniFile&) = delete;

    const std::string& Path() const { return FPath; }

    // The file exists but is larger than MaxFileBytes: it reads as empty and
    // Flush() leaves it as it is.
    bool TooLarge() const { return FTooLarge; }

    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& defaultValue) const;
    // Replaces the key's value, or appends the key (and the section) when missing.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    // Removes every section of that name with all its keys.
    void EraseSection(const std::string& section);
    bool SectionExists(const std::string& section) const;

    // True when changes wait for Flush().
    bool Modified() const { return FModified; }
    // Writes the changes to disk through WriteFileAtomically. Raises EVorlixError
    // "Unable to write to <path>: <reason>" when that cannot be done, also when the
    // text has grown beyond MaxFileBytes (the next start would refuse it); the old
    // file is then untouched. Writes nothing for a file that was too large to be read.
    void Flush();

    // The file's text as it would be written now.
    std::string Text() const;

private:
    struct TFromText {};
    TIniFile(std::string path, std::string text, TFromText);
    // A line's bytes: in the loaded text, or (Where has OwnedBit) one of FOwned.
    struct TLine {
        std::uint32_t Where;
        std::uint32_t Length;
    };
    static constexpr std::uint32_t OwnedBit = 0x80000000u;
    static constexpr std::uint32_t NoSection = 0xffffffffu;

    struct TFoldHash {
        std::size_t operator()(std::string_view s) const;
    };
    struct TFoldEqual {
        bool operator()(std::string_view a, std::string_view b) const;
    };
    // Key name (ignoring case) -> its first line: an index into FLines, or with
    // OwnedBit an index into the section's Added lines.
    using TKeyIndex = std::unordered_map<std::string_view, std::uint32_t, TFoldHash, TFoldEqual>;

    // A section is a run of FLines: its header (absent for the lines before the
    // first section), the body [Begin, End), then blank lines [End, TailEnd).
    // Keys written anew go between body and blank lines.
    struct TSection {
        std::uint32_t Begin = 0, End = 0, TailEnd = 0;
        std::uint32_t NextSameName = NoSection; // the next section of the same name
        bool HasHeader = false;
        bool Erased = false;
        std::vector<TLine> Added;
        // Built on the first lookup in the section.
        mutable std::unique_ptr<TKeyIndex> Keys;
    };

    std::string_view LineText(TLine line) const;
    TLine OwnLine(std::string text);
    // The first live section of that name, or NoSection.
    std::uint32_t FindSection(const std::string& section) const;
    const TKeyIndex& KeysOf(const TSection& section) const;
    void Parse();

    std::string FPath;
    std::string FData;               // the file as loaded (without a byte-order mark)
    std::deque<std::string> FOwned;  // lines made or changed since; never moved
    std::vector<TLine> FLines;
    std::vector<TSection> FSections; // in file order; the first holds the lines before any header
    // Section name (ignoring case) -> first section of that name.
    std::unordered_map<std::string_view, std::uint32_t, TFoldHash, TFoldEqual> FSectionIndex;
    bool FByteOrderMark = false;
    bool FCrLf = false;
    bool FEndsWithNewline = true;
    bool FModified = false;
    bool FTooLarge = false;
};

// Writes `content` to `path` the way a careful editor saves a file, so that it is
// never seen half-written and never replaces what it should not:
// - a symbolic link is followed only to a regular file, which is then replaced
//   in its own directory (the link stays a link);
// - a link to anything else (a pipe, a device, a directory), a dangling link, a
//   special file, and a read-only file (no write permission for the user, or no
//   write bit at all) are refused;
// - the text goes to a temporary file ".<name>.XXXXXX" in the same directory,
//   synced, then renamed into place (a new file never over one that appeared
//   meanwhile, an old one only while it is still the file looked at); the new
//   file keeps the old one's mode and owner, and a file of another user whose
//   owner cannot be kept is refused;
// - a file with several hard links is replaced under this name only: the link is
//   broken, and its other names keep the old text;
// - temporary files that killed saves of the same file left behind are removed
//   first (regular files of this user with such a name, that no save holds).
// A reader, a crash or a kill at any point sees the whole old file or the whole
// new one. Raises EVorlixError "Unable to write to <path>: <reason>" on any
// failure or refusal; the old file is then untouched. (A file-size limit fails
// the write only where SIGXFSZ is ignored; the program does so at its start.)
void WriteFileAtomically(const std::string& path, const std::string& content);

// Cuts a byte string after `maxChars` characters (UTF-8 code points; a byte that
// does not start a valid sequence counts as one character).
std::string CutToChars(const std::string& text, std::size_t maxChars);

} // namespace vorlix
