#pragma once
// TScanSession: one scan, the walk and the per-file work together. It owns the
// reader and the engine: every file the walk delivers is checked with the rule
// settings a callback gives for it (the window reads its controls for every
// file), relative to the directory that delivered it, and every report goes to
// the result model (when one is attached) with the file's identity, and to the
// report hook. The event pump hook runs after every directory entry, so that a
// Stop from it takes effect before the next one.

#include <cstdint>
#include <functional>
#include <string>

#include "core/FileSystem.h"
#include "reader/DirectoryReader.h"
#include "rules/ScanEngine.h"

namespace vorlix {

class TResultModel;

class TScanSession {
public:
    explicit TScanSession(IFileSystem& fileSystem, std::function<void()> processEvents = {});

    // The pump, called after every directory entry and when a directory closes.
    std::function<void()>& ProcessEvents;
    // The rule settings for the next file; unset: those of the options.
    std::function<TRuleSettings()> ReadSettings;
    // Where the reports go (may be null), and a hook that hears each of them.
    TResultModel* Model = nullptr;
    std::function<void(const TScanReport& report)> OnReport;
    std::function<void(const std::string& directory)> OnDirectory;
    // A directory that could not be read, with the system's error number.
    std::function<void(const std::string& directory, int error)> OnError;

    // Runs the whole scan and returns when it has ended (stopped or not). Raises
    // EDirReaderError when the directory is not an existing one.
    void Run(const TScanOptions& options);
    // Checks one file by its path (no walk): the file's folder is opened once.
    void CheckFile(const std::string& path, const TRuleSettings& settings, bool allowRename);
    // The walk ends before its next entry. Never fails.
    void Stop() { FReader.Stop(); }
    bool Active() const { return FReader.Active(); }
    // The folder of the running or last scan, with its trailing delimiter.
    const std::string& Directory() const { return FReader.Directory(); }
    // Folders the running or last scan could not read.
    std::int64_t UnreadFolders() const { return FUnreadFolders; }

private:
    void Report(const TScanReport& report);

    TDirReader FReader;
    TScanRun FRun;
    TFileId FCurrentId;
    unsigned long FLastDevice = ~0UL;
    bool FLastDeviceIsFuse = false;
    std::int64_t FUnreadFolders = 0;
};

} // namespace vorlix
