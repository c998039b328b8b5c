// Tests of the directory reader on real trees in temporary directories.

#include "reader/DirectoryReader.h"
#include "support/TempTree.h"

#include <QtTest>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/FileSystem.h"
#include "rules/ScanEngine.h"

using vorlix::EDirReaderError;
using vorlix::TDirReader;
using vorlix::TRealFileSystem;
using vorlix::TRuleSettings;
using vorlix::TScanReport;
using vorlix::TScanRun;
using vorlix::test::WriteAll;
using vorlix::test::TTempTree;

namespace {

// What the handlers saw, in order: 'D' directory, 'F' file, 'E' finished, 'P' pump.
struct TEvent {
    // One of the letters listed above; WalkWith also stores 'R' here for an error, with the error
    // number written before the path.
    char Kind;
    // Empty for 'E' and 'P' events. Directory paths end with '/', so the start directory is the
    // root string itself and a subdirectory is root + "sub/"; file paths have no trailing
    // delimiter.
    std::string Path;
};

// Collects what a TDirReader's handlers report, in call order, so tests can compare sets or check
// order afterwards; the After hook lets a test act from inside a handler (stop, throw, rename) at
// a chosen event.
struct TRecorder {
    std::vector<TEvent> Events;
    // Called after each event is recorded (from the handler itself).
    std::function<void(const TEvent&)> After;
    // Starts true, so a test that expects false proves that OnFinished ran and saw the reader
    // already inactive.
    bool ActiveAtFinish = true;

    // Replaces the reader's OnDirectory, OnFile and OnFinished handlers. ProcessEvents is set only
    // when recordPumps is true, so tests that install a pump of their own after Attach keep it.
    // The handlers capture this, so the recorder must outlive every walk of the reader.
    void Attach(TDirReader& reader, bool recordPumps = false)
    {
        reader.OnDirectory = [this](TDirReader*, const std::string& p) { Add('D', p); };
        reader.OnFile = [this](TDirReader*, const std::string& p) { Add('F', p); };
        // Active() is sampled before the 'E' event is added, so After runs with ActiveAtFinish
        // already set.
        reader.OnFinished = [this](TDirReader* sender) {
            ActiveAtFinish = sender->Active();
            Add('E', std::string());
        };
        if (recordPumps)
            reader.ProcessEvents = [this] { Add('P', std::string()); };
    }

    // Walks root with a reader of its own, recording every event.
    void Walk(const std::string& root, const std::string& mask, bool recursive)
    {
        // Start returns only after the whole walk, so every event is in Events when Walk returns.
        TDirReader reader;
        Attach(reader);
        reader.SetDirectory(root);
        reader.Mask = mask;
        reader.Recursive = recursive;
        reader.Start();
    }

    // The event is pushed before After runs, so inside After Events.size() already counts this
    // event; stopFromHandler and handlerErrorEndsWalk rely on that to record where they acted.
    void Add(char kind, const std::string& path)
    {
        Events.push_back({kind, path});
        if (After)
            After(Events.back());
    }

    // Paths of one kind in the order they were reported, duplicates kept.
    std::vector<std::string> Paths(char kind) const
    {
        std::vector<std::string> out;
        for (const TEvent& e : Events)
            if (e.Kind == kind)
                out.push_back(e.Path);
        return out;
    }

    // A multiset, so a path reported twice shows up as a mismatch instead of collapsing into one
    // entry.
    std::multiset<std::string> Sorted(char kind) const
    {
        const auto p = Paths(kind);
        return {p.begin(), p.end()};
    }

