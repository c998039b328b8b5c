#include "reader/DirectoryReader.h"

#include "core/Ascii.h"
#include "core/FileName.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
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
//
// Read-ahead
// ----------
// On a cold disk or a network share every directory costs a wait for the
// device, and a walk that reads one directory at a time waits for each in turn.
// A recursive walk therefore reads ahead. When the walk enters a directory it
// reads the directory's listing (names and types, at most kListingBytes; the
// rest of a larger directory is read from its stream as it is delivered),
// so it knows which subdirectories come next. (Where the file system does not
// tell the types, the walk asks for them only as it delivers the entries, as
// before; such entries are not read ahead.) On the walk's thread a planner puts the next
// directories in depth-first order (up to ReadAhead.Window of them: the
// subdirectories still to come of the open levels, nearest level first, each
// followed by what is known of its own subtree) into a queue, and worker
// threads read them: open, fstat, the whole listing. A worker opens a directory
// only with openat(parent, name, O_DIRECTORY | O_NOFOLLOW) from a descriptor of
// its parent that the walk or the read-ahead holds, exactly as the walk would,
// so it never leaves the tree and never follows a link. A directory that falls
// out of the window (a subtree turned out larger than guessed) is dropped.
//
// The handlers still run on the caller's thread, in the walk's own order: the
// read-ahead only moves the waiting for the device off it. When the walk meets
// a subdirectory it takes that directory's listing only if it still stands for
// what an openat at this moment would find:
//   - the name in the parent is still that directory (fstatat without
//     following: same device and inode, and a directory), so a directory
//     swapped for a link or another directory since it was read is opened
//     afresh, as the walk would have done (a link then fails with ELOOP);
//   - it has not changed since it was read: its modification and change times,
//     size and link count are the same as they were before the read, and those
//     times lay at least ReadAhead.QuietMs before the read (a change within one
//     tick of the file system's clock would leave the times as they were).
// Otherwise it is read again, from a fresh openat. A listing so taken is
// exactly what opening the directory at entry would list. Entries changed
// after entry are then as unspecified as for any open directory stream.
//
// What the program itself changes during the walk does not reach a listing
// read ahead: the scan engine renames files only (it refuses a directory) and
// only in the directory that delivered the file (CurrentDirFd), which the walk
// has entered already; so do the placeholders and notes of its renames. The
// file actions of the window act on listed files, and a file is listed only
// after the walk has entered its directory. A directory is read ahead only
// before it is entered, so none of these changes can make a listing stale; a
// listing of the delivering directory itself, taken at entry, leaves out a
// file's new name, which the engine would skip as renamed by this run anyway.
//
// Reading ahead pays only where reading a directory makes the walk wait: the
// time each directory read takes (open and listing, whoever reads it) is
// averaged, and directories are planned only while that average lies above
// ReadAhead.SlowReadUs. From the cache a read takes microseconds, and the walk
// then reads one directory at a time as it would without read-ahead; when it
// comes to directories that are slow to read, the read-ahead starts again.
//
// Bounds: at most ReadAhead.Window directories are held ahead of the walk
// (each with its descriptor and listing), plus those a worker is reading when
// they drop out of the window; kReadAheadWorkers threads read; the planner
// keeps a duplicate descriptor of each open level that has a subdirectory
// planned (at most the window's worth). So the read-ahead holds at most twice
// the window plus the workers in descriptors. A listing holds at most
// kListingBytes and all listings together, those of the open levels included,
// at most kAheadBytes (beyond that directories are read at entry, from their
// streams). The window is a quarter of the descriptors the process may still
// open at the start, at most; a worker that
// runs out of descriptors halves it, and the walk, when it runs out, stops the
// read-ahead and goes on one directory at a time (spilling as described above),
// so a descriptor limit never costs a file. Stop halts the workers before the
// walk's next entry; they leave after their current system call, and the walk
// joins them before Start returns.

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

// The descriptors this process has open (a few more while this one is counted).
std::size_t OpenDescriptors()
{
    std::size_t n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d))
            ++n;
        ::closedir(d);
    }
    return n;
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

// Read-ahead bounds (see the note at the top).
constexpr std::size_t kReadAheadWorkers = 16;
// A listing is about as large as one read of a directory stream (glibc reads
// 32 KiB at a time): what the walk delivers from it is then no older than what
// it would deliver from a stream's buffer, and a directory's first event waits
// for no more reading than it did. A larger directory is read ahead no further,
// and read from its stream when the walk enters it.
constexpr std::size_t kListingBytes = 32 * 1024;
constexpr std::size_t kAheadBytes = 4 * 1024 * 1024;
// The planner looks at the subdirectories still to come of this many open
// levels, nearest first; deeper trees are planned again as the walk climbs.
constexpr std::size_t kPlanLevels = 32;
// The type of an entry that was gone when its type was asked.
constexpr unsigned char kGoneType = 0xFF;

