// Built and linked against vorlix_core alone, with no Qt include path and no Qt
// library: if the core ever needs Qt, this program stops building. It runs a
// check-only scan of a small tree with the engine, as any tool on the core would.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "rules/ScanEngine.h"

int main()
{
    char dir[] = "/tmp/vorlix-core-XXXXXX";
    if (!::mkdtemp(dir))
        return 2;
    const std::string root = std::string(dir) + "/";
    const std::string file = root + "a b.txt";
    if (std::FILE* f = std::fopen(file.c_str(), "w"))
        std::fclose(f);

    vorlix::TScanOptions options;
    options.Directory = root;
    options.Settings.CheckSpace = options.Settings.RenameSpace = true;
    options.AllowRename = false;
    vorlix::TRealFileSystem fileSystem;
    int proposed = 0;
    vorlix::RunScan(options, fileSystem, [&](const vorlix::TScanReport& r) {
        proposed += r.Status == vorlix::fsMustBeRenamed && r.NewName == "a_b.txt";
    });
    struct stat st {};
    const bool untouched = ::stat(file.c_str(), &st) == 0;
    ::unlink(file.c_str());
    ::rmdir(dir);
    if (proposed != 1 || !untouched) {
        std::fprintf(stderr, "core scan: %d proposals, file %s\n", proposed, untouched ? "kept" : "gone");
        return 1;
    }
    return 0;
}