    // Counts by building the path list of that kind, so it is linear in the number of events.
    int Count(char kind) const { return static_cast<int>(Paths(kind).size()); }
};

// root ends with '/', so "" stands for the start directory and "sub/" for a subdirectory. Example:
// root "/t/", {"", "a/b"} gives {"/t/", "/t/a/b"}.
std::multiset<std::string> Prefixed(const std::string& root, std::initializer_list<std::string> rel)
{
    std::multiset<std::string> out;
    for (const std::string& r : rel)
        out.insert(root + r);
    return out;
}

// Joins the paths with ", " for failure messages; each byte outside 0x20..0x7e is written as \xNN
// so names with control or non-ASCII bytes stay readable, e.g. a newline becomes \x0a.
std::string Describe(const std::multiset<std::string>& set)
{
    std::string out;
    for (const std::string& s : set) {
        if (!out.empty())
            out += ", ";
        for (unsigned char c : s) {
            if (c >= 0x20 && c < 0x7f) {
                out += static_cast<char>(c);
            } else {
                // "\x" plus two hex digits plus the terminating NUL takes five bytes, within the
                // eight reserved.
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", c);
                out += hex;
            }
        }
    }
    return out;
}

// Evaluates each argument once into a local multiset, then fails the test with both sets printed.
// The do/while(false) wrapper makes the macro one statement, and QVERIFY2 returns from the calling
// test function on failure.
#define COMPARE_SETS(actual, expected)                                                                  \
    do {                                                                                                \
        const std::multiset<std::string> a_ = (actual);                                                 \
        const std::multiset<std::string> e_ = (expected);                                               \
        QVERIFY2(a_ == e_, ("got {" + Describe(a_) + "}\n   want {" + Describe(e_) + "}").c_str());      \
    } while (false)

// Counts the entries of /proc/self/fd. The count also includes "." and ".." and the descriptor
// opendir holds, but tests only compare two counts taken the same way, so that offset cancels.
// Returns 0 when the directory cannot be opened.
int OpenDescriptors()
{
    int n = 0;
    DIR* d = ::opendir("/proc/self/fd");
    while (d && ::readdir(d))
        ++n;
    if (d)
        ::closedir(d);
    return n;
}

// A relative target is stored as given and resolved from the link's own directory, not from the
// current directory.
void MakeSymlink(const std::string& target, const std::string& path)
{
    if (::symlink(target.c_str(), path.c_str()) != 0)
        throw std::runtime_error("symlink " + path);
}

// Write and access stamps relative to now, in seconds.
void SetStamps(const std::string& path, long writeOffset, long accessOffset)
{
    // utimensat takes the access time in times[0] and the modification time in times[1].
    // AT_SYMLINK_NOFOLLOW sets a link's own stamps rather than its target's. Example: offset
    // -36000 puts the stamp ten hours before now.
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    timespec times[2] = {now, now};
    times[0].tv_sec += accessOffset;
    times[1].tv_sec += writeOffset;
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("utimensat " + path);
}

// Checks that the walk was depth-first and pre-order: the start directory comes
// first; every entry is announced right inside the innermost directory still
// being walked; a directory is announced once and, once left, never returned to.
QString PreOrderFault(const std::vector<TEvent>& events, const std::string& root)
{
    // stack holds the directories still being walked, outermost first; announced holds every
    // directory seen, to catch repeats and a return to the start after it was left.
    std::vector<std::string> stack;
    std::set<std::string> announced;
    for (const TEvent& e : events) {
        if (e.Kind != 'D' && e.Kind != 'F')
            continue;
        const std::string& p = e.Path;
        // Once the start directory has been popped, any further entry means the walk went on
        // outside it.
        if (stack.empty() && !announced.empty())
            return QStringLiteral("entry after the walk left the start directory: %1").arg(QString::fromStdString(p));
        if (stack.empty()) {
            if (e.Kind != 'D' || p != root)
                return QStringLiteral("first event is not the start directory");
            stack.push_back(p);
            announced.insert(p);
            continue;
        }
        // Directory paths end with '/', so a prefix test only matches at a directory boundary.
        // Popping until the top is a prefix of p leaves the innermost open directory that can
        // contain p.
        while (!stack.empty() && p.compare(0, stack.back().size(), stack.back()) != 0)
            stack.pop_back();
        if (stack.empty())
            return QStringLiteral("entry outside the start directory: %1").arg(QString::fromStdString(p));
        // A directory's trailing '/' is dropped first so that rfind finds its parent's delimiter.
        // Example: "/r/s/t/" gives body "/r/s/t" and parent "/r/s/"; a file "/r/s/x" gives parent
        // "/r/s/".
        const std::string body = e.Kind == 'D' ? p.substr(0, p.size() - 1) : p;
        const std::string parent = body.substr(0, body.rfind('/') + 1);
        // An entry two levels below the open directory, reported without its own directory first,
        // fails here.
        if (parent != stack.back())
            return QStringLiteral("%1 reported outside the walk of its directory").arg(QString::fromStdString(p));
        if (e.Kind == 'D') {
            // insert returns false in second for a path already present.
            if (!announced.insert(p).second)
                return QStringLiteral("directory announced twice: %1").arg(QString::fromStdString(p));
            stack.push_back(p);
        }
    }
    // An empty string means no fault was found.
    return {};
}

// Removes everything below dir without building long paths (deep trees exceed
// PATH_MAX) and with two descriptors at most: down by openat, up by "..".
void RemoveContents(const std::string& dir)
{
    // Loop invariant: fd is open on the current directory and names holds the components from dir
    // down to it, so the way back up is known without a long path.
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::vector<std::string> names;
    while (fd >= 0) {
        ::fchmod(fd, 0755);
        std::string sub;
        // fdopendir takes ownership of the descriptor it gets and closedir closes it, so it gets a
        // duplicate and fd stays usable for fstatat, unlinkat and openat.
        DIR* d = ::fdopendir(::dup(fd));
        // Non-directories are unlinked as they are met; the scan stops at the first subdirectory,
        // and after coming back up the listing is started afresh.
        while (const dirent* e = d ? ::readdir(d) : nullptr) {
            const std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            struct stat st {};
            // With AT_SYMLINK_NOFOLLOW a link to a directory counts as a non-directory and is
            // unlinked rather than descended into.
            if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
                sub = name;
                break;
            }
            ::unlinkat(fd, name.c_str(), 0);
        }
        if (d)
            ::closedir(d);
        if (!sub.empty()) {
            const int child = ::openat(fd, sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // O_NOFOLLOW keeps the descent inside the tree even if a link has replaced the
            // subdirectory since it was checked.
            if (child < 0) {
                ::unlinkat(fd, sub.c_str(), AT_REMOVEDIR);
                continue;
            }
            ::close(fd);
            fd = child;
            names.push_back(sub);
            continue;
        }
        // Nothing left below and no level to climb back to: the start directory is empty and is
        // itself kept.
        if (names.empty())
            break;
        // Climbs through ".." of the open descriptor rather than by path, then removes the child
        // it came from, which is empty by now.
        const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = parent;
        if (fd >= 0)
            ::unlinkat(fd, names.back().c_str(), AT_REMOVEDIR);
        names.pop_back();
    }
    if (fd >= 0)
        ::close(fd);
}

// A chain root/d/d/.../d of the given depth; every level holds "f.txt". The
// levels i with i % 100 == 50 also hold a side chain e/e/.../e, kSideDepth deep,
// with "g.txt" at its bottom: whichever of "d" and "e" a level delivers first,
// the walk down it is deep enough to push that level out of its descriptor under
// a low limit, so the other one must be opened from a level read into memory.
constexpr int kSideDepth = 80;

// Levels 50, 150, 250 and so on; for the depth of 3000 used below that is 30 levels, 50 through
// 2950.
bool HasSideChain(int level)
{
    return level % 100 == 50;
}

// Consumes the caller's descriptor: fd is closed whether or not the child opens, and -1 comes back
// on failure. An existing directory of that name is reused, since the mkdirat result is not
// checked.
int EnterNew(int fd, const char* name)
{
    ::mkdirat(fd, name, 0755);
    const int child = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    return child;
}

void MakeDeepChain(const std::string& root, int depth)
{
    // Builds levels 0 through depth, so depth + 1 levels hold "f.txt" and there are depth nested
    // "d" directories; at most three descriptors are open at once.
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i <= depth && fd >= 0; ++i) {
        ::close(::openat(fd, "f.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        if (HasSideChain(i)) {
            // The side chain descends on a duplicate, because EnterNew closes each descriptor it
            // leaves and fd must stay on the main level.
            int side = ::dup(fd);
            for (int k = 0; k < kSideDepth && side >= 0; ++k)
                side = EnterNew(side, "e");
            if (side < 0)
                throw std::runtime_error("cannot build a side chain");
            ::close(::openat(side, "g.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
            ::close(side);
        }
        // The last level gets no "d", so the chain ends with a level that only holds "f.txt".
        if (i < depth)
            fd = EnterNew(fd, "d");
    }
    if (fd < 0)
        throw std::runtime_error("cannot build the deep tree");
    ::close(fd);
}

// Does this process hold a descriptor of the directory that path names now?
bool IsOpenHere(const std::string& path)
{
    // Compares device and inode of the directory against the target of each entry of
    // /proc/self/fd; stat follows those links to what each descriptor refers to. The d_name[0]
    // test skips "." and "..", and reading stops at the first match.
    struct stat wanted {};
    if (::stat(path.c_str(), &wanted) != 0)
        return false;
    bool open = false;
    DIR* fds = ::opendir("/proc/self/fd");
    while (const dirent* e = fds && !open ? ::readdir(fds) : nullptr) {
        struct stat st {};
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        open = e->d_name[0] != '.' && ::stat(link.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
               st.st_dev == wanted.st_dev && st.st_ino == wanted.st_ino;
    }
    if (fds)
        ::closedir(fds);
    return open;
}

// Entries (with "." and "..") of every directory below root, and the number of directories.
void CountEntries(const std::string& dir, long& entries, long& directories)
{
    // The directory itself counts as one; dir must end with '/' because names are appended
    // directly. QVERIFY here only returns from this function, so a failed opendir ends the count
    // early for that directory.
    ++directories;
    DIR* d = ::opendir(dir.c_str());
    QVERIFY(d);
    while (const dirent* e = ::readdir(d)) {
        ++entries;
        const std::string name = e->d_name;
        if (name != "." && name != ".." && e->d_type == DT_DIR)
            CountEntries(dir + name + "/", entries, directories);
    }
    ::closedir(d);
}

// ---- read-ahead

// Threads of this process.
int Threads()
{
    // Each entry of /proc/self/task other than "." and ".." is one thread.
    int n = 0;
    DIR* d = ::opendir("/proc/self/task");
    while (const dirent* e = d ? ::readdir(d) : nullptr)
        n += e->d_name[0] != '.';
    if (d)
        ::closedir(d);
    return n;
}

// Waits (up to ten seconds) until the condition holds.
bool WaitFor(const std::function<bool()>& condition)
{
    // Polls every millisecond on the monotonic clock and returns true at once if the condition
    // already holds; it gives up when the whole-second difference exceeds 10.
    timespec start {}, now {};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    while (!condition()) {
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec > 10)
            return false;
        const timespec pause {0, 1'000'000};
        ::nanosleep(&pause, nullptr);
    }
    return true;
}

// Trees of several shapes, each with files beside and below its folders.
void MakeShape(TTempTree& tree, const QString& shape)
{
    // 150 top-level files and 150 folders of three files each: 600 files and 151 directories with
    // the start directory.
    if (shape == QLatin1String("wide")) {
        for (int i = 0; i < 150; ++i) {
            tree.File("top " + std::to_string(i) + ".txt");
            for (int k = 0; k < 3; ++k)
                tree.File("d" + std::to_string(i) + "/f" + std::to_string(k) + ".txt");
        }
    } else if (shape == QLatin1String("groups")) {
        // Six groups, each with an empty folder and 30 folders of four files, alternating ".jpg"
        // and ".TXT" and with spaces in their names: 720 files, the count
        // engineRenamesDuringReadAhead checks.
        for (int g = 0; g < 6; ++g) {
            tree.Dir("Group " + std::to_string(g) + "/empty");
            for (int f = 0; f < 30; ++f)
                for (int k = 0; k < 4; ++k)
                    tree.File("Group " + std::to_string(g) + "/Folder_" + std::to_string(f) + "/File " +
                              std::to_string(k) + (k % 2 ? ".TXT" : ".jpg"));
        }
    } else if (shape == QLatin1String("deep")) {
        std::string path;
        // Folder names repeat every ten levels (level0 to level9), so the same name appears at
        // many depths; each level also has a "side" folder.
        for (int i = 0; i < 100; ++i) { // deeper than the planner looks
            path += "level" + std::to_string(i % 10) + "/";
            tree.File(path + "a.txt");
            tree.File(path + "side/b.txt");
        }
    } else { // mixed: links to folders (never followed), skipped folders, odd names
        // Forty folders, each with a file, a subfolder, a "skip me" folder that WalkWith's Skip
        // refuses, an empty folder, a link to the subfolder and a link to its parent.
        for (int i = 0; i < 40; ++i) {
            const std::string d = "m" + std::to_string(i) + "/";
            tree.File(d + "x.txt");
            tree.File(d + "inner/y.dat");
            tree.File(d + "skip me/z.txt");
            tree.Dir(d + "empty");
            MakeSymlink("inner", tree.Path(d + "link to inner"));
            MakeSymlink("..", tree.Path(d + "up"));
        }
        tree.File("skip me/never.txt");
        // A top folder whose name holds control and non-UTF-8 bytes, to check that such names pass
        // through the read-ahead unchanged.
        tree.File("\x01 odd \xff name/w.txt");
    }
}

// Everything one WalkWith run produced, kept so that a serial run and a read-ahead run can be
// compared field by field.
struct TWalkResult {
    std::vector<TEvent> Events; // 'D', 'F', 'P', 'R' (an error: path and number), 'E'
    std::vector<std::string> Misplaced; // files not found through CurrentDirFd, or not with CurrentFileId
    std::map<std::string, int> SkipAsked; // directory -> times Skip was asked about it
    // Copied from ReadAheadFigures once Start has returned.
    TDirReader::TReadAheadFigures Figures;
};

// Walks root recursively with the given read-ahead window (time stamps count
// as settled at once), recording every event. during runs after each event.
// awaitReadAhead: each directory announced is entered only once the read-ahead
// has opened it (the walk would otherwise read it itself when it comes first).
TWalkResult WalkWith(const std::string& root, std::size_t window, const std::string& mask = "*.*",
                     bool skipSome = false, const std::function<void(TDirReader&, const TEvent&)>& during = {},
                     bool awaitReadAhead = false)
{
    TWalkResult result;
    TDirReader reader;
    // A window of 0 gives the serial walk; readAheadKeepsTheWalk checks that it then uses no
    // read-ahead at all.
    reader.ReadAhead = {window, 0, 0};
    // Records the event, then lets during act on the reader from inside the handler that reported
    // it.
    const auto add = [&](char kind, const std::string& path) {
        result.Events.push_back({kind, path});
        if (during)
            during(reader, result.Events.back());
    };
    reader.OnDirectory = [&](TDirReader*, const std::string& p) {
        // The start directory is opened by the walk itself, so only the directories below it are
        // waited for; a timeout is recorded in Misplaced, which the tests expect to stay empty.
        if (awaitReadAhead && p != root && !WaitFor([&] { return IsOpenHere(p); }))
            result.Misplaced.push_back("not read ahead: " + p);
        add('D', p);
    };
    reader.OnFile = [&](TDirReader* sender, const std::string& p) {
        // A file path has no trailing '/', so the text after the last '/' is the file's own name.
        const std::string name = p.substr(p.rfind('/') + 1);
        // Found through the descriptor handed out with it, as the identity handed out says.
        struct stat st {};
        // The file must be reachable by name through CurrentDirFd, and CurrentFileId must equal
        // that entry's device and inode, without following a link.
        if (::fstatat(sender->CurrentDirFd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !(sender->CurrentFileId() == vorlix::TFileId{st.st_dev, st.st_ino}))
            result.Misplaced.push_back(p);
        add('F', p);
    };
    // The error number is part of the recorded text, so comparing serial and read-ahead runs also
    // compares the reasons given.
    reader.OnError = [&](TDirReader*, const std::string& p, int error) { add('R', std::to_string(error) + " " + p); };
    reader.OnFinished = [&](TDirReader*) { add('E', std::string()); };
    reader.ProcessEvents = [&] { add('P', std::string()); };
    // Counts each directory Skip is asked about, keyed by the relative path it receives, and
    // refuses every entry whose relative path ends in "skip me" or "never.txt".
    if (skipSome)
        reader.Skip = [&](std::string_view relative, bool isDirectory) {
            if (isDirectory)
                ++result.SkipAsked[std::string(relative)];
            return relative.ends_with("skip me") || relative.ends_with("never.txt");
        };
    reader.SetDirectory(root);
    reader.Mask = mask;
    reader.Recursive = true;
    reader.Start();
    // Read after Start has returned, when the walk and its read-ahead have finished.
    result.Figures = reader.ReadAheadFigures();
    return result;
}

// Compares kind letter plus path, event by event, and names the first index that differs; the
// shorter list shows "(none)" past its end. fromLatin1 maps every byte to a character, so odd
// names still print.
QString FirstDifference(const std::vector<TEvent>& got, const std::vector<TEvent>& want)
{
    for (std::size_t i = 0; i < std::max(got.size(), want.size()); ++i) {
        const std::string g = i < got.size() ? std::string(1, got[i].Kind) + got[i].Path : "(none)";
        const std::string w = i < want.size() ? std::string(1, want[i].Kind) + want[i].Path : "(none)";
        if (g != w)
            return QStringLiteral("event %1: got %2, want %3")
                .arg(i)
                .arg(QString::fromLatin1(g.c_str()), QString::fromLatin1(w.c_str()));
    }
    return {};
}

// Like COMPARE_SETS, but for order-sensitive event lists, failing with the first differing event.
#define COMPARE_EVENTS(got, want)                                                     \
    do {                                                                              \
        const QString difference_ = FirstDifference((got), (want));                   \
        QVERIFY2(difference_.isEmpty(), qPrintable(difference_));                     \
    } while (false)

// The names of a folder's subdirectories, in the order the file system lists them.
std::vector<std::string> SubdirsInOrder(const std::string& dir)
{
    // Keeps readdir's order unsorted and relies on d_type, listing only real subdirectories and
    // not links to them.
    std::vector<std::string> out;
    DIR* d = ::opendir(dir.c_str());
    while (const dirent* e = d ? ::readdir(d) : nullptr)
        if (e->d_type == DT_DIR && std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            out.push_back(e->d_name);
    if (d)
        ::closedir(d);
    return out;
}

} // namespace

// Each slot ending in _data supplies rows for the slot of the same name without the suffix; QtTest
// runs that slot once per row.
class TestReader : public QObject {
    Q_OBJECT

private slots:
    void matchesMask_data();
    void matchesMask();
    void maskDuringWalk_data();
    void maskDuringWalk();
    void recursionOffStaysInStartDirectory();
    void hiddenEntriesAreWalked();
    void preOrderWithPumpAfterEveryEntry();
    void pathsJoinedWithOneDelimiter_data();
    void pathsJoinedWithOneDelimiter();
    void emptyDirectory();
    void stopFromHandler_data();
    void stopFromHandler();
    void stopFromPump_data();
    void stopFromPump();
    void startAndStopWithoutChange();
    void stopAfterStartDirectoryVanished();
    void contractErrors_data();
    void contractErrors();
    void handlerErrorEndsWalk_data();
    void handlerErrorEndsWalk();
    void unreadableDirectoryAnnouncedAndSkipped_data();
    void unreadableDirectoryAnnouncedAndSkipped();
    void deepTree_data();
    void deepTree();
    void spilledLevelWhoseFolderMoved();
    void oddNamesByteExact();
    void symbolicLinksAreFiles_data();
    void symbolicLinksAreFiles();
    void startDirectoryMayBeALink();
    void ageFilters_data();
    void ageFilters();
    void readAheadKeepsTheWalk_data();
    void readAheadKeepsTheWalk();
    void stopEndsTheWorkers();
    void readAheadUnderDescriptorLimit_data();
    void readAheadUnderDescriptorLimit();
    void changedAfterReadAhead_data();
    void changedAfterReadAhead();
    void engineRenamesDuringReadAhead();
};

// The rows show the mask rules: only the part after the last dot is compared, ASCII case is
// ignored, '?' and '*' are literal in the extension, "*.*" takes every name, and a mask without an
// extension takes only names without one.
void TestReader::matchesMask_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("mask");
    QTest::addColumn<bool>("expected");

    QTest::newRow("*.* takes a name without extension") << QByteArray("readme") << QByteArray("*.*") << true;
    QTest::newRow("*.* takes a dot file") << QByteArray(".bashrc") << QByteArray("*.*") << true;
    QTest::newRow("extension case ignored") << QByteArray("archive.TXT") << QByteArray("*.txt") << true;
    QTest::newRow("mask case ignored") << QByteArray("a.txt") << QByteArray("*.TxT") << true;
    QTest::newRow("name part of mask ignored") << QByteArray("notes.txt") << QByteArray("report*.txt") << true;
    QTest::newRow("last dot counts") << QByteArray("x.tar.gz") << QByteArray("*.gz") << true;
    QTest::newRow("last dot counts, not earlier") << QByteArray("x.tar.gz") << QByteArray("*.tar") << false;
    QTest::newRow("different extension") << QByteArray("a.txt") << QByteArray("*.doc") << false;
    QTest::newRow("prefix of extension") << QByteArray("a.txt") << QByteArray("*.tx") << false;
    QTest::newRow("no extension vs *.txt") << QByteArray("readme") << QByteArray("*.txt") << false;
    QTest::newRow("wildcard in extension is literal") << QByteArray("a.txt") << QByteArray("*.t?t") << false;
    QTest::newRow("literal ?-extension") << QByteArray("a.t?t") << QByteArray("*.t?t") << true;
    QTest::newRow("star in extension is literal") << QByteArray("a.txt") << QByteArray("*.t*") << false;
    QTest::newRow("* takes no extension") << QByteArray("readme") << QByteArray("*") << true;
    QTest::newRow("* refuses an extension") << QByteArray("a.txt") << QByteArray("*") << false;
    QTest::newRow("a*b takes no extension") << QByteArray("readme") << QByteArray("a*b") << true;
    QTest::newRow("a*b refuses an extension") << QByteArray("ab.c") << QByteArray("a*b") << false;
    // An empty mask behaves like "*" here: it has no extension, so it takes exactly the names
    // without one.
    QTest::newRow("empty mask takes no extension") << QByteArray("readme") << QByteArray("") << true;
    QTest::newRow("empty mask refuses an extension") << QByteArray("a.txt") << QByteArray("") << false;
    QTest::newRow("only *.* is the take-all mask") << QByteArray("readme") << QByteArray("*.*.*") << false;
    QTest::newRow("trailing dot") << QByteArray("file.") << QByteArray("*.") << true;
    QTest::newRow("trailing dot vs none") << QByteArray("file") << QByteArray("*.") << false;
    QTest::newRow("dot file is all extension") << QByteArray(".bashrc") << QByteArray("*.BASHRC") << true;
    // The two byte strings differ only beyond ASCII, where no case folding is done, so they do not
    // match.
    QTest::newRow("only ASCII letters fold") << QByteArray("a.\xc3\xa9") << QByteArray("*.\xc3\x89") << false;
    QTest::newRow("invalid UTF-8 compared as bytes")
        << QByteArray("a.\xff\xfe") << QByteArray("*.\xff\xfe") << true;
    // The only dot in this mask comes before a '/', so the mask counts as having no extension and
    // takes a name without one.
    QTest::newRow("dot before a delimiter in the mask is no extension")
        << QByteArray("readme") << QByteArray("dir.x/*") << true;
}

void TestReader::matchesMask()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, mask);
    QFETCH(bool, expected);
    // MatchesMask is static, so it is checked here without a reader or a walk.
    QCOMPARE(TDirReader::MatchesMask(name.toStdString(), mask.toStdString()), expected);
}

void TestReader::maskDuringWalk_data()
{
    QTest::addColumn<QByteArray>("mask");
    QTest::addColumn<QStringList>("expected");

    // The same files maskDuringWalk creates, as paths relative to the start directory; sub/ is
    // included because the walk is recursive.
    const QStringList all {QStringLiteral("archive.TXT"), QStringLiteral("a.txt"), QStringLiteral("readme"),
                           QStringLiteral("b.t?t"), QStringLiteral("photo.JPeg"), QStringLiteral(".bashrc"),
                           QStringLiteral("sub/c.txt"), QStringLiteral("sub/notes")};
    QTest::newRow("*.*") << QByteArray("*.*") << all;
    QTest::newRow("*.txt") << QByteArray("*.txt")
        << QStringList {QStringLiteral("archive.TXT"), QStringLiteral("a.txt"), QStringLiteral("sub/c.txt")};
    // The name part "report*" is ignored, so this row expects the same files as "*.txt".
    QTest::newRow("report*.TXT") << QByteArray("report*.TXT")
        << QStringList {QStringLiteral("archive.TXT"), QStringLiteral("a.txt"), QStringLiteral("sub/c.txt")};
    QTest::newRow("*.t?t") << QByteArray("*.t?t") << QStringList {QStringLiteral("b.t?t")};
    QTest::newRow("*") << QByteArray("*") << QStringList {QStringLiteral("readme"), QStringLiteral("sub/notes")};
    QTest::newRow("a*b") << QByteArray("a*b") << QStringList {QStringLiteral("readme"), QStringLiteral("sub/notes")};
    QTest::newRow("empty") << QByteArray("") << QStringList {QStringLiteral("readme"), QStringLiteral("sub/notes")};
    QTest::newRow("*.jpeg") << QByteArray("*.jpeg") << QStringList {QStringLiteral("photo.JPeg")};
    QTest::newRow("*.doc") << QByteArray("*.doc") << QStringList {};
}

void TestReader::maskDuringWalk()
{
    QFETCH(QByteArray, mask);
    QFETCH(QStringList, expected);

    TTempTree tree;
    // Each file gets the content "x", so none of them is empty.
    for (const char* f : {"archive.TXT", "a.txt", "readme", "b.t?t", "photo.JPeg", ".bashrc", "sub/c.txt", "sub/notes"})
        tree.File(f, "x");
    // A directory whose name matches the mask is still no file.
    tree.Dir("dir.txt");

    TRecorder rec;
    // A recursive walk with the mask under test; no pumps are recorded.
    rec.Walk(tree.Root(), mask.toStdString(), true);

    std::multiset<std::string> want;
    for (const QString& e : expected)
        want.insert(tree.Root() + e.toStdString());
    COMPARE_SETS(rec.Sorted('F'), want);
    // The mask only filters files: every directory is announced whatever its name.
    COMPARE_SETS(rec.Sorted('D'), Prefixed(tree.Root(), {"", "sub/", "dir.txt/"}));
    QCOMPARE(rec.Count('E'), 1);
}

void TestReader::recursionOffStaysInStartDirectory()
{
    TTempTree tree;
    tree.File("top.txt");
    tree.File("sub/inner.txt");
    tree.File("sub/deeper/more.txt");
    tree.Dir("empty");

    // Recursive is left at its default here, and the test expects only the start directory and its
    // own files.
    TDirReader reader;
    TRecorder rec;
    rec.Attach(reader);
    reader.SetDirectory(tree.Root());
    reader.Mask = "*.*";
    reader.Start();

    COMPARE_SETS(rec.Sorted('D'), Prefixed(tree.Root(), {""}));
    COMPARE_SETS(rec.Sorted('F'), Prefixed(tree.Root(), {"top.txt"}));
    QCOMPARE(rec.Count('E'), 1);
    // Start returns only after the walk has ended, with the reader inactive again.
    QVERIFY(!reader.Active());
}

void TestReader::hiddenEntriesAreWalked()
{
    TTempTree tree;
    tree.File(".hidden");
    tree.File(".config/settings.ini");
    // A name beginning with two dots that is neither "." nor "..".
    tree.File(".config/..double");

    TRecorder rec;
    rec.Walk(tree.Root(), "*.*", true);

    COMPARE_SETS(rec.Sorted('D'), Prefixed(tree.Root(), {"", ".config/"}));
    COMPARE_SETS(rec.Sorted('F'), Prefixed(tree.Root(), {".hidden", ".config/settings.ini", ".config/..double"}));
}

void TestReader::preOrderWithPumpAfterEveryEntry()
{
    TTempTree tree;
    // Several files on both sides of each subdirectory, several levels.
    for (const char* f : {"a1", "a2", "a3", "s/b1", "s/b2", "s/t/c1", "s/t/c2", "s/u/d1", "s/u/v/e1", "w/f1",
                          "w/f2", "x/y/z/g1", "z9"})
        tree.File(f);
    // An empty folder, which is announced and closed without any entry besides "." and "..".
    tree.Dir("s/empty");

    TDirReader reader;
    TRecorder rec;
    // Pumps are recorded as 'P' events, so their number and their place among the other events can
    // be checked.
    rec.Attach(reader, true);
    reader.SetDirectory(tree.Root());
    reader.Mask = "*.*";
    reader.Recursive = true;
    reader.Start();

    const QString fault = PreOrderFault(rec.Events, tree.Root());
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    COMPARE_SETS(rec.Sorted('D'), Prefixed(tree.Root(), {"", "s/", "s/t/", "s/u/", "s/u/v/", "s/empty/", "w/", "x/",
                                                     "x/y/", "x/y/z/"}));
    QCOMPARE(rec.Count('F'), 13);

    // One pump after every directory entry ("." and ".." included) and one more
    // each time a directory is closed.
    long entries = 0, directories = 0;
    // Example: "s/empty/" has two entries, "." and "..", and adds one closing pump, so it accounts
    // for three pumps.
    CountEntries(tree.Root(), entries, directories);
    QCOMPARE(rec.Count('P'), static_cast<int>(entries + directories));
    // A pump follows every file before the next event, and the walk ends with pumps.
    for (std::size_t i = 0; i + 1 < rec.Events.size(); ++i)
        if (rec.Events[i].Kind == 'F')
            QCOMPARE(rec.Events[i + 1].Kind, 'P');
    QCOMPARE(rec.Events.back().Kind, 'E');
    // The pump just before 'E' is the one that closes the start directory.
    QCOMPARE(rec.Events[rec.Events.size() - 2].Kind, 'P');
}

void TestReader::pathsJoinedWithOneDelimiter_data()
{
    QTest::addColumn<bool>("trailingDelimiter");
    QTest::newRow("given without /") << false;
    QTest::newRow("given with /") << true;
}

void TestReader::pathsJoinedWithOneDelimiter()
{
    QFETCH(bool, trailingDelimiter);
    TTempTree tree;
    tree.File("sub/deep/f.txt");
    tree.File("g");

    // Root ends with '/', so pop_back removes exactly that delimiter for the row without it.
    std::string given = tree.Root();
    if (!trailingDelimiter)
        given.pop_back();

    TDirReader reader;
    TRecorder rec;
    rec.Attach(reader);
    reader.SetDirectory(given);
    // Either form is stored with exactly one trailing '/', which the paths below rely on when
    // joining names.
    QVERIFY(reader.Directory() == tree.Root());
    reader.Mask = "*.*";
    reader.Recursive = true;
    reader.Start();

    COMPARE_SETS(rec.Sorted('D'), Prefixed(tree.Root(), {"", "sub/", "sub/deep/"}));
    COMPARE_SETS(rec.Sorted('F'), Prefixed(tree.Root(), {"sub/deep/f.txt", "g"}));
}

void TestReader::emptyDirectory()
{
    TTempTree tree;
    TDirReader reader;
    TRecorder rec;
    rec.Attach(reader);
    reader.SetDirectory(tree.Root());
    reader.Mask = "*.*";
    reader.Recursive = true;
    reader.Start();

    // With no entries and no pump handler attached, only the start directory and the end are
    // reported.
    QCOMPARE(rec.Events.size(), std::size_t(2));
    QCOMPARE(rec.Events[0].Kind, 'D');
    QVERIFY(rec.Events[0].Path == tree.Root());
    QCOMPARE(rec.Events[1].Kind, 'E');
    QVERIFY(!rec.ActiveAtFinish);

    // The reader can run again and does the same.
    reader.Start();
    QCOMPARE(rec.Events.size(), std::size_t(4));
}

void TestReader::stopFromHandler_data()
{
    // The kind of event whose handler calls Stop: 'F' or 'D'.
    QTest::addColumn<char>("kind");
    QTest::addColumn<QByteArray>("at"); // relative path of the event that stops

    QTest::newRow("first file at the top") << 'F' << QByteArray("top.txt");
    QTest::newRow("file three levels down") << 'F' << QByteArray("a/b/c/deep.txt");
    QTest::newRow("announcement of a subdirectory") << 'D' << QByteArray("a/b/");
    QTest::newRow("announcement of the start directory") << 'D' << QByteArray("");
}

void TestReader::stopFromHandler()
{
    QFETCH(char, kind);
    QFETCH(QByteArray, at);

    TTempTree tree;
    for (const char* f : {"top.txt", "top2.txt", "a/a1.txt", "a/b/b1.txt", "a/b/c/deep.txt", "a/b/c/deep2.txt",
                          "a/b/c/d/x.txt", "a/z.txt", "q/q.txt"})
        tree.File(f);

    TDirReader reader;
    TRecorder rec;
    rec.Attach(reader);
    // For the row with an empty relative path this is the start directory itself.
    const std::string stopAt = tree.Root() + at.toStdString();
    std::size_t stoppedAfter = 0;
    // stoppedAfter == 0 makes Stop run only once; Active() must already be false inside the
    // handler that stopped.
    rec.After = [&](const TEvent& e) {
        if (e.Kind == kind && e.Path == stopAt && stoppedAfter == 0) {
            reader.Stop();
            QVERIFY(!reader.Active());
            stoppedAfter = rec.Events.size();
        }
    };
    reader.SetDirectory(tree.Root());
    reader.Mask = "*.*";
    reader.Recursive = true;
    reader.Start();

    QVERIFY(stoppedAfter > 0);
    // Nothing after the stopping handler but OnFinished, once.
    QCOMPARE(rec.Events.size(), stoppedAfter + 1);
    QCOMPARE(rec.Events.back().Kind, 'E');
    QVERIFY(!reader.Active());
    QVERIFY(!rec.ActiveAtFinish);
}

void TestReader::stopFromPump_data()
{
    QTest::addColumn<int>("stopAtPump");
    // Row k stops at the k-th call of the pump, from the first pump of the walk to one well inside
    // it.
    for (int k : {1, 2, 4, 7, 11, 16, 23})
        QTest::newRow(qPrintable(QStringLiteral("pump %1").arg(k))) << k;
}

void TestReader::stopFromPump()
{
    QFETCH(int, stopAtPump);

    TTempTree tree;
    for (const char* f : {"f1", "f2", "a/f3", "a/f4", "a/b/f5", "a/b/c/f6", "a/b/c/f7", "d/f8", "d/e/f9", "g/f10"})
        tree.File(f);

    TDirReader reader;
    TRecorder rec;
    rec.Attach(reader);
    int pumps = 0;
    std::size_t eventsAtStop = 0;
    // Replaces the pump after Attach, which did not record pumps, so pumps count here but are not
    // events.
    reader.ProcessEvents = [&] {
        if (++pumps == stopAtPump) {
            reader.Stop();
            eventsAtStop = rec.Events.size();
        }
    };
    reader.SetDirectory(tree.Root());
    reader.Mask = "*.*";
    reader.Recursive = true;
    reader.Start();

    QVERIFY(eventsAtStop > 0);
    // Pumps are not recorded, so the only event allowed after the stop is the end.
    QCOMPARE(rec.Events.size(), eventsAtStop + 1);
    QCOMPARE(rec.Events.back().Kind, 'E');
    // The tree holds ten files, so fewer than ten shows the walk was cut short.
    QVERIFY(rec.Count('F') < 10);
    QVERIFY(!reader.Active());
}

void TestReader::startAndStopWithoutChange()
{
    TTempTree tree;
    tree.File("one.txt");
    tree.File("sub/two.txt");
    // The walk starts in "start", so the files beside it and in "sub" must never be reported.
    const std::string start = tree.Dir("start");
    tree.File("start/a.txt");
    tree.File("start/b.txt");

    TDirReader reader;
    TRecorder rec;
    rec.Attach(reader);
    reader.SetDirectory(start);
    reader.Mask = "*.*";

    // Start from a handler during the walk: no second walk, nothing raised.
    int nestedStarts = 0;
    // Start and SetActive(true) from inside a file handler must not begin a second walk or throw;
    // the walk simply goes on.
    rec.After = [&](const TEvent& e) {
        if (e.Kind == 'F') {
            reader.Start();
            reader.SetActive(true);
            ++nestedStarts;
        }
    };
    reader.Start();
    QCOMPARE(nestedStarts, 2);
    QCOMPARE(rec.Count('D'), 1);
    QCOMPARE(rec.Count('F'), 2);
    QCOMPARE(rec.Count('E'), 1);

    // Stop while idle: nothing, even with the directory gone.
    rec.After = nullptr;
    // The start directory is renamed while the reader is idle, so Stop and SetActive(false) must
    // not need it.
    QCOMPARE(::rename(start.c_str(), (tree.Root() + "moved").c_str()), 0);
    reader.Stop();
    reader.SetActive(false);
    QVERIFY(!reader.Active());
    // One directory, two files and one end: nothing was added after the walk.
    QCOMPARE(rec.Events.size(), std::size_t(4));
}

void TestReader::stopAfterStartDirectoryVanished()
{
    // The start directory is renamed away during the walk; the stop must still
    // end the walk rather than fail and leave it running.
    TTempTree tree;
    const std::string start = tree.Dir("start");
    for (const char* f : {"start/a", "start/b", "start/c", "start/d", "start/e"})
        tree.File(f);

    TDirReader reader;
    TRecorder rec;
    rec.Attach(reader);
    std::size_t eventsAtStop = 0;
    rec.After = [&](const TEvent& e) {
        if (e.Kind == 'F' && eventsAtStop == 0) {
            // The start directory is renamed away during the first file, then Start and Stop are
            // called from the same handler.
            QCOMPARE(::rename(start.c_str(), (tree.Root() + "gone").c_str()), 0);
            reader.Start(); // still a no-op, still no error
            reader.Stop();
            eventsAtStop = rec.Events.size();
        }
    };
    reader.SetDirectory(start);
    reader.Mask = "*.*";
    reader.Start();
    QVERIFY(eventsAtStop > 0);
    // Only the end follows the stop, even with the start directory gone.
    QCOMPARE(rec.Events.size(), eventsAtStop + 1);
    QCOMPARE(rec.Events.back().Kind, 'E');
    QVERIFY(!reader.Active());
}

void TestReader::contractErrors_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("text");

