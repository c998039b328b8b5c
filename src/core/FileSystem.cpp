#include "core/FileSystem.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#define VORLIX_HAVE_OPENAT2_HEADER 1
#endif

#include "core/FileName.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace vorlix {

namespace {

constexpr int kOpenDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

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

} // namespace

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
    return TEntryInfo{IdOf(st), S_ISDIR(st.st_mode)};
}

int TRealFileSystem::SysRenameNoReplace(int dirFd, const char* from, const char* to)
{
#ifdef SYS_renameat2
    return ErrorOr(static_cast<int>(::syscall(SYS_renameat2, dirFd, from, dirFd, to, RENAME_NOREPLACE)));
#else
    (void)dirFd;
    (void)from;
    (void)to;
    return EINVAL;
#endif
}

int TRealFileSystem::SysLink(int dirFd, const char* from, const char* to)
{
    return ErrorOr(::linkat(dirFd, from, dirFd, to, 0));
}

int TRealFileSystem::MoveNoReplace(int dirFd, const std::string& from, const std::string& to,
                                   const TEntryInfo& expected)
{
    const int error = SysRenameNoReplace(dirFd, from.c_str(), to.c_str());
    if (error == 0) {
        // Between the look at the entry and the rename, another process may have
        // swapped something else in under the old name. Whatever moved, if it is not
        // the file that was looked at, goes back: the old name is free, as the
        // rename has just emptied it.
        const std::optional<TEntryInfo> moved = InfoAt(dirFd, to);
        if (moved && moved->Id == expected.Id)
            return 0;
        if (moved)
            SysRenameNoReplace(dirFd, to.c_str(), from.c_str());
        return moved && moved->IsDirectory ? EISDIR : ESTALE;
    }
    if (error != EINVAL)
        return error;

    // The file system cannot refuse to replace (some FUSE file systems). A hard
    // link never replaces an existing name and is never made to a directory.
    const int linkError = SysLink(dirFd, from.c_str(), to.c_str());
    if (linkError != 0)
        return linkError;
    const std::optional<TEntryInfo> linked = InfoAt(dirFd, to);
    if (!linked || linked->Id != expected.Id) {
        // Another file was swapped in before the link: take the new name away again.
        if (linked)
            ::unlinkat(dirFd, to.c_str(), 0);
        return ESTALE;
    }
    // Drop the old name only while it still names this file; otherwise the file
    // keeps an extra name rather than another file losing one.
    const std::optional<TEntryInfo> old = InfoAt(dirFd, from);
    if (old && old->Id == expected.Id)
        ::unlinkat(dirFd, from.c_str(), 0);
    return 0;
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

int TRealFileSystem::RenameAt(int dirFd, const std::string& name, const std::string& newName, TFileId* renamed)
{
    if (dirFd >= 0 && !IsPlainFileName(newName))
        return EINVAL;
    TEntryInfo info;
    if (const int refused = FileEntryAt(dirFd, name, info))
        return refused;
    // Every way to success below ends with the file that was looked at under
    // newName (each move checks what it moved).
    if (renamed)
        *renamed = info.Id;
    if (name == newName)
        return 0; // renaming a file onto its own name changes nothing and succeeds

    const int error = MoveNoReplace(dirFd, name, newName, info);
    if (error != EEXIST)
        return error;
    // The target exists. It blocks the rename unless it is this very file under a
    // name the file system treats as the same (a case-only change on a file system
    // that ignores letter case). Then rename in place through a unique temporary
    // name beside it, each step again without replacing anything.
    const std::optional<TEntryInfo> target = InfoAt(dirFd, newName);
    if (!target || target->Id != info.Id)
        return EEXIST;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string tmp = ".vorlix-rename-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        const int away = MoveNoReplace(dirFd, name, tmp, info);
        if (away == EEXIST)
            continue;
        if (away != 0)
            return away;
        const int back = MoveNoReplace(dirFd, tmp, newName, info);
        if (back == 0)
            return 0;
        // Put the file back under its old name; that name was free a moment ago.
        MoveNoReplace(dirFd, tmp, name, info);
        return back;
    }
    return EEXIST;
}

int TRealFileSystem::DeleteAt(int dirFd, const std::string& name)
{
    TEntryInfo info;
    if (const int refused = FileEntryAt(dirFd, name, info))
        return refused;
    // Without AT_REMOVEDIR a directory swapped in at the last moment is refused too.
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

int TRealFileSystem::RenameBeneath(const TScanRoot& root, const std::string& path, const std::string& newName)
{
    std::string name;
    int error = 0;
    const TDirHandle parent = OpenParentBeneath(root, path, name, error);
    if (!parent)
        return error;
    return RenameAt(parent.Fd(), name, newName);
}

int TRealFileSystem::DeleteBeneath(const TScanRoot& root, const std::string& path)
{
    std::string name;
    int error = 0;
    const TDirHandle parent = OpenParentBeneath(root, path, name, error);
    if (!parent)
        return error;
    return DeleteAt(parent.Fd(), name);
}

namespace {

// The directory a path names its file in, for opening: "." for a bare name.
std::string OpenableDirectory(std::string_view path)
{
    const std::string_view directory = DirectoryPart(path);
    return directory.empty() ? std::string(".") : std::string(directory);
}

} // namespace

bool IFileSystem::Rename(const std::string& from, const std::string& to)
{
    if (DirectoryPart(from) != DirectoryPart(to))
        return false;
    const TDirHandle dir = OpenDirectory(OpenableDirectory(from));
    return dir && RenameAt(dir.Fd(), std::string(FileNamePart(from)), std::string(FileNamePart(to))) == 0;
}

bool IFileSystem::DeleteFile(const std::string& path)
{
    const TDirHandle dir = OpenDirectory(OpenableDirectory(path));
    return dir && DeleteAt(dir.Fd(), std::string(FileNamePart(path))) == 0;
}

std::optional<TFileId> IFileSystem::Identity(const std::string& path) const
{
    const TDirHandle dir = OpenDirectory(OpenableDirectory(path));
    if (!dir)
        return std::nullopt;
    const std::optional<TEntryInfo> info = InfoAt(dir.Fd(), std::string(FileNamePart(path)));
    return info ? std::optional<TFileId>(info->Id) : std::nullopt;
}

} // namespace vorlix
