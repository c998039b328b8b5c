#pragma once
// TDirReader walks a directory tree depth-first on the caller's thread and reports,
// through handlers, each directory it enters, each file that matches its mask and
// age filters, and the end of the walk. After every directory entry it calls the
// event pump, so that a window stays responsive and a Stop from a handler run by
// that pump takes effect before the next entry.
//
// Paths are byte strings; symbolic links are never followed: a link entry is
// treated as a file (matched against the mask and handed to OnFile).
//
// A recursive walk reads ahead: worker threads read the listings of the
// directories the walk will enter next, so that a slow disk or a network share
// serves several directory reads at once. The handlers still run on the caller's
// thread, in the same order and with the same descriptors as a walk that reads
// one directory at a time (see DirectoryReader.cpp).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "core/FileSystem.h"

namespace vorlix {

// A broken contract of the reader: "<message> (DirectoryReader, line <n>)".
class EDirReaderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TDirReader;
using TDirReaderPathEvent = std::function<void(TDirReader* Sender, const std::string& Path)>;
using TDirReaderNotifyEvent = std::function<void(TDirReader* Sender)>;
using TDirReaderErrorEvent = std::function<void(TDirReader* Sender, const std::string& Path, int Error)>;

class TDirReader {
public:
    // processEvents is called after every directory entry and when a directory is closed.
    explicit TDirReader(std::function<void()> processEvents = {});

    const std::string& Directory() const { return FDirectory; }
    // Stores Value with a trailing "/" added when missing. Raises
    // "Can not change directory when active" (line 223) during a walk and
    // "Directory not exists" (line 224) for an empty value or a path that is
    // not an existing directory.
    void SetDirectory(const std::string& Value);

    bool Active() const { return FActive; }
    // Starting runs the whole walk and returns when it has ended (OnFinished has
    // fired by then, also when a handler's error passes on); stopping only clears
    // the flag, and the walk ends before its next entry. A change to the current
    // value does nothing. Starting raises "Directory not exists" (line 185) when
    // the directory is gone; stopping never fails.
    void SetActive(bool Value);
    void Start() { SetActive(true); }
    void Stop() { SetActive(false); }

    std::string Mask;
    bool Recursive = false;
    std::int32_t MinAge = 0;       // seconds since last write; 0 = off
    std::int32_t MinAccessAge = 0; // seconds since last access; 0 = off

    TDirReaderPathEvent OnFile;
    TDirReaderPathEvent OnDirectory;
    TDirReaderNotifyEvent OnFinished;
    // A directory that could not be opened, or whose reading failed part way, with
    // the system's error number; the walk goes on without (the rest of) it. A
    // subdirectory that is gone by the time it is opened is not an error.
    TDirReaderErrorEvent OnError;

    std::function<void()> ProcessEvents;

    // Entries to leave out (when set): asked with the entry's path below the
    // start directory ("sub/name", no trailing "/") and whether it is a
    // directory. A directory left out is neither announced nor entered; a file
    // left out is not delivered.
    // A directory may be asked about before the files that precede it in its
    // folder are delivered (the read-ahead asks when it plans to read it); each
    // directory is asked once, on the caller's thread.
    std::function<bool(std::string_view relative, bool isDirectory)> Skip;

    // Read-ahead of a recursive walk.
    struct TReadAheadSettings {
        // At most this many directories are read ahead of the walk (each
        // holding a descriptor and its listing until the walk enters it). 0:
        // every directory is read when the walk enters it, on the caller's
        // thread. The window shrinks by itself when the process runs short of
        // descriptors.
        std::size_t Window = 128;
        // A listing read ahead is used only when its directory has not changed
        // since then, told by its time stamps; a directory changed less than
        // this long before it was read ahead (within the resolution of the time
        // stamps: two seconds on FAT) is read again when the walk enters it.
        std::int32_t QuietMs = 2000;
        // Directories are read ahead only while reading one takes longer than
        // this on average (a cold disk, a network share); where they come from
        // the cache, handing them between threads costs more than it saves.
        // 0: always.
        std::int32_t SlowReadUs = 100;
    };
    TReadAheadSettings ReadAhead;

    // What the read-ahead of the last walk held and did.
    struct TReadAheadFigures {
        std::size_t MostDescriptors = 0; // held at once by the read-ahead
        std::size_t MostBytes = 0;       // of listings held at once
        std::size_t MostDirectories = 0; // planned or read ahead at once
        std::size_t Used = 0;            // directories entered with a listing read ahead
        std::size_t ReadAgain = 0;       // read ahead, but changed or moved before the walk entered them
        std::size_t Waits = 0;           // entries where the walk waited for a worker
        std::size_t Workers = 0;         // threads started
        double AverageReadUs = 0;        // a directory read took this long, on average at the end
    };
    const TReadAheadFigures& ReadAheadFigures() const { return FFigures; }

    // While OnFile runs: the open descriptor of the directory that delivered the
    // file (the file's name is the part of the path after its last "/"). The
    // handler acts relative to it and must not close it. -1 outside OnFile, and
    // where the walk holds no descriptor for that directory (the process ran out
    // of them): then nothing may be changed in that directory.
    int CurrentDirFd() const;
    // While OnFile runs: the file's identity as its directory lists it (the
    // directory's device and the entry's inode number), without a look at the file.
    TFileId CurrentFileId() const;

    // Does the file name match the mask? Only the extension takes part; "*.*"
    // matches everything; letters a-z compare without case.
    static bool MatchesMask(const std::string& fileName, const std::string& mask);

protected:
    void DoFile(const std::string& Path);
    void DoDirectory(const std::string& Path);
    void DoFinished();
    void DoError(const std::string& Path, int Error);

private:
    // The state of one walk: the open directory levels and the path being built.
    // It lives on the stack of ReadTree, so a walk started from a handler after a
    // stop (while the stopped walk is still unwinding) has a state of its own.
    struct TWalk;

    void ReadTree();
    void Pump();

    std::string FDirectory;
    bool FActive = false;
    TWalk* FWalk = nullptr; // the walk in progress
    TReadAheadFigures FFigures;

};

} // namespace vorlix