    // Each row pairs an action with the exact text of the EDirReaderError it must raise, compared
    // whole.
    QTest::newRow("directory changed during a walk") << "set during walk"
                                                     << "Can not change directory when active (DirectoryReader, line 223)";
    QTest::newRow("empty directory") << "set empty" << "Directory not exists (DirectoryReader, line 224)";
    QTest::newRow("missing directory") << "set missing" << "Directory not exists (DirectoryReader, line 224)";
    QTest::newRow("a file, not a directory") << "set file" << "Directory not exists (DirectoryReader, line 224)";
    QTest::newRow("a dangling link") << "set dangling" << "Directory not exists (DirectoryReader, line 224)";
    QTest::newRow("start after the directory vanished") << "start vanished"
                                                        << "Directory not exists (DirectoryReader, line 185)";
    QTest::newRow("start with no directory set") << "start unset" << "Directory not exists (DirectoryReader, line 185)";
}

void TestReader::contractErrors()
{
    QFETCH(QString, action);
    QFETCH(QString, text);

    TTempTree tree;
    const std::string start = tree.Dir("start");
    tree.File("start/x.txt");
    tree.File("plain.txt");
    MakeSymlink("nowhere", tree.Path("dangling"));

    TDirReader reader;
    TRecorder rec;
    rec.Attach(reader);
    reader.Mask = "*.*";
    // The "start unset" row never sets a directory, so Start has none to use.
    if (action != QStringLiteral("start unset"))
        reader.SetDirectory(start);
    // Taken before the action, to show that a failed SetDirectory leaves the directory as it was.
    const std::string before = reader.Directory();

    QString caught;
    bool caughtInHandler = false;
    try {
        // SetDirectory is called from the first file's handler and its error caught there, so the
        // walk goes on after it.
        if (action == QStringLiteral("set during walk")) {
            rec.After = [&](const TEvent& e) {
                if (e.Kind != 'F')
                    return;
                try {
                    reader.SetDirectory(tree.Root());
                } catch (const EDirReaderError& err) {
                    caught = QString::fromStdString(err.what());
                    caughtInHandler = true;
                }
            };
            reader.Start();
        } else if (action == QStringLiteral("set empty")) {
            reader.SetDirectory("");
        } else if (action == QStringLiteral("set missing")) {
            reader.SetDirectory(tree.Path("missing"));
        } else if (action == QStringLiteral("set file")) {
            reader.SetDirectory(tree.Path("plain.txt"));
        } else if (action == QStringLiteral("set dangling")) {
            reader.SetDirectory(tree.Path("dangling"));
        } else if (action == QStringLiteral("start vanished")) {
            QCOMPARE(::rename(start.c_str(), tree.Path("elsewhere").c_str()), 0);
            reader.Start();
        } else if (action == QStringLiteral("start unset")) {
            reader.Start();
        }
    } catch (const EDirReaderError& err) {
        caught = QString::fromStdString(err.what());
    }

    // Every row must raise, and only an EDirReaderError is caught.
    QCOMPARE(caught, text);
    QVERIFY(reader.Directory() == before);
    QVERIFY(!reader.Active());
    if (action == QStringLiteral("set during walk")) {
        QVERIFY(caughtInHandler);
        // The start directory holds one file and Recursive is left unset, so one file is reported.
        QCOMPARE(rec.Count('E'), 1); // the walk itself went on to its end
        QCOMPARE(rec.Count('F'), 1);
    } else {
        // The failure came before any walk, so no handler ran, not even OnFinished.
        QCOMPARE(rec.Events.size(), std::size_t(0)); // no walk, no OnFinished
    }
}

