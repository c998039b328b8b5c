#pragma once
// The real file system, except that it can answer like a file system that lacks
// a feature the renames rely on: one that cannot refuse to replace a target
// (renameat2 with RENAME_NOREPLACE gives EINVAL, as on some FUSE file systems),
// and one without hard links. Everything else is the real thing on real files.
// A test can also act at the moments between a look and the step relying on it,
// as another process might.

#include <cerrno>
#include <functional>

#include "core/FileSystem.h"

namespace vorlix::test {

class TLimitedFileSystem : public TRealFileSystem {
public:
    using TRealFileSystem::TMoment;
    std::function<void(TMoment moment, int dirFd, const std::string& name)> OnBetween;
    bool NoReplaceUnsupported = false; // renameat2(RENAME_NOREPLACE) answers EINVAL
    bool HardLinksUnsupported = false; // linkat answers EPERM
    int NoReplaceCalls = 0;
    int LinkCalls = 0;

protected:
    int SysRenameNoReplace(int dirFd, const char* from, const char* to) override
    {
        ++NoReplaceCalls;
        return NoReplaceUnsupported ? EINVAL : TRealFileSystem::SysRenameNoReplace(dirFd, from, to);
    }
    int SysLink(int dirFd, const char* from, const char* to) override
    {
        ++LinkCalls;
        return HardLinksUnsupported ? EPERM : TRealFileSystem::SysLink(dirFd, from, to);
    }
    void Between(TMoment moment, int dirFd, const std::string& name) override
    {
        if (OnBetween)
            OnBetween(moment, dirFd, name);
    }
};

} // namespace vorlix::test
