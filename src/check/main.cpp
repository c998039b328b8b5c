// vorlix-check: the filename rules of Vorlix without a window, for scripts and CI.
// It scans each directory with the window's engine, lists what the window would
// list, and ends with 0 (nothing must be renamed), 1 (something must) or 2
// (usage or I/O error).
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <QJsonObject>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "check/CheckCommand.h"
#include "check/CheckJournal.h"
#include "check/CheckReport.h"
#include "core/FileSystem.h"
#include "core/Utf8.h"
#include "rules/ScanEngine.h"

using namespace vorlix;
using namespace vorlix::check;

namespace {

// The three exit codes of the scan and of the undo; both test for errors first, so a run with an
// error and a finding ends with 2, not 1.
constexpr int kExitClean = 0;
constexpr int kExitMustRename = 1;
constexpr int kExitError = 2;

// A short write shows up only later, through the ferror(stdout) test made before each exit.
void WriteOut(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
}

// Lines gathered into large writes: a million lines cost a few hundred write()
// calls, not a million.
class TOutput {
public:
    // The extra 4096 bytes leave room for the line appended when the buffer is just under 64 KiB,
    // so Written() usually flushes before the string has to grow.
    TOutput() { FBuffer.reserve(kFlushAt + 4096); }
    // Destruction writes what is left: the scoped blocks in RunUndo and main close before their
    // fflush/ferror test, so the summary is out by then.
    ~TOutput() { Flush(); }
    std::string& Buffer() { return FBuffer; }
    void Written()
    {
        // Flushes once 65536 bytes (1 << 16) are gathered; with 80-byte lines that is one write
        // per about 820 lines.
        if (FBuffer.size() >= kFlushAt)
            Flush();
    }
    void Flush()
    {
        WriteOut(FBuffer);
        FBuffer.clear();
    }

private:
    static constexpr std::size_t kFlushAt = 1u << 16;
    std::string FBuffer;
};

// The progress line: one line on stderr, rewritten in place, only when stderr is a
// terminal, at most ten times a second, and taken away before anything else is
// written.
class TProgress {
public:
    // Decided once: with stderr going to a file or pipe, Directory and Clear write nothing.
    TProgress() : FOn(::isatty(STDERR_FILENO) == 1) {}

