/*
 * Builds file trees for tests under a temporary directory, reads them back and removes them.
 * TTempTree creates files and directories below its root. Its destructor restores permissions and
 * then empties the tree through directory descriptors, so trees deeper than PATH_MAX can still be
 * removed. Snapshot walks a root the same way into a map from relative path to content. RenamePath
 * and DeletePath drive an IFileSystem from plain paths by opening the parent directory and passing
 * the bare names.
 */
#include "support/TempTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "core/FileName.h"

namespace vorlix::test {

namespace {

void MakeDirs(const std::string& path)
{
    // Starting the search at 1 skips a leading "/". For "/t/a/b" the loop creates "/t" and "/t/a",
    // and the last call creates "/t/a/b"; failures such as an existing directory are ignored.
    std::string::size_type pos = 1;
    while ((pos = path.find('/', pos)) != std::string::npos) {
        ::mkdir(path.substr(0, pos).c_str(), 0755);
        ++pos;
    }
    ::mkdir(path.c_str(), 0755);
}

// O_NOFOLLOW keeps a symbolic link to a directory from being entered.
constexpr int kOpenDirectory = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The names in an open directory, without "." and "..".
std::vector<std::string> NamesIn(int fd)
{
    std::vector<std::string> names;
    // closedir closes the descriptor it was given, so a duplicate is used and the caller's fd
    // stays open.
    DIR* dir = ::fdopendir(::dup(fd));
    while (const dirent* e = dir ? ::readdir(dir) : nullptr) {
        const std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    if (dir)
        ::closedir(dir);
    return names;
}

// Every regular file below fd, by descriptors: a tree can be deeper than a
// path may be long (PATH_MAX).
void Walk(int fd, const std::string& rel, std::map<std::string, std::string>& out)
{
    for (const std::string& name : NamesIn(fd)) {
        struct stat st {};
        // Symbolic links are never followed, and since only directories and regular files are
        // handled below, links are left out of the map.
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            const int child = ::openat(fd, name.c_str(), kOpenDirectory);
            if (child >= 0) {
                Walk(child, rel + name + "/", out);
                ::close(child);
            }
        } else if (S_ISREG(st.st_mode)) {
            const int file = ::openat(fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            // A file that cannot be opened is still recorded, with empty content.
            out[rel + name] = file >= 0 ? ReadToEnd(file) : std::string();
            if (file >= 0)
                ::close(file);
        }
    }
}

// Removes everything below the open directory fd, however deep.
void RemoveBelow(int fd)
{
    ::fchmod(fd, 0755);
    for (const std::string& name : NamesIn(fd)) {
        // The name is first removed as a file; if that fails, it is treated as a directory,
        // emptied recursively and then removed.
        if (::unlinkat(fd, name.c_str(), 0) == 0)
            continue;
        const int child = ::openat(fd, name.c_str(), kOpenDirectory);
        if (child >= 0) {
            RemoveBelow(child);
            ::close(child);
        }
        ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    }
}

} // namespace

TTempTree::TTempTree()
{
    // Converts the temporary directory's path to the local 8-bit encoding used by the system
    // calls.
    const QByteArray path = FDir.path().toLocal8Bit();
    FRoot = std::string(path.constData(), static_cast<size_t>(path.size())) + "/";
}

TTempTree::~TTempTree()
{
    // Give back permissions a test may have taken away, so the tree can be removed.
    ::nftw(
        FRoot.c_str(),
        [](const char* p, const struct stat* sb, int type, struct FTW*) {
            // FTW_DNR marks a directory that could not be read; it is made readable so the removal
            // can descend into it. FTW_PHYS keeps nftw from following symbolic links.
            if (type == FTW_D || type == FTW_DNR)
                ::chmod(p, 0755);
            (void)sb;
            return 0;
        },
        64, FTW_PHYS);
    ::chmod(FRoot.c_str(), 0755);
    // Emptied by descriptors: QTemporaryDir removes by paths, and a tree can be
    // deeper than a path may be long (PATH_MAX).
    const int fd = ::open(FRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        RemoveBelow(fd);
        ::close(fd);
    }
}

std::string TTempTree::File(const std::string& relative, const std::string& content)
{
    // FRoot ends in "/", so rfind always finds a slash and the parent directories are created
    // first.
    const std::string path = FRoot + relative;
    const auto slash = path.rfind('/');
    MakeDirs(path.substr(0, slash));
    WriteAll(path, content);
    return path;
}

std::string TTempTree::Dir(const std::string& relative)
{
    const std::string path = FRoot + relative;
    MakeDirs(path);
    return path;
}

namespace {

// The directory a path names its file in, for opening: "." for a bare name.
std::string OpenableDirectory(std::string_view path)
{
    const std::string_view directory = DirectoryPart(path);
    return directory.empty() ? std::string(".") : std::string(directory);
}

} // namespace

bool RenamePath(IFileSystem& fileSystem, const std::string& from, const std::string& to)
{
    // Only renames within one directory; otherwise it returns false without calling the file
    // system.
    if (DirectoryPart(from) != DirectoryPart(to))
        return false;
    const TDirHandle dir = OpenDirectory(OpenableDirectory(from));
    // Returns true only when the directory opened and RenameAt returned 0.
    return dir && fileSystem.RenameAt(dir.Fd(), std::string(FileNamePart(from)), std::string(FileNamePart(to))) == 0;
}

bool DeletePath(IFileSystem& fileSystem, const std::string& path)
{
    // A bare name such as "x.txt" is resolved in the current directory ".".
    const TDirHandle dir = OpenDirectory(OpenableDirectory(path));
    return dir && fileSystem.DeleteAt(dir.Fd(), std::string(FileNamePart(path))) == 0;
}

bool Exists(const std::string& path)
{
    struct stat st {};
    // lstat also reports a dangling symbolic link as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

std::string ReadAll(const std::string& path)
{
    // A missing or unreadable file yields an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string ReadToEnd(int fd)
{
    std::string text;
    char buffer[4096];
    // Stops at end of file or at the first read error, keeping what was read so far.
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

void WriteAll(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // Throws if the file cannot be created, for example because its parent directory is missing.
    if (!out)
        throw std::runtime_error("cannot create " + path);
    out << content;
}

std::map<std::string, std::string> Snapshot(const std::string& root)
{
    std::map<std::string, std::string> out;
    // A root that cannot be opened yields an empty map; keys are relative to the root, such as
    // "DCIM/100CANON/IMG_0001.JPG".
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        Walk(fd, std::string(), out);
        ::close(fd);
    }
    return out;
}

} // namespace vorlix::test
