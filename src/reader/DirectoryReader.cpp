#include "reader/DirectoryReader.h"

#include "core/Ascii.h"
#include "core/FileName.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <utility>
#include <vector>

// How the walk works
// ------------------
// The tree is walked with an explicit stack of directory levels instead of
// recursion, so a tree thousands of levels deep costs no call stack. Every level
// below the start directory is opened with openat() relative to its parent's
// descriptor: full paths in deep trees exceed PATH_MAX, and opening relative to
// the parent also keeps a renamed ancestor from redirecting the walk.
//
// An open level holds one file descriptor. When the process runs out of them
// (EMFILE/ENFILE), or when more than kMaxOpenLevels levels are open, the
// shallowest level that is still open is "spilled": its remaining entries are
// read into memory and its stream is closed. The open levels always lie below
// the spilled ones, so the shallowest open level is found at once. When the walk
// climbs back into a spilled level that still has entries to deliver, that level
// gets its descriptor back by opening ".." of the child it leaves, checked to be
// the same directory (device and inode) as before; this costs one openat() per
// level, however deep the tree. Only where that check fails (another process
// moved the directory) does a spilled level borrow a descriptor by walking
// openat() from the start directory down the stored name components. Spilling
// is the only place where entries are collected; a normal walk handles each
// entry straight from the stream.
//
// The handler of a file can ask for the descriptor of the directory that
// delivered it (CurrentDirFd), so that it acts relative to that directory and
// never by the full path.
//
// Entry types come from d_type; a file is only looked at with fstatat() when the
// file system does not report the type or when an age filter is set. Symbolic
// links are never followed: a link is a file for the mask and for OnFile.