    void Directory(const std::string& directory, std::int64_t listed)
    {
        if (!FOn)
            return;
        const auto now = std::chrono::steady_clock::now();
        // The first call always shows, since FShown is false; later calls within 100 ms of the
        // last shown line are dropped, so a fast walk costs one clock read per directory.
        if (FShown && now - FLast < std::chrono::milliseconds(100))
            return;
        FLast = now;
        // Falls back to 80 columns when the terminal size cannot be read or reports 0 columns.
        std::size_t width = 80;
        winsize size {};
        if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
            width = size.ws_col;
        // The directory goes through DisplayText, so a name with control bytes cannot move the
        // cursor or break the single line.
        std::string text = std::to_string(listed) + " listed, checking " + DisplayText(directory);
        // One character short of the width, so that the line never wraps.
        text = std::string(utf8::Cut(text, width > 1 ? width - 1 : 1));
        // stdout is flushed first, so result lines already buffered land before the progress line,
        // not after it.
        std::fflush(stdout);
        // \r returns to column 0 and ESC[K erases to the end of the line, so a shorter text leaves
        // no tail of the longer one before it.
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

// Lets Message erase the progress line without passing it around; main points it at its progress
// only while the scan runs.
TProgress* gProgress = nullptr;

// Every diagnostic goes through here: the progress line is erased and stdout flushed first, so
// stderr messages and stdout lines keep their order on a shared terminal.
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
    // Every path is examined even after a failure, so one run reports all unusable paths at once.
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string& path = paths[i];
        // An empty argument gets a spelled-out name, since its display text would show nothing
        // after the colon.
        const std::string shown = path.empty() ? std::string("'' (an empty name)") : DisplayText(path);
        struct stat st {};
        // stat follows links; when it fails (a dangling link, say), lstat accepts the link itself
        // as an existing entry. An empty path never reaches either call.
        if (path.empty() || (::stat(path.c_str(), &st) != 0 && ::lstat(path.c_str(), &st) != 0)) {
            // errno comes from the last failing call, lstat; an empty path counts as ENOENT.
            const int error = path.empty() ? ENOENT : errno;
            Message(error == ENOENT ? "no such file or directory: " + shown
                                    : "cannot read " + shown + ": " + SystemError(error));
            usable = false;
            continue;
        }
        // A file, or a link not leading to a directory, needs nothing more here; it is checked by
        // its own name later.
        if (!S_ISDIR(st.st_mode))
            continue;
        directories[i] = true;
        // Opening, not only stat, shows that the directory can be read; the descriptor is closed
        // at once.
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

// --undo: takes back what a journal records, newest first; one line per record,
// each one skipped also on stderr with its reason. 0: everything is back, 1: some
// were skipped, 2: the journal (or the new one) could not be used.
int RunUndo(const TCheckCommand& command)
{
    TJournal records;
    std::unique_ptr<TJournalWriter> journal;
    // The old journal is read and the new one created before anything is undone, so a journal that
    // cannot be used ends with 2 and no change on disk.
    try {
        records = ReadJournal(command.UndoJournal);
        if (!command.Journal.empty())
            journal = std::make_unique<TJournalWriter>(command.Journal);
    } catch (const std::exception& e) {
        Message(DisplayText(e.what()));
        return kExitError;
    }
    // A torn last record is only warned about: the other records are still undone and the exit
    // code does not change.
    if (records.TornTail)
        Message("warning: the last record of " + DisplayText(command.UndoJournal) +
                " is cut short (the run was stopped while writing it; its rename was not made): left out");

    std::array<std::int64_t, 3> counts{};
    bool journalFailed = false;
    TRealFileSystem fileSystem;
    {
        TOutput output;
        Undo(records, fileSystem, journal.get(), [&](const TUndoEntry& entry) {
            // Words and counts are indexed by the outcome's value, so the summary below reads
            // counts 0, 1 and 2 as restored, unchanged and skipped.
            static const char* const kWords[] = {"restored", "unchanged", "skipped"};
            const auto outcome = static_cast<std::size_t>(entry.Outcome);
            ++counts[outcome];
            const TJournalRecord& r = *entry.Record;
            // The path where the rename left the file: the record's directory plus its new name.
            const std::string path = std::string(r.Directory) + std::string(r.NewName);
            if (command.Json) {
                QJsonObject object;
                object.insert(QStringLiteral("status"), QString::fromLatin1(kWords[outcome]));
                // PutBytes adds path_bytes or old_name_bytes in base64 when the text would not
                // give back the exact bytes.
                PutBytes(object, QStringLiteral("path"), path);
                PutBytes(object, QStringLiteral("old_name"), r.OldName);
                if (!entry.Reason.empty())
                    object.insert(QStringLiteral("reason"), QString::fromStdString(entry.Reason));
                output.Buffer() += JsonText(object);
            } else {
                std::string& out = output.Buffer();
                out += kWords[outcome];
                out += '\t';
                AppendDisplayText(out, path);
                out += '\t';
                AppendDisplayText(out, r.OldName);
                out += '\n';
            }
            output.Written();
            if (entry.Outcome == TUndoEntry::TOutcome::Skipped) {
                // The buffered stdout lines are written before the stderr message, so the skipped
                // line comes first on a shared terminal.
                output.Flush();
                Message("cannot undo " + DisplayText(path) + " to " + DisplayText(r.OldName) + ": " +
                        DisplayText(entry.Reason));
                // A skip caused by the new journal failing makes the exit 2 instead of 1; its
                // reason text is the only sign of it here.
                journalFailed = journalFailed || entry.Reason.starts_with("cannot write the journal");
            }
        });
        if (command.Json) {
            QJsonObject summary;
            summary.insert(QStringLiteral("restored"), static_cast<qint64>(counts[0]));
            summary.insert(QStringLiteral("unchanged"), static_cast<qint64>(counts[1]));
            summary.insert(QStringLiteral("skipped"), static_cast<qint64>(counts[2]));
            QJsonObject object;
            object.insert(QStringLiteral("summary"), summary);
            output.Buffer() += JsonText(object);
        } else {
            output.Buffer() += "Summary: " + std::to_string(counts[0]) + " restored, " + std::to_string(counts[1]) +
                               " unchanged, " + std::to_string(counts[2]) + " skipped\n";
        }
    }
    if (journal) {
        // Close returns an error code, 0 when fine; a failure makes the exit 2.
        if (const int error = journal->Close()) {
            Message("cannot write the journal " + DisplayText(command.Journal) + ": " + SystemError(error));
            journalFailed = true;
        }
    }
    // ferror catches a failed fwrite from any earlier flush; fflush catches the bytes still
    // buffered.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        Message("cannot write the output: " + SystemError(errno));
        return kExitError;
    }
    if (journalFailed)
        return kExitError;
    // Any skipped record makes 1: not everything is back.
    return counts[2] > 0 ? kExitMustRename : kExitClean;
}

} // namespace

int main(int argc, char** argv)
{
    TCheckCommand command;
    try {
        // The whole argv, program name included, goes to the parser.
        command = ParseCheckCommand(std::vector<std::string>(argv, argv + argc));
    } catch (const EUsageError& e) {
        Message(DisplayText(e.what()) + "\nTry 'vorlix-check --help' for more information.");
        return kExitError;
    } catch (const std::exception& e) {
        Message(DisplayText(e.what()));
        return kExitError;
    }

    // --undo takes its own path with its own exit codes; warnings and path checks below are not
    // run for it.
    if (command.Action == TCheckCommand::TAction::Undo)
        return RunUndo(command);
    if (command.Action != TCheckCommand::TAction::Scan) {
        WriteOut(command.Action == TCheckCommand::TAction::Help
                     ? command.HelpText
                     : std::string("vorlix-check ") + VORLIX_VERSION_STRING + "\n");
        // Help and version end with 0 only when their text was written.
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? kExitClean : kExitError;
    }

    // Parser warnings are printed but never change the exit code.
    for (const std::string& warning : command.Warnings)
        Message("warning: " + warning);
    std::vector<bool> isDirectory;
    // Nothing is scanned or renamed unless every path is usable.
    if (!PathsUsable(command.Paths, isDirectory))
        return kExitError;

    // With --journal, each rename is recorded first; the directory as an absolute
    // path, so that --undo finds it from anywhere.
    std::unique_ptr<TJournalWriter> journal;
    std::string workingDirectory;
    TBeforeRename beforeRename;
    bool journalFailed = false;
    if (!command.Journal.empty()) {
        try {
            // getcwd with a null buffer and size 0 allocates a buffer of the needed size, freed
            // below.
            char* cwd = ::getcwd(nullptr, 0);
            if (!cwd)
                throw EVorlixError("cannot tell the current directory for the journal: " + SystemError(errno));
            // The trailing slash lets a relative directory be appended as it is: cwd /srv and
            // directory photos/ give /srv/photos/.
            workingDirectory = std::string(cwd) + "/";
            std::free(cwd);
            // The journal is created before any scan, so one that cannot be made stops the run
            // with 2 before any rename.
            journal = std::make_unique<TJournalWriter>(command.Journal);
        } catch (const std::exception& e) {
            Message(DisplayText(e.what()));
            return kExitError;
        }
        // The folder of the files in hand: its identity and absolute path, taken
        // again whenever the walk hands in another folder or descriptor.
        struct TFolder {
            int Fd = -1;
            std::string Directory, Absolute;
            dev_t Device = 0;
            ino_t Inode = 0;
        };
        // Held by shared_ptr so that every copy of beforeRename, one per path in the options or a
        // single-file run, shares one cache.
        auto folder = std::make_shared<TFolder>();
        beforeRename = [&, folder](int dirFd, std::string_view directory, std::string_view name,
                                   std::string_view newName) {
            if (name == newName)
                return 0; // nothing changes on disk, nothing to take back
            // When either the descriptor or the directory text differs from the cached folder, the
            // folder is looked at again.
            if (dirFd != folder->Fd || directory != folder->Directory) {
                struct stat st {};
                // Returns errno, as every failure of this hook returns its error for the rename in
                // hand.
                if (::fstat(dirFd, &st) != 0)
                    return errno;
                folder->Fd = dirFd;
                folder->Directory.assign(directory);
                folder->Device = st.st_dev;
                folder->Inode = st.st_ino;
                // Leading "./" pieces are dropped, so "./a/" is recorded as /srv/a/ rather than
                // /srv/./a/.
                while (directory.starts_with("./"))
                    directory.remove_prefix(2);
                folder->Absolute =
                    directory.starts_with('/') ? std::string(directory) : workingDirectory + std::string(directory);
            }
            TJournalRecord record;
            record.DirectoryDevice = folder->Device;
            record.DirectoryInode = folder->Inode;
            record.Directory = folder->Absolute;
            record.OldName = name;
            record.NewName = newName;
            // JournalFileAt fills the record's file identity from the name in the folder; on error
            // no record is written.
            if (const int error = JournalFileAt(dirFd, std::string(name), record.File))
                return error;
            const int error = journal->Write(record);
            // Only the first write failure gets a message; each later failure still returns its
            // error.
            if (error != 0 && !journalFailed) {
                Message("cannot write the journal " + DisplayText(command.Journal) + ": " + SystemError(error) +
                        "; files are not renamed without their records");
                journalFailed = true;
            }
            return error;
        };
    }

    TProgress progress;
    gProgress = &progress;
    TCheckList list;

    bool failed = false;
    TRealFileSystem fileSystem;
    for (std::size_t i = 0; i < command.Paths.size(); ++i) {
        const std::string& dir = command.Paths[i];
        if (!isDirectory[i]) {
            // A file named on the command line (as hook frameworks pass them).
            TScanRun run(fileSystem);
            // Every report, from a single file or a walk, goes into the one list, which is put in
            // order only at Finish.
            run.OnReport = [&](const TScanReport& report) { list.Add(report); };
            run.AllowRename = command.Scan.AllowRename;
            run.BeforeRename = beforeRename;
            // A path naming a file is checked alone, with the scan's settings and rename
            // permission but no excludes.
            run.CheckFile(dir, command.Scan.Settings);
            continue;
        }
        // Each directory gets its own copy of the scan options with its own path; the hook and
        // excludes are the same for every one.
        TScanOptions options = command.Scan;
        options.Directory = dir;
        options.BeforeRename = beforeRename;
        options.Skip = [&command](std::string_view relative, bool folder) {
            return Excluded(relative, folder, command.Excludes, command.DefaultExcludes);
        };
        try {
            RunScan(
                options, fileSystem, [&](const TScanReport& report) { list.Add(report); },
                [&](const std::string& directory) { progress.Directory(directory, list.Taken()); },
                [&](const std::string& directory, int error) {
                    // An unreadable subdirectory is reported and makes the exit 2, but the walk
                    // goes on.
                    Message("cannot read directory " + DisplayText(directory) + ": " + SystemError(error));
                    failed = true;
                });
        } catch (const std::exception& e) {
            // An exception ends the scan of this path only; the remaining paths are still scanned.
            Message("cannot check " + DisplayText(dir) + ": " + DisplayText(e.what()));
            failed = true;
        }
    }
    // A journal failure ends the run with 2, like a read error.
    failed = failed || journalFailed;
    if (journal) {
        if (const int error = journal->Close()) {
            Message("cannot write the journal " + DisplayText(command.Journal) + ": " + SystemError(error));
            failed = true;
        }
    }
    // The progress line goes before the listing starts; from here on Message writes without
    // touching it.
    progress.Clear();
    gProgress = nullptr;
    {
        TOutput output;
        TTextLines lines;
        // Entries come in byte order of their paths; their views stay valid only until the list
        // changes.
        list.Finish([&](const TCheckEntry& entry) {
            if (command.Json)
                output.Buffer() += JsonLine(entry);
            else
                lines.Append(output.Buffer(), entry);
            output.Written();
            // A failed rename is also told on stderr, after its stdout line is flushed, so both
            // appear in order.
            if (entry.Error != 0) {
                output.Flush();
                Message(FailureText(entry));
            }
        });
        // The summary is appended last and written out by TOutput's destructor at the closing
        // brace.
        output.Buffer() += command.Json ? JsonSummary(list.Counts()) : TextSummary(list.Counts());
    }

    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        Message("cannot write the output: " + SystemError(errno));
        return kExitError;
    }
    // Any error wins over findings: a run with a read error and must-rename files ends with 2.
    if (failed)
        return kExitError;
    // 1 only when some entry still must be renamed; renamed entries count as clean.
    return list.Counts()[fsMustBeRenamed] > 0 ? kExitMustRename : kExitClean;
}
