#pragma once
// The scan engine: the work done for every file a scan delivers, free of Qt and
// of the window. It decides with the filename rules, renames a file at most once
// and never out of its directory, remembers what this run renamed, and reports
// each result through a callback. The window reads its controls for every file
// and lists the reports; the command-line checker prints them; RunScan drives a
// whole scan with no window and no event loop.

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

#include "core/FileSystem.h"
#include "core/Status.h"
#include "rules/FilenameRules.h"

namespace vorlix {

// One report of a file. NewName is set when a repair renamed the file (Path is
// then the new path, and From the path it had), would have renamed it in a run
// that may not rename, or tried to and failed; Error then says why
// (FailureReason), and is 0 otherwise. Preview is set for a file that fails a
// check whose repair is not ticked: the name the repairs beside its failing
// checks would give it (none for a check with no repair). Rules names the rules
// behind the report: those the name broke, or for "is renamed" those whose
// repairs renamed it.
struct TScanReport {
    const std::string& Path;
    TFileStatus Status;
    const std::string& NewName;
    int Error = 0;
    std::string_view Preview = {};
    std::string_view From = {};
    TRuleSet Rules{};
};

// Asked right before a repair renames a file (when set): the open directory, its
// path (as in the reported paths, ending in "/" or empty), the file's name and
// the new one. 0 lets the rename go on; an error number stops it, and the file
// is reported "must be renamed" with that reason (a record that cannot be kept).
using TBeforeRename = std::function<int(int dirFd, std::string_view directory, std::string_view name,
                                        std::string_view newName)>;

// Does a scan with these settings change file names? Asked before a run (the
// confirmation) and for the start button's caption.
bool MayRename(const TRuleSettings& settings);

class TScanRun {
public:
    explicit TScanRun(IFileSystem& fileSystem) : FFileSystem(fileSystem) {}

    // Called for every report, in the order the rules make them.
    std::function<void(const TScanReport& report)> OnReport;
    // False: decide only. A file that a repair would rename is reported "must be
    // renamed" under its path, with the name it would get; nothing on disk changes.
    // A repair that would leave the name as it is counts as no change.
    bool AllowRename = true;
    TBeforeRename BeforeRename;

    // Checks one delivered file against the settings, as they are now. dirFd is
    // the open directory that delivered the file: every look and the rename are
    // made relative to it, never by the full path. Without one (-1) the file is
    // checked, but a repair is reported "must be renamed" instead of done.
    void CheckFile(int dirFd, const std::string& path, const TRuleSettings& settings);
    // For a caller with a path and no walk: opens the file's directory once and
    // checks relative to it.
    void CheckFile(const std::string& path, const TRuleSettings& settings);
    // Forgets the files renamed so far (a new run starts).
    void Reset();

private:
    void Report(const std::string& path, TFileStatus status, const std::string& newName = std::string(),
                int error = 0, std::string_view preview = {}, std::string_view from = {}, TRuleSet rules = {});
    // A file left under a temporary name by a killed rename: put back and checked.
    void Recover(int dirFd, const std::string& path, const TRuleSettings& settings);
    void Remember(std::string_view directory, std::string_view name, const TFileId& id);

    // Hash of a new file name -> identity of the file this run renamed to it.
    // A name whose hash is there is looked at on disk and skipped only when the
    // identity matches, so two names with one hash cost a look, never a file.
    using TRenamedNames = std::unordered_multimap<std::size_t, TFileId>;
    // The renamed names of the directory the last file came from (null: none yet).
    TRenamedNames* RenamedIn(std::string_view directory);

    IFileSystem& FFileSystem;
    // Directory -> the files this run renamed in it, so that a file the walk
    // delivers again under its new name is not checked a second time. Kept per
    // directory: the files of one directory come one after the other, so most
    // files need one comparison with the last directory and a look in a small
    // table, not a look in a table of the whole run's renames.
    std::unordered_map<std::string, TRenamedNames> FRenamed;
    std::string FLastDirectory;
    TRenamedNames* FLastRenamed = nullptr;
};

// What a whole scan is asked to do.
struct TScanOptions {
    std::string Directory;
    std::string Mask = "*.*";
    bool Recursive = false;
    TRuleSettings Settings;
    bool AllowRename = true;
    TBeforeRename BeforeRename;
    // Entries the walk leaves out (see TDirReader::Skip); none when unset.
    std::function<bool(std::string_view relative, bool isDirectory)> Skip;
};

// Walks the directory and checks every matching file, reporting each result;
// onDirectory (when set) hears of each directory entered, onError (when set) of
// each directory that could not be read (the walk goes on without it), with the
// system's error number. Errors of the walk (a missing directory) are raised.
void RunScan(const TScanOptions& options, IFileSystem& fileSystem,
             const std::function<void(const TScanReport& report)>& onReport,
             const std::function<void(const std::string& directory)>& onDirectory = {},
             const std::function<void(const std::string& directory, int error)>& onError = {});

} // namespace vorlix
