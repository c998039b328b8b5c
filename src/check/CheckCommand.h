#pragma once
// vorlix-check's command line: the options and directories it was given, and the
// rule settings they make (a settings file's "CheckFilenames" section first,
// then the options on top).

#include <string>
#include <string_view>
#include <vector>

#include <QString>

#include "core/Error.h"
#include "rules/ScanEngine.h"

namespace vorlix::check {

// A command line that cannot be run: unknown option, missing value or directory.
class EUsageError : public EVorlixError {
public:
    using EVorlixError::EVorlixError;
};

struct TCheckCommand {
    enum class TAction { Scan, Undo, Help, Version };
    TAction Action = TAction::Scan;
    std::string HelpText; // set for TAction::Help
    // In the order given: directories are walked with Scan (its Directory left
    // empty here), any other path is checked by its own name.
    std::vector<std::string> Paths;
    TScanOptions Scan;
    bool Json = false;
    // --journal: the new file that records each rename first (--fix, --undo).
    std::string Journal;
    // --undo: the journal whose renames are taken back (TAction::Undo).
    std::string UndoJournal;
    // --exclude GLOBs, and whether version-control folders are left out too.
    std::vector<std::string> Excludes;
    bool DefaultExcludes = true;
    // Options that were given but change nothing (a repair without its check).
    std::vector<std::string> Warnings;
};

// Is an entry of a walked folder left out? relative is its path below the folder
// given on the command line. A GLOB with a "/" is matched against that path, any
// other GLOB against the entry's own name; folders named .git, .hg or .svn are
// left out unless defaultExcludes is off.
bool Excluded(std::string_view relative, bool isDirectory, const std::vector<std::string>& globs,
              bool defaultExcludes);

// Reads the command line (the program's own name first). Raises EUsageError for a
// command line that cannot be run and EVorlixError when the settings file cannot
// be used.
TCheckCommand ParseCheckCommand(const std::vector<std::string>& arguments);

// The choices of a "CheckFilenames" section, read as the window reads them on
// start-up (a missing key keeps the window's own default). Raises EVorlixError
// when the file cannot be read, is not a regular file, is too large, or holds no
// such section.
void ReadSettingsFile(const std::string& path, TScanOptions& options);

// The whole of a regular file of at most maxBytes, read through one descriptor
// (a file that grows while it is read past the limit is refused too).
struct TFileRead {
    enum class TFailure { None, System, NotRegular, TooLarge };
    std::string Data;
    TFailure Failure = TFailure::None;
    int Error = 0; // the system's error number for TFailure::System
};
TFileRead ReadRegularFile(const std::string& path, std::size_t maxBytes);

// Command-line arguments are bytes; the parser works on text. A byte that is not
// part of valid UTF-8 travels as the lone surrogate U+DC00 + byte, so every
// argument comes back exactly.
QString ArgumentText(std::string_view bytes);
std::string ArgumentBytes(const QString& text);

} // namespace vorlix::check
