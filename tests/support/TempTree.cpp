#include "support/TempTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vorlix::test {

namespace {

void MakeDirs(const std::string& path)
{
    std::string::size_type pos = 1;
    while ((pos = path.find('/', pos)) != std::string::npos) {
        ::mkdir(path.substr(0, pos).c_str(), 0755);
        ++pos;
    }
    ::mkdir(path.c_str(), 0755);
}

void Walk(const std::string& root, const std::string& rel, std::map<std::string, std::string>& out)
{
    DIR* dir = ::opendir((root + rel).c_str());
    if (!dir)
        return;
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string relPath = rel + name;
        struct stat st {};
        if (::lstat((root + relPath).c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            Walk(root, relPath + "/", out);
        else if (S_ISREG(st.st_mode))
            out[relPath] = ReadAll(root + relPath);
    }
    ::closedir(dir);
}

} // namespace

TTempTree::TTempTree()
{
    const QByteArray path = FDir.path().toLocal8Bit();
    FRoot = std::string(path.constData(), static_cast<size_t>(path.size())) + "/";
}

TTempTree::~TTempTree()
{
    // Give back permissions a test may have taken away, so the tree can be removed.
    ::nftw(
        FRoot.c_str(),
        [](const char* p, const struct stat* sb, int type, struct FTW*) {
            if (type == FTW_D || type == FTW_DNR)
                ::chmod(p, 0755);
            (void)sb;
            return 0;
        },
        64, FTW_PHYS);
    ::chmod(FRoot.c_str(), 0755);
}

std::string TTempTree::File(const std::string& relative, const std::string& content)
{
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

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string ReadToEnd(int fd)
{
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

void WriteAll(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot create " + path);
    out << content;
}

std::map<std::string, std::string> Snapshot(const std::string& root)
{
    std::map<std::string, std::string> out;
    Walk(root, std::string(), out);
    return out;
}

} // namespace vorlix::test
