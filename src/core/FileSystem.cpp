#include "core/FileSystem.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#define VORLIX_HAVE_OPENAT2_HEADER 1
#endif

#include "core/Ascii.h"
#include "core/FileName.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif
#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace vorlix {

namespace {

constexpr int kOpenDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// Makes a new file of this program's own (a placeholder, a note, a probe): never
// an existing one, never through a link.
constexpr int kCreateNew = O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC;

TFileId IdOf(const struct stat& st)
{
    return TFileId{static_cast<unsigned long>(st.st_dev), static_cast<unsigned long>(st.st_ino)};
}

int ErrorOr(int result)
{
    return result == 0 ? 0 : (errno != 0 ? errno : EIO);
}

// Every component is a plain name: no "", "." or "..", so nothing can climb out.
bool IsPlainRelativeDirectory(const std::string& relative)
{
    std::size_t from = 0;
    while (from <= relative.size()) {
        std::size_t slash = relative.find('/', from);
        if (slash == std::string::npos)
            slash = relative.size();
        if (!IsPlainFileName(std::string_view(relative).substr(from, slash - from)))
            return false;
        from = slash + 1;
    }
    return true;
}

// One component after the other, never following a link.
int OpenComponentByComponent(int rootFd, const std::string& relative)
{
    int fd = ::openat(rootFd, ".", kOpenDirectoryFlags);
    std::size_t from = 0;
    while (fd >= 0 && from < relative.size()) {
        std::size_t slash = relative.find('/', from);
        if (slash == std::string::npos)
            slash = relative.size();
        const std::string part = relative.substr(from, slash - from);
        from = slash + 1;
        const int next = ::openat(fd, part.c_str(), kOpenDirectoryFlags | O_NOFOLLOW);
        const int error = errno;
        ::close(fd);
        errno = error;
        fd = next;
    }
    return fd;
}


// Answers of renameat2() that mean "not here": the flag, or the call, is unsupported.
bool Unsupported(int error)
{
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// Answers of linkat() that mean the file system has no hard links (FAT, exFAT),
// or will not make one for this file (too many links, links protected).
bool LinksUnsupported(int error)
{
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK;
}

// renameat2() within one directory; EINVAL where the system has no such call.
int Renameat2(int dirFd, const char* from, const char* to, unsigned flags)
{
#ifdef SYS_renameat2
    return ErrorOr(static_cast<int>(::syscall(SYS_renameat2, dirFd, from, dirFd, to, flags)));
#else
    (void)dirFd;
    (void)from;
    (void)to;
    (void)flags;
    return EINVAL;
#endif
}


constexpr int kTemporaryAttempts = 100;
constexpr std::string_view kTemporaryPrefix = ".vorlix-rename-";
constexpr std::size_t kNameMax = 255;

// Could a file system that ignores letter case take these two names for one
// entry? ASCII letters are compared without case; other characters (whose case
// forms the file systems fold in their own ways) are taken as possibly the same.
// A wrong "maybe" costs a move aside and back, never a file.
bool MayNameTheSameEntry(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const bool wide = (static_cast<unsigned char>(a[i]) & 0x80) != 0 && (static_cast<unsigned char>(b[i]) & 0x80) != 0;
        if (!wide && AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    }
    return true;
}

constexpr std::string_view kNotePrefix = ".vorlix-reserve.";

// The still-empty regular file with this identity is under the name.
bool HoldsEmpty(int dirFd, const std::string& name, const TFileId& id)
{
    struct stat st {};
    return ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && IdOf(st) == id && S_ISREG(st.st_mode) &&
           st.st_size == 0;
}

// Writes the note of a reservation: this process and the name the file comes from.
int WriteNote(int dirFd, const std::string& note, const std::string& from)
{
    const int fd = ::openat(dirFd, note.c_str(), kCreateNew, 0600);
    if (fd < 0)
        return errno;
    const std::string text = std::to_string(::getpid()) + "\n" + from;
    int error = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : (errno ? errno : EIO);
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        ::unlinkat(dirFd, note.c_str(), 0);
    return error;
}

// Reads a note: false while the process that wrote it still runs.
bool ReadStaleNote(int dirFd, const std::string& note, std::string& from)
{
    from.clear();
    const int fd = ::openat(dirFd, note.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    char text[kNameMax + 32];
    const ssize_t n = ::read(fd, text, sizeof text);
    ::close(fd);
    const std::string content(text, n > 0 ? static_cast<std::size_t>(n) : 0);
    const std::size_t line = content.find('\n');
    const long pid = std::strtol(content.c_str(), nullptr, 10);
    if (pid > 0 && pid != ::getpid() && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH))
        return false;
    if (line != std::string::npos)
        from = content.substr(line + 1);
    return true;
}

} // namespace

std::string TemporaryName(std::string_view original, int attempt)
{
    std::string name(kTemporaryPrefix);
    name += std::to_string(attempt);
    if (name.size() + 1 + original.size() <= kNameMax) {
        name += '.';
        name += original;
    }
    return name;
}

std::string ReservationNoteName(std::string_view reserved)
{
    if (kNotePrefix.size() + reserved.size() > kNameMax)
        return std::string();
    return std::string(kNotePrefix) + std::string(reserved);
}

bool IsReservationNoteName(std::string_view name, std::string& reserved)
{
    reserved.clear();
    if (name.size() <= kNotePrefix.size() || name.substr(0, kNotePrefix.size()) != kNotePrefix)
        return false;
    reserved.assign(name.substr(kNotePrefix.size()));
    return true;
}

bool IsTemporaryName(std::string_view name, std::string& original)
{
    original.clear();
    if (name.substr(0, kTemporaryPrefix.size()) != kTemporaryPrefix)
        return false;
    std::size_t i = kTemporaryPrefix.size();
    const std::size_t digits = i;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9')
        ++i;
    if (i == digits)
        return false;
    if (i == name.size())
        return true;
    if (name[i] != '.' || i + 1 == name.size())
        return false;
    original.assign(name.substr(i + 1));
    return true;
}

std::string FailureReason(int error)
{
    switch (error) {
    case 0:
        return std::string();
    case kReasonLeavesFolder:
        return "the new name would move the file to another folder";
    case kReasonFolderNotOpen:
        return "its folder could not be kept open (too many open files, or the folder was moved)";
    case kReasonNoFile:
        return "the name held only the placeholder of an interrupted rename, now removed";
    case kReasonOtherFile:
        return "another file has that name now; the listed file was left alone";
    case kReasonInterrupted:
        return "an interrupted rename left the file under this name; a run that may rename puts it back";
    case EEXIST:
        return "a file with the new name exists";
    case ESTALE:
        return "the file changed while it was being renamed";
    case EISDIR:
        return "it is a folder now";
    case EINVAL:
        return "the file system does not allow the new name";
    case ENOENT:
        return "the file is gone";
    default:
        return std::strerror(error);
    }
}

TDirHandle& TDirHandle::operator=(TDirHandle&& other) noexcept
{
    if (this != &other) {
        if (FFd >= 0)
            ::close(FFd);
        FFd = other.FFd;
        other.FFd = -1;
    }
    return *this;
}

TDirHandle::~TDirHandle()
{
    if (FFd >= 0)
        ::close(FFd);
}

TDirHandle OpenDirectory(const std::string& path)
{
    if (path.empty() || path.find('\0') != std::string::npos) {
        errno = ENOENT;
        return TDirHandle();
    }
    return TDirHandle(::open(path.c_str(), kOpenDirectoryFlags));
}

TDirHandle OpenDirectoryBeneath(int rootFd, const std::string& relative)
{
    if (relative.empty())
        return TDirHandle(::openat(rootFd, ".", kOpenDirectoryFlags));
    if (!IsPlainRelativeDirectory(relative)) {
        errno = EXDEV; // what the kernel answers for a path that would leave the root
        return TDirHandle();
    }
#if defined(SYS_openat2) && defined(VORLIX_HAVE_OPENAT2_HEADER)
    open_how how {};
    how.flags = kOpenDirectoryFlags | O_NOFOLLOW;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const int fd = static_cast<int>(::syscall(SYS_openat2, rootFd, relative.c_str(), &how, sizeof how));
    if (fd >= 0)
        return TDirHandle(fd);
    // Anything but a missing or limited openat2() is the answer (a link on the
    // way, a missing directory). A path longer than the kernel takes at once is
    // walked one component at a time.
    if (errno != ENOSYS && errno != E2BIG && errno != ENAMETOOLONG && errno != EPERM && errno != EAGAIN)
        return TDirHandle();
#endif
    return TDirHandle(OpenComponentByComponent(rootFd, relative));
}

bool TRealFileSystem::IsDirectory(const std::string& path) const
{
    if (path.empty() || path.find('\0') != std::string::npos)
        return false;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<TFileId> TRealFileSystem::DirectoryIdentity(const std::string& path) const
{
    if (path.empty() || path.find('\0') != std::string::npos)
        return std::nullopt;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return IdOf(st);
}

std::optional<TEntryInfo> TRealFileSystem::InfoAt(int dirFd, const std::string& name) const
{
    struct stat st {};
    if (dirFd < 0 || !IsPlainFileName(name) || ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return TEntryInfo{IdOf(st), S_ISDIR(st.st_mode), S_ISREG(st.st_mode) && st.st_size == 0,
                      static_cast<unsigned long>(st.st_nlink)};
}

int TRealFileSystem::SysRenameNoReplace(int dirFd, const char* from, const char* to)
{
    return Renameat2(dirFd, from, to, RENAME_NOREPLACE);
}

int TRealFileSystem::SysLink(int dirFd, const char* from, const char* to)
{
    return ErrorOr(::linkat(dirFd, from, dirFd, to, 0));
}

void TRealFileSystem::Between(TMoment, int, const std::string&) {}

// A rename, from the most direct way to the least, each never replacing another
// entry and each followed by a look at what moved:
//
// 1. renameat2(RENAME_NOREPLACE): one atomic step.
// 2. Where the flag is unsupported (EINVAL from many FUSE daemons, NTFS through
//    ntfs-3g): a hard link under the new name (a link never replaces and is
//    never made to a directory), then the old name is dropped through a private
//    name (DiscardName), never by unlinking the old name itself: a save that
//    another program lands under the old name meanwhile is moved back, not lost.
// 3. Where there are no links either (FAT and exFAT through FUSE): the new name
//    is reserved by an exclusive create of a placeholder, which is checked to be
//    untouched right before a plain renameat() moves the file over it. A folder
//    swapped in under the old name cannot move over the placeholder (ENOTDIR).
int TRealFileSystem::MoveNoReplace(int dirFd, const std::string& from, const std::string& to,
                                   const TEntryInfo& expected)
{
    TLacks& lacks = FLacks[expected.Id.Device];
    Between(TMoment::BeforeMove, dirFd, from);
    if (!lacks.NoReplace) {
        const int error = SysRenameNoReplace(dirFd, from.c_str(), to.c_str());
        if (error == 0)
            return Verify(dirFd, from, to, expected);
        if (!Unsupported(error))
            return error;
        lacks.NoReplace = true;
    }
    if (!lacks.Links) {
        const int error = SysLink(dirFd, from.c_str(), to.c_str());
        if (error == 0)
            return FinishLinkMove(dirFd, from, to, expected);
        if (!LinksUnsupported(error))
            return error;
        // No link is made to a folder: one swapped in under the old name says
        // nothing about the file system.
        if (const std::optional<TEntryInfo> now = InfoAt(dirFd, from); now && now->IsDirectory)
            return EISDIR;
        lacks.Links = true;
    }
    const int error = RenameOverPlaceholder(dirFd, from, to);
    return error != 0 ? error : Verify(dirFd, from, to, expected);
}

int TRealFileSystem::FinishLinkMove(int dirFd, const std::string& from, const std::string& to,
                                    const TEntryInfo& expected)
{
    const std::optional<TEntryInfo> linked = InfoAt(dirFd, to);
    if (!linked || linked->Id != expected.Id) {
        // Another file was put under the old name before the link: the new name,
        // which this rename made, is taken away again.
        if (linked)
            DiscardName(dirFd, to, *linked);
        return ESTALE;
    }
    // The file has both names now. The old one goes only while it names this file;
    // when another file took it meanwhile, that file stays and the rename is done.
    const int error = DiscardName(dirFd, from, expected);
    const std::optional<TEntryInfo> now = InfoAt(dirFd, to);
    if (now && now->Id == expected.Id && now->Links > expected.Links) {
        // The file still has a name more than it had: the old one, or the one another
        // process moved it to meanwhile (a folder now standing under the old name).
        // The new name goes again, so that the file keeps a single name.
        DiscardName(dirFd, to, *now);
        return error != 0 ? error : ESTALE;
    }
    return 0;
}

// Moves `from` to the name `to`, which must be free, never replacing: the
// no-replace rename, or a rename over a placeholder. Checks nothing about what moved.
int TRealFileSystem::RenameFree(int dirFd, const std::string& from, const std::string& to, unsigned long device)
{
    TLacks& lacks = FLacks[device];
    if (!lacks.NoReplace) {
        const int error = SysRenameNoReplace(dirFd, from.c_str(), to.c_str());
        if (!Unsupported(error))
            return error;
        lacks.NoReplace = true;
    }
    return RenameOverPlaceholder(dirFd, from, to);
}

// The new name is reserved by an exclusive create of an empty placeholder, which
// must still be there, untouched and empty, right before a plain renameat()
// moves the file over it. A note beside it (made first, removed last) says
// which rename the placeholder is for, so that one left by a killed run is known
// for what it is and cleared by the next run instead of blocking it.
//
// The one window left: a process that deletes or replaces the placeholder after
// its last check and before the rename has its file replaced by this one. A file
// system without no-replace renames and without links offers no atomic way to
// close it; the placeholder narrows it to two system calls on a name that the
// other process would have to hit exactly then.
int TRealFileSystem::RenameOverPlaceholder(int dirFd, const std::string& from, const std::string& to)
{
    const std::string note = ReservationNoteName(to);
    if (!note.empty()) {
        int error = WriteNote(dirFd, note, from);
        if (error == EEXIST && ClearStaleReservation(dirFd, to))
            error = WriteNote(dirFd, note, from);
        if (error != 0)
            return error;
    }
    struct TRemoveNote {
        int DirFd;
        const std::string& Note;
        ~TRemoveNote()
        {
            if (!Note.empty())
                ::unlinkat(DirFd, Note.c_str(), 0);
        }
    } removeNote{dirFd, note};

    const int fd = ::openat(dirFd, to.c_str(), kCreateNew, 0600);
    if (fd < 0)
        return errno;
    struct stat st {};
    const int statError = ErrorOr(::fstat(fd, &st));
    ::close(fd); // an open placeholder would be kept by FUSE as a hidden file when replaced
    const TEntryInfo reserved{IdOf(st), false};
    if (statError != 0) {
        DiscardPlaceholder(dirFd, to, reserved.Id);
        return statError;
    }
    Between(TMoment::BeforeReplacingPlaceholder, dirFd, to);
    if (!HoldsEmpty(dirFd, to, reserved.Id))
        return EEXIST; // another file has the name now: it is left alone
    const int error = ErrorOr(::renameat(dirFd, from.c_str(), dirFd, to.c_str()));
    if (error == 0)
        return 0;
    DiscardPlaceholder(dirFd, to, reserved.Id);
    // A directory cannot replace a file: one was swapped in under the old name.
    return error == ENOTDIR ? EISDIR : error;
}

// What tells one mounted medium from another that later has the same device
// number (FUSE mounts reuse theirs): the device, the file system type and size.
TRealFileSystem::TMedium TRealFileSystem::MediumOf(int dirFd, unsigned long device) const
{
    struct statfs sfs {};
    if (::fstatfs(dirFd, &sfs) != 0)
        return TMedium{};
    return TMedium{device, static_cast<long>(sfs.f_type), static_cast<unsigned long long>(sfs.f_blocks),
                   static_cast<unsigned long long>(sfs.f_files), 0};
}

// A placeholder that a killed run left under `reserved`, known by its note: an
// empty file while the file it was made for is still under its old name. It is
// removed, and so is the note. False while the run that made it still runs.
bool TRealFileSystem::ClearStaleReservation(int dirFd, const std::string& reserved)
{
    const std::string note = ReservationNoteName(reserved);
    std::string from;
    if (note.empty() || !ReadStaleNote(dirFd, note, from))
        return false;
    struct stat st {};
    if (!from.empty() && from != reserved && ::fstatat(dirFd, reserved.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        InfoAt(dirFd, from))
        DiscardPlaceholder(dirFd, reserved, IdOf(st));
    ::unlinkat(dirFd, note.c_str(), 0);
    return true;
}

// A temporary name that is taken may hold the placeholder of a killed run, made
// for the very file now moving aside: then it is cleared and free again.
bool TRealFileSystem::TookBackTemporaryName(int dirFd, const std::string& temporary)
{
    return ClearStaleReservation(dirFd, temporary) && !InfoAt(dirFd, temporary);
}

// A placeholder this program made is removed while it is one: still empty. It
// is removed by its name, not moved aside first (which would reserve yet another
// name, and leave yet another placeholder to a run killed meanwhile); what is
// left open is a file saved under exactly that name between the look and the unlink.
void TRealFileSystem::DiscardPlaceholder(int dirFd, const std::string& name, const TFileId& id)
{
    if (HoldsEmpty(dirFd, name, id))
        ::unlinkat(dirFd, name.c_str(), 0);
}

int TRealFileSystem::MoveChecked(int dirFd, const std::string& from, const std::string& to,
                                 const TEntryInfo& expected)
{
    Between(TMoment::BeforeMove, dirFd, from);
    const int error = RenameFree(dirFd, from, to, expected.Id.Device);
    return error != 0 ? error : Verify(dirFd, from, to, expected);
}

// After a move: the entry now under `to` must be the file that was looked at.
// Anything else (swapped in under the old name after the look) goes back where
// that can be done without replacing anything.
int TRealFileSystem::Verify(int dirFd, const std::string& from, const std::string& to, const TEntryInfo& expected)
{
    const std::optional<TEntryInfo> moved = InfoAt(dirFd, to);
    if (moved && moved->Id == expected.Id && !moved->IsDirectory)
        return 0;
    if (moved)
        PutBack(dirFd, to, from, expected.Id.Device, false);
    return moved && moved->IsDirectory ? EISDIR : ESTALE;
}

// Moves what is under `at` back to `home`, only in a way that cannot replace a
// file that another program puts under `home` meanwhile: a no-replace rename, or,
// when `home` has been taken again, an atomic exchange (the entry that moved by
// mistake is home again, the newcomer keeps the other name); without those, a
// link and the removal of `at` where `at` is a private name. Otherwise the entry
// stays where it is (a private name is put back by the next run): it is safer
// under an odd name than over another program's newest save.
void TRealFileSystem::PutBack(int dirFd, const std::string& at, const std::string& home, unsigned long device,
                              bool atIsPrivate)
{
    TLacks& lacks = FLacks[device];
    if (!lacks.NoReplace) {
        const int error = SysRenameNoReplace(dirFd, at.c_str(), home.c_str());
        if (error == EEXIST)
            Renameat2(dirFd, at.c_str(), home.c_str(), RENAME_EXCHANGE);
        if (!Unsupported(error))
            return;
        lacks.NoReplace = true;
    }
    if (atIsPrivate && !lacks.Links && SysLink(dirFd, at.c_str(), home.c_str()) == 0)
        ::unlinkat(dirFd, at.c_str(), 0);
}

// Moves whatever `name` holds to a fresh private name beside it.
int TRealFileSystem::MoveAside(int dirFd, const std::string& name, std::string& aside, unsigned long device)
{
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        aside = TemporaryName(name, attempt);
        int error = RenameFree(dirFd, name, aside, device);
        if (error == EEXIST && TookBackTemporaryName(dirFd, aside))
            error = RenameFree(dirFd, name, aside, device);
        if (error != EEXIST)
            return error;
    }
    return EEXIST;
}

// Removes `name` while it names the file `expected`, through a private name: the
// entry is first moved aside (a save landing under `name` from then on is not
// touched), then looked at where no other program puts anything, and only then
// unlinked. Anything else that was under `name` goes back (ESTALE).
int TRealFileSystem::DiscardName(int dirFd, const std::string& name, const TEntryInfo& expected)
{
    std::string aside;
    Between(TMoment::BeforeMove, dirFd, name);
    if (const int error = MoveAside(dirFd, name, aside, expected.Id.Device))
        return error == ENOTDIR ? EISDIR : error;
    const std::optional<TEntryInfo> moved = InfoAt(dirFd, aside);
    if (!moved || moved->Id != expected.Id || moved->IsDirectory) {
        if (moved)
            PutBack(dirFd, aside, name, expected.Id.Device, true);
        return moved && moved->IsDirectory ? EISDIR : ESTALE;
    }
    Between(TMoment::BeforeUnlink, dirFd, aside);
    return ErrorOr(::unlinkat(dirFd, aside.c_str(), 0));
}

int TRealFileSystem::FileEntryAt(int dirFd, const std::string& name, TEntryInfo& info) const
{
    if (dirFd < 0)
        return EBADF;
    if (!IsPlainFileName(name))
        return EINVAL;
    const std::optional<TEntryInfo> found = InfoAt(dirFd, name);
    if (!found)
        return errno != 0 ? errno : ENOENT;
    if (found->IsDirectory)
        return EISDIR;
    info = *found;
    return 0;
}

namespace {

// The identity a directory's listing gives the entry `name`: the directory's
// device and the inode number the listing carries. A scan lists files by that
// number, without a look at each file, and on some file systems (FUSE without
// its own inode numbers, an overlay) it is not the one a look gives: so a
// listed file is compared with the listing again, never with a look.
std::optional<TFileId> ListedIdAt(int dirFd, const std::string& name)
{
    struct stat st {};
    if (::fstat(dirFd, &st) != 0)
        return std::nullopt;
    const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    DIR* stream = ::fdopendir(fd);
    if (!stream) {
        ::close(fd);
        return std::nullopt;
    }
    std::optional<TFileId> found;
    while (const dirent* e = ::readdir(stream)) {
        if (name == e->d_name) {
            found = TFileId{static_cast<unsigned long>(st.st_dev), static_cast<unsigned long>(e->d_ino)};
            break;
        }
    }
    ::closedir(stream);
    return found;
}

// 0 when the entry (looked at as info) is still the file that was listed, or
// nothing was listed. Where a look and the listing disagree on the number (an
// overlay), the listing is read again.
int CheckListed(int dirFd, const std::string& name, const TEntryInfo& info, const TFileId& listed)
{
    if (listed == TFileId() || info.Id == listed)
        return 0;
    const std::optional<TFileId> now = ListedIdAt(dirFd, name);
    if (!now)
        return ENOENT;
    return *now == listed ? 0 : kReasonOtherFile;
}

} // namespace

int TRealFileSystem::RenameAt(int dirFd, const std::string& name, const std::string& newName, TFileId* renamed)
{
    return RenameEntry(dirFd, name, newName, renamed, TFileId());
}

int TRealFileSystem::RenameEntry(int dirFd, const std::string& name, const std::string& newName, TFileId* renamed,
                                 const TFileId& listed)
{
    if (dirFd >= 0 && !IsPlainFileName(newName))
        return EINVAL;
    TEntryInfo info;
    if (const int refused = FileEntryAt(dirFd, name, info))
        return refused;
    // Every step below checks that what it moves is the file looked at here.
    if (const int other = CheckListed(dirFd, name, info, listed))
        return other;
    // An empty file may be a placeholder that a killed rename left under this
    // name, its note beside it: it is cleared, not renamed.
    if (info.IsEmpty && ClearStaleReservation(dirFd, name) && !InfoAt(dirFd, name))
        return kReasonNoFile;
    // Every way to success below ends with the file that was looked at under
    // newName (each move checks what it moved).
    if (renamed)
        *renamed = info.Id;
    if (name == newName)
        return 0; // renaming a file onto its own name changes nothing and succeeds
    int error = MoveNoReplace(dirFd, name, newName, info);
    // The new name may hold the placeholder of a killed rename of this very file.
    if (error == EEXIST && ClearStaleReservation(dirFd, newName) && !InfoAt(dirFd, newName))
        error = MoveNoReplace(dirFd, name, newName, info);
    return error == EEXIST ? RenameOntoTaken(dirFd, name, newName, info) : error;
}

// The new name is taken. It blocks the rename unless it stands for this very
// file. Inode numbers cannot tell: through FUSE every spelling of a name on a
// file system that ignores letter case gets its own. What the directory holds
// can: with the file moved aside to a private name, a new name that can be
// taken now was the file itself (a case-only change there); one that still
// holds the file is a second hard link of it (left by a run killed half-way);
// anything else is another file, and the file goes back. No step replaces
// anything. The new name is not merely looked up after the move: the kernel may
// still hold the answer of the look before it, while an exclusive create or a
// rename onto the name asks the file system again.
int TRealFileSystem::RenameOntoTaken(int dirFd, const std::string& name, const std::string& newName,
                                     const TEntryInfo& info)
{
    if (!MayNameTheSameEntry(name, newName)) {
        const std::optional<TEntryInfo> target = InfoAt(dirFd, newName);
        if (!target || target->Id != info.Id || target->IsDirectory)
            return EEXIST;
        const int error = DiscardName(dirFd, name, info); // a second name of the file
        return error == ESTALE || error == ENOENT ? 0 : error;
    }
    // On a medium without no-replace renames, a case-only change through a
    // temporary name would reserve names that another program may be saving to.
    // Where the medium ignores letter case, the two names are one entry, and a
    // plain rename changes its spelling in place: it cannot replace anything else.
    if (EqualsIgnoringAsciiCase(name, newName) && RespellsInPlace(dirFd, info.Id.Device))
        return RenameInPlace(dirFd, name, newName, info);
    std::string aside;
    for (int attempt = 0;; ++attempt) {
        if (attempt == kTemporaryAttempts)
            return EEXIST;
        aside = TemporaryName(name, attempt);
        int error = MoveChecked(dirFd, name, aside, info);
        if (error == EEXIST && TookBackTemporaryName(dirFd, aside))
            error = MoveChecked(dirFd, name, aside, info);
        if (error == 0)
            break;
        if (error != EEXIST)
            return error;
    }
    const int error = MoveChecked(dirFd, aside, newName, info);
    if (error == 0)
        return 0;
    if (error == EEXIST) {
        const std::optional<TEntryInfo> target = InfoAt(dirFd, newName);
        if (target && target->Id == info.Id && !target->IsDirectory) {
            Between(TMoment::BeforeUnlink, dirFd, aside);
            return ErrorOr(::unlinkat(dirFd, aside.c_str(), 0));
        }
    }
    PutBack(dirFd, aside, name, info.Id.Device, true);
    return error;
}

// Can a case-only change in this directory be made in place: does its medium
// lack no-replace renames (where it has them, the careful way costs nothing in
// safety) and ignore letter case here? Asked once per directory with a private
// file: renamed with RENAME_NOREPLACE, then made again in another case. The
// names carry the prefix of reservation notes, so that a probe left by a killed
// run is cleared by the next, as an empty note.
bool TRealFileSystem::RespellsInPlace(int dirFd, unsigned long device)
{
    struct stat dir {};
    TMedium medium = MediumOf(dirFd, device);
    if (medium.Type == 0 || ::fstat(dirFd, &dir) != 0)
        return false;
    medium.Directory = static_cast<unsigned long>(dir.st_ino);
    if (const auto known = FRespellsInPlace.find(medium); known != FRespellsInPlace.end())
        return known->second;

    const std::string stem = std::string(kNotePrefix) + "case-probe-" + std::to_string(::getpid()) + "-";
    std::string probe = stem + "x";
    const int fd = ::openat(dirFd, probe.c_str(), kCreateNew, 0600);
    if (fd < 0)
        return false; // not known: the careful way is taken
    ::close(fd);
    TLacks& lacks = FLacks[device];
    if (!lacks.NoReplace) {
        const std::string moved = stem + "y";
        const int error = SysRenameNoReplace(dirFd, probe.c_str(), moved.c_str());
        if (error == 0)
            probe = moved;
        else if (Unsupported(error))
            lacks.NoReplace = true;
    }
    bool inPlace = false;
    if (lacks.NoReplace) {
        const std::string other = probe.substr(0, probe.size() - 1) + static_cast<char>(probe.back() - 'a' + 'A');
        const int again = ::openat(dirFd, other.c_str(), kCreateNew, 0600);
        inPlace = again < 0 && errno == EEXIST;
        if (again >= 0) {
            ::close(again);
            ::unlinkat(dirFd, other.c_str(), 0);
        }
    }
    ::unlinkat(dirFd, probe.c_str(), 0);
    FRespellsInPlace[medium] = inPlace;
    return inPlace;
}

// A case-only change on a medium that ignores letter case: one entry, respelled.
int TRealFileSystem::RenameInPlace(int dirFd, const std::string& name, const std::string& newName,
                                   const TEntryInfo& info)
{
    Between(TMoment::BeforeMove, dirFd, name);
    if (const int error = ErrorOr(::renameat(dirFd, name.c_str(), dirFd, newName.c_str())))
        return error;
    const std::optional<TEntryInfo> moved = InfoAt(dirFd, newName);
    if (moved && moved->IsDirectory) {
        ::renameat(dirFd, newName.c_str(), dirFd, name.c_str()); // a folder keeps its spelling
        return EISDIR;
    }
    return moved && moved->Id == info.Id ? 0 : ESTALE;
}

int TRealFileSystem::DeleteAt(int dirFd, const std::string& name)
{
    return DeleteEntry(dirFd, name, TFileId());
}

int TRealFileSystem::DeleteEntry(int dirFd, const std::string& name, const TFileId& listed)
{
    TEntryInfo info;
    if (const int refused = FileEntryAt(dirFd, name, info))
        return refused;
    // The name is moved aside and checked to still be this file before it goes.
    if (const int other = CheckListed(dirFd, name, info, listed))
        return other;
    return DiscardName(dirFd, name, info);
}

int TRealFileSystem::RecoverAt(int dirFd, const std::string& name, std::string& original)
{
    original.clear();
    std::string reserved;
    if (IsReservationNoteName(name, reserved)) {
        ClearStaleReservation(dirFd, reserved); // nothing to put back; a live run's note is left alone
        return 0;
    }
    TEntryInfo info;
    if (const int refused = FileEntryAt(dirFd, name, info))
        return refused;
    if (!IsTemporaryName(name, original) || original.empty()) {
        original = name;
        return EINVAL;
    }
    // A placeholder that reserved this temporary name for a killed rename is no file.
    if (ClearStaleReservation(dirFd, name) && !InfoAt(dirFd, name)) {
        original.clear();
        return 0;
    }
    const int error = MoveChecked(dirFd, name, original, info);
    if (error != EEXIST)
        return error;
    // The name it came from holds the very file already (a second link): the
    // temporary name is the one that goes. It is this program's own name.
    const std::optional<TEntryInfo> target = InfoAt(dirFd, original);
    if (!target || target->Id != info.Id || target->IsDirectory)
        return EEXIST;
    Between(TMoment::BeforeUnlink, dirFd, name);
    return ErrorOr(::unlinkat(dirFd, name.c_str(), 0));
}

TDirHandle TRealFileSystem::OpenParentBeneath(const TScanRoot& root, const std::string& path, std::string& name,
                                              int& error) const
{
    error = ENOENT;
    if (root.Path.empty() || root.Path.back() != '/' || path.size() <= root.Path.size() ||
        path.compare(0, root.Path.size(), root.Path) != 0)
        return TDirHandle();
    const std::string relative = path.substr(root.Path.size());
    const std::size_t slash = relative.rfind('/');
    name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    const std::string relativeDirectory = slash == std::string::npos ? std::string() : relative.substr(0, slash);

    TDirHandle rootDir = OpenDirectory(root.Path);
    if (!rootDir) {
        error = errno;
        return TDirHandle();
    }
    struct stat st {};
    if (::fstat(rootDir.Fd(), &st) != 0 || IdOf(st) != root.Id)
        return TDirHandle(); // another folder now stands under the scanned folder's path
    TDirHandle parent = OpenDirectoryBeneath(rootDir.Fd(), relativeDirectory);
    if (!parent)
        error = errno != 0 ? errno : ENOENT;
    else
        error = 0;
    return parent;
}

int TRealFileSystem::RenameBeneath(const TScanRoot& root, const std::string& path, const std::string& newName,
                                   const TFileId& listed)
{
    std::string name;
    int error = 0;
    const TDirHandle parent = OpenParentBeneath(root, path, name, error);
    if (!parent)
        return error;
    return RenameEntry(parent.Fd(), name, newName, nullptr, listed);
}

int TRealFileSystem::DeleteBeneath(const TScanRoot& root, const std::string& path, const TFileId& listed)
{
    std::string name;
    int error = 0;
    const TDirHandle parent = OpenParentBeneath(root, path, name, error);
    if (!parent)
        return error;
    return DeleteEntry(parent.Fd(), name, listed);
}

} // namespace vorlix
