/*
 * Writes, reads and takes back the rename journal. Each record is a head line of eight decimal
 * numbers, then the folder, old name and new name back to back, then a CRC-32 over all of that;
 * AppendRecord writes this form and ParseRecord reads it back, telling a torn tail from damage.
 * TJournalWriter makes the journal as a new file and appends each record, while a background
 * thread flushes written data about every 100 ms; Close stops the thread and flushes the rest.
 * Undo walks the records newest first, reopening a folder only when the recorded folder changes,
 * and compares device, inode and birth time before and after each rename.
 */
#include "check/CheckJournal.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "check/CheckCommand.h"
#include "core/FileName.h"

namespace vorlix::check {

namespace {

// Written and flushed alone when the journal is made; a file holding only the first bytes of it
// reads back as an empty journal.
const std::string_view kHeader = "vorlix-journal 1\n";
const std::string_view kRecordWord = "rename ";
// A record's first line is numbers only: longer is no record.
constexpr std::size_t kMaxHeadLine = 256;
// A file name is at most 255 bytes; a folder path here at most 64 KiB.
constexpr std::size_t kMaxName = 255;
constexpr std::size_t kMaxDirectory = 1u << 16;
// Records written within one interval share one fdatasync.
constexpr auto kSyncInterval = std::chrono::milliseconds(100);

// Table-driven reflected CRC-32, starting from all ones and inverted at the end; the table is
// built once, on first use.
std::uint32_t Crc32(std::string_view bytes)
{
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char b : bytes)
        crc = table[(crc ^ static_cast<unsigned char>(b)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Always eight lowercase hex digits, zero-padded: 0x1A gives "0000001a".
std::string Hex8(std::uint32_t value)
{
    static const char kHex[] = "0123456789abcdef";
    std::string text(8, '0');
    for (int i = 7; i >= 0; --i, value >>= 4)
        text[static_cast<std::size_t>(i)] = kHex[value & 0xF];
    return text;
}

// Writes until no bytes are left, carrying on after short writes and EINTR; returns 0, or the
// errno of the failing write.
int WriteAllFd(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

std::string SystemError(int error)
{
    return std::strerror(error);
}

// What stands at the start of data: a whole record (its size in used), the start
// of one cut short by the end of the file (torn), or something else (bad).
enum class TParse { Record, Torn, Bad };

// The newline is looked for only in the first 256 bytes: none there with fewer than 256 bytes left
// means torn, with 256 or more it means bad.
TParse ParseRecord(std::string_view data, TJournalRecord& record, std::size_t& used)
{
    const std::size_t eol = data.substr(0, kMaxHeadLine).find('\n');
    if (eol == std::string_view::npos)
        return data.size() < kMaxHeadLine ? TParse::Torn : TParse::Bad;
    const std::string_view head = data.substr(0, eol);
    if (!head.starts_with(kRecordWord))
        return TParse::Bad;
    // In order: folder device, folder inode, file device, file inode, file birth, then the lengths
    // of folder, old name and new name.
    std::uint64_t numbers[8] = {};
    const char* at = head.data() + kRecordWord.size();
    const char* const end = head.data() + head.size();
    for (std::size_t i = 0; i < 8; ++i) {
        if (i > 0) {
            // Exactly one space between numbers; a second space or any other byte makes the record
            // bad.
            if (at == end || *at != ' ')
                return TParse::Bad;
            ++at;
        }
        // from_chars takes no sign and fails on a number beyond 64 bits, so either makes the
        // record bad.
        const auto [next, error] = std::from_chars(at, end, numbers[i]);
        if (error != std::errc() || next == at)
            return TParse::Bad;
        at = next;
    }
    if (at != end)
        return TParse::Bad;
    const std::uint64_t dirLength = numbers[5], oldLength = numbers[6], newLength = numbers[7];
    // Zero or over-limit lengths are bad, which also keeps the sums below small.
    if (dirLength == 0 || dirLength > kMaxDirectory || oldLength == 0 || oldLength > kMaxName || newLength == 0 ||
        newLength > kMaxName)
        return TParse::Bad;
    const std::size_t payload = eol + 1;
    const std::size_t payloadEnd = payload + dirLength + oldLength + newLength;
    // The names end in a newline, then 8 hex digits and a newline: a 39-character head gives
    // payload 40, lengths 6, 3 and 3 give payloadEnd 52 and total 62.
    const std::size_t total = payloadEnd + 1 + 9;
    if (data.size() < total)
        return TParse::Torn;
    if (data[payloadEnd] != '\n' || data[total - 1] != '\n' ||
        data.substr(payloadEnd + 1, 8) != Hex8(Crc32(data.substr(0, payloadEnd + 1))))
        return TParse::Bad;
    record.DirectoryDevice = numbers[0];
    record.DirectoryInode = numbers[1];
    record.File = {numbers[2], numbers[3], numbers[4]};
    record.Directory = data.substr(payload, dirLength);
    record.OldName = data.substr(payload + dirLength, oldLength);
    record.NewName = data.substr(payload + dirLength + oldLength, newLength);
    // The folder must be absolute and end in a slash, so folder plus name is a path; a name
    // failing IsPlainFileName makes the record bad.
    if (record.Directory.front() != '/' || record.Directory.back() != '/' ||
        record.Directory.find('\0') != std::string_view::npos || !IsPlainFileName(record.OldName) ||
        !IsPlainFileName(record.NewName))
        return TParse::Bad;
    used = total;
    return TParse::Record;
}

} // namespace

// Device and inode must match; birth times are compared only when both are known, 0 standing for
// unknown.
bool SameFile(const TJournalFile& a, const TJournalFile& b)
{
    return a.Device == b.Device && a.Inode == b.Inode && (a.Birth == 0 || b.Birth == 0 || a.Birth == b.Birth);
}

// Looks at the entry itself, not a symlink's target; returns errno on failure. Birth is
// nanoseconds since the epoch, or 0 when the file system gives none or a negative one.
int JournalFileAt(int dirFd, const std::string& name, TJournalFile& file)
{
    struct statx st {};
    if (::statx(dirFd, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &st) != 0)
        return errno;
    file.Device = makedev(st.stx_dev_major, st.stx_dev_minor);
    file.Inode = st.stx_ino;
    file.Birth = (st.stx_mask & STATX_BTIME) && st.stx_btime.tv_sec >= 0
                     ? static_cast<std::uint64_t>(st.stx_btime.tv_sec) * 1000000000u + st.stx_btime.tv_nsec
                     : 0;
    return 0;
}

// Appends to out; the checksum starts at this record's first byte, so whatever out held before
// does not count.
void AppendRecord(std::string& out, const TJournalRecord& r)
{
    const std::size_t start = out.size();
    out += kRecordWord;
    bool first = true;
    for (const std::uint64_t n : {r.DirectoryDevice, r.DirectoryInode, r.File.Device, r.File.Inode, r.File.Birth,
                                  std::uint64_t(r.Directory.size()), std::uint64_t(r.OldName.size()),
                                  std::uint64_t(r.NewName.size())}) {
        char digits[24];
        const auto [end, error] = std::to_chars(digits, digits + sizeof digits, n);
        (void)error; // 24 places hold any 64-bit number
        if (!first)
            out += ' ';
        out.append(digits, end);
        first = false;
    }
    out += '\n';
    out += r.Directory;
    out += r.OldName;
    out += r.NewName;
    out += '\n';
    out += Hex8(Crc32(std::string_view(out).substr(start)));
    out += '\n';
}

std::string EncodeRecord(const TJournalRecord& record)
{
    std::string out;
    AppendRecord(out, record);
    return out;
}

// Splits the path into folder and name and creates the name within the opened folder, with O_EXCL
// so an existing file is never reused and O_NOFOLLOW so a symlink at the name is refused.
TJournalWriter::TJournalWriter(const std::string& path) : FPath(path)
{
    // Made in its folder, held open, so that the folder's entry can be flushed too.
    const std::string_view folder = DirectoryPart(path);
    const std::string name(std::string_view(path).substr(folder.size()));
    const TDirHandle dir = OpenDirectory(folder.empty() ? std::string(".") : std::string(folder));
    if (!dir)
        throw EVorlixError("cannot make the journal " + path + ": " + SystemError(errno));
    FFd = ::openat(dir.Fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND | O_CLOEXEC, 0600);
    if (FFd < 0) {
        if (errno == EEXIST)
            throw EVorlixError("the journal " + path + " exists already: give the name of a new file");
        throw EVorlixError("cannot make the journal " + path + ": " + SystemError(errno));
    }
    // Header first, then the folder, so the new entry is on disk before any record is written.
    if (const int error = WriteAllFd(FFd, kHeader); error != 0 || ::fdatasync(FFd) != 0 || ::fsync(dir.Fd()) != 0) {
        const int reason = error ? error : errno;
        ::close(FFd);
        throw EVorlixError("cannot write the journal " + path + ": " + SystemError(reason));
    }
    // Started last, once FFd is open and the header is on disk.
    FSyncer = std::thread([this] { SyncLoop(); });
}

TJournalWriter::~TJournalWriter()
{
    Close();
}

// Wakes each interval or when notified, flushes only when a Write marked the file dirty, and keeps
// the first flush error; the mutex is let go during fdatasync, so Close can set FStop without
// waiting for the flush.
void TJournalWriter::SyncLoop()
{
    std::unique_lock<std::mutex> lock(FMutex);
    while (!FStop) {
        FWake.wait_for(lock, kSyncInterval);
        if (FStop || !FDirty.exchange(false))
            continue;
        lock.unlock();
        if (::fdatasync(FFd) != 0 && FSyncError.load() == 0)
            FSyncError = errno;
        lock.lock();
    }
}

// Returns the first background flush error before writing anything; otherwise the record is in the
// file when this returns, and its flush is left to the thread or Close.
int TJournalWriter::Write(const TJournalRecord& record)
{
    if (FFd < 0)
        return EBADF;
    if (const int error = FSyncError.load())
        return error;
    FRecord.clear();
    AppendRecord(FRecord, record);
    if (const int error = WriteAllFd(FFd, FRecord))
        return error;
    // Set after the record is written, so the next pass of the thread flushes it.
    FDirty = true;
    return 0;
}

// Stops and joins the thread, then flushes once more for records written after its last pass;
// returns the first error of flush or close, and 0 on any later call.
int TJournalWriter::Close()
{
    if (FFd < 0)
        return 0;
    if (FSyncer.joinable()) {
        {
            const std::lock_guard<std::mutex> lock(FMutex);
            FStop = true;
        }
        FWake.notify_all();
        FSyncer.join();
    }
    int error = FSyncError.load();
    if (::fdatasync(FFd) != 0 && error == 0)
        error = errno;
    if (::close(FFd) != 0 && error == 0)
        error = errno;
    FFd = -1;
    return error;
}

TJournal ReadJournal(const std::string& path)
{
    // Every failure names the journal in the same way.
    const auto fail = [&](const std::string& why) { return EVorlixError("cannot undo with " + path + ": " + why); };
    TFileRead contents = ReadRegularFile(path, kMaxJournalBytes);
    switch (contents.Failure) {
    case TFileRead::TFailure::None: break;
    case TFileRead::TFailure::System: throw fail(SystemError(contents.Error));
    case TFileRead::TFailure::NotRegular: throw fail("not a regular file");
    case TFileRead::TFailure::TooLarge: throw fail("too large for a journal (more than 256 MiB)");
    }
    TJournal journal;
    journal.Data = std::move(contents.Data);

    std::string_view rest(journal.Data);
    if (!rest.starts_with(kHeader)) {
        // Killed before its header was written whole: an empty journal.
        if (rest.size() < kHeader.size() && kHeader.starts_with(rest)) {
            journal.TornTail = !rest.empty();
            return journal;
        }
        throw fail("not a Vorlix journal");
    }
    rest.remove_prefix(kHeader.size());
    while (!rest.empty()) {
        TJournalRecord record;
        std::size_t used = 0;
        const TParse parse = ParseRecord(rest, record, used);
        if (parse == TParse::Record) {
            journal.Records.push_back(record);
            rest.remove_prefix(used);
            continue;
        }
        // Cut short by the end of the file, or only zeros there (a file system that
        // grew the file before its data reached the disk): the last record, torn.
        if (parse == TParse::Torn || rest.find_first_not_of('\0') == std::string_view::npos) {
            journal.TornTail = true;
            break;
        }
        // The byte offset and number of the first record that is neither whole nor torn.
        throw fail("damaged at byte " + std::to_string(journal.Data.size() - rest.size()) +
                   " (record " + std::to_string(journal.Records.size() + 1) + ")");
    }
    return journal;
}

void Undo(const TJournal& journal, IFileSystem& fileSystem, TJournalWriter* undoJournal,
          const std::function<void(const TUndoEntry& entry)>& onEntry)
{
    // The directory of the records in hand, opened by its recorded path and
    // taken only while it is the directory recorded.
    std::string_view openPath;
    std::uint64_t openDevice = 0, openInode = 0;
    TDirHandle dir;
    int dirError = 0;

    // Newest first, so a file renamed twice goes back through its names in reverse order.
    for (auto it = journal.Records.rbegin(); it != journal.Records.rend(); ++it) {
        const TJournalRecord& r = *it;
        TUndoEntry entry;
        entry.Record = &r;
        const auto skip = [&](std::string reason) {
            entry.Outcome = TUndoEntry::TOutcome::Skipped;
            entry.Reason = std::move(reason);
            onEntry(entry);
        };
        // Consecutive records of the same recorded folder share one handle; any change of path or
        // identity reopens.
        if (!dir || r.Directory != openPath || r.DirectoryDevice != openDevice || r.DirectoryInode != openInode) {
            openPath = r.Directory;
            openDevice = r.DirectoryDevice;
            openInode = r.DirectoryInode;
            dir = OpenDirectory(std::string(r.Directory));
            dirError = dir ? 0 : errno;
            struct stat st {};
            // The opened folder must have the recorded device and inode; dirError -1 marks that
            // mismatch, apart from a failed open's errno.
            if (dir && (::fstat(dir.Fd(), &st) != 0 || st.st_dev != r.DirectoryDevice || st.st_ino != r.DirectoryInode))
                dir = TDirHandle(), dirError = -1;
        }
        if (!dir) {
            skip(dirError == -1 ? "the folder is another folder now" : "the folder cannot be opened: " +
                                                                           SystemError(dirError));
            continue;
        }
        const std::string oldName(r.OldName), newName(r.NewName);
        // The new name is looked at first: where letter case does not count, a
        // case-only rename's old name finds the file too, under its new name.
        TJournalFile found;
        const int lookError = JournalFileAt(dir.Fd(), newName, found);
        // Not under its new name as the recorded file: either it is under its old name already, or
        // it is skipped.
        if (lookError != 0 || !SameFile(found, r.File)) {
            // Under its old name already: its rename failed or never began (the
            // record comes first), or it was taken back.
            if (TJournalFile atOld; JournalFileAt(dir.Fd(), oldName, atOld) == 0 && SameFile(atOld, r.File)) {
                entry.Outcome = TUndoEntry::TOutcome::Unchanged;
                onEntry(entry);
            } else if (lookError == 0) {
                skip("another file has the name now: the file was replaced or changed since");
            } else {
                skip(lookError == ENOENT ? "the file is under neither name: moved or deleted since"
                                         : "cannot look at the file: " + SystemError(lookError));
            }
            continue;
        }
        // The undo's own record is written before the rename, with the names swapped and the
        // file's identity as found now.
        if (undoJournal) {
            TJournalRecord back = r;
            back.OldName = r.NewName;
            back.NewName = r.OldName;
            back.File = found;
            if (const int error = undoJournal->Write(back)) {
                skip("cannot write the journal " + undoJournal->Path() + ": " + SystemError(error));
                continue;
            }
        }
        TFileId renamed;
        // RenameAt reports the identity of the file it renamed; EEXIST means the old name is
        // taken.
        if (const int error = fileSystem.RenameAt(dir.Fd(), newName, oldName, &renamed)) {
            skip(error == EEXIST ? "another file has the old name now" : FailureReason(error));
            continue;
        }
        // Device and inode are compared to the file looked at just before the rename.
        if (renamed.Device != found.Device || renamed.Inode != found.Inode) {
            // Another file was put under the new name between the look and the
            // rename: it goes back where it was.
            const int error = fileSystem.RenameAt(dir.Fd(), oldName, newName);
            skip(std::string("the file was replaced while it was renamed") +
                 (error ? "; the other file stays under the old name: " + FailureReason(error) : std::string()));
            continue;
        }
        entry.Outcome = TUndoEntry::TOutcome::Restored;
        onEntry(entry);
    }
}

} // namespace vorlix::check
