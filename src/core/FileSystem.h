#pragma once
// The file system as the scan and the file actions use it. Paths are byte
// strings: Linux file names are bytes, not text. The window, the scan engine and
// the command-line checker reach the disk only through this interface, so that
// tests can hand in a double that refuses single operations.

#include <optional>
#include <string>

namespace vorlix {

// What makes a file the same file under any name: its device and inode.
struct TFileId {
    unsigned long Device = 0;
    unsigned long Inode = 0;
    friend bool operator==(const TFileId&, const TFileId&) = default;
};

class IFileSystem {
public:
    virtual ~IFileSystem() = default;
    // True when the path exists and is a directory (symbolic links are followed here,
    // as for any path the user types). An empty path is never a directory.
    virtual bool IsDirectory(const std::string& path) const = 0;
    // Renames a file without ever replacing another one, also not in a race.
    // A target that is the file itself (same name, or a name that the file system
    // treats as the same file) is renamed in place. Returns false on any failure.
    virtual bool Rename(const std::string& from, const std::string& to) = 0;
    // Deletes a file for good (no waste bin). Returns false on any failure.
    virtual bool DeleteFile(const std::string& path) = 0;
    // The identity of the entry at the path itself (a link is not followed), or
    // nothing when there is none.
    virtual std::optional<TFileId> Identity(const std::string& path) const = 0;
};

class TRealFileSystem : public IFileSystem {
public:
    bool IsDirectory(const std::string& path) const override;
    bool Rename(const std::string& from, const std::string& to) override;
    bool DeleteFile(const std::string& path) override;
    std::optional<TFileId> Identity(const std::string& path) const override;
};

} // namespace vorlix
