#pragma once
// Helpers shared by the tests: real files in temporary directories.

#include <map>
#include <string>

#include <QByteArray>
#include <QTemporaryDir>

#include "core/FileSystem.h"

namespace vorlix::test {

// A temporary directory as a byte path with a trailing "/".
class TTempTree {
public:
    TTempTree();
    ~TTempTree();
    bool IsValid() const { return FDir.isValid(); }
    // The root, with a trailing "/".
    const std::string& Root() const { return FRoot; }
    std::string Path(const std::string& relative) const { return FRoot + relative; }
    // Creates a file (and its parent directories) with the given content.
    std::string File(const std::string& relative, const std::string& content = std::string());
    std::string Dir(const std::string& relative);

private:
    QTemporaryDir FDir;
    std::string FRoot;
};

bool Exists(const std::string& path);
// A rename or delete by path, as a caller with no walk makes it: the parent is
// opened once and the file system acts relative to it. `to` must be in the
// same directory as `from`.
bool RenamePath(IFileSystem& fileSystem, const std::string& from, const std::string& to);
bool DeletePath(IFileSystem& fileSystem, const std::string& path);
std::string ReadAll(const std::string& path);
// Everything readable from fd until its end (or, non-blocking, until nothing is waiting).
std::string ReadToEnd(int fd);
void WriteAll(const std::string& path, const std::string& content);
// Every regular file below root: relative path -> content.
std::map<std::string, std::string> Snapshot(const std::string& root);

} // namespace vorlix::test
