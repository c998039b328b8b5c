#include "settings/IniFile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <sys/file.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/Ascii.h"
#include "core/Error.h"
#include "core/Utf8.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif
#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace vorlix {

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view TrimBlanks(std::string_view s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// A line's content without the "\r" of a CRLF line end.
std::string_view Content(std::string_view raw)
{
    if (!raw.empty() && raw.back() == '\r')
        raw.remove_suffix(1);
    return raw;
}

// When the line is a section header, its name.
bool ParseSection(std::string_view raw, std::string_view& name)
{
    const std::string_view line = Content(raw);
    std::size_t b = 0;
    while (b < line.size() && IsBlank(line[b]))
        ++b;
    if (b >= line.size() || line[b] != '[')
        return false;
    const std::size_t close = line.find(']', b + 1);
    name = TrimBlanks(line.substr(b + 1, close == std::string_view::npos ? std::string_view::npos : close - b - 1));
    return true;
}

// When the line holds a key, its name and value. Comment lines hold none.
bool ParseKey(std::string_view raw, std::string_view& key, std::string_view& value)
{
    const std::string_view line = Content(raw);
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos)
        return false;
    key = TrimBlanks(line.substr(0, eq));
    if (key.empty() || key[0] == ';')
        return false;
    value = line.substr(eq + 1);
    return true;
}

// Line breaks inside a value or name would split it into lines of their own (and
// could make up sections or keys); they are written as blanks instead.
std::string OneLine(std::string s)
{
    for (char& c : s)
        if (c == '\n' || c == '\r')
            c = ' ';
    return s;
}

// "Unable to write to <path>", with the reason after a colon.
[[noreturn]] void FailWrite(const std::string& path, const std::string& why)
{
    throw EVorlixError("Unable to write to " + path + ": " + why);
}

// A file descriptor closed when it goes out of scope.
class TFd {
public:
    TFd() = default;
    explicit TFd(int fd) : FFd(fd) {}
    ~TFd() { Reset(); }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    TFd(TFd&& other) noexcept : FFd(other.FFd) { other.FFd = -1; }
    TFd& operator=(TFd&& other) noexcept
    {
        if (this != &other) {
            Reset();
            FFd = other.FFd;
            other.FFd = -1;
        }
        return *this;
    }
    int Get() const { return FFd; }
    bool Valid() const { return FFd >= 0; }
    void Reset(int fd = -1)
    {
        if (FFd >= 0)
            ::close(FFd);
        FFd = fd;
    }

private:
    int FFd = -1;
};

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

enum class TLoad { Missing, Loaded, TooLarge };

// Reads a regular file (through links) of at most `limit` bytes. The path is
// opened without access first and only a regular file is then opened for
// reading, so a pipe, a device or a socket is never opened at all.
TLoad LoadRegularFile(const std::string& path, std::size_t limit, std::string& data)
{
    data.clear();
    const TFd handle(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!handle.Valid())
        return TLoad::Missing;
    struct stat st {};
    if (::fstat(handle.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return TLoad::Missing;
    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > limit)
        return TLoad::TooLarge;
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", handle.Get());
    TFd fd(::open(self, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.Valid() && errno == ENOENT) {
        // No /proc: open the path again and make sure it is still the same file.
        fd.Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        struct stat again {};
        if (fd.Valid() && (::fstat(fd.Get(), &again) != 0 || !SameFile(st, again)))
            return TLoad::Missing;
    }
    if (!fd.Valid())
        return TLoad::Missing;
    // The file may grow after the size was looked at: read no more than the limit.
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            data.clear();
            return TLoad::Missing;
        }
        if (n == 0)
            break;
        data.append(buffer, static_cast<std::size_t>(n));
        if (data.size() > limit) {
            data.clear();
            return TLoad::TooLarge;
        }
    }
    return TLoad::Loaded;
}

} // namespace

