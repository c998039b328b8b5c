#pragma once
// TIniFile: the program's own reader and writer of INI text files.
//
// The file is kept as its lines, so everything the program does not touch
// (comments, unknown sections, blank lines, odd bytes) survives a save. Sections
// and keys are found ignoring letter case; the first section or key of a name
// wins when a damaged file holds it twice. New sections and keys go to the end.
// Values are bytes and come back exactly as written, except that a read value is
// cut after MaxValueChars characters.
//
// Changes are collected in memory and written by Flush(), which writes a new file
// beside the old one and then renames it over the old one: a reader (or a crash,
// or a kill) sees either the whole old file or the whole new one, never a part.

#include <string>
#include <vector>

namespace vorlix {

class TIniFile {
public:
    // Longest value handed back by ReadString, in characters (UTF-8 code points,
    // an invalid byte counting as one).
    static constexpr std::size_t MaxValueChars = 2047;

    // Loads the file at `path` if it exists and can be read; a missing or
    // unreadable file reads as empty.
    explicit TIniFile(std::string path);
    // A file made from text the caller has read itself (with its own checks and
    // bounds); Flush() writes to `path`.
    static TIniFile FromText(std::string path, const std::string& text);

    const std::string& Path() const { return FPath; }

    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& defaultValue) const;
    // Replaces the key's value, or appends the key (and the section) when missing.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    // Removes every section of that name with all its keys.
    void EraseSection(const std::string& section);
    bool SectionExists(const std::string& section) const;

    // True when changes wait for Flush().
    bool Modified() const { return FModified; }
    // Writes the changes to disk (temporary file, then rename over the old file).
    // Raises EVorlixError "Unable to write to <path>" when that cannot be done; the
    // old file is then untouched.
    void Flush();

    // The file's text as it would be written now.
    std::string Text() const;

private:
    struct TNoLoad {};
    TIniFile(std::string path, TNoLoad) : FPath(std::move(path)) {}
    void Load(const std::string& data);

    struct TLine {
        std::string Raw;   // the line without its "\n" (a "\r" stays)
    };
    // Index of the header line of the first section of that name, or -1.
    long FindSection(const std::string& section) const;
    // One past the last line of the section whose header is at `header`.
    std::size_t SectionEnd(std::size_t header) const;

    std::string FPath;
    std::vector<TLine> FLines;
    bool FEndsWithNewline = true;
    bool FModified = false;
};

// Writes `content` to `path` so that the file is never seen half-written:
// temporary file in the same directory, synced, then renamed over `path`.
// Raises EVorlixError "Unable to write to <path>" on any failure.
void WriteFileAtomically(const std::string& path, const std::string& content);

// Cuts a byte string after `maxChars` characters (UTF-8 code points; a byte that
// does not start a valid sequence counts as one character).
std::string CutToChars(const std::string& text, std::size_t maxChars);

} // namespace vorlix
