#include "rules/ScanEngine.h"

#include <cerrno>

#include "core/FileName.h"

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

void TScanRun::Report(const std::string& path, TFileStatus status, const std::string& newName, int error,
                      std::string_view preview, std::string_view from, TRuleSet rules)
{
    if (OnReport)
        OnReport(TScanReport{path, status, newName, error, preview, from, rules});
}

namespace {

// The name the repairs beside the failing checks would give, where one of them
// is not ticked; empty when they would change nothing or give a name no rename
// may take.
std::string PreviewName(std::string_view fileName, const TRuleSettings& settings)
{
    TRuleSettings every = settings;
    every.RenameSpace = every.RenameUppercase = every.RenameLowercase = every.RenameExtension =
        every.RenameDoubleSpace = true;
    TFileDecision full = DecideFileName(fileName, every);
    if (!full.Changed || full.NewFileName == fileName || !IsPlainFileName(full.NewFileName) ||
        full.NewFileName.size() > kLongestFileName)
        return std::string();
    return std::move(full.NewFileName);
}

} // namespace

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
    const TRuleSet broken = decision.Broken;
    if (decision.UnrepairedRules > 0) {
        const std::string preview = PreviewName(fileName, settings);
        for (int i = 0; i < decision.UnrepairedRules; ++i)
            Report(path, fsMustBeRenamed, std::string(), 0, preview, {}, broken);
    }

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
        Report(path, fsMustBeRenamed, std::string(), kReasonLeavesFolder, {}, {}, broken);
        return;
    }
    // Nor is a name proposed that no file system takes (over 255 bytes).
    if (decision.NewFileName.size() > kLongestFileName) {
        Report(path, fsMustBeRenamed, std::string(), ENAMETOOLONG, {}, {}, broken);
        return;
    }
    if (!AllowRename) {
        Report(path, fsMustBeRenamed, decision.NewFileName, 0, {}, {}, broken);
        return;
    }
    // Without the directory's descriptor the file is not renamed at all.
    if (dirFd < 0) {
        Report(path, fsMustBeRenamed, decision.NewFileName, kReasonFolderNotOpen, {}, {}, broken);
        return;
    }
    if (BeforeRename) {
        if (const int error = BeforeRename(dirFd, directory, fileName, decision.NewFileName)) {
            Report(path, fsMustBeRenamed, decision.NewFileName, error, {}, {}, broken);
            return;
        }
    }
    // Refused as well, each with its reason: an entry that has become a directory
    // since the walk saw it, a target that exists, a name the file system refuses.
    TFileId renamed;
    if (const int error = FFileSystem.RenameAt(dirFd, std::string(fileName), decision.NewFileName, &renamed)) {
        if (error != kReasonNoFile)
            Report(path, fsMustBeRenamed, decision.NewFileName, error, {}, {}, broken);
        return;
    }
    Remember(directory, decision.NewFileName, renamed);
    const std::string newPath = std::string(directory) + decision.NewFileName;
    Report(newPath, fsIsRenamed, decision.NewFileName, 0, {}, path, decision.Repaired);
}

} // namespace vorlix