void TestReader::handlerErrorEndsWalk_data()
{
    // For 'P' the path is unused, since a pump carries none.
    QTest::addColumn<char>("kind"); // 'F', 'D' or 'P' (the pump)
    QTest::addColumn<QByteArray>("at");

    QTest::newRow("OnFile at the top") << 'F' << QByteArray("top.txt");
    QTest::newRow("OnFile four levels down") << 'F' << QByteArray("a/b/c/d/deep.txt");
    QTest::newRow("OnDirectory of a subdirectory") << 'D' << QByteArray("a/b/c/");
    QTest::newRow("OnDirectory of the start directory") << 'D' << QByteArray("");
    QTest::newRow("the event pump") << 'P' << QByteArray();
}

void TestReader::handlerErrorEndsWalk()
{
    QFETCH(char, kind);
    QFETCH(QByteArray, at);

    TTempTree tree;
    for (const char* f : {"top.txt", "a/a.txt", "a/b/b.txt", "a/b/c/c.txt", "a/b/c/d/deep.txt", "z/z.txt"})
        tree.File(f);

    TDirReader reader;
    TRecorder rec;
    rec.Attach(reader);
    const std::string target = tree.Root() + at.toStdString();
    int pumps = 0;
    std::size_t eventsAtThrow = 0;
    // Throws from inside the handler at the target event. The reader must still call OnFinished
    // and pass the exception out of Start.
    rec.After = [&](const TEvent& e) {
        if (e.Kind == kind && e.Path == target && eventsAtThrow == 0) {
            eventsAtThrow = rec.Events.size();
            throw std::runtime_error("handler failed");
        }
    };
    // Pumps are not recorded, so After never sees 'P'; for that row the pump itself throws, at its
    // ninth call.
    if (kind == 'P')
        reader.ProcessEvents = [&] {
            if (++pumps == 9) {
                eventsAtThrow = rec.Events.size();
                throw std::runtime_error("handler failed");
            }
        };
    reader.SetDirectory(tree.Root());
    reader.Mask = "*.*";
    reader.Recursive = true;

    // Taken before Start, to show afterwards that a walk ended by an exception closed every
    // directory it opened.
    const int descriptorsBefore = OpenDescriptors();
    QString caught;
    try {
        reader.Start();
    } catch (const std::runtime_error& err) {
        caught = QString::fromUtf8(err.what());
    }
    QCOMPARE(caught, QStringLiteral("handler failed"));
    QVERIFY(eventsAtThrow > 0);
    // eventsAtThrow includes the event whose handler threw, so only the end may follow it.
    QCOMPARE(rec.Events.size(), eventsAtThrow + 1);
    QCOMPARE(rec.Events.back().Kind, 'E');
    QVERIFY(!rec.ActiveAtFinish);
    QVERIFY(!reader.Active());
    // Every directory opened on the way down was closed on the way up.
    QCOMPARE(OpenDescriptors(), descriptorsBefore);

    // The reader is usable again afterwards.
    rec.After = nullptr;
    // Both throwing hooks are cleared, so the second walk runs to its end.
    reader.ProcessEvents = nullptr;
    rec.Events.clear();
    reader.Start();
    // All six files of the tree are reported on the second walk.
    QCOMPARE(rec.Count('F'), 6);
    QCOMPARE(rec.Count('E'), 1);
}