std::string CutToChars(const std::string& text, std::size_t maxChars)
{
    return std::string(utf8::Cut(text, maxChars));
}

// ---------------------------------------------------------------- TIniFile

std::size_t TIniFile::TFoldHash::operator()(std::string_view s) const
{
    std::size_t h = 14695981039346656037ull;
    for (const char c : s) {
        h ^= static_cast<unsigned char>(AsciiLower(c));
        h *= 1099511628211ull;
    }
    return h;
}

bool TIniFile::TFoldEqual::operator()(std::string_view a, std::string_view b) const
{
    return EqualsIgnoringAsciiCase(a, b);
}

TIniFile::TIniFile(std::string path) : FPath(std::move(path))
{
    std::string data;
    switch (LoadRegularFile(FPath, MaxFileBytes, data)) {
    case TLoad::Loaded:
        FData = std::move(data);
        break;
    case TLoad::TooLarge:
        FTooLarge = true;
        break;
    case TLoad::Missing:
        break;
    }
    Parse();
}

TIniFile::TIniFile(std::string path, std::string text, TFromText) : FPath(std::move(path)), FData(std::move(text))
{
    Parse();
}

TIniFile TIniFile::FromText(std::string path, std::string text)
{
    return TIniFile(std::move(path), std::move(text), TFromText{});
}

TIniFile::~TIniFile() = default;

void TIniFile::Parse()
{
    constexpr std::string_view bom("\xEF\xBB\xBF");
    if (std::string_view(FData).substr(0, bom.size()) == bom) {
        FByteOrderMark = true;
        FData.erase(0, bom.size());
    }
    const std::string_view data(FData);
    // Lines. The text is at most MaxFileBytes, so offsets fit in 31 bits.
    std::size_t start = 0;
    while (start < data.size()) {
        const std::size_t nl = data.find('\n', start);
        if (nl == std::string_view::npos) {
            FLines.push_back({static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(data.size() - start)});
            FEndsWithNewline = false;
            break;
        }
        FLines.push_back({static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(nl - start)});
        start = nl + 1;
    }
    FCrLf = !FLines.empty() && !LineText(FLines.front()).empty() && LineText(FLines.front()).back() == '\r';

    // Sections, in one pass. The lines before the first header form a section
    // without a name.
    std::unordered_map<std::uint32_t, std::uint32_t> lastOfName; // first section -> last of that name
    FSections.emplace_back();
    std::uint32_t bodyEnd = 0;
    const auto closeSection = [&](std::uint32_t at) {
        FSections.back().End = bodyEnd;
        FSections.back().TailEnd = at;
    };
    for (std::uint32_t i = 0; i < FLines.size(); ++i) {
        const std::string_view text = LineText(FLines[i]);
        std::string_view name;
        if (ParseSection(text, name)) {
            closeSection(i);
            const auto index = static_cast<std::uint32_t>(FSections.size());
            TSection& section = FSections.emplace_back();
            section.Begin = section.End = section.TailEnd = i + 1;
            section.HasHeader = true;
            bodyEnd = i + 1;
            const auto [found, inserted] = FSectionIndex.emplace(name, index);
            if (inserted) {
                lastOfName[index] = index;
            } else {
                std::uint32_t& last = lastOfName[found->second];
                FSections[last].NextSameName = index;
                last = index;
            }
        } else if (!TrimBlanks(text).empty()) {
            bodyEnd = i + 1;
        }
    }
    closeSection(static_cast<std::uint32_t>(FLines.size()));
}

std::string_view TIniFile::LineText(TLine line) const
{
    if (line.Where & OwnedBit)
        return FOwned[line.Where & ~OwnedBit];
    return std::string_view(FData).substr(line.Where, line.Length);
}

TIniFile::TLine TIniFile::OwnLine(std::string text)
{
    FOwned.push_back(std::move(text));
    return {static_cast<std::uint32_t>(FOwned.size() - 1) | OwnedBit, 0};
}

