#pragma once
// The real file system, except that it can answer like a file system that lacks
// a feature the renames rely on: one that cannot refuse to replace a target
// (renameat2 with RENAME_NOREPLACE gives EINVAL, as on some FUSE file systems),
// and one without hard links. Everything else is the real thing on real files.
// It can also answer as a file system that ignores letter case does when a name
// is to be made. A test can also act at the moments between a look and the step
// relying on it, as another process might.

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <functional>

#include "core/FileSystem.h"

namespace vorlix::test {

class TLimitedFileSystem : public TRealFileSystem {
public:
    using TRealFileSystem::TMoment;
    std::function<void(TMoment moment, int dirFd, const std::string& name)> OnBetween;
    bool NoReplaceUnsupported = false; // renameat2(RENAME_NOREPLACE) answers EINVAL
    bool HardLinksUnsupported = false; // linkat answers EPERM
    // A name that differs only in the case of ASCII letters from an entry of the
    // directory (the file being renamed included) is taken: the no-replace
    // rename and the link onto it answer EEXIST.
    bool IgnoresCase = false;
    int NoReplaceCalls = 0;
    int LinkCalls = 0;

protected:
    int SysRenameNoReplace(int dirFd, const char* from, const char* to) override
    {
        ++NoReplaceCalls;
        if (NoReplaceUnsupported)
            return EINVAL;
        return TakenIgnoringCase(dirFd, to) ? EEXIST : TRealFileSystem::SysRenameNoReplace(dirFd, from, to);
    }
    int SysLink(int dirFd, const char* from, const char* to) override
    {
        ++LinkCalls;
        if (HardLinksUnsupported)
            return EPERM;
        return TakenIgnoringCase(dirFd, to) ? EEXIST : TRealFileSystem::SysLink(dirFd, from, to);
    }
    void Between(TMoment moment, int dirFd, const std::string& name) override
    {
        if (OnBetween)
            OnBetween(moment, dirFd, name);
    }

private:
    bool TakenIgnoringCase(int dirFd, const char* name) const
    {
        if (!IgnoresCase)
            return false;
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        const auto same = [&](const char* a, const char* b) {
            for (; *a && lower(*a) == lower(*b); ++a, ++b) {
            }
            return *a == *b;
        };
        // A descriptor of its own: one shared with dirFd would move the walk's place in it.
        bool taken = false;
        DIR* dir = ::fdopendir(::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        while (const dirent* e = dir && !taken ? ::readdir(dir) : nullptr)
            taken = same(e->d_name, name);
        if (dir)
            ::closedir(dir);
        return taken;
    }
};

} // namespace vorlix::test
