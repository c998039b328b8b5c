#pragma once
// The file system as the scan and the file actions use it. Paths are byte
// strings: Linux file names are bytes, not text. The window, the scan engine and
// the command-line checker reach the disk only through this interface, so that
// tests can hand in a double that refuses single operations.
//
// Changes are never made by handing a full path to the kernel, which would
// resolve every component again and follow whatever link another process put in
// the way. A scan renames relative to the descriptor of the directory that
// delivered the file; a hand action opens the file's parent beneath the scanned
// folder without following any link and acts relative to that.
//
// Operations that change the disk return 0 on success, otherwise the system's
// error number (errno) or one of the reasons below, so that a caller can show
// why (FailureReason).

#include <compare>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vorlix {

// What makes a file the same file under any name: its device and inode.
struct TFileId {
    unsigned long Device = 0;
    unsigned long Inode = 0;
    friend bool operator==(const TFileId&, const TFileId&) = default;
};

// Reasons of this program's own beside the system's error numbers (negative, so
// that they never clash with one).
enum : int {
    kReasonLeavesFolder = -1,   // the new name holds a "/": it would move the file
    kReasonFolderNotOpen = -2,  // the walk could not keep the file's folder open
    kReasonInterrupted = -3,    // a name left by an interrupted rename, in a run that may not rename
    kReasonNoFile = -4,         // the name held a placeholder of a killed rename, now cleared: no file to list
    kReasonOtherFile = -5,      // a hand action: the listed name holds another file now
};

// What a user is told for a failed change: the system's text (as mv says it) or
// a plainer one where the bare error number would mislead.
std::string FailureReason(int error);

// The name a rename in progress gives a file for a moment: hidden, and carrying
// the name it came from, so that a run that was killed half-way can be finished
// by the next one. Names too long to carry get a bare numbered name.
std::string TemporaryName(std::string_view original, int attempt);
// True for a name that TemporaryName made; original receives the name it carries
// (empty for a bare numbered name).
bool IsTemporaryName(std::string_view name, std::string& original);
// The note that stands beside a placeholder while a rename reserves a name by it
// (empty where the name is too long to carry), and its test.
std::string ReservationNoteName(std::string_view reserved);
bool IsReservationNoteName(std::string_view name, std::string& reserved);

// An entry as found in its directory (a link is not followed).
struct TEntryInfo {
    TFileId Id;
    bool IsDirectory = false;
    bool IsEmpty = false; // a regular file of no bytes
    unsigned long Links = 0; // its number of names (hard links)
};

// The folder a scan started from: its path (ending in "/") and the identity it
// had then. Hand actions act only beneath it, and only while it is still the
// same folder.
struct TScanRoot {
    std::string Path;
    TFileId Id;
};

// An open directory descriptor, closed when the object goes.
class TDirHandle {
public:
    TDirHandle() = default;
    explicit TDirHandle(int fd) : FFd(fd) {}
    TDirHandle(TDirHandle&& other) noexcept : FFd(other.FFd) { other.FFd = -1; }
    TDirHandle& operator=(TDirHandle&& other) noexcept;
    TDirHandle(const TDirHandle&) = delete;
    TDirHandle& operator=(const TDirHandle&) = delete;
    ~TDirHandle();

    int Fd() const { return FFd; }
    explicit operator bool() const { return FFd >= 0; }

private:
    int FFd = -1;
};

class IFileSystem {
public:
    virtual ~IFileSystem() = default;
    // True when the path exists and is a directory (symbolic links are followed here,
    // as for any path the user types). An empty path is never a directory.
    virtual bool IsDirectory(const std::string& path) const = 0;
    // The identity of the directory at the path (links followed, as for IsDirectory).
    virtual std::optional<TFileId> DirectoryIdentity(const std::string& path) const = 0;

    // The entry `name` of the open directory dirFd, without following a link.
    virtual std::optional<TEntryInfo> InfoAt(int dirFd, const std::string& name) const = 0;
    // Renames the entry `name` of the open directory dirFd to newName in the same
    // directory, without ever replacing another entry, also not in a race, on
    // every file system (see the ladder in FileSystem.cpp). An entry that is a
    // directory is never renamed (EISDIR), not even when another process swaps one
    // in at the last moment. A target that is the entry itself (same name, a name
    // that the file system treats as the same, or a second hard link of it) ends
    // as the entry's only name. On success, `renamed` (when given) receives the
    // identity of the file now under newName.
    virtual int RenameAt(int dirFd, const std::string& name, const std::string& newName,
                         TFileId* renamed = nullptr) = 0;
    // Deletes the entry `name` of dirFd for good, only while it is the file looked
    // at: a file that another process saves under the name meanwhile is kept
    // (ESTALE). A directory is never deleted.
    virtual int DeleteAt(int dirFd, const std::string& name) = 0;
    // Finishes or undoes what a killed rename left under the temporary name
    // `name` (see TemporaryName): the file goes back to the name it carries, or,
    // when that name already holds the very file, the temporary name goes.
    // `original` receives the name the file is under now, or stays empty when
    // `name` was no file but a reservation (a placeholder or its note), which is
    // then cleared.
    virtual int RecoverAt(int dirFd, const std::string& name, std::string& original) = 0;

