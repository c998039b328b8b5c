#include "rules/ScanEngine.h"

#include <cerrno>

#include "core/FileName.h"
#include "reader/DirectoryReader.h"

namespace vorlix {

namespace {

constexpr std::size_t kLongestFileName = 255;

} // namespace

bool MayRename(const TRuleSettings& s)
{
    return s.UseCustomReplace || (s.CheckSpace && s.RenameSpace) || (s.CheckUppercase && s.RenameUppercase) ||
           (s.CheckLowercase && s.RenameLowercase) || (s.CheckExtension && s.RenameExtension) ||
           (s.CheckDoubleSpace && s.RenameDoubleSpace);
}

void TScanRun::Report(const std::string& path, TFileStatus status, const std::string& newName, int error)
{
    if (OnReport)
        OnReport(TScanReport{path, status, newName, error});
}

void TScanRun::Remember(std::string_view directory, std::string_view name, const TFileId& id)
{
    TRenamedNames* renamedHere = RenamedIn(directory);
    if (!renamedHere)
        renamedHere = FLastRenamed = &FRenamed[FLastDirectory];
    renamedHere->emplace(std::hash<std::string_view>{}(name), id);
}

void TScanRun::Recover(int dirFd, const std::string& path, const TRuleSettings& settings)
{
    const std::string_view directory = DirectoryPart(path);
    const std::string name(std::string_view(path).substr(directory.size()));
    std::string original;
    if (IsReservationNoteName(name, original) && (!AllowRename || dirFd < 0))
        return; // this program's own note, cleared by a run that may rename
    if (!AllowRename || dirFd < 0) {
        IsTemporaryName(name, original);
        Report(path, fsMustBeRenamed, original, dirFd < 0 ? kReasonFolderNotOpen : kReasonInterrupted);
        return;
    }
    if (const int error = FFileSystem.RecoverAt(dirFd, name, original)) {
        // Gone: cleared with the note of its reservation, met earlier in this folder.
        if (error != ENOENT)
            Report(path, fsMustBeRenamed, original, error);
        return;
    }
    if (original.empty())
        return; // a reservation of a killed run, cleared: no file of the user's
    // The file is under its own name again, and is checked as that; if the walk
    // meets that name later, it has been checked already.
    const std::optional<TEntryInfo> info = FFileSystem.InfoAt(dirFd, original);
    CheckFile(dirFd, std::string(directory) + original, settings);
    if (info)
        Remember(directory, original, info->Id);
}

void TScanRun::Reset()
{
    FRenamed.clear();
    FLastDirectory.clear();
    FLastRenamed = nullptr;
}

TScanRun::TRenamedNames* TScanRun::RenamedIn(std::string_view directory)
{
    if (directory != FLastDirectory || FLastDirectory.empty()) {
        FLastDirectory.assign(directory);
        const auto it = FRenamed.find(FLastDirectory);
        FLastRenamed = it == FRenamed.end() ? nullptr : &it->second;
    }
    return FLastRenamed;
}

void TScanRun::CheckFile(const std::string& path, const TRuleSettings& settings)
{
    const std::string_view directory = DirectoryPart(path);
    const TDirHandle dir = OpenDirectory(directory.empty() ? std::string(".") : std::string(directory));
    CheckFile(dir.Fd(), path, settings);
}

void TScanRun::CheckFile(int dirFd, const std::string& path, const TRuleSettings& settings)
{
    const std::string_view directory = DirectoryPart(path);
    // A view into path: most files need no copy of their name.
    const std::string_view fileName = std::string_view(path).substr(directory.size());

    // A file this run has renamed already, delivered again under its new name.
    if (const TRenamedNames* renamedHere = FRenamed.empty() ? nullptr : RenamedIn(directory);
        renamedHere && dirFd >= 0) {
        const auto [first, last] = renamedHere->equal_range(std::hash<std::string_view>{}(fileName));
        if (first != last) {
            const std::optional<TEntryInfo> info = FFileSystem.InfoAt(dirFd, std::string(fileName));
            for (auto it = first; info && it != last; ++it)
                if (info->Id == it->second)
                    return;
        }
    }

    // This program's own names (all of them start with ".vorlix-") left by a killed run.
    if (std::string original; fileName.starts_with(".vorlix-") &&
                              ((IsTemporaryName(fileName, original) && !original.empty()) ||
                               IsReservationNoteName(fileName, original))) {
        Recover(dirFd, path, settings);
        return;
    }

    const TFileDecision decision = DecideFileName(fileName, settings);
    for (int i = 0; i < decision.UnrepairedRules; ++i)
        Report(path, fsMustBeRenamed);

    // Deciding only, a repair that leaves the name as it is proposes nothing: the
    // rename onto its own name would change nothing on disk, and a file reported
    // "must be renamed" for it would fail every later check just the same.
    const bool keepsName = !AllowRename && decision.NewFileName == fileName;
    if (!decision.Changed || keepsName) {
        if (settings.ShowAll)
            Report(path, fsNoNeedToRename);
        return;
    }
    // A repair never moves a file into another directory: a name that is not a
    // plain file name is refused like a failed rename (and so never proposed).
    if (!IsPlainFileName(decision.NewFileName)) {
        Report(path, fsMustBeRenamed, std::string(), kReasonLeavesFolder);
        return;
    }
    // Nor is a name proposed that no file system takes (over 255 bytes).
    if (decision.NewFileName.size() > kLongestFileName) {
        Report(path, fsMustBeRenamed, std::string(), ENAMETOOLONG);
        return;
    }
    if (!AllowRename) {
        Report(path, fsMustBeRenamed, decision.NewFileName);
        return;
    }
    // Without the directory's descriptor the file is not renamed at all.
    if (dirFd < 0) {
        Report(path, fsMustBeRenamed, decision.NewFileName, kReasonFolderNotOpen);
        return;
    }
    // Refused as well, each with its reason: an entry that has become a directory
    // since the walk saw it, a target that exists, a name the file system refuses.
    TFileId renamed;
    if (const int error = FFileSystem.RenameAt(dirFd, std::string(fileName), decision.NewFileName, &renamed)) {
        if (error != kReasonNoFile)
            Report(path, fsMustBeRenamed, decision.NewFileName, error);
        return;
    }
    Remember(directory, decision.NewFileName, renamed);
    const std::string newPath = std::string(directory) + decision.NewFileName;
    Report(newPath, fsIsRenamed, decision.NewFileName);
}

void RunScan(const TScanOptions& options, IFileSystem& fileSystem,
             const std::function<void(const TScanReport& report)>& onReport,
             const std::function<void(const std::string& directory)>& onDirectory,
             const std::function<void(const std::string& directory, int error)>& onError)
{
    TScanRun run(fileSystem);
    run.OnReport = onReport;
    run.AllowRename = options.AllowRename;

    TDirReader reader;
    reader.SetDirectory(options.Directory);
    reader.Recursive = options.Recursive;
    reader.Mask = options.Mask.empty() ? std::string("*.*") : options.Mask;
    reader.Skip = options.Skip;
    reader.OnFile = [&](TDirReader* sender, const std::string& path) {
        run.CheckFile(sender->CurrentDirFd(), path, options.Settings);
    };
    if (onDirectory)
        reader.OnDirectory = [&](TDirReader*, const std::string& path) { onDirectory(path); };
    if (onError)
        reader.OnError = [&](TDirReader*, const std::string& path, int error) { onError(path, error); };
    reader.Start();
}

} // namespace vorlix
