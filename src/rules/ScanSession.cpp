/*
 * Runs one scan by joining a directory reader with a TScanRun: the reader delivers each file with
 * its open directory, the run decides and renames it, and every report passes through Report into
 * the result model and the OnReport hook. Run sets up the reader and the run from TScanOptions,
 * installs the reader's handlers and stays in FReader.Start() until the walk ends; its renames are
 * forgotten when it returns or throws. While a file is checked, FCurrentId holds that file's
 * identity so that Report can attach it to the entry.
 */
#include "rules/ScanSession.h"

#include <sys/vfs.h>

#include "core/ResultModel.h"

namespace vorlix {

namespace {

constexpr long kFuseMagic = 0x65735546;

} // namespace

// ProcessEvents is a reference to the reader's own pump, so assigning it on the session sets the
// reader's hook directly.
TScanSession::TScanSession(IFileSystem& fileSystem, std::function<void()> processEvents)
    : ProcessEvents(FReader.ProcessEvents), FRun(fileSystem)
{
    FReader.ProcessEvents = std::move(processEvents);
    FRun.OnReport = [this](const TScanReport& report) { Report(report); };
}

void TScanSession::Report(const TScanReport& report)
{
    if (Model) {
        TResultReport entry;
        entry.Path = report.Path;
        entry.Status = report.Status;
        entry.Id = FCurrentId;
        // A failed or refused rename goes to Tried with its reason. A "must be renamed" report
        // without an error puts its name in Proposed. A preview then overrides Proposed, since it
        // is set only for checks whose repair is not ticked.
        if (report.Error != 0) {
            entry.Tried = report.NewName;
            entry.Error = report.Error;
        } else if (report.Status == fsMustBeRenamed) {
            entry.Proposed = report.NewName;
        }
        if (!report.Preview.empty())
            entry.Proposed = report.Preview;
        entry.From = report.From;
        Model->Add(entry);
    }
    if (OnReport)
        OnReport(report);
}

void TScanSession::Run(const TScanOptions& options)
{
    FReader.SetDirectory(options.Directory);
    FReader.Recursive = options.Recursive;
    FReader.Mask = options.Mask.empty() ? std::string("*.*") : options.Mask;
    FReader.Skip = options.Skip;
    FRun.AllowRename = options.AllowRename;
    FRun.BeforeRename = options.BeforeRename;
    FRun.Reset();
    FUnreadFolders = 0;
    // No device has this number, so the first file always runs the FUSE test.
    FLastDevice = ~0UL;
    FReader.OnFile = [this, &options](TDirReader* sender, const std::string& path) {
        FCurrentId = sender->CurrentFileId();
        // Through FUSE a listing's inode numbers are not the file system's own
        // and cannot tell a file later: its files are listed with no identity.
        if (FCurrentId.Device != FLastDevice) {
            // fstatfs runs only when the device changes, and its answer is cached for the
            // following files. If fstatfs fails, the device is treated as not FUSE.
            struct statfs fs {};
            FLastDevice = FCurrentId.Device;
            FLastDeviceIsFuse = ::fstatfs(sender->CurrentDirFd(), &fs) == 0 && fs.f_type == kFuseMagic;
        }
        if (FLastDeviceIsFuse)
            FCurrentId = TFileId();
        // The options' settings are not copied for every file.
        if (ReadSettings)
            FRun.CheckFile(sender->CurrentDirFd(), path, ReadSettings());
        else
            FRun.CheckFile(sender->CurrentDirFd(), path, options.Settings);
        // Cleared so that reports made outside a walk, such as by CheckFile, carry no identity.
        FCurrentId = TFileId();
    };
    FReader.OnDirectory = [this](TDirReader*, const std::string& path) {
        if (OnDirectory)
            OnDirectory(path);
    };
    FReader.OnError = [this](TDirReader*, const std::string& path, int error) {
        // Counted even when no OnError hook is set, so UnreadFolders stays right.
        ++FUnreadFolders;
        if (OnError)
            OnError(path, error);
    };
    // However the walk ends, this run's renames are forgotten: the next run
    // checks every file again.
    struct TForget {
        TScanRun& Run;
        ~TForget() { Run.Reset(); }
    } forget{FRun};
    FReader.Start();
}

void TScanSession::CheckFile(const std::string& path, const TRuleSettings& settings, bool allowRename)
{
    // The flag stays on FRun after this call until the next Run sets it from its options.
    FRun.AllowRename = allowRename;
    FRun.CheckFile(path, settings);
}

void RunScan(const TScanOptions& options, IFileSystem& fileSystem,
             const std::function<void(const TScanReport& report)>& onReport,
             const std::function<void(const std::string& directory)>& onDirectory,
             const std::function<void(const std::string& directory, int error)>& onError)
{
    TScanSession session(fileSystem);
    session.OnReport = onReport;
    session.OnDirectory = onDirectory;
    session.OnError = onError;
    session.Run(options);
}

} // namespace vorlix
