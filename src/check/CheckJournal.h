#pragma once
// The journal of a --fix run and its undo. Before each rename a record is
// appended: the directory (its path and identity), the old and the new name
// (bytes) and the file's identity. --undo reads the records back and renames
// each file back, newest first, only while the directory and the file are the
// ones recorded, never over another file.
//
// The format, version 1: a header line, then one record per rename:
//
//   vorlix-journal 1<LF>
//   rename DIR-DEV DIR-INO FILE-DEV FILE-INO FILE-BIRTH DIR-LEN OLD-LEN NEW-LEN<LF>
//   <DIR bytes><OLD bytes><NEW bytes><LF>
//   CRC<LF>
//
// Numbers are unsigned decimals (FILE-BIRTH: the file's birth time in
// nanoseconds since 1970, 0 where the file system does not tell); DIR is the
// directory's absolute path ending in "/", OLD and NEW are names of at most 255
// bytes, taken as bytes (any byte but "/" and NUL); CRC is the CRC-32 (as in
// zlib) of the record's first two lines, as eight lower-case hex digits. A
// record is written with one write() before its rename, so a run that is
// killed leaves every record of the renames it made; a last record cut short
// is ignored (its rename never began).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <string_view>
#include <vector>

#include "core/Error.h"
#include "core/FileSystem.h"

namespace vorlix::check {

// A file's identity as the journal keeps it. The birth time tells a file from a
// later one that got the same inode number.
struct TJournalFile {
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    std::uint64_t Birth = 0; // nanoseconds, 0: unknown
};
// Same device and inode, and the same birth time where both are known.
bool SameFile(const TJournalFile& a, const TJournalFile& b);
// The entry `name` of dirFd (a link is not followed). 0 or the error number.
int JournalFileAt(int dirFd, const std::string& name, TJournalFile& file);

struct TJournalRecord {
    std::uint64_t DirectoryDevice = 0;
    std::uint64_t DirectoryInode = 0;
    std::string_view Directory; // absolute, ending in "/"
    std::string_view OldName;
    std::string_view NewName;
    TJournalFile File;
};

// The bytes of one record (appended to out).
std::string EncodeRecord(const TJournalRecord& record);
void AppendRecord(std::string& out, const TJournalRecord& record);

class TJournalWriter {
public:
    // Creates the journal at path, which must not exist yet (a link there is not
    // followed either), and writes its header to the disk. Raises EVorlixError.
    explicit TJournalWriter(const std::string& path);
    ~TJournalWriter();
    TJournalWriter(const TJournalWriter&) = delete;
    TJournalWriter& operator=(const TJournalWriter&) = delete;

    // Appends one record with one write(): once it returns, the record outlives
    // the process. A thread of its own hands the file to the disk (fdatasync)
    // every 0.1 s while records come, so that the renames never wait for the
    // disk; Close hands over the rest. 0 or the error number (also a failed
    // hand-over): nothing may be renamed without its record.
    int Write(const TJournalRecord& record);
    // Hands everything to the disk and closes. 0 or the error number.
    int Close();
    const std::string& Path() const { return FPath; }

private:
    void SyncLoop();

    int FFd = -1;
    std::string FPath;
    std::string FRecord; // the one being written: its room is kept
    std::atomic<bool> FDirty{false};
    std::atomic<int> FSyncError{0};
    std::mutex FMutex;
    std::condition_variable FWake;
    bool FStop = false;
    std::thread FSyncer;
};

struct TJournal {
    std::string Data; // the file's bytes: the records' views point into it
    std::vector<TJournalRecord> Records;
    bool TornTail = false; // the last record was cut short, and is left out
};

// The most a journal may hold (some two million renames); a larger file is refused.
constexpr std::size_t kMaxJournalBytes = 256u << 20;

// Reads a journal. Raises EVorlixError for a file that cannot be read, is no
// journal, is too large, or is damaged anywhere but in its last record.
TJournal ReadJournal(const std::string& path);

// One record taken back.
struct TUndoEntry {
    enum class TOutcome { Restored, Unchanged, Skipped };
    TOutcome Outcome = TOutcome::Skipped;
    const TJournalRecord* Record = nullptr;
    std::string Reason; // why it was skipped
};

// Renames back, newest record first: a file still under its new name in the
// very directory recorded goes back to its old name (never over another file).
// Restored: done. Unchanged: the file is under its old name already (its
// rename never happened, or was taken back). Skipped, with the reason: the
// directory is gone or another one now; the new name holds another file; the
// file is under neither name; the old name is taken; the rename failed.
// Each rename is recorded in journal first when one is given.
void Undo(const TJournal& records, IFileSystem& fileSystem, TJournalWriter* journal,
          const std::function<void(const TUndoEntry& entry)>& onEntry);

} // namespace vorlix::check