namespace vorlix {

namespace {

constexpr const char* kUnitName = "DirectoryReader";
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
constexpr int kSubdirectoryFlags = kDirectoryFlags | O_NOFOLLOW;
// Directory streams kept open at once. Deeper levels spill the shallowest ones,
// which keeps descriptors free for the rest of the program (handlers open files
// while the walk runs) and bounds the memory of the stream buffers.
constexpr std::size_t kMaxOpenLevels = 256;

[[noreturn]] void RaiseContractError(const char* message, int line)
{
    char text[128];
    std::snprintf(text, sizeof text, "%s (%s, line %d)", message, kUnitName, line);
    throw EDirReaderError(text);
}

bool IsExistingDirectory(const std::string& path)
{
    // A name with a NUL byte cannot be handed to the system intact.
    if (path.empty() || path.find('\0') != std::string::npos)
        return false;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsDotOrDotDot(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Closes a descriptor after a failed call without losing that call's error.
void CloseKeepingErrno(int fd)
{
    const int error = errno;
    ::close(fd);
    errno = error;
}

bool OutOfDescriptors(int error)
{
    return error == EMFILE || error == ENFILE;
}

bool MaskAccepts(std::string_view fileName, std::string_view mask)
{
    if (mask == "*.*")
        return true;
    return EqualsIgnoringAsciiCase(ExtensionOf(fileName), ExtensionOf(mask));
}

// Whole seconds between the two instants, as a distance (never negative).
std::int64_t WholeSecondsApart(const timespec& now, const timespec& stamp)
{
    std::int64_t seconds = static_cast<std::int64_t>(now.tv_sec) - static_cast<std::int64_t>(stamp.tv_sec);
    std::int64_t nanoseconds = static_cast<std::int64_t>(now.tv_nsec) - static_cast<std::int64_t>(stamp.tv_nsec);
    if (nanoseconds < 0) {
        --seconds;
        nanoseconds += 1'000'000'000;
    }
    // The difference is seconds + nanoseconds / 1e9 with 0 <= nanoseconds < 1e9.
    if (seconds >= 0)
        return seconds;
    return nanoseconds == 0 ? -seconds : -seconds - 1;
}

enum class TKind : unsigned char { Gone, Directory, File };

TKind KindFromStat(const struct stat& st)
{
    return S_ISDIR(st.st_mode) ? TKind::Directory : TKind::File;
}

} // namespace

struct TDirReader::TWalk {
    struct TStamps {
        bool Known = false;
        timespec Write {};
        timespec Access {};
    };

    struct TSpilledEntry {
        std::string Name;
        ino_t Inode = 0;
        TKind Kind = TKind::File;
        TStamps Stamps;
    };

    struct TLevel {
        DIR* Stream = nullptr;     // null once spilled
        int Fd = -1;               // the stream's descriptor, or one taken back after a spill; -1 when none
        std::size_t PathLength = 0; // length of this directory's path in Path, "/" included
        dev_t Device = 0;
        ino_t Inode = 0;
        std::vector<TSpilledEntry> Rest; // remaining entries of a spilled level
        std::size_t Next = 0;
        int ReadError = 0; // the error that ended reading the stream early
    };

    // One entry as the loop sees it: straight from a stream or from a spilled list.
    struct TEntry {
        const char* Name = nullptr;
        std::size_t Length = 0;
        unsigned char Type = DT_UNKNOWN;          // from the stream
        const TSpilledEntry* Spilled = nullptr; // or from memory
        ino_t Inode = 0;
    };

    explicit TWalk(TDirReader& reader)
        : Reader(reader)
    {
    }

    TWalk(const TWalk&) = delete;
    TWalk& operator=(const TWalk&) = delete;

    ~TWalk()
    {
        for (TLevel& level : Levels)
            Release(level);
    }

    // Closes the level's stream or descriptor, whichever it holds.
    static void Release(TLevel& level)
    {
        if (level.Stream)
            ::closedir(level.Stream);
        else if (level.Fd >= 0)
            ::close(level.Fd);
        level.Stream = nullptr;
        level.Fd = -1;
    }

    TDirReader& Reader;
    std::string Path;            // the current directory's path, then the entry's name
    std::string ChildName;       // scratch: the name of the subdirectory being opened
    std::vector<TLevel> Levels;  // the start directory first
    std::size_t OpenLevels = 0;
    std::size_t FirstOpen = 0;   // every level below this one is spilled
    int FileDirFd = -1;          // the directory of the file being handed to OnFile
    TFileId FileId;              // and the file's identity, as its directory lists it

    bool AgeFiltersOn() const { return Reader.MinAge != 0 || Reader.MinAccessAge != 0; }

    // Takes over fd (already open on the directory whose path is Path).
    bool Push(int fd)
    {
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            CloseKeepingErrno(fd);
            return false;
        }
        DIR* stream = ::fdopendir(fd);
        if (!stream) {
            CloseKeepingErrno(fd);
            return false;
        }
        TLevel level;
        level.Stream = stream;
        level.Fd = fd;
        level.PathLength = Path.size();
        level.Device = st.st_dev;
        level.Inode = st.st_ino;
        Levels.push_back(std::move(level));
        ++OpenLevels;
        return true;
    }

    void CloseTop()
    {
        TLevel& top = Levels.back();
        if (top.Fd >= 0) {
            TakeBackParent();
            Release(top);
            --OpenLevels;
        }
        Levels.pop_back();
        FirstOpen = std::min(FirstOpen, Levels.size());
    }

    // Before the top level closes: a spilled parent that still has entries gets a
    // descriptor again, from ".." of the top level, if that is still the parent.
    void TakeBackParent()
    {
        if (Levels.size() < 2)
            return;
        TLevel& parent = Levels[Levels.size() - 2];
        if (parent.Fd >= 0 || parent.Next >= parent.Rest.size())
            return;
        const int fd = ::openat(Levels.back().Fd, "..", kSubdirectoryFlags);
        if (fd < 0)
            return;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || st.st_dev != parent.Device || st.st_ino != parent.Inode) {
            ::close(fd);
            return;
        }
        parent.Fd = fd;
        ++OpenLevels;
        FirstOpen = std::min(FirstOpen, Levels.size() - 2);
    }