std::uint32_t TIniFile::FindSection(const std::string& section) const
{
    const auto found = FSectionIndex.find(std::string_view(section));
    return found == FSectionIndex.end() ? NoSection : found->second;
}

const TIniFile::TKeyIndex& TIniFile::KeysOf(const TSection& section) const
{
    if (!section.Keys) {
        section.Keys = std::make_unique<TKeyIndex>();
        std::string_view key, value;
        for (std::uint32_t i = section.Begin; i < section.End; ++i)
            if (ParseKey(LineText(FLines[i]), key, value))
                section.Keys->emplace(key, i); // the first key of a name wins
        for (std::uint32_t i = 0; i < section.Added.size(); ++i)
            if (ParseKey(LineText(section.Added[i]), key, value))
                section.Keys->emplace(key, i | OwnedBit);
    }
    return *section.Keys;
}

bool TIniFile::SectionExists(const std::string& section) const
{
    return FindSection(section) != NoSection;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue) const
{
    const std::uint32_t index = FindSection(section);
    if (index == NoSection)
        return defaultValue;
    const TSection& s = FSections[index];
    const TKeyIndex& keys = KeysOf(s);
    const auto found = keys.find(std::string_view(key));
    if (found == keys.end())
        return defaultValue;
    const TLine line = (found->second & OwnedBit) ? s.Added[found->second & ~OwnedBit] : FLines[found->second];
    std::string_view k, v;
    ParseKey(LineText(line), k, v);
    return std::string(utf8::Cut(v, MaxValueChars));
}

void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value)
{
    const std::string cleanKey = OneLine(key);
    const std::string cleanValue = OneLine(value);
    // New lines follow the file's own line ends.
    const char* cr = FCrLf ? "\r" : "";
    FModified = true;
    std::uint32_t index = FindSection(section);
    if (index == NoSection) {
        // A new section at the end of the file.
        const TLine header = OwnLine("[" + OneLine(section) + "]" + cr);
        FLines.push_back(header);
        index = static_cast<std::uint32_t>(FSections.size());
        TSection& added = FSections.emplace_back();
        added.Begin = added.End = added.TailEnd = static_cast<std::uint32_t>(FLines.size());
        added.HasHeader = true;
        // Indexed under the name its header reads back as; when that names a
        // section already there, it follows that one as a second of the name.
        std::string_view name;
        ParseSection(LineText(header), name);
        const auto [found, inserted] = FSectionIndex.emplace(name, index);
        if (!inserted) {
            std::uint32_t last = found->second;
            while (FSections[last].NextSameName != NoSection)
                last = FSections[last].NextSameName;
            FSections[last].NextSameName = index;
        }
    }
    TSection& s = FSections[index];
    const TKeyIndex& keys = KeysOf(s);
    const auto found = keys.find(std::string_view(key));
    if (found != keys.end()) {
        // The old line's text stays alive (the index points into it); the line
        // now names the new text.
        TLine& line = (found->second & OwnedBit) ? s.Added[found->second & ~OwnedBit] : FLines[found->second];
        const std::string_view raw = LineText(line);
        const std::string_view content = Content(raw);
        const bool hadCr = raw.size() != content.size();
        line = OwnLine(std::string(content.substr(0, content.find('=') + 1)) + cleanValue + (hadCr ? "\r" : ""));
        return;
    }
    // A new key behind the section's last non-blank line, so that blank lines
    // separating it from the next section stay where they are.
    s.Added.push_back(OwnLine(cleanKey + "=" + cleanValue + cr));
    std::string_view k, v;
    if (ParseKey(LineText(s.Added.back()), k, v))
        s.Keys->emplace(k, static_cast<std::uint32_t>(s.Added.size() - 1) | OwnedBit);
}