void TestReader::unreadableDirectoryAnnouncedAndSkipped_data()
{
    // 0 walks one directory at a time; 64 reads ahead, so the unreadable folder is also met by the
    // read-ahead.
    QTest::addColumn<int>("window");
    QTest::newRow("one directory at a time") << 0;
    QTest::newRow("read ahead") << 64;
}

void TestReader::unreadableDirectoryAnnouncedAndSkipped()
{
    QFETCH(int, window);
    TTempTree tree;
    for (const char* f : {"before.txt", "locked/secret.txt", "locked/inner/deeper.txt", "open/visible.txt"})
        tree.File(f);
    // The child may have dropped its privileges, so it must still be able to list and enter the
    // root.
    QCOMPARE(::chmod(tree.Root().c_str(), 0755), 0);
    // Mode 0 makes "locked" unreadable for anyone without privileges.
    QCOMPARE(::chmod(tree.Path("locked").c_str(), 0), 0);

    // Permissions are not enforced for root: walk in a child process that has
    // given up its privileges, and read what it saw through a pipe.
    int fds[2];
    QCOMPARE(::pipe(fds), 0);
    // The child walks and writes its events as lines; the parent parses them after the child
    // exits.
    const pid_t pid = ::fork();
    QVERIFY(pid >= 0);
    if (pid == 0) {
        ::close(fds[0]);
        std::string out;
        // Supplementary groups, then the group, then the user are dropped, with the user last
        // because after setuid the others could no longer be changed. A failure is reported with a
        // leading '!', which makes the parent skip.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            out = "!cannot drop privileges\n";
        else if (::access(tree.Path("locked").c_str(), R_OK) == 0)
            out = "!still readable\n";
        else {
            // An exception from the reader becomes an 'X' line, which fails the parent's check
            // with its text.
            try {
                TDirReader reader;
                reader.OnDirectory = [&](TDirReader*, const std::string& p) { out += "D" + p + "\n"; };
                reader.OnFile = [&](TDirReader*, const std::string& p) { out += "F" + p + "\n"; };
                reader.OnFinished = [&](TDirReader*) { out += "E\n"; };
                reader.OnError = [&](TDirReader*, const std::string& p, int error) {
                    out += "R" + std::to_string(error) + " " + p + "\n";
                };
                reader.ReadAhead = {static_cast<std::size_t>(window), 0, 0};
                reader.SetDirectory(tree.Root());
                reader.Mask = "*.*";
                reader.Recursive = true;
                reader.Start();
            } catch (const std::exception& e) {
                out += std::string("X") + e.what() + "\n";
            }
        }
        // write may take fewer bytes than asked, so the loop sends the rest until all is written
        // or a write fails.
        const char* p = out.data();
        std::size_t left = out.size();
        while (left > 0) {
            const ssize_t n = ::write(fds[1], p, left);
            if (n <= 0)
                break;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    // The parent has already closed its write end, so read returns 0 once the child exits and
    // closes its own; _exit in the child runs no destructors, so the child never removes the
    // temporary tree.
    std::string got;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        got.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The child always exits with 0; another status means it crashed or was killed.
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // A '!' line comes from the child's setup, not from the walk.
    if (!got.empty() && got[0] == '!')
        QSKIP(qPrintable(
            QStringLiteral("cannot make a directory unreadable here: %1").arg(QString::fromStdString(got))));

    std::multiset<std::string> dirs, files, errors;
    int finished = 0;
    std::size_t pos = 0;
    // Every line the child wrote ends with '\n', so each find succeeds and the loop ends exactly
    // at the end of the text.
    while (pos < got.size()) {
        const std::size_t end = got.find('\n', pos);
        const std::string line = got.substr(pos, end - pos);
        pos = end + 1;
        QVERIFY2(line[0] != 'X', line.c_str());
        if (line[0] == 'D')
            dirs.insert(line.substr(1));
        else if (line[0] == 'F')
            files.insert(line.substr(1));
        else if (line[0] == 'R')
            errors.insert(line.substr(1));
        else if (line == "E")
            ++finished;
    }
    // The unreadable folder is still announced, but nothing below it is reported.
    COMPARE_SETS(dirs, Prefixed(tree.Root(), {"", "locked/", "open/"}));
    COMPARE_SETS(files, Prefixed(tree.Root(), {"before.txt", "open/visible.txt"}));
    // The skipped directory is reported with the system's reason, and only it.
    COMPARE_SETS(errors, std::multiset<std::string>{std::to_string(EACCES) + " " + tree.Path("locked/")});
    // The error does not end the walk: OnFinished runs once.
    QCOMPARE(finished, 1);
}

void TestReader::deepTree_data()
{
    QTest::addColumn<int>("fileLimit"); // 0 = leave the limit as it is
    QTest::addColumn<bool>("readAhead"); // on for every directory, however fast it is read
    QTest::newRow("descriptor limit 64") << 64 << false;
    QTest::newRow("usual descriptor limit") << 0 << false;
    QTest::newRow("descriptor limit 64, reading ahead") << 64 << true;
    QTest::newRow("usual descriptor limit, reading ahead") << 0 << true;
}

void TestReader::deepTree()
{
    QFETCH(int, fileLimit);
    QFETCH(bool, readAhead);
    // 3000 levels of "d/" make the deepest paths longer than 6000 bytes, past PATH_MAX, which is
    // checked below.
    constexpr int depth = 3000;

    TTempTree tree;
    // Declared after tree, so it is destroyed first and empties the deep tree by descriptors
    // before the tree removes its own root.
    struct TCleanUp {
        std::string Root;
        ~TCleanUp() { RemoveContents(Root); }
    } cleanUp {tree.Root()};
    // Built by descriptors, since the paths quickly become too long for path-based calls.
    MakeDeepChain(tree.Root(), depth);

    TDirReader reader;
    TRecorder rec;
    rec.Attach(reader);
    int pumps = 0;
    // Replaces any pump; Attach did not record pumps, so they are counted here only.
    reader.ProcessEvents = [&] { ++pumps; };
    reader.SetDirectory(tree.Root());
    reader.Mask = "*.txt";
    reader.Recursive = true;
    // A window of 64 with the age thresholds at zero, so every directory can be read ahead.
    if (readAhead)
        reader.ReadAhead = {64, 0, 0};

    // Taken before the limit is lowered, while the process has its usual descriptors.
    const int descriptorsBefore = OpenDescriptors();
    rlimit saved {};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    {
        // Restores the saved limit when the block ends, also when Start throws or a QCOMPARE
        // returns early.
        struct TRestore {
            rlimit Saved;
            ~TRestore() { ::setrlimit(RLIMIT_NOFILE, &Saved); }
        } restore {saved};
        // 64 descriptors cannot hold one per level of a 3000-level chain, so the reader has to
        // give up open levels on the way down and get back to them later.
        if (fileLimit > 0) {
            rlimit low = saved;
            low.rlim_cur = static_cast<rlim_t>(fileLimit);
            QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);
        }
        reader.Start();
    }
    // Taken after the limit is restored: the walk closed every descriptor it opened.
    QCOMPARE(OpenDescriptors(), descriptorsBefore);

    std::multiset<std::string> wantDirs, wantFiles;
    std::string path = tree.Root();
    int sideChains = 0;
    // Mirrors MakeDeepChain: the main level path grows by "d/" per level, and each side chain adds
    // kSideDepth levels of "e/".
    for (int i = 0; i <= depth; ++i) {
        wantDirs.insert(path);
        wantFiles.insert(path + "f.txt");
        if (HasSideChain(i)) {
            ++sideChains;
            std::string side = path;
            for (int k = 0; k < kSideDepth; ++k) {
                side += "e/";
                wantDirs.insert(side);
            }
            wantFiles.insert(side + "g.txt");
        }
        path += "d/";
    }
    // Check that the deepest level really lies past PATH_MAX, so the walk must have done without
    // building full paths.
    QVERIFY(path.size() > 4096 + 1000);
    QCOMPARE(rec.Count('D'), static_cast<int>(wantDirs.size()));
    QVERIFY(rec.Sorted('D') == wantDirs);
    QCOMPARE(rec.Count('F'), static_cast<int>(wantFiles.size()));
    QVERIFY(rec.Sorted('F') == wantFiles);
    QCOMPARE(rec.Count('E'), 1);
    const QString fault = PreOrderFault(rec.Events, tree.Root());
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    // Every entry was followed by a pump, however its level was read, and every
    // closed directory by one more. Main levels: ".", "..", "f.txt", then "d"
    // (all but the last) and "e" (side levels); side levels: ".", "..", and "e"
    // or "g.txt".
    const int mainEntries = 3 * (depth + 1) + depth + sideChains;
    // Each of the kSideDepth levels of a side chain has three entries: ".", "..", and either "e"
    // or, at the bottom, "g.txt".
    const int sideEntries = sideChains * kSideDepth * 3;
    // The 3001 main levels plus 30 × 80 side levels: 5401 directories, each closed with one pump.
    const int directories = depth + 1 + sideChains * kSideDepth;
    // With 30 side chains: mainEntries = 3 × 3001 + 3000 + 30 = 12033, sideEntries = 30 × 80 × 3 =
    // 7200, and 12033 + 7200 + 5401 = 24634 pumps.
    const int expectedPumps = mainEntries + sideEntries + directories;
    QCOMPARE(pumps, expectedPumps);
}

// p holds the folders one and two. The walk goes down whichever of them it
// meets first, a level deeper each time (the test makes each next level as the
// walk announces it), until it has given up the start folder's descriptor: the
// next level makes it give up p's as well and read the rest of p into memory.
// Then another process moves that folder out of p, so that p cannot be taken
// back through its "..". The rest of p (the other folder) must still be walked,
// and every file handed out with a descriptor of the folder that holds it.
void TestReader::spilledLevelWhoseFolderMoved()
{
    // Two folders side by side inside p, so after the walk has gone down one of them the other
    // remains to be walked.
    TTempTree tree;
    for (const char* f : {"p/f.txt", "p/one/g.txt", "p/two/g.txt"})
        tree.File(f);

    TDirReader reader;
    TRecorder rec;
    rec.Attach(reader);
    std::vector<std::string> errors, filesNotInTheirFolder;
    // Any error, for example a level that could not be reopened, fails the test through this list.
    reader.OnError = [&](TDirReader*, const std::string& path, int error) {
        errors.push_back(path + ": " + std::strerror(error));
    };
    std::string first; // "p/one/" or "p/two/"
    bool moved = false;
    int levels = 0;
    // Acts on every announced directory inside the first chain until the move: adds a level or,
    // once the start folder is no longer open, moves the chain.
    rec.After = [&](const TEvent& e) {
        if (e.Kind != 'D' && e.Kind != 'F')
            return;
        const std::string relative = e.Path.substr(tree.Root().size());
        // Each file must be reachable by name through the descriptor the reader hands out with it.
        if (e.Kind == 'F') {
            const std::string name = e.Path.substr(e.Path.rfind('/') + 1);
            struct stat st {};
            if (::fstatat(reader.CurrentDirFd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                filesNotInTheirFolder.push_back(relative);
            return;
        }
        // After the move nothing more is changed.
        if (moved)
            return;
        // The first of p/one/ and p/two/ that is announced fixes the chain that is deepened.
        if (first.empty() && (relative == "p/one/" || relative == "p/two/"))
            first = relative;
        // Only directories inside that chain extend it; p's other folder is left alone.
        if (first.empty() || relative.compare(0, first.size(), first) != 0)
            return;
        // While the start folder is still held open, the next level "d" is made inside the
        // directory just announced, so the walk keeps going down; the counter caps the chain at
        // 1000 levels.
        if (IsOpenHere(tree.Root())) {
            if (++levels < 1000)
                QCOMPARE(::mkdir((e.Path + "d").c_str(), 0755), 0);
            return;
        }
        // The chain is moved up into the start folder, so its ".." no longer leads back to p.
        QCOMPARE(::rename(tree.Path(first).c_str(), tree.Path("moved").c_str()), 0);
        moved = true;
    };
    reader.SetDirectory(tree.Root());
    reader.Mask = "*.txt";
    reader.Recursive = true;
    reader.Start();

    // If the start folder was never given up, the move never happened and nothing was tested.
    QVERIFY2(moved, "the walk never gave up the start folder's descriptor");
    COMPARE_SETS(rec.Sorted('F'), Prefixed(tree.Root(), {"p/f.txt", "p/one/g.txt", "p/two/g.txt"}));
    QCOMPARE(filesNotInTheirFolder, std::vector<std::string>());
    // p must be walked to its end without any error, although it cannot be reached back through
    // "..".
    QCOMPARE(errors, std::vector<std::string>());
    QCOMPARE(rec.Count('E'), 1);
}

void TestReader::oddNamesByteExact()
{
    TTempTree tree;
    // QTemporaryDir cannot remove names that are not valid UTF-8.
    struct TCleanUp {
        std::string Root;
        ~TCleanUp() { RemoveContents(Root); }
    } cleanUp {tree.Root()};
    // The byte values are meant to be invalid UTF-8; they must come back from the walk exactly as
    // given.
    const std::string invalidUtf8 = "\xff\xfe\x80 bad.txt";
    const std::string newline = "line\nbreak.txt";
    // 251 'n' characters plus ".txt" make a 255-byte name, checked below.
    const std::string longName = std::string(251, 'n') + ".txt";
    // A directory whose name holds a non-UTF-8 byte, a newline and a control byte; its paths must
    // still end with '/'.
    const std::string oddDir = "dir\xc3\n\x01";
    QCOMPARE(longName.size(), std::size_t(255));
    for (const std::string& f : {invalidUtf8, newline, longName, std::string("back\\slash"), std::string("tab\there"),
                                 oddDir + "/inner\xe9.txt"})
        tree.File(f);

    TRecorder rec;
    rec.Walk(tree.Root(), "*.*", true);

    // Compared with plain equality, byte for byte; this line stops on failure without printing the
    // sets.
    QVERIFY(rec.Sorted('F') == Prefixed(tree.Root(), {invalidUtf8, newline, longName, "back\\slash", "tab\there",
                                                      oddDir + "/inner\xe9.txt"}));
    QVERIFY(rec.Sorted('D') == Prefixed(tree.Root(), {"", oddDir + "/"}));
}

void TestReader::symbolicLinksAreFiles_data()
{
    QTest::addColumn<QByteArray>("mask");
    QTest::addColumn<QStringList>("files");

    // Every link is reported as a file: to a folder, dangling, to itself, a two-link cycle, and to
    // a parent folder.
    QTest::newRow("*.*") << QByteArray("*.*")
                         << QStringList {QStringLiteral("real/inside.txt"), QStringLiteral("linkdir"),
                                         QStringLiteral("linkdir.txt"), QStringLiteral("dangling"),
                                         QStringLiteral("loop"), QStringLiteral("ping"),
                                         QStringLiteral("pong"), QStringLiteral("real/up")};
    // The link's own name is matched, never its target's.
    QTest::newRow("*.txt") << QByteArray("*.txt")
        << QStringList {QStringLiteral("real/inside.txt"), QStringLiteral("linkdir.txt")};
}

void TestReader::symbolicLinksAreFiles()
{
    QFETCH(QByteArray, mask);
    QFETCH(QStringList, files);

    TTempTree tree;
    tree.File("real/inside.txt");
    // Two links to the same folder, one with a ".txt" name, so the mask row can show which name is
    // matched.
    MakeSymlink("real", tree.Path("linkdir"));
    MakeSymlink("real", tree.Path("linkdir.txt"));
    MakeSymlink("nowhere", tree.Path("dangling"));
    MakeSymlink(".", tree.Path("loop"));
    MakeSymlink("pong", tree.Path("ping"));
    MakeSymlink("ping", tree.Path("pong"));
    MakeSymlink("..", tree.Path("real/up"));

    TDirReader reader;
    TRecorder rec;
    rec.Attach(reader);
    // A walk that followed a link would go round the loops without end: it is
    // stopped at the first folder that it should not have entered.
    rec.After = [&](const TEvent& e) {
        // Any directory other than the start and real/ means a link was followed; stopping there
        // keeps the test from looping on the cycles.
        if (e.Kind == 'D' && e.Path != tree.Root() && e.Path != tree.Path("real/"))
            reader.Stop();
    };
    reader.SetDirectory(tree.Root());
    reader.Mask = mask.toStdString();
    reader.Recursive = true;
    reader.Start();

    std::multiset<std::string> want;
    for (const QString& f : files)
        want.insert(tree.Root() + f.toStdString());
    COMPARE_SETS(rec.Sorted('F'), want);
    // Only real directories are announced.
    COMPARE_SETS(rec.Sorted('D'), Prefixed(tree.Root(), {"", "real/"}));
    QCOMPARE(rec.Count('E'), 1);
}

void TestReader::startDirectoryMayBeALink()
{
    TTempTree tree;
    tree.File("real/inside.txt");
    tree.File("real/sub/more.txt");
    // The start directory is given as a link; the walk must enter it and report its paths under
    // the link's name.
    MakeSymlink("real", tree.Path("start"));

    TRecorder rec;
    rec.Walk(tree.Path("start"), "*.*", true);

    // Paths keep "start/" and never show "real/", so the link given as the start is not resolved
    // in reported paths.
    COMPARE_SETS(rec.Sorted('D'), Prefixed(tree.Root(), {"start/", "start/sub/"}));
    COMPARE_SETS(rec.Sorted('F'), Prefixed(tree.Root(), {"start/inside.txt", "start/sub/more.txt"}));
}

void TestReader::ageFilters_data()
{
    QTest::addColumn<int>("minAge");
    QTest::addColumn<int>("minAccessAge");
    QTest::addColumn<QStringList>("expected");

    // SetStamps below makes "old" and "sub/old" ten hours old, "fresh" current, "future" one hour
    // ahead, "oldWriteFreshAccess" old by write but fresh by access, and "border100" 100 seconds
    // old.
    const QStringList all {QStringLiteral("old"), QStringLiteral("fresh"), QStringLiteral("future"),
                           QStringLiteral("oldWriteFreshAccess"), QStringLiteral("border100"),
                           QStringLiteral("sub/old")};
    QTest::newRow("filters off") << 0 << 0 << all;
    // Only "fresh" is too recent; "oldWriteFreshAccess" passes because MinAge looks at the write
    // stamp.
    QTest::newRow("MinAge 60") << 60 << 0
                               << QStringList {QStringLiteral("old"), QStringLiteral("future"),
                                               QStringLiteral("oldWriteFreshAccess"), QStringLiteral("border100"),
                                               QStringLiteral("sub/old")};
    // MinAccessAge looks at the access stamp, so "oldWriteFreshAccess" drops out along with
    // "fresh".
    QTest::newRow("MinAccessAge 60") << 0 << 60
        << QStringList {QStringLiteral("old"), QStringLiteral("future"), QStringLiteral("border100"),
                        QStringLiteral("sub/old")};
    QTest::newRow("both 60") << 60 << 60
        << QStringList {QStringLiteral("old"), QStringLiteral("future"), QStringLiteral("border100"),
                        QStringLiteral("sub/old")};
    // A file exactly as old as MinAge counts as old enough, even with the few moments between
    // stamping and walking.
    QTest::newRow("MinAge at a file's age counts it old enough")
        << 100 << 0
        << QStringList {QStringLiteral("old"), QStringLiteral("future"), QStringLiteral("oldWriteFreshAccess"),
                        QStringLiteral("border100"), QStringLiteral("sub/old")};
    // At 110 seconds the 100-second-old file drops out, while "future" is still reported.
    QTest::newRow("MinAge past a file's age") << 110 << 0
                                              << QStringList {QStringLiteral("old"), QStringLiteral("future"),
                                                              QStringLiteral("oldWriteFreshAccess"),
                                                              QStringLiteral("sub/old")};
    // At two hours "future" is no longer reported either; only the ten-hour-old files and the
    // old-written one remain.
    QTest::newRow("MinAge beyond the future stamp") << 7200 << 0
        << QStringList {QStringLiteral("old"), QStringLiteral("oldWriteFreshAccess"), QStringLiteral("sub/old")};
    // A negative threshold excludes nothing, like 0.
    QTest::newRow("negative MinAge filters nothing") << -5 << 0 << all;
}

void TestReader::ageFilters()
{
    QFETCH(int, minAge);
    QFETCH(int, minAccessAge);
    QFETCH(QStringList, expected);

    TTempTree tree;
    for (const char* f : {"old", "fresh", "future", "oldWriteFreshAccess", "border100", "sub/old"})
        tree.File(f);
    // Stamps are set after every file exists, so creating "sub/old" cannot change the stamps of
    // the others.
    SetStamps(tree.Path("old"), -36000, -36000);
    SetStamps(tree.Path("sub/old"), -36000, -36000);
    SetStamps(tree.Path("fresh"), 0, 0);
    SetStamps(tree.Path("future"), 3600, 3600);
    SetStamps(tree.Path("oldWriteFreshAccess"), -36000, 0);
    SetStamps(tree.Path("border100"), -100, -100);

    TDirReader reader;
    TRecorder rec;
    rec.Attach(reader);
    reader.SetDirectory(tree.Root());
    reader.Mask = "*.*";
    reader.Recursive = true;
    // Both thresholds are in seconds, like the offsets given to SetStamps.
    reader.MinAge = minAge;
    reader.MinAccessAge = minAccessAge;
    reader.Start();

    std::multiset<std::string> want;
    for (const QString& f : expected)
        want.insert(tree.Root() + f.toStdString());
    COMPARE_SETS(rec.Sorted('F'), want);
    // Directories are announced whatever their stamps; only files are filtered by age.
    COMPARE_SETS(rec.Sorted('D'), Prefixed(tree.Root(), {"", "sub/"}));
}

void TestReader::readAheadKeepsTheWalk_data()
{
    QTest::addColumn<QString>("shape");
    QTest::addColumn<int>("window");
    QTest::addColumn<QByteArray>("mask");
    // 4 shapes × 3 windows give 12 rows; the window-3 rows also use a filtering mask.
    for (const char* shape : {"wide", "groups", "deep", "mixed"})
        for (int window : {64, 3, 1})
            QTest::addRow("%s, window %d", shape, window) << QString::fromLatin1(shape) << window
                                                          << QByteArray(window == 3 ? "*.txt" : "*.*");
}

// The same events in the same order as a walk that reads each directory when it
// enters it: files, directories, errors, every pump; every file found through
// the descriptor handed out with it; Skip asked once per directory.
void TestReader::readAheadKeepsTheWalk()
{
    QFETCH(QString, shape);
    QFETCH(int, window);
    QFETCH(QByteArray, mask);
    TTempTree tree;
    MakeShape(tree, shape);
    // Only the mixed shape has "skip me" folders for Skip to refuse.
    const bool skip = shape == QLatin1String("mixed");

    // The serial run is the reference; the read-ahead run waits at each directory until the
    // read-ahead holds it open.
    const TWalkResult serial = WalkWith(tree.Root(), 0, mask.toStdString(), skip);
    const TWalkResult ahead =
        WalkWith(tree.Root(), static_cast<std::size_t>(window), mask.toStdString(), skip, {}, true);

    // Ensures the comparison covers a real walk and not an almost empty one.
    QVERIFY(serial.Events.size() > 100);
    COMPARE_EVENTS(ahead.Events, serial.Events);
    QCOMPARE(ahead.Misplaced, std::vector<std::string>());
    // A window of 0 must not read anything ahead.
    QCOMPARE(serial.Figures.Used, std::size_t(0));
    // Every directory below the start directory was entered with its listing read ahead.
    const auto directories = static_cast<std::size_t>(
        std::count_if(serial.Events.begin(), serial.Events.end(), [](const TEvent& e) { return e.Kind == 'D'; }));
    // Every directory but the start directory, which the walk opens itself, comes from the
    // read-ahead.
    QCOMPARE(ahead.Figures.Used, directories - 1);
    // Nothing changes during the walk, so no directory read ahead has to be read again.
    QCOMPARE(ahead.Figures.ReadAgain, std::size_t(0));
    // Within the window: the directories ahead, each with its descriptor, and
    // a duplicate descriptor of each open level with a subdirectory planned;
    // beyond it only what the workers are reading when it is dropped.
    const std::size_t w = static_cast<std::size_t>(window), workers = ahead.Figures.Workers;
    // The read-ahead used at least one worker and at most 16.
    QVERIFY(workers >= 1 && workers <= 16);
    // Example: window 3 with 4 workers allows at most 7 directories held and 2 × 3 + 4 = 10
    // descriptors.
    QVERIFY2(ahead.Figures.MostDirectories <= w + workers, qPrintable(QString::number(ahead.Figures.MostDirectories)));
    QVERIFY2(ahead.Figures.MostDescriptors <= 2 * w + workers,
             qPrintable(QString::number(ahead.Figures.MostDescriptors)));
    // Reading ahead must not ask Skip about a directory again; each one is asked once, as in the
    // serial walk.
    for (const auto& [directory, times] : ahead.SkipAsked)
        QVERIFY2(times == 1, directory.c_str());
    QVERIFY(ahead.SkipAsked == serial.SkipAsked);
}

// A stop from a handler ends the walk before its next entry, also while workers
// read ahead: no event after it but the pumps of the closing levels and the end,
// and every thread and descriptor of the walk is gone when Start returns.
void TestReader::stopEndsTheWorkers()
{
    TTempTree tree;
    MakeShape(tree, QStringLiteral("groups"));
    // Counted before the reader exists, to show after it is gone that no worker thread or
    // descriptor is left behind.
    const int threadsBefore = Threads();
    const int descriptorsBefore = OpenDescriptors();

    std::size_t stoppedAt = 0;
    TDirReader::TReadAheadFigures figures;
    std::vector<TEvent> events;
    {
        TDirReader reader;
        reader.ReadAhead = {64, 0, 0};
        reader.OnDirectory = [&](TDirReader*, const std::string& p) { events.push_back({'D', p}); };
        reader.OnFile = [&](TDirReader* sender, const std::string& p) {
            events.push_back({'F', p});
            // Stops at the first file after 40 events, late enough for workers to be reading
            // ahead.
            if (events.size() > 40 && stoppedAt == 0) {
                stoppedAt = events.size();
                sender->Stop();
            }
        };
        reader.OnFinished = [&](TDirReader*) { events.push_back({'E', std::string()}); };
        reader.SetDirectory(tree.Root());
        reader.Mask = "*.*";
        reader.Recursive = true;
        reader.Start();
        figures = reader.ReadAheadFigures();
    }
    QVERIFY(stoppedAt > 0);
    QVERIFY(figures.Workers > 0);
    // Pumps are not recorded here, so only the end may follow the stopping file.
    QCOMPARE(events.size(), stoppedAt + 1);
    QCOMPARE(events.back().Kind, 'E');
    // The counts are taken after the reader has been destroyed.
    QCOMPARE(Threads(), threadsBefore);
    QCOMPARE(OpenDescriptors(), descriptorsBefore);
}

void TestReader::readAheadUnderDescriptorLimit_data()
{
    QTest::addColumn<int>("spare"); // descriptors the process may open beyond those it has
    QTest::addColumn<bool>("hog");  // a handler takes every free descriptor for a while
    QTest::newRow("6 spare") << 6 << false;
    QTest::newRow("16 spare") << 16 << false;
    QTest::newRow("40 spare") << 40 << false;
    QTest::newRow("40 spare, a handler takes them all") << 40 << true;
}

// Short of descriptors the read-ahead reads fewer directories ahead or none, and
// the walk goes on one directory at a time: every file is delivered, in order.
void TestReader::readAheadUnderDescriptorLimit()
{
    QFETCH(int, spare);
    QFETCH(bool, hog);
    TTempTree tree;
    MakeShape(tree, QStringLiteral("groups"));
    // The reference walk runs before the limit is lowered.
    const TWalkResult serial = WalkWith(tree.Root(), 0);

    const int descriptorsBefore = OpenDescriptors();
    std::vector<int> taken;
    // Closes every descriptor taken by the hog and forgets them.
    const auto release = [&] {
        for (int fd : taken)
            ::close(fd);
        taken.clear();
    };
    TWalkResult ahead;
    rlimit saved {};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    {
        struct TRestore {
            rlimit Saved;
            ~TRestore() { ::setrlimit(RLIMIT_NOFILE, &Saved); }
        } restore {saved};
        rlimit low = saved;
        // Sets the soft limit just above the count taken before, leaving about spare descriptors
        // for the walk and its read-ahead.
        low.rlim_cur = static_cast<rlim_t>(descriptorsBefore + spare);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);
        int directories = 0;
        // In the hog row the third directory takes descriptors until open fails, then the next
        // file gives them all back.
        ahead = WalkWith(tree.Root(), 64, "*.*", false, [&](TDirReader&, const TEvent& e) {
            if (!hog)
                return;
            // At the third directory every free descriptor is taken, and given
            // back with the next file.
            if (e.Kind == 'D' && ++directories == 3)
                for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
                    taken.push_back(fd);
            else if (e.Kind == 'F')
                release();
        });
        // Gives back whatever is still held, for a walk that took descriptors and met no file
        // after.
        release();
    }
    COMPARE_EVENTS(ahead.Events, serial.Events);
    QCOMPARE(ahead.Misplaced, std::vector<std::string>());
    QCOMPARE(OpenDescriptors(), descriptorsBefore);
    // The read-ahead never held more descriptors than the limit left free.
    QVERIFY(ahead.Figures.MostDescriptors <= static_cast<std::size_t>(spare));
}

void TestReader::changedAfterReadAhead_data()
{
    QTest::addColumn<QString>("change");
    // Each row changes the last folder once, after it was read ahead and before the walk enters
    // it.
    for (const char* change : {"files added and removed", "swapped for a link", "swapped for another folder",
                               "moved away", "emptied and made unreadable"})
        QTest::newRow(change) << QString::fromLatin1(change);
}

// Another process changes a folder after it was read ahead and before the walk
// enters it: the walk delivers what opening it at entry would have listed, as a
// walk without read-ahead does, and never follows a link put in its place.
void TestReader::changedAfterReadAhead()
{
    QFETCH(QString, change);
    // Each run builds its own trees, so serial and read-ahead runs start from the same state;
    // "outside" holds files whose names contain "secret", which must never be reported.
    const auto run = [&](std::size_t window, TWalkResult& result, std::string& target) {
        TTempTree tree, outside;
        for (const char* d : {"a", "b", "c", "d"})
            for (const char* f : {"/old.txt", "/keep.txt", "/sub/deeper.txt"})
                tree.File(std::string(d) + f);
        outside.File("secret.txt");
        outside.File("sub/secret.txt");
        // The folder the walk enters last, so that the others are read ahead by then.
        target = SubdirsInOrder(tree.Root()).back();
        const std::string path = tree.Path(target);
        bool changed = false;
        // The change happens at the first pump of the walk, once.
        result = WalkWith(tree.Root(), window, "*.*", false, [&](TDirReader&, const TEvent& e) {
            if (changed || e.Kind != 'P')
                return;
            changed = true;
            // With read-ahead the change waits until the folder is open in this process, so it
            // really comes after the folder was read ahead.
            if (window > 0)
                QVERIFY2(WaitFor([&] { return IsOpenHere(path); }), "the folder was not read ahead");
            if (change == QLatin1String("files added and removed")) {
                WriteAll(path + "/new.txt", "");
                QCOMPARE(::unlink((path + "/old.txt").c_str()), 0);
                // A time stamp that differs from the one read ahead, however coarse the clock.
                struct stat st {};
                QCOMPARE(::stat(path.c_str(), &st), 0);
                // Keeps the access stamp and copies the write stamp before changing it.
                timespec times[2] = {st.st_atim, st.st_mtim};
                times[1].tv_sec += 10;
                // Flags 0 follow links, though here the path is a real folder.
                QCOMPARE(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
            } else if (change == QLatin1String("emptied and made unreadable")) {
                QCOMPARE(::unlink((path + "/old.txt").c_str()), 0);
                QCOMPARE(::unlink((path + "/keep.txt").c_str()), 0);
                QCOMPARE(::chmod(path.c_str(), 0), 0);
            } else {
                // The folder is moved into the outside tree; then a link to that tree or a new
                // folder with other.txt takes its name, or, for "moved away", nothing does.
                QCOMPARE(::rename(path.c_str(), outside.Path("moved").c_str()), 0);
                if (change == QLatin1String("swapped for a link"))
                    MakeSymlink(outside.Root(), path);
                else if (change == QLatin1String("swapped for another folder"))
                    WriteAll(tree.File(target + "/other.txt"), "");
            }
        });
        ::chmod(path.c_str(), 0755);
        // The mode was restored just before, so the trees can be removed. Paths are made relative
        // to the root so the two runs, in different temporary roots, can be compared.
        for (std::string& p : result.Misplaced)
            p = p.substr(tree.Root().size());
        for (TEvent& e : result.Events) {
            // find rather than a prefix test, because an 'R' event's text starts with the error
            // number.
            const std::size_t at = e.Path.find(tree.Root());
            if (at != std::string::npos)
                e.Path.replace(at, tree.Root().size(), "<root>/");
        }
    };
    TWalkResult serial, ahead;
    std::string serialTarget, aheadTarget;
    run(0, serial, serialTarget);
    run(64, ahead, aheadTarget);
    // The event lists can only match if both runs changed the folder of the same name.
    QCOMPARE(aheadTarget, serialTarget);
    COMPARE_EVENTS(ahead.Events, serial.Events);
    QCOMPARE(ahead.Misplaced, std::vector<std::string>());
    // The changed folder was read ahead (the walk waited for that), and read
    // again when the walk came to it.
    QCOMPARE(ahead.Figures.ReadAgain, std::size_t(1));
    // No path through the outside tree may appear, so a link put in the folder's place was never
    // followed.
    for (const TEvent& e : ahead.Events)
        QVERIFY2(e.Path.find("secret") == std::string::npos, e.Path.c_str());
}

// The scan engine renames files in the folder that delivers them while the walk
// reads ahead: every file is checked once, renamed once, and the tree ends as
// after a walk without read-ahead.
void TestReader::engineRenamesDuringReadAhead()
{
    // Checks and renames both spaces and extensions, with ShowAll so that every checked file
    // produces a report.
    TRuleSettings settings;
    settings.CheckSpace = settings.RenameSpace = true;
    settings.CheckExtension = settings.RenameExtension = true;
    settings.ShowAll = true;
    // Builds a fresh "groups" tree each run, walks it with the engine checking every file, and
    // returns the reports and a snapshot of the tree afterwards.
    const auto run = [&](std::size_t window, std::multiset<std::string>& reports,
                         std::map<std::string, std::string>& after) {
        TTempTree tree;
        MakeShape(tree, QStringLiteral("groups"));
        TRealFileSystem fileSystem;
        TScanRun scan(fileSystem);
        // The status as a number plus the path relative to the root, so runs in different roots
        // compare equal.
        scan.OnReport = [&](const TScanReport& r) {
            reports.insert(std::to_string(static_cast<int>(r.Status)) + " " + r.Path.substr(tree.Root().size()));
        };
        TDirReader reader;
        reader.ReadAhead = {window, 0, 0};
        reader.OnFile = [&](TDirReader* sender, const std::string& path) {
            // The engine gets the descriptor of the folder delivering the file, so its renames
            // happen in that folder while workers may be reading others.
            scan.CheckFile(sender->CurrentDirFd(), path, settings);
        };
        reader.SetDirectory(tree.Root());
        reader.Mask = "*.*";
        reader.Recursive = true;
        reader.Start();
        // With a window the read-ahead must really have been used, or the comparison would show
        // nothing about it.
        if (window > 0)
            QVERIFY(reader.ReadAheadFigures().Used > 0);
        // Taken after the walk and every rename, to compare the final trees of both runs.
        after = vorlix::test::Snapshot(tree.Root());
    };
    std::multiset<std::string> serialReports, aheadReports;
    std::map<std::string, std::string> serialTree, aheadTree;
    run(0, serialReports, serialTree);
    run(64, aheadReports, aheadTree);
    // One report per file: 6 groups × 30 folders × 4 files = 720.
    QCOMPARE(aheadReports.size(), std::size_t(6 * 30 * 4));
    COMPARE_SETS(aheadReports, serialReports);
    QVERIFY(aheadTree == serialTree);
    // "File 1.TXT" in Group 0/Folder_0 must end up with its space and its extension changed, under
    // exactly this name.
    QVERIFY(aheadTree.count("Group 0/Folder_0/File_1.txt") == 1);
}

// Runs the slots without creating an application object, so QtTest alone drives the tests.
QTEST_APPLESS_MAIN(TestReader)
#include "test_reader.moc"
