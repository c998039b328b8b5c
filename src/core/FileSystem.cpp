#include "core/FileSystem.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/FileName.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace vorlix {

namespace {

int RenameNoReplace(const char* from, const char* to)
{
#ifdef SYS_renameat2
    return static_cast<int>(syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE));
#else
    errno = ENOSYS;
    return -1;
#endif
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

bool TRealFileSystem::IsDirectory(const std::string& path) const
{
    if (path.empty())
        return false;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool TRealFileSystem::Rename(const std::string& from, const std::string& to)
{
    if (from.empty() || to.empty())
        return false;
    struct stat src {};
    if (::lstat(from.c_str(), &src) != 0)
        return false;
    if (from == to)
        return true; // renaming a file onto its own name changes nothing and succeeds
    if (RenameNoReplace(from.c_str(), to.c_str()) == 0)
        return true;
    if (errno != EEXIST)
        return false;
    // The target exists. It blocks the rename unless it is this very file under a
    // name the file system treats as the same (a case-only change on a file system
    // that ignores letter case). Then rename in place through a unique temporary
    // name beside it, each step again without replacing anything.
    struct stat dst {};
    if (::lstat(to.c_str(), &dst) != 0 || !SameFile(src, dst))
        return false;
    const std::string dir(DirectoryPart(from));
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string tmp = dir + ".vorlix-rename-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        if (RenameNoReplace(from.c_str(), tmp.c_str()) != 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        if (RenameNoReplace(tmp.c_str(), to.c_str()) == 0)
            return true;
        // Put the file back under its old name; that name was free a moment ago.
        RenameNoReplace(tmp.c_str(), from.c_str());
        return false;
    }
    return false;
}

bool TRealFileSystem::DeleteFile(const std::string& path)
{
    if (path.empty())
        return false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    return ::unlink(path.c_str()) == 0;
}

std::optional<TFileId> TRealFileSystem::Identity(const std::string& path) const
{
    struct stat st {};
    if (path.empty() || ::lstat(path.c_str(), &st) != 0)
        return std::nullopt;
    return TFileId{static_cast<unsigned long>(st.st_dev), static_cast<unsigned long>(st.st_ino)};
}

} // namespace vorlix