    // A hand action on a listed file: `path` must lie beneath root.Path. Opens the
    // root, checks that it is still the same folder, opens the file's parent
    // beneath it without following any link and renames or deletes relative to
    // that. A path that no longer resolves inside the folder fails. With the
    // identity the file was listed with (its folder's device and the inode
    // number its folder's listing gave; all zero: unknown), a name that holds
    // another file now is left alone (kReasonOtherFile).
    virtual int RenameBeneath(const TScanRoot& root, const std::string& path, const std::string& newName,
                              const TFileId& listed) = 0;
    virtual int DeleteBeneath(const TScanRoot& root, const std::string& path, const TFileId& listed) = 0;
};

// Opens the directory `relative` (components separated by "/", no "." or "..")
// beneath the open directory rootFd without following any link: openat2() with
// RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS, or one component after the other with
// O_NOFOLLOW where openat2() is missing or the path is too long for it. An empty
// relative path opens rootFd itself again. Sets errno on failure.
TDirHandle OpenDirectoryBeneath(int rootFd, const std::string& relative);

// Opens a directory by the path the user gave (links followed). Sets errno on failure.
TDirHandle OpenDirectory(const std::string& path);

class TRealFileSystem : public IFileSystem {
public:
    bool IsDirectory(const std::string& path) const override;
    std::optional<TFileId> DirectoryIdentity(const std::string& path) const override;
    std::optional<TEntryInfo> InfoAt(int dirFd, const std::string& name) const override;
    int RenameAt(int dirFd, const std::string& name, const std::string& newName,
                 TFileId* renamed = nullptr) override;
    int DeleteAt(int dirFd, const std::string& name) override;
    int RecoverAt(int dirFd, const std::string& name, std::string& original) override;
    int RenameBeneath(const TScanRoot& root, const std::string& path, const std::string& newName,
                      const TFileId& listed) override;
    int DeleteBeneath(const TScanRoot& root, const std::string& path, const TFileId& listed) override;

protected:
    // The system calls a rename is made of, each returning 0 or an error number.
    // A test answers for a file system that lacks one of them by overriding these.
    virtual int SysRenameNoReplace(int dirFd, const char* from, const char* to);
    virtual int SysLink(int dirFd, const char* from, const char* to);
    // The moments between a look and the step that relies on it, where another
    // process can change the directory. Nothing happens here; a test overrides it
    // to make that change at exactly that moment.
    enum class TMoment { BeforeMove, BeforeReplacingPlaceholder, BeforeUnlink };
    virtual void Between(TMoment moment, int dirFd, const std::string& name);

private:
    // What a device was found to lack; kept so that later renames there go the
    // way that works at once. Only a lack is kept, so a stale entry costs a way
    // that is less direct, never safety.
    struct TLacks {
        bool NoReplace = false;
        bool Links = false;
    };

    int MoveNoReplace(int dirFd, const std::string& from, const std::string& to, const TEntryInfo& expected);
    int FinishLinkMove(int dirFd, const std::string& from, const std::string& to, const TEntryInfo& expected);
    int RenameFree(int dirFd, const std::string& from, const std::string& to, unsigned long device);
    int RenameOverPlaceholder(int dirFd, const std::string& from, const std::string& to);
    int MoveChecked(int dirFd, const std::string& from, const std::string& to, const TEntryInfo& expected);
    int Verify(int dirFd, const std::string& from, const std::string& to, const TEntryInfo& expected);
    void PutBack(int dirFd, const std::string& at, const std::string& home, unsigned long device, bool atIsPrivate);
    bool ClearStaleReservation(int dirFd, const std::string& reserved);
    void DiscardPlaceholder(int dirFd, const std::string& name, const TFileId& id);
    bool TookBackTemporaryName(int dirFd, const std::string& temporary);
    int MoveAside(int dirFd, const std::string& name, std::string& aside, unsigned long device);
    int DiscardName(int dirFd, const std::string& name, const TEntryInfo& expected);
    int RenameOntoTaken(int dirFd, const std::string& name, const std::string& newName, const TEntryInfo& info);
    // RenameAt and DeleteAt, for the file with identity `listed` only (unless all zero).
    int RenameEntry(int dirFd, const std::string& name, const std::string& newName, TFileId* renamed,
                    const TFileId& listed);
    int DeleteEntry(int dirFd, const std::string& name, const TFileId& listed);
    // The entry a rename or delete acts on: a plain name in an open directory that
    // is not a directory itself. 0 with info set, or the error number.
    int FileEntryAt(int dirFd, const std::string& name, TEntryInfo& info) const;
    // Opens the parent of `path` beneath the root; name receives the file's name.
    TDirHandle OpenParentBeneath(const TScanRoot& root, const std::string& path, std::string& name, int& error) const;

    // A mounted medium, told apart from a later one with the same device number.
    struct TMedium {
        unsigned long Device = 0;
        long Type = 0;
        unsigned long long Blocks = 0;
        unsigned long long Files = 0;
        unsigned long Directory = 0; // a folder of it, where that matters
        auto operator<=>(const TMedium&) const = default;
    };
    TMedium MediumOf(int dirFd, unsigned long device) const;
    int RenameInPlace(int dirFd, const std::string& name, const std::string& newName, const TEntryInfo& info);

    std::map<unsigned long, TLacks> FLacks;
    bool RespellsInPlace(int dirFd, unsigned long device);
    // Folders (of a medium) and whether a case-only change there is made in place.
    std::map<TMedium, bool> FRespellsInPlace;
};

} // namespace vorlix