void TIniFile::EraseSection(const std::string& section)
{
    const auto found = FSectionIndex.find(std::string_view(section));
    if (found == FSectionIndex.end())
        return;
    for (std::uint32_t i = found->second; i != NoSection; i = FSections[i].NextSameName) {
        FSections[i].Erased = true;
        FSections[i].Added.clear();
        FSections[i].Keys.reset();
    }
    FSectionIndex.erase(found);
    FModified = true;
}

std::string TIniFile::Text() const
{
    std::string text;
    text.reserve(FData.size() + 64);
    if (FByteOrderMark)
        text += "\xEF\xBB\xBF";
    bool anyLine = false;
    const auto emit = [&](TLine line) {
        text += LineText(line);
        text += '\n';
        anyLine = true;
    };
    for (const TSection& s : FSections) {
        if (s.Erased)
            continue;
        if (s.HasHeader)
            emit(FLines[s.Begin - 1]);
        for (std::uint32_t i = s.Begin; i < s.End; ++i)
            emit(FLines[i]);
        for (const TLine line : s.Added)
            emit(line);
        for (std::uint32_t i = s.End; i < s.TailEnd; ++i)
            emit(FLines[i]);
    }
    // A file that ended without a line end keeps it so until something changes.
    if (anyLine && !FEndsWithNewline && !FModified)
        text.pop_back();
    return text;
}

void TIniFile::Flush()
{
    if (!FModified || FTooLarge)
        return;
    std::string text = Text();
    // What this program writes it must be able to read back on its next start.
    if (text.size() > MaxFileBytes)
        FailWrite(FPath, "the settings would be larger than " + std::to_string(MaxFileBytes / (1024 * 1024)) +
                             " MiB, more than the program reads back");
    WriteFileAtomically(FPath, text);
    FModified = false;
}

// ---------------------------------------------------------------- saving a file

namespace {

int RenameAt2(int fromDir, const char* from, int toDir, const char* to, unsigned flags)
{
#ifdef SYS_renameat2
    return static_cast<int>(::syscall(SYS_renameat2, fromDir, from, toDir, to, flags));
#else
    (void)fromDir, (void)from, (void)toDir, (void)to, (void)flags;
    errno = ENOSYS;
    return -1;
#endif
}

bool Unsupported(int error)
{
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

std::string ErrorText(int error)
{
    char buffer[256];
    // The GNU strerror_r hands back its text, which need not be in the buffer.
    const char* text = ::strerror_r(error, buffer, sizeof buffer);
    return text ? std::string(text) : "error " + std::to_string(error);
}

// Splits a path at its last "/": the directory ("." when there is none, "/" for
// the root) and the name after it.
void SplitPath(const std::string& path, std::string& dir, std::string& name)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        dir = ".";
        name = path;
    } else {
        dir = slash == 0 ? std::string("/") : path.substr(0, slash);
        name = path.substr(slash + 1);
    }
}