std::int64_t ClockNs(clockid_t clock)
{
    timespec t {};
    ::clock_gettime(clock, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

long VoluntarySwitches()
{
    rusage usage {};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

// Times a directory read on the calling thread, as the storage makes it wait:
// a read during which the thread slept (waited for the device or the share)
// counts with its wall time; one that never slept with the processor time it
// took, so that a busy machine, which only delays the thread's turn, does not
// pass for slow storage.
class TReadTimer {
public:
    TReadTimer()
        : FWall(ClockNs(CLOCK_MONOTONIC)), FCpu(ClockNs(CLOCK_THREAD_CPUTIME_ID)), FSwitches(VoluntarySwitches())
    {
    }
    std::int64_t Ns() const
    {
        if (VoluntarySwitches() != FSwitches)
            return ClockNs(CLOCK_MONOTONIC) - FWall;
        return ClockNs(CLOCK_THREAD_CPUTIME_ID) - FCpu;
    }

private:
    std::int64_t FWall, FCpu;
    long FSwitches;
};

// A peak kept up to date from several threads.
void RaisePeak(std::atomic<std::size_t>& peak, std::size_t value)
{
    std::size_t seen = peak.load(std::memory_order_relaxed);
    while (value > seen && !peak.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

// Counts of what the read-ahead holds, shared by the walk, its workers and
// whatever they hold (released on whichever thread lets go last).
struct TAheadCounts {
    std::atomic<std::size_t> Descriptors{0}, Bytes{0}, Directories{0};
    std::atomic<std::size_t> MostDescriptors{0}, MostBytes{0}, MostDirectories{0};

    void AddDescriptor() { RaisePeak(MostDescriptors, Descriptors.fetch_add(1) + 1); }
    void AddBytes(std::size_t n) { RaisePeak(MostBytes, Bytes.fetch_add(n) + n); }
    void AddDirectory() { RaisePeak(MostDirectories, Directories.fetch_add(1) + 1); }
};

// A descriptor shared by a directory read ahead and the workers that open its
// subdirectories from it: closed when the last of them lets go.
struct TSharedFd {
    TSharedFd(int fd, std::shared_ptr<TAheadCounts> counts)
        : Fd(fd), Counts(std::move(counts))
    {
        Counts->AddDescriptor();
    }
    TSharedFd(const TSharedFd&) = delete;
    TSharedFd& operator=(const TSharedFd&) = delete;
    ~TSharedFd()
    {
        if (Fd >= 0)
            ::close(Fd);
        Entered();
    }
    // Hands the descriptor over to the caller, who closes it.
    int Take()
    {
        Entered();
        return std::exchange(Fd, -1);
    }
    // The walk has entered the directory: its descriptor is the walk's own now,
    // no longer one that the read-ahead holds beyond the walk's.
    void Entered()
    {
        if (Counted)
            Counts->Descriptors.fetch_sub(1);
        Counted = false;
    }
    int Fd;
    bool Counted = true;
    const std::shared_ptr<TAheadCounts> Counts;
};

// The names and types of one directory, in the order the file system lists them
// ("." and ".." included), each name followed by a NUL. Types are resolved:
// DT_DIR, kGoneType, or another type for a file; never DT_UNKNOWN.
struct TListing {
    struct TItem {
        ino_t Inode;
        std::uint32_t Offset;
        std::uint32_t Length;
        unsigned char Type;
    };
    std::string Names;
    std::vector<TItem> Items;
    std::vector<std::uint32_t> Subdirs; // indexes of the directories among Items

    std::size_t Bytes() const { return Names.capacity() + Items.capacity() * sizeof(TItem) + Subdirs.capacity() * 4; }

    // Is there room for one more entry (of any length) within limit bytes?
    bool Room(std::size_t limit) const
    {
        return Names.size() + 256 + (Items.size() + 1) * (sizeof(TItem) + 4) <= limit;
    }

    // The type of a name in the directory open as dirFd, asked without
    // following a link: DT_DIR, DT_REG for anything else, kGoneType.
    static unsigned char TypeAt(int dirFd, const char* name)
    {
        struct stat st {};
        if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
            return static_cast<unsigned char>(S_ISDIR(st.st_mode) ? DT_DIR : DT_REG);
        return errno == ENOENT ? kGoneType : static_cast<unsigned char>(DT_REG);
    }

    // Adds one entry read from the directory open as dirFd. A type the file
    // system does not tell is asked for at once when resolve is set (a worker
    // does that), else kept unknown and asked for when the entry is delivered,
    // as the walk does with a stream (then it is not planned as a subdirectory).
    void Add(int dirFd, const char* name, std::size_t length, ino_t inode, unsigned char type, bool resolve)
    {
        if (type == DT_UNKNOWN && resolve)
            type = TypeAt(dirFd, name);
        if (type == DT_DIR && !IsDotOrDotDot(name))
            Subdirs.push_back(static_cast<std::uint32_t>(Items.size()));
        Items.push_back({inode, static_cast<std::uint32_t>(Names.size()), static_cast<std::uint32_t>(length), type});
        Names.append(name, length);
        Names.push_back('\0');
    }

    void ResolveTypes(int dirFd, std::size_t from)
    {
        for (std::size_t i = from; i < Items.size(); ++i)
            if (Items[i].Type == DT_UNKNOWN)
                Items[i].Type = TypeAt(dirFd, Names.data() + Items[i].Offset);
    }
};

// A directory the walk will (probably) enter: planned, queued, being read, or read.
struct TAheadNode {
    enum class TState { Planned, Queued, Reading, Done, Failed };

    // A node the walk makes for a level it has opened itself is not ahead of it.
    TAheadNode(std::shared_ptr<TAheadCounts> counts, bool ahead)
        : Counts(std::move(counts)), Ahead(ahead)
    {
        if (Ahead)
            Counts->AddDirectory();
    }
    TAheadNode(const TAheadNode&) = delete;
    TAheadNode& operator=(const TAheadNode&) = delete;
    ~TAheadNode()
    {
        Counts->Bytes.fetch_sub(CountedBytes);
        Entered();
    }
    // Its listing has been delivered: the memory goes.
    void Release()
    {
        Listing = TListing();
        Children.clear();
        ChildEnd = 0;
        Counts->Bytes.fetch_sub(CountedBytes);
        CountedBytes = 0;
    }

    // The walk has entered it: no longer counted as ahead of the walk.
    void Entered()
    {
        if (Ahead)
            Counts->Directories.fetch_sub(1);
        Ahead = false;
    }

    const std::shared_ptr<TAheadCounts> Counts;
    bool Ahead;
    // Set by the planner before the node is queued; fixed afterwards.
    std::string Name;
    std::string Relative; // below the start directory, no trailing "/" (kept only for Skip)
    std::shared_ptr<TSharedFd> ParentFd;
    // The walk's thread only.
    bool Skipped = false;
    std::vector<std::shared_ptr<TAheadNode>> Children; // by index into Listing.Subdirs
    std::size_t ChildEnd = 0;                         // no child at or after this index
    // Guarded by the read-ahead's mutex.
    TState State = TState::Planned;
    // Written by the worker that reads the node before it sets State to Done,
    // fixed afterwards.
    std::shared_ptr<TSharedFd> Fd;
    struct stat Before {}; // the directory's status before its listing was read
    TListing Listing;
    std::size_t CountedBytes = 0;
};

// The worker threads and their queue. The queue holds the directories of the
// current window in the order the walk will enter them; the planner replaces it
// as a whole.
class TReadAhead {
public:
    TReadAhead(std::size_t window, std::int32_t quietMs, std::int32_t slowReadUs)
        : Window(window), QuietNs(static_cast<std::int64_t>(quietMs) * 1'000'000),
          SlowReadNs(static_cast<std::int64_t>(slowReadUs) * 1000)
    {
    }
    TReadAhead(const TReadAhead&) = delete;
    TReadAhead& operator=(const TReadAhead&) = delete;
    ~TReadAhead() { Halt(); }

    const std::shared_ptr<TAheadCounts> Counts = std::make_shared<TAheadCounts>();
    std::atomic<std::size_t> Window;
    std::mutex Mutex;

    // Replaces the queue (the caller holds Mutex); starts workers as needed.
    void SetQueue(std::deque<std::shared_ptr<TAheadNode>>&& queue)
    {
        for (const auto& node : Queue)
            if (node->State == TAheadNode::TState::Queued)
                node->State = TAheadNode::TState::Planned;
        Queue = std::move(queue);
        for (const auto& node : Queue)
            node->State = TAheadNode::TState::Queued;
        if (Queue.empty())
            return;
        // As many workers as there are directories waiting, up to the limit;
        // only idle ones are woken (busy ones come back to the queue anyway).
        while (Idle < Queue.size() && Workers.size() < kReadAheadWorkers && !Stopping) {
            try {
                Workers.emplace_back([this] { Work(); });
            } catch (const std::system_error&) {
                break; // no thread to be had: the walk reads what no worker takes
            }
            ++Idle;
        }
        for (std::size_t i = std::min(Queue.size(), Idle); i > 0; --i)
            WorkToDo.notify_one();
    }

    // The walk is about to enter node: waits while a worker reads it. A node not
    // yet taken by a worker is left to the walk. Returns whether it was read.
    bool Await(TAheadNode& node)
    {
        std::unique_lock lock(Mutex);
        if (node.State == TAheadNode::TState::Reading) {
            ++Waits;
            ReadDone.wait(lock, [&] { return node.State != TAheadNode::TState::Reading; });
        }
        if (node.State == TAheadNode::TState::Queued)
            node.State = TAheadNode::TState::Failed; // the walk reads it itself
        return node.State == TAheadNode::TState::Done;
    }

    // Ends the workers: those reading finish their current system call; then
    // every thread is joined. Nodes still referenced stay as they are.
    void Halt()
    {
        {
            std::lock_guard lock(Mutex);
            Stopping = true;
            for (const auto& node : Queue)
                node->State = TAheadNode::TState::Failed;
            Queue.clear();
        }
        WorkToDo.notify_all();
        for (std::thread& worker : Workers)
            worker.join();
        Workers.clear();
    }

    bool Halted() const { return Stopping; }
    double AverageReadUs() const { return static_cast<double>(std::max<std::int64_t>(0, AverageReadNs.load())) / 1000; }

    // A directory was read (opened and listed, or given up) in this many ns.
    void Took(std::int64_t ns)
    {
        const std::int64_t average = AverageReadNs.load(std::memory_order_relaxed);
        AverageReadNs.store(average < 0 ? ns : average + (ns - average) / 8, std::memory_order_relaxed);
    }

    // Is reading ahead worth it now? Slow reads switch it on; reads at half
    // that speed switch it off again, so that it does not flicker.
    bool Worthwhile()
    {
        const std::int64_t average = AverageReadNs.load(std::memory_order_relaxed);
        if (SlowReadNs <= 0)
            Slow = true;
        else if (average > SlowReadNs)
            Slow = true;
        else if (average < SlowReadNs / 2)
            Slow = false;
        return Slow;
    }
    std::size_t WorkersStarted() const { return Started; }
    std::size_t Waits = 0;

private:
    void Work()
    {
        std::vector<char> buffer(32 * 1024);
        std::unique_lock lock(Mutex);
        ++Started;
        for (;;) {
            WorkToDo.wait(lock, [&] { return Stopping || !Queue.empty(); });
            if (Stopping)
                return;
            --Idle;
            std::shared_ptr<TAheadNode> node = std::move(Queue.front());
            Queue.pop_front();
            if (node->State != TAheadNode::TState::Queued) {
                ++Idle; // the walk has come to it first and reads it itself
                continue;
            }
            node->State = TAheadNode::TState::Reading;
            lock.unlock();
            const TReadTimer timer;
            const bool done = Read(*node, buffer);
            Took(timer.Ns());
            lock.lock();
            ++Idle;
            node->State = done ? TAheadNode::TState::Done : TAheadNode::TState::Failed;
            ReadDone.notify_all();
        }
    }

    // Opens and lists one directory; false when the walk must read it itself.
    bool Read(TAheadNode& node, std::vector<char>& buffer)
    {
        const int fd = ::openat(node.ParentFd->Fd, node.Name.c_str(), kSubdirectoryFlags);
        node.ParentFd.reset(); // needed for nothing more: the parent may close
        if (fd < 0) {
            // Short of descriptors: read fewer directories ahead from now on.
            if (OutOfDescriptors(errno))
                Window.store(Window.load() / 2);
            return false;
        }
        auto shared = std::make_shared<TSharedFd>(fd, Counts);
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        if (::fstat(fd, &node.Before) != 0 || IsRecent(node.Before.st_mtim, now) || IsRecent(node.Before.st_ctim, now))
            return false;
        const std::size_t limit = std::min(kListingBytes, kAheadBytes - std::min(kAheadBytes, Counts->Bytes.load()));
        for (;;) {
            if (Stopping)
                return false;
            const ssize_t n = ::getdents64(fd, buffer.data(), buffer.size());
            if (n < 0)
                return false; // read again by the walk, which reports the error
            if (n == 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const dirent64*>(buffer.data() + at);
                at += e->d_reclen;
                if (!node.Listing.Room(limit))
                    return false; // too large to be read ahead: read at entry
                node.Listing.Add(fd, e->d_name, std::char_traits<char>::length(e->d_name), e->d_ino, e->d_type, true);
            }
        }
        node.CountedBytes = node.Listing.Bytes();
        Counts->AddBytes(node.CountedBytes);
        node.Fd = std::move(shared);
        return true;
    }

    // A time stamp less than QuietNs before now (or after it).
    bool IsRecent(const timespec& stamp, const timespec& now) const
    {
        const std::int64_t ns = (static_cast<std::int64_t>(now.tv_sec) - static_cast<std::int64_t>(stamp.tv_sec)) *
                                    1'000'000'000 +
                                (now.tv_nsec - stamp.tv_nsec);
        return ns < QuietNs;
    }

    const std::int64_t QuietNs, SlowReadNs;
    std::atomic<std::int64_t> AverageReadNs{-1};
    bool Slow = false; // the walk's thread only
    std::condition_variable WorkToDo, ReadDone;
    std::deque<std::shared_ptr<TAheadNode>> Queue;
    std::vector<std::thread> Workers;
    std::size_t Idle = 0, Started = 0;
    std::atomic<bool> Stopping{false};
};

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
        // The listing of this directory, read ahead or at entry (read-ahead on):
        // its entries come first, then the stream's (a directory too large for
        // one listing), then Rest.
        std::shared_ptr<TAheadNode> Node;
        std::size_t ListNext = 0;   // the next item of the listing
        std::size_t SubdirNext = 0; // the next of its subdirectories (index into Subdirs)
        bool StreamEnded = false;   // the stream has delivered its last entry (or failed)
        // This directory's descriptor as the read-ahead holds it: the listing's
        // own when read ahead (then Fd is that descriptor), else a duplicate
        // made when the first subdirectory was planned.
        std::shared_ptr<TSharedFd> Shared;
    };

    // One entry as the loop sees it: straight from a stream or from a spilled list.
    struct TEntry {
        const char* Name = nullptr;
        std::size_t Length = 0;
        unsigned char Type = DT_UNKNOWN;          // from the stream or the listing
        const TSpilledEntry* Spilled = nullptr; // or from memory
        ino_t Inode = 0;
        bool Listed = false;                    // from the listing (its index is ListNext - 1)
    };

    explicit TWalk(TDirReader& reader)
        : Reader(reader)
    {
    }

    TWalk(const TWalk&) = delete;
    TWalk& operator=(const TWalk&) = delete;

    ~TWalk()
    {
        // The workers first: they may still open subdirectories of these levels.
        if (Ahead)
            Ahead->Halt();
        for (TLevel& level : Levels)
            Release(level);
        Levels.clear();
        if (Ahead) {
            TReadAheadFigures& f = Reader.FFigures;
            f.MostDescriptors = Ahead->Counts->MostDescriptors;
            f.MostBytes = Ahead->Counts->MostBytes;
            f.MostDirectories = Ahead->Counts->MostDirectories;
            f.Waits = Ahead->Waits;
            f.AverageReadUs = Ahead->AverageReadUs();
            f.Workers = Ahead->WorkersStarted();
        }
    }

    // Closes the level's stream or descriptor, whichever it holds.
    static void Release(TLevel& level)
    {
        if (level.Stream)
            ::closedir(level.Stream);
        else if (level.Fd >= 0 && !(level.Shared && level.Shared->Fd == level.Fd))
            ::close(level.Fd);
        level.Shared.reset();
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
    std::unique_ptr<TReadAhead> Ahead; // null: one directory at a time
    // Skip's answers about directories the planner asked about and the walk
    // has not met yet, by path below the start directory.
    struct THash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, bool, THash, std::equal_to<>> SkipAnswers;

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

    // The same for the directory whose path Path holds: the planner may have
    // asked already (the answer is then taken from what it kept).
    bool SkippedDirectory()
    {
        if (!Reader.Skip)
            return false;
        if (!SkipAnswers.empty()) {
            const auto it = SkipAnswers.find(std::string_view(Path).substr(Levels[0].PathLength));
            if (it != SkipAnswers.end()) {
                const bool answer = it->second;
                SkipAnswers.erase(it);
                return answer;
            }
        }
        return Skipped(true);
    }

    // Asked by the planner: the answer is kept for the walk, so that Skip is
    // asked once about each directory however often it is planned.
    bool PlannerSkips(const std::string& relative)
    {
        if (!Reader.Skip)
            return false;
        const auto [it, made] = SkipAnswers.try_emplace(relative, false);
        if (made)
            it->second = Reader.Skip(relative, true);
        return it->second;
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
        // Entries of its listing whose type the file system did not tell are
        // told now, while the descriptor is there to ask.
        if (level.Node && level.Fd >= 0)
            level.Node->Listing.ResolveTypes(level.Fd, level.ListNext);
        if (!level.Stream) {
            Release(level);
            --OpenLevels;
            return;
        }
        const int fd = level.Fd;
        const bool wantStamps = AgeFiltersOn();
        while (!level.StreamEnded) {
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
            // Out of descriptors: first the read-ahead gives its own back and the
            // walk goes on one directory at a time; then each retry spills one
            // more level, so this ends.
            if (OutOfDescriptors(error) && StopReadingAhead())
                continue;
            if (!OutOfDescriptors(error) || !SpillShallowest()) {
                errno = error;
                return -1;
            }
        }
    }

    bool NextEntry(TLevel& level, TEntry& entry)
    {
        if (level.Node && level.ListNext < level.Node->Listing.Items.size()) {
            const TListing& listing = level.Node->Listing;
            const TListing::TItem& item = listing.Items[level.ListNext++];
            entry = {listing.Names.data() + item.Offset, item.Length, item.Type, nullptr, item.Inode, true};
            return true;
        }
        if (level.Stream) {
            if (level.StreamEnded)
                return false;
            errno = 0;
            const dirent* e = ::readdir(level.Stream);
            if (!e) {
                // The end, or an error: either way the directory is done.
                level.ReadError = errno;
                level.StreamEnded = true;
                return false;
            }
            entry = {e->d_name, std::char_traits<char>::length(e->d_name), e->d_type, nullptr, e->d_ino, false};
            return true;
        }
        if (level.Next >= level.Rest.size())
            return false;
        const TSpilledEntry& spilled = level.Rest[level.Next++];
        entry = {spilled.Name.c_str(), spilled.Name.size(), DT_UNKNOWN, &spilled, spilled.Inode, false};
        return true;
    }

    TKind KindOf(const TLevel& level, const TEntry& entry) const
    {
        if (entry.Spilled)
            return entry.Spilled->Kind;
        if (entry.Type == DT_DIR)
            return TKind::Directory;
        if (entry.Type == kGoneType)
            return TKind::Gone;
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

    // ---- read-ahead

    // The read-ahead of a recursive walk, started with the walk: its window is a
    // quarter of the descriptors the process may still open, at most.
    void StartReadingAhead()
    {
        if (!Reader.Recursive || Reader.ReadAhead.Window == 0)
            return;
        rlimit limit {};
        std::size_t window = Reader.ReadAhead.Window;
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
            const std::size_t open = OpenDescriptors();
            window = std::min(window, limit.rlim_cur > open ? (limit.rlim_cur - open) / 4 : 0);
        }
        if (window > 0)
            Ahead = std::make_unique<TReadAhead>(window, Reader.ReadAhead.QuietMs, Reader.ReadAhead.SlowReadUs);
    }

    // Gives back every descriptor the read-ahead holds; false when it held none.
    bool StopReadingAhead()
    {
        if (!Ahead || Ahead->Halted())
            return false;
        Ahead->Halt();
        // What was planned goes first: it holds descriptors of the levels.
        for (TLevel& level : Levels)
            if (level.Node)
                DropPlanned(*level.Node, level.SubdirNext);
        for (TLevel& level : Levels) {
            if (level.Shared && level.Shared->Fd == level.Fd)
                level.Shared->Take(); // the level's own descriptor, now the level's alone
            level.Shared.reset();
        }
        return true;
    }

    bool ReadingAhead() const { return Ahead && !Ahead->Halted(); }

    // The walk has just opened the top level itself: its listing is read now
    // (within the bounds), so that its subdirectories can be read ahead.
    void Entered(const TReadTimer& opened)
    {
        if (!ReadingAhead())
            return;
        TLevel& level = Levels.back();
        auto node = std::make_shared<TAheadNode>(Ahead->Counts, false);
        if (Reader.Skip)
            node->Relative = RelativeOf(Levels.size() - 1);
        node->State = TAheadNode::TState::Done;
        const std::size_t held = Ahead->Counts->Bytes.load();
        const std::size_t limit = std::min(kListingBytes, kAheadBytes - std::min(kAheadBytes, held));
        // Too large for one listing: the rest comes from the stream.
        while (node->Listing.Room(limit)) {
            errno = 0;
            const dirent* e = ::readdir(level.Stream);
            if (!e) {
                // The end, or an error, reported once the listing is delivered.
                level.ReadError = errno;
                level.StreamEnded = true;
                break;
            }
            node->Listing.Add(level.Fd, e->d_name, std::char_traits<char>::length(e->d_name), e->d_ino, e->d_type,
                              false);
        }
        Ahead->Took(opened.Ns());
        node->CountedBytes = node->Listing.Bytes();
        Ahead->Counts->AddBytes(node->CountedBytes);
        level.Node = std::move(node);
        TrimPlan();
        Plan();
    }

    std::string RelativeOf(std::size_t i) const
    {
        const std::size_t from = Levels[0].PathLength;
        const std::size_t to = Levels[i].PathLength;
        return to > from ? Path.substr(from, to - 1 - from) : std::string();
    }

    // The node planned for the subdirectory the top level has just delivered
    // (taken out of the plan), or null.
    std::shared_ptr<TAheadNode> TakeChild(TLevel& level)
    {
        if (!level.Node)
            return nullptr;
        const auto& subdirs = level.Node->Listing.Subdirs;
        const std::size_t item = level.ListNext - 1;
        while (level.SubdirNext < subdirs.size() && subdirs[level.SubdirNext] < item)
            ++level.SubdirNext;
        if (level.SubdirNext >= subdirs.size() || subdirs[level.SubdirNext] != item)
            return nullptr;
        const std::size_t k = level.SubdirNext++;
        auto& children = level.Node->Children;
        std::shared_ptr<TAheadNode> child = k < children.size() ? std::move(children[k]) : nullptr;
        // The last entry of the listing (its name is copied by now): the
        // listing is let go, so that a deep tree keeps none of its levels'.
        if (level.ListNext == level.Node->Listing.Items.size())
            level.Node->Release();
        return child;
    }

    // Enters the subdirectory ChildName of level top with the listing read
    // ahead, if it still stands for that directory; false: open it as usual.
    bool Enter(std::size_t top, const std::shared_ptr<TAheadNode>& node)
    {
        if (!Ahead || !Ahead->Await(*node) || Levels[top].Fd < 0)
            return false;
        struct stat now {};
        const struct stat& was = node->Before;
        if (::fstatat(Levels[top].Fd, ChildName.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(now.st_mode) ||
            now.st_dev != was.st_dev || now.st_ino != was.st_ino || now.st_size != was.st_size ||
            now.st_nlink != was.st_nlink || now.st_mtim.tv_sec != was.st_mtim.tv_sec ||
            now.st_mtim.tv_nsec != was.st_mtim.tv_nsec || now.st_ctim.tv_sec != was.st_ctim.tv_sec ||
            now.st_ctim.tv_nsec != was.st_ctim.tv_nsec) {
            ++Reader.FFigures.ReadAgain;
            return false;
        }
        if (OpenLevels >= kMaxOpenLevels)
            SpillShallowest();
        node->Entered();
        TLevel level;
        level.Shared = std::move(node->Fd);
        level.Shared->Entered();
        level.Fd = level.Shared->Fd;
        level.PathLength = Path.size();
        level.Device = was.st_dev;
        level.Inode = was.st_ino;
        level.Node = node;
        Levels.push_back(std::move(level));
        ++OpenLevels;
        ++Reader.FFigures.Used;
        TrimPlan();
        Plan();
        return true;
    }

    // The descriptor of level i as the read-ahead shares it (null when none).
    std::shared_ptr<TSharedFd> SharedFdOf(TLevel& level)
    {
        if (!level.Shared && level.Fd >= 0) {
            const int fd = ::fcntl(level.Fd, F_DUPFD_CLOEXEC, 0);
            if (fd >= 0)
                level.Shared = std::make_shared<TSharedFd>(fd, Ahead->Counts);
        }
        return level.Shared;
    }

    // Puts the next directories the walk will enter, in that order and up to the
    // window, into the workers' queue, and drops what was planned beyond it.
    void Plan()
    {
        if (!ReadingAhead() || !Ahead->Worthwhile())
            return;
        std::deque<std::shared_ptr<TAheadNode>> queue;
        std::size_t planned = 0;
        const std::size_t window = Ahead->Window.load();
        std::lock_guard lock(Ahead->Mutex);
        // Let go of the old queue first, so that what drops out of the window
        // is released before anything new is planned.
        Ahead->SetQueue({});
        for (std::size_t i = Levels.size(), seen = 0; i-- > 0 && seen < kPlanLevels; ++seen) {
            TLevel& level = Levels[i];
            const std::size_t before = planned;
            if (level.Node)
                PlanBelow(*level.Node, level.SubdirNext, &level, planned, window, queue);
            // A duplicate of the level's descriptor is kept only while one of
            // its subdirectories is planned.
            if (planned == before && level.Shared && level.Shared->Fd != level.Fd)
                level.Shared.reset();
        }
        Ahead->SetQueue(std::move(queue));
    }

    // A new level pushes the level kPlanLevels above it out of the planner's
    // sight: what was planned below that one is dropped, with its descriptor's
    // duplicate, until the walk climbs back.
    void TrimPlan()
    {
        if (Levels.size() <= kPlanLevels)
            return;
        TLevel& level = Levels[Levels.size() - 1 - kPlanLevels];
        if (level.Node)
            DropPlanned(*level.Node, level.SubdirNext);
        if (level.Shared && level.Shared->Fd != level.Fd)
            level.Shared.reset();
    }

    void PlanBelow(TAheadNode& parent, std::size_t from, TLevel* level, std::size_t& planned, std::size_t window,
                   std::deque<std::shared_ptr<TAheadNode>>& queue)
    {
        const TListing& listing = parent.Listing;
        auto& children = parent.Children;
        std::size_t k = from;
        for (; k < listing.Subdirs.size() && planned < window; ++k) {
            if (children.size() <= k)
                children.resize(listing.Subdirs.size());
            std::shared_ptr<TAheadNode>& child = children[k];
            // A new one only while fewer than the window are held: what falls
            // out of the window further on is dropped below, and planned again
            // with the next plan.
            if (!child && Ahead->Counts->Directories.load() >= window)
                break;
            if (!child) {
                const TListing::TItem& item = listing.Items[listing.Subdirs[k]];
                auto made = std::make_shared<TAheadNode>(Ahead->Counts, true);
                made->Name.assign(listing.Names, item.Offset, item.Length);
                if (Reader.Skip)
                    made->Relative = parent.Relative.empty() ? made->Name : parent.Relative + "/" + made->Name;
                made->Skipped = PlannerSkips(made->Relative);
                if (made->Skipped)
                    made->Entered(); // never read: only the answer is kept
                else {
                    made->ParentFd = level ? SharedFdOf(*level) : parent.Fd;
                    if (!made->ParentFd)
                        break; // no descriptor to spare: nothing more is planned now
                }
                child = std::move(made);
                parent.ChildEnd = std::max(parent.ChildEnd, k + 1);
            }
            if (child->Skipped)
                continue;
            ++planned;
            if (child->State == TAheadNode::TState::Planned || child->State == TAheadNode::TState::Queued)
                queue.push_back(child);
            else if (child->State == TAheadNode::TState::Done)
                PlanBelow(*child, 0, nullptr, planned, window, queue);
        }
        // Beyond the window: dropped (read again when the walk comes closer).
        DropPlanned(parent, k);
    }

    // Drops the subdirectories planned from index `from` on, keeping only the
    // Skip answers, so that Skip is asked once about each directory.
    static void DropPlanned(TAheadNode& parent, std::size_t from)
    {
        auto& children = parent.Children;
        std::size_t end = from;
        for (std::size_t k = from; k < parent.ChildEnd && k < children.size(); ++k) {
            if (children[k] && !children[k]->Skipped)
                children[k].reset();
            if (children[k])
                end = k + 1; // a skipped one holds nothing
        }
        parent.ChildEnd = std::min(parent.ChildEnd, end);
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
                if (Reader.FActive)
                    Plan();
                else if (Ahead && !Ahead->Halted())
                    Ahead->Halt(); // stopped: no more reading ahead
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
                        // What the read-ahead planned or read for it, if anything.
                        const std::shared_ptr<TAheadNode> node = entry.Listed ? TakeChild(Levels[top]) : nullptr;
                        if (!SkippedDirectory()) {
                            Path.push_back('/');
                            // Announced before it is opened, so an unreadable one is announced too.
                            Reader.DoDirectory(Path);
                            if (node && Enter(top, node))
                                continue;
                            const TReadTimer opened;
                            const int fd = OpenChild(top);
                            if (fd >= 0 && Push(fd)) {
                                Entered(opened);
                                continue; // its pump comes when the subdirectory is closed
                            }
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
        walk.StartReadingAhead();
        walk.Entered(TReadTimer()); // the start directory is open already: its listing is timed
        walk.Run();
    } catch (...) {
        walk.Unwind();
        throw;
    }
}

} // namespace vorlix
