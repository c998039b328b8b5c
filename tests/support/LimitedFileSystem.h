#pragma once
// The real file system, except that it can answer like a file system that lacks
// a feature the renames rely on: one that cannot refuse to replace a target
// (renameat2 with RENAME_NOREPLACE gives EINVAL, as on some FUSE file systems),
// and one without hard links. Everything else is the real thing on real files.

#include <cerrno>

#include "core/FileSystem.h"

namespace vorlix::test {

class TLimitedFileSystem : public TRealFileSystem {
public:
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
};

} // namespace vorlix::test