// Writes the whole content; false with errno set when that cannot be done (a
// full disk, a file-size limit: SIGXFSZ must be ignored for the write to fail
// instead of ending the program).
bool WriteAll(int fd, const std::string& content)
{
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::pwrite(fd, content.data() + done, content.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            errno = ENOSPC;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The file to be written: the directory that holds it (held open) and its name
// there, with what it is now.
struct TTarget {
    TFd Dir;
    std::string Name;
    bool Exists = false;
    struct stat Stat {};
};

// Follows symbolic links from `path` to the regular file they end in, one link
// at a time and relative to the directory that holds each link. Anything else (a
// special file, a directory, a dangling link, a loop) is refused: the reason is
// returned, empty when the target was found.
std::string ResolveTarget(const std::string& path, TTarget& target)
{
    std::string dir;
    SplitPath(path, dir, target.Name);
    target.Dir.Reset(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!target.Dir.Valid())
        return ErrorText(errno);
    for (int hops = 0; hops <= 40; ++hops) {
        if (target.Name.empty() || target.Name == "." || target.Name == "..")
            return "it names no file";
        struct stat st {};
        if (::fstatat(target.Dir.Get(), target.Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Only the file itself may be missing; a link naming nothing is not
            // followed into a new file somewhere else.
            if (errno == ENOENT && hops == 0) {
                target.Exists = false;
                return std::string();
            }
            return errno == ENOENT ? "it is a link to a missing file" : ErrorText(errno);
        }
        if (S_ISREG(st.st_mode)) {
            target.Exists = true;
            target.Stat = st;
            return std::string();
        }
        if (!S_ISLNK(st.st_mode))
            return S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a regular file";
        std::string link(PATH_MAX, '\0');
        const ssize_t length = ::readlinkat(target.Dir.Get(), target.Name.c_str(), link.data(), link.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= link.size())
            return length < 0 ? ErrorText(errno) : "it is a link that cannot be read";
        link.resize(static_cast<std::size_t>(length));
        std::string linkDir, linkName;
        SplitPath(link, linkDir, linkName);
        if (linkDir != ".") {
            const int base = link.front() == '/' ? AT_FDCWD : target.Dir.Get();
            TFd next(::openat(base, linkDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!next.Valid())
                return ErrorText(errno);
            target.Dir = std::move(next);
        }
        target.Name = linkName;
    }
    return ErrorText(ELOOP);
}

constexpr std::size_t TemporarySuffixLength = 6;

// The name of a temporary file of a save of `name`: "." + name + "." + six
// letters or digits.
bool IsTemporaryOf(std::string_view entry, std::string_view name)
{
    const std::size_t prefix = name.size() + 2;
    if (entry.size() != prefix + TemporarySuffixLength || entry[0] != '.' || entry.substr(1, name.size()) != name ||
        entry[prefix - 1] != '.')
        return false;
    for (const char c : entry.substr(prefix)) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum)
            return false;
    }
    return true;
}

// Removes the temporary files that saves of the target left behind when they
// were killed. Only regular files of this user with a temporary's name are
// removed, and only when no save holds them now (a running save keeps a lock on
// its temporary), all relative to the directory held open. Failures are left
// alone: the save goes on.
void RemoveLeftovers(const TTarget& target)
{
    const int dirFd = ::openat(target.Dir.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return;
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    std::vector<std::string> candidates;
    while (const dirent* entry = ::readdir(dir))
        if (IsTemporaryOf(entry->d_name, target.Name))
            candidates.emplace_back(entry->d_name);
    ::closedir(dir);
    for (const std::string& name : candidates) {
        const TFd fd(::openat(target.Dir.Get(), name.c_str(),
                              O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
        struct stat st {};
        if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
            continue; // a save in progress
        struct stat now {};
        if (::fstatat(target.Dir.Get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(now, st))
            ::unlinkat(target.Dir.Get(), name.c_str(), 0);
    }
}

// A new file beside the target, named after it, that no one else has; locked
// for as long as it is open, so that another save does not take it for a leftover.
TFd CreateTemporary(const TTarget& target, mode_t mode, std::string& name)
{
    static std::mt19937_64 random{std::random_device{}()};
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = "." + target.Name + ".";
        for (std::size_t i = 0; i < TemporarySuffixLength; ++i)
            name += letters[random() % (sizeof letters - 1)];
        TFd fd(::openat(target.Dir.Get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
        if (fd.Valid()) {
            ::flock(fd.Get(), LOCK_EX | LOCK_NB);
            return fd;
        }
        if (errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return TFd();
}

// Writes a temporary file and puts it in the target's place. An existing target
// is replaced only while it is still the file that was looked at. Returns why it
// could not be done, empty when it was.
std::string ReplaceWithTemporary(const TTarget& target, const std::string& content)
{
    const int dir = target.Dir.Get();
    std::string temp;
    // A new file gets the usual mode (the kernel applies the umask); a
    // replacement starts private and then takes the old file's owner and mode.
    const TFd fd = CreateTemporary(target, target.Exists ? 0600 : 0666, temp);
    if (!fd.Valid())
        return ErrorText(errno);
    const auto discard = [&](std::string why) {
        ::unlinkat(dir, temp.c_str(), 0);
        return why;
    };
    const auto failed = [&] { return discard(ErrorText(errno)); };
    if (target.Exists) {
        struct stat own {};
        if (::fstat(fd.Get(), &own) != 0)
            return failed();
        if (own.st_uid != target.Stat.st_uid && ::fchown(fd.Get(), target.Stat.st_uid, target.Stat.st_gid) != 0)
            return discard("it belongs to another user, and a replacement could not keep its owner");
        // A group this user may not give away is left as the new file gets it.
        if (own.st_gid != target.Stat.st_gid)
            ::fchown(fd.Get(), static_cast<uid_t>(-1), target.Stat.st_gid);
        if (::fchmod(fd.Get(), target.Stat.st_mode & 07777) != 0)
            return failed();
    }
    if (!WriteAll(fd.Get(), content) || ::fsync(fd.Get()) != 0)
        return failed();

    const char* name = target.Name.c_str();
    if (!target.Exists) {
        // Never over a file that appeared meanwhile.
        if (RenameAt2(dir, temp.c_str(), dir, name, RENAME_NOREPLACE) == 0)
            return std::string();
        if (!Unsupported(errno))
            return errno == EEXIST ? discard("another program created the file meanwhile") : failed();
        if (::linkat(dir, temp.c_str(), dir, name, 0) != 0)
            return errno == EEXIST ? discard("another program created the file meanwhile") : failed();
        return discard(std::string());
    }
    // Swap the two, then make sure that what was swapped out is the file looked
    // at; if something else had been put there meanwhile, swap it back.
    if (RenameAt2(dir, temp.c_str(), dir, name, RENAME_EXCHANGE) == 0) {
        struct stat old {};
        const bool looked = ::fstatat(dir, temp.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
        const std::string why = looked ? "another program replaced the file meanwhile" : ErrorText(errno);
        if (looked && SameFile(old, target.Stat))
            return discard(std::string());
        if (RenameAt2(dir, temp.c_str(), dir, name, RENAME_EXCHANGE) == 0)
            return discard(why);
        // Both names kept, nothing lost: the other program's file is under the temporary name.
        return "another program replaced the file meanwhile; its file is now " + temp;
    }
    if (!Unsupported(errno))
        return failed();
    struct stat now {};
    if (::fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(now, target.Stat))
        return discard("another program replaced the file meanwhile");
    if (::renameat(dir, temp.c_str(), dir, name) != 0)
        return failed();
    return std::string();
}

} // namespace

void WriteFileAtomically(const std::string& path, const std::string& content)
{
    if (path.empty())
        FailWrite(path, "no file name");
    TTarget target;
    if (const std::string why = ResolveTarget(path, target); !why.empty())
        FailWrite(path, why);
    // A read-only file stays as it is, also for root: no write bit at all, or no
    // write permission for this user.
    if (target.Exists) {
        if ((target.Stat.st_mode & 0222) == 0)
            FailWrite(path, "the file is read-only");
        if (::faccessat(target.Dir.Get(), target.Name.c_str(), W_OK, AT_EACCESS) != 0)
            FailWrite(path, errno == EACCES || errno == EROFS ? std::string("the file is read-only") : ErrorText(errno));
    }
    RemoveLeftovers(target);
    // Always a whole new file put in the old one's place. A file with several
    // hard links is replaced under this one name: the other names keep the old
    // text (written in place, a save cut short would tear all of them).
    if (const std::string why = ReplaceWithTemporary(target, content); !why.empty())
        FailWrite(path, why);
    // Make the rename itself durable; a failure here loses nothing already written.
    ::fsync(target.Dir.Get());
}

} // namespace vorlix
