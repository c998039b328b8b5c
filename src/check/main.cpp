// vorlix-check: the filename rules of Vorlix without a window, for scripts and CI.
// It scans each directory with the window's engine, lists what the window would
// list, and ends with 0 (nothing must be renamed), 1 (something must) or 2
// (usage or I/O error).
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "check/CheckCommand.h"
#include "check/CheckReport.h"
#include "core/FileSystem.h"
#include "core/Utf8.h"
#include "rules/ScanEngine.h"

using namespace vorlix;
using namespace vorlix::check;

namespace {

constexpr int kExitClean = 0;
constexpr int kExitMustRename = 1;
constexpr int kExitError = 2;

void WriteOut(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
}

// The progress line: one line on stderr, rewritten in place, only when stderr is a
// terminal, at most ten times a second, and taken away before anything else is
// written.
class TProgress {
public:
    TProgress() : FOn(::isatty(STDERR_FILENO) == 1) {}

    void Directory(const std::string& directory, std::int64_t listed)
    {
        if (!FOn)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (FShown && now - FLast < std::chrono::milliseconds(100))
            return;
        FLast = now;
        std::size_t width = 80;
        winsize size {};
        if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
            width = size.ws_col;
        std::string text = std::to_string(listed) + " listed, checking " + DisplayText(directory);
        // One character short of the width, so that the line never wraps.
        text = std::string(utf8::Cut(text, width > 1 ? width - 1 : 1));
        std::fflush(stdout);
        Put("\r\033[K" + text);
        FShown = true;
    }

    void Clear()
    {
        if (!FShown)
            return;
        Put("\r\033[K");
        FShown = false;
    }

private:
    static void Put(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); }

    bool FOn;
    bool FShown = false;
    std::chrono::steady_clock::time_point FLast;
};

TProgress* gProgress = nullptr;

void Message(const std::string& text)
{
    if (gProgress)
        gProgress->Clear();
    std::fflush(stdout);
    const std::string line = "vorlix-check: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string SystemError(int error)
{
    return std::strerror(error);
}

// Every path must be usable before anything is scanned (or, with --fix,
// renamed): a directory that can be read, or another entry that exists (a file,
// checked by its own name; a link counts as one unless it leads to a directory).
// Each problem gets its message. directories receives which path is one.
bool PathsUsable(const std::vector<std::string>& paths, std::vector<bool>& directories)
{
    bool usable = true;
    directories.assign(paths.size(), false);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string& path = paths[i];
        const std::string shown = path.empty() ? std::string("'' (an empty name)") : DisplayText(path);
        struct stat st {};
        if (path.empty() || (::stat(path.c_str(), &st) != 0 && ::lstat(path.c_str(), &st) != 0)) {
            const int error = path.empty() ? ENOENT : errno;
            Message(error == ENOENT ? "no such file or directory: " + shown
                                    : "cannot read " + shown + ": " + SystemError(error));
            usable = false;
            continue;
        }
        if (!S_ISDIR(st.st_mode))
            continue;
        directories[i] = true;
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            Message("cannot read directory " + shown + ": " + SystemError(errno));
            usable = false;
            continue;
        }
        ::close(fd);
    }
    return usable;
}

} // namespace

int main(int argc, char** argv)
{
    TCheckCommand command;
    try {
        command = ParseCheckCommand(std::vector<std::string>(argv, argv + argc));
    } catch (const EUsageError& e) {
        Message(DisplayText(e.what()) + "\nTry 'vorlix-check --help' for more information.");
        return kExitError;
    } catch (const std::exception& e) {
        Message(DisplayText(e.what()));
        return kExitError;
    }

    if (command.Action != TCheckCommand::TAction::Scan) {
        WriteOut(command.Action == TCheckCommand::TAction::Help
                     ? command.HelpText
                     : std::string("vorlix-check ") + VORLIX_VERSION_STRING + "\n");
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? kExitClean : kExitError;
    }

    for (const std::string& warning : command.Warnings)
        Message("warning: " + warning);
    std::vector<bool> isDirectory;
    if (!PathsUsable(command.Paths, isDirectory))
        return kExitError;

    TProgress progress;
    gProgress = &progress;
    TCheckList list;
    list.OnEntry = [&](const TCheckEntry& entry) {
        progress.Clear();
        WriteOut(command.Json ? JsonLine(entry) : TextLine(entry));
        if (entry.Error != 0)
            Message(FailureText(entry));
    };

    bool failed = false;
    TRealFileSystem fileSystem;
    for (std::size_t i = 0; i < command.Paths.size(); ++i) {
        const std::string& dir = command.Paths[i];
        if (!isDirectory[i]) {
            // A file named on the command line (as hook frameworks pass them).
            TScanRun run(fileSystem);
            run.OnReport = [&](const TScanReport& report) { list.Add(report); };
            run.AllowRename = command.Scan.AllowRename;
            run.CheckFile(dir, command.Scan.Settings);
            continue;
        }
        TScanOptions options = command.Scan;
        options.Directory = dir;
        options.Skip = [&command](std::string_view relative, bool folder) {
            return Excluded(relative, folder, command.Excludes, command.DefaultExcludes);
        };
        try {
            RunScan(
                options, fileSystem, [&](const TScanReport& report) { list.Add(report); },
                [&](const std::string& directory) {
                    list.Flush();
                    progress.Directory(directory, list.Counts()[0] + list.Counts()[1] + list.Counts()[2]);
                },
                [&](const std::string& directory, int error) {
                    list.Flush();
                    Message("cannot read directory " + DisplayText(directory) + ": " + SystemError(error));
                    failed = true;
                });
        } catch (const std::exception& e) {
            list.Flush();
            Message("cannot check " + DisplayText(dir) + ": " + DisplayText(e.what()));
            failed = true;
        }
    }
    list.Flush();
    progress.Clear();
    gProgress = nullptr;
    WriteOut(command.Json ? JsonSummary(list.Counts()) : TextSummary(list.Counts()));

    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        Message("cannot write the output: " + SystemError(errno));
        return kExitError;
    }
    if (failed)
        return kExitError;
    return list.Counts()[fsMustBeRenamed] > 0 ? kExitMustRename : kExitClean;
}