    // A spilled level that delivers a file and got no descriptor back through ".."
    // (none was free then, or the folder moved) borrows one from the start
    // directory down, and keeps it while it is read: the file's handler acts
    // relative to its directory, and a file without one could not be renamed.
    void RegainDescriptor(std::size_t i)
    {
        if (Levels[i].Fd >= 0)
            return;
        const int fd = Reopen(i);
        if (fd < 0)
            return;
        Levels[i].Fd = fd;
        ++OpenLevels;
        FirstOpen = std::min(FirstOpen, i);
    }

    // Is the entry whose path Path holds one that the reader's Skip leaves out?
    bool Skipped(bool isDirectory) const
    {
        return Reader.Skip && Reader.Skip(std::string_view(Path).substr(Levels[0].PathLength), isDirectory);
    }

    // The name of level i (i >= 1) inside its parent, taken from Path.
    std::string ComponentName(std::size_t i) const
    {
        const std::size_t from = Levels[i - 1].PathLength;
        return Path.substr(from, Levels[i].PathLength - 1 - from);
    }

    // A fresh descriptor for a spilled level: openat() from the start directory
    // down the stored names. The result must be the same directory as before.
    int Reopen(std::size_t i)
    {
        const std::string root = Path.substr(0, Levels[0].PathLength);
        int fd = ::open(root.c_str(), kDirectoryFlags);
        for (std::size_t k = 1; k <= i && fd >= 0; ++k) {
            const std::string name = ComponentName(k);
            const int child = ::openat(fd, name.c_str(), kSubdirectoryFlags);
            const int error = errno;
            ::close(fd);
            errno = error;
            fd = child;
        }
        if (fd < 0)
            return -1;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || st.st_dev != Levels[i].Device || st.st_ino != Levels[i].Inode) {
            ::close(fd);
            errno = ESTALE;
            return -1;
        }
        return fd;
    }

    // Reads the rest of level i into memory and closes its stream (or gives up
    // the descriptor it took back).
    void Spill(std::size_t i)
    {
        TLevel& level = Levels[i];
        if (!level.Stream) {
            Release(level);
            --OpenLevels;
            return;
        }
        const int fd = level.Fd;
        const bool wantStamps = AgeFiltersOn();
        for (;;) {
            errno = 0;
            const dirent* e = ::readdir(level.Stream);
            if (!e) {
                level.ReadError = errno; // reported when the walk comes to the end of the list
                break;
            }
            // "." and ".." are kept so that the walk pumps after them as it would
            // have done reading them from the stream.
            TSpilledEntry entry;
            entry.Name = e->d_name;
            entry.Inode = e->d_ino;
            entry.Kind = e->d_type == DT_DIR ? TKind::Directory : TKind::File;
            if (!IsDotOrDotDot(e->d_name) && (e->d_type == DT_UNKNOWN || (wantStamps && e->d_type != DT_DIR))) {
                struct stat st {};
                if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                    entry.Kind = KindFromStat(st);
                    entry.Stamps = {true, st.st_mtim, st.st_atim};
                } else if (errno == ENOENT) {
                    continue;
                }
            }
            level.Rest.push_back(std::move(entry));
        }
        Release(level);
        --OpenLevels;
    }

    bool SpillShallowest()
    {
        for (std::size_t i = FirstOpen; i < Levels.size(); ++i)
            if (Levels[i].Fd >= 0) {
                Spill(i);
                FirstOpen = i + 1;
                return true;
            }
        FirstOpen = Levels.size();
        return false;
    }

    // Opens ChildName below level i; -1 when it cannot be opened.
    int OpenChild(std::size_t i)
    {
        if (OpenLevels >= kMaxOpenLevels)
            SpillShallowest();
        for (;;) {
            const bool borrowed = Levels[i].Fd < 0;
            const int parent = borrowed ? Reopen(i) : Levels[i].Fd;
            int fd = -1;
            int error = errno;
            if (parent >= 0) {
                fd = ::openat(parent, ChildName.c_str(), kSubdirectoryFlags);
                error = errno;
                if (borrowed)
                    ::close(parent);
            }
            if (fd >= 0)
                return fd;
            // Out of descriptors: give one back by spilling an ancestor, then retry.
            // Each retry spills one more level, so this ends.
            if (!OutOfDescriptors(error) || !SpillShallowest()) {
                errno = error;
                return -1;
            }
        }
    }

    bool NextEntry(TLevel& level, TEntry& entry)
    {
        if (level.Stream) {
            errno = 0;
            const dirent* e = ::readdir(level.Stream);
            if (!e) {
                // The end, or an error: either way the directory is done.
                level.ReadError = errno;
                return false;
            }
            entry = {e->d_name, std::char_traits<char>::length(e->d_name), e->d_type, nullptr, e->d_ino};
            return true;
        }
        if (level.Next >= level.Rest.size())
            return false;
        const TSpilledEntry& spilled = level.Rest[level.Next++];
        entry = {spilled.Name.c_str(), spilled.Name.size(), DT_UNKNOWN, &spilled, spilled.Inode};
        return true;
    }

    TKind KindOf(const TLevel& level, const TEntry& entry) const
    {
        if (entry.Spilled)
            return entry.Spilled->Kind;
        if (entry.Type == DT_DIR)
            return TKind::Directory;
        if (entry.Type != DT_UNKNOWN)
            return TKind::File; // regular files, links (never followed), devices, pipes, sockets
        struct stat st {};
        if (::fstatat(level.Fd, entry.Name, &st, AT_SYMLINK_NOFOLLOW) == 0)
            return KindFromStat(st);
        return errno == ENOENT ? TKind::Gone : TKind::File;
    }

    bool StampsOf(std::size_t i, const TEntry& entry, TStamps& stamps)
    {
        if (entry.Spilled && entry.Spilled->Stamps.Known) {
            stamps = entry.Spilled->Stamps;
            return true;
        }
        const bool borrowed = Levels[i].Fd < 0;
        const int fd = borrowed ? Reopen(i) : Levels[i].Fd;
        if (fd < 0)
            return false;
        struct stat st {};
        const bool ok = ::fstatat(fd, entry.Name, &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (borrowed)
            ::close(fd);
        if (ok)
            stamps = {true, st.st_mtim, st.st_atim};
        return ok;
    }

    // The mask first, then the two age filters, in that order.
    bool Accepts(std::size_t i, const TEntry& entry)
    {
        if (!MaskAccepts(std::string_view(entry.Name, entry.Length), Reader.Mask))
            return false;
        if (!AgeFiltersOn())
            return true;
        TStamps stamps;
        if (!StampsOf(i, entry, stamps))
            return false; // gone, or its age cannot be told
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        if (Reader.MinAge != 0 && WholeSecondsApart(now, stamps.Write) < Reader.MinAge)
            return false;
        if (Reader.MinAccessAge != 0 && WholeSecondsApart(now, stamps.Access) < Reader.MinAccessAge)
            return false;
        return true;
    }

    void Run()
    {
        while (!Levels.empty()) {
            const std::size_t top = Levels.size() - 1;
            TEntry entry;
            // A stop is seen here, before the next entry, at every level.
            if (!Reader.FActive || !NextEntry(Levels[top], entry)) {
                if (Levels[top].ReadError != 0)
                    Reader.DoError(Path.substr(0, Levels[top].PathLength), Levels[top].ReadError);
                CloseTop();
                Reader.Pump(); // the directory is closed
                if (!Levels.empty())
                    Reader.Pump(); // the parent's pump after its directory entry
                continue;
            }
            if (!IsDotOrDotDot(entry.Name)) {
                const TKind kind = KindOf(Levels[top], entry);
                if (kind == TKind::Directory) {
                    if (Reader.Recursive) {
                        // Copy the name now: spilling may read the stream it points into.
                        ChildName.assign(entry.Name, entry.Length);
                        Path.resize(Levels[top].PathLength);
                        Path.append(ChildName);
                        if (!Skipped(true)) {
                            Path.push_back('/');
                            // Announced before it is opened, so an unreadable one is announced too.
                            Reader.DoDirectory(Path);
                            const int fd = OpenChild(top);
                            if (fd >= 0 && Push(fd))
                                continue; // its pump comes when the subdirectory is closed
                            if (errno != ENOENT)
                                Reader.DoError(Path, errno);
                        }
                    }
                } else if (kind == TKind::File && Accepts(top, entry)) {
                    Path.resize(Levels[top].PathLength);
                    Path.append(entry.Name, entry.Length);
                    if (!Skipped(false)) {
                        RegainDescriptor(top);
                        FileDirFd = Levels[top].Fd;
                        FileId = TFileId{static_cast<unsigned long>(Levels[top].Device),
                                         static_cast<unsigned long>(entry.Inode)};
                        struct TClear {
                            int& Fd;
                            ~TClear() { Fd = -1; }
                        } clear{FileDirFd};
                        Reader.DoFile(Path);
                    }
                }
            }
            Reader.Pump();
        }
    }

    // After an error: close every level from the deepest up, each followed by a pump.
    void Unwind()
    {
        while (!Levels.empty()) {
            CloseTop();
            Reader.Pump();
        }
    }
};

TDirReader::TDirReader(std::function<void()> processEvents)
    : ProcessEvents(std::move(processEvents))
{
}

void TDirReader::SetDirectory(const std::string& Value)
{
    std::string s = Value;
    if (s.empty() || s.back() != '/')
        s.push_back('/');
    if (FActive)
        RaiseContractError("Can not change directory when active", 223);
    if (Value.empty() || !IsExistingDirectory(s))
        RaiseContractError("Directory not exists", 224);
    if (FDirectory != s)
        FDirectory = std::move(s);
}

void TDirReader::SetActive(bool Value)
{
    if (Value == FActive)
        return;
    if (!Value) {
        // Stopping always succeeds, also when the start directory has gone in the
        // meantime: the walk must be stoppable whatever happened to the tree.
        FActive = false;
        return;
    }
    if (!IsExistingDirectory(FDirectory))
        RaiseContractError("Directory not exists", 185);
    FActive = true;
    try {
        ReadTree();
    } catch (...) {
        FActive = false;
        DoFinished();
        throw;
    }
    FActive = false;
    DoFinished();
}

bool TDirReader::MatchesMask(const std::string& fileName, const std::string& mask)
{
    return MaskAccepts(fileName, mask);
}

void TDirReader::DoFile(const std::string& Path)
{
    if (OnFile)
        OnFile(this, Path);
}

void TDirReader::DoDirectory(const std::string& Path)
{
    if (OnDirectory)
        OnDirectory(this, Path);
}

void TDirReader::DoFinished()
{
    if (OnFinished)
        OnFinished(this);
}

void TDirReader::DoError(const std::string& Path, int Error)
{
    if (OnError)
        OnError(this, Path, Error);
}

void TDirReader::Pump()
{
    if (ProcessEvents)
        ProcessEvents();
}

int TDirReader::CurrentDirFd() const
{
    return FWalk ? FWalk->FileDirFd : -1;
}

TFileId TDirReader::CurrentFileId() const
{
    return FWalk ? FWalk->FileId : TFileId();
}

void TDirReader::ReadTree()
{
    TWalk walk(*this);
    // A walk started from a handler (after a stop) has its own state; the walk it
    // interrupted gets its own back when this one ends.
    struct TCurrent {
        TWalk*& Slot;
        TWalk* Previous;
        ~TCurrent() { Slot = Previous; }
    } current{FWalk, FWalk};
    FWalk = &walk;
    walk.Path = FDirectory;
    DoDirectory(walk.Path);
    // The start directory may itself be a symbolic link to a directory.
    const int fd = ::open(walk.Path.c_str(), kDirectoryFlags);
    if (fd < 0 || !walk.Push(fd)) {
        DoError(walk.Path, errno); // unreadable: announced and reported, nothing more
        return;
    }
    try {
        walk.Run();
    } catch (...) {
        walk.Unwind();
        throw;
    }
}

} // namespace vorlix
