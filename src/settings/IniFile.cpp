#include "settings/IniFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/Error.h"
#include "core/FileName.h"
#include "core/Utf8.h"

namespace vorlix {

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string TrimBlanks(const std::string& s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

char FoldAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    return true;
}

// A line's content without the "\r" of a CRLF line end.
std::string Content(const std::string& raw)
{
    if (!raw.empty() && raw.back() == '\r')
        return raw.substr(0, raw.size() - 1);
    return raw;
}

// When the line is a section header, its name.
bool ParseSection(const std::string& raw, std::string& name)
{
    const std::string line = Content(raw);
    std::size_t b = 0;
    while (b < line.size() && IsBlank(line[b]))
        ++b;
    if (b >= line.size() || line[b] != '[')
        return false;
    const std::size_t close = line.find(']', b + 1);
    name = TrimBlanks(line.substr(b + 1, close == std::string::npos ? std::string::npos : close - b - 1));
    return true;
}

// When the line holds a key, its name and value. Comment lines hold none.
bool ParseKey(const std::string& raw, std::string& key, std::string& value)
{
    const std::string line = Content(raw);
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos)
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

[[noreturn]] void FailWrite(const std::string& path)
{
    throw EVorlixError("Unable to write to " + path);
}

} // namespace

std::string CutToChars(const std::string& text, std::size_t maxChars)
{
    return std::string(utf8::Cut(text, maxChars));
}

TIniFile::TIniFile(std::string path) : FPath(std::move(path))
{
    // Only a regular file is read; a directory, a device or a read error reads as
    // empty (a stream would throw on some of these instead).
    std::string data;
    const int fd = ::open(FPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            data.clear();
        if (n <= 0)
            break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    Load(data);
}

TIniFile TIniFile::FromText(std::string path, const std::string& text)
{
    TIniFile file(std::move(path), TNoLoad{});
    file.Load(text);
    return file;
}

void TIniFile::Load(const std::string& data)
{
    std::size_t start = 0;
    while (start < data.size()) {
        const std::size_t nl = data.find('\n', start);
        if (nl == std::string::npos) {
            FLines.push_back({data.substr(start)});
            FEndsWithNewline = false;
            break;
        }
        FLines.push_back({data.substr(start, nl - start)});
        start = nl + 1;
    }
}

long TIniFile::FindSection(const std::string& section) const
{
    std::string name;
    for (std::size_t i = 0; i < FLines.size(); ++i)
        if (ParseSection(FLines[i].Raw, name) && SameName(name, section))
            return static_cast<long>(i);
    return -1;
}

std::size_t TIniFile::SectionEnd(std::size_t header) const
{
    std::string name;
    std::size_t i = header + 1;
    while (i < FLines.size() && !ParseSection(FLines[i].Raw, name))
        ++i;
    return i;
}

bool TIniFile::SectionExists(const std::string& section) const
{
    return FindSection(section) >= 0;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue) const
{
    const long header = FindSection(section);
    if (header < 0)
        return defaultValue;
    const std::size_t end = SectionEnd(static_cast<std::size_t>(header));
    std::string k, v;
    for (std::size_t i = static_cast<std::size_t>(header) + 1; i < end; ++i)
        if (ParseKey(FLines[i].Raw, k, v) && SameName(k, key))
            return CutToChars(v, MaxValueChars);
    return defaultValue;
}

void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value)
{
    const std::string cleanKey = OneLine(key);
    const std::string cleanValue = OneLine(value);
    // New lines follow the file's own line ends.
    const std::string cr = (!FLines.empty() && !FLines.front().Raw.empty() && FLines.front().Raw.back() == '\r')
                               ? "\r" : "";
    FModified = true;
    const long header = FindSection(section);
    if (header < 0) {
        FLines.push_back({"[" + OneLine(section) + "]" + cr});
        FLines.push_back({cleanKey + "=" + cleanValue + cr});
        return;
    }
    const std::size_t end = SectionEnd(static_cast<std::size_t>(header));
    std::string k, v;
    for (std::size_t i = static_cast<std::size_t>(header) + 1; i < end; ++i) {
        if (ParseKey(FLines[i].Raw, k, v) && SameName(k, key)) {
            const std::string line = Content(FLines[i].Raw);
            const bool hadCr = FLines[i].Raw.size() != line.size();
            FLines[i].Raw = line.substr(0, line.find('=') + 1) + cleanValue + (hadCr ? "\r" : "");
            return;
        }
    }
    // Append behind the section's last non-blank line, so that blank lines
    // separating it from the next section stay where they are.
    std::size_t at = end;
    while (at > static_cast<std::size_t>(header) + 1 && TrimBlanks(FLines[at - 1].Raw).empty())
        --at;
    FLines.insert(FLines.begin() + static_cast<long>(at), TLine{cleanKey + "=" + cleanValue + cr});
}

void TIniFile::EraseSection(const std::string& section)
{
    for (long header = FindSection(section); header >= 0; header = FindSection(section)) {
        const std::size_t end = SectionEnd(static_cast<std::size_t>(header));
        FLines.erase(FLines.begin() + header, FLines.begin() + static_cast<long>(end));
        FModified = true;
    }
}

std::string TIniFile::Text() const
{
    std::string text;
    for (std::size_t i = 0; i < FLines.size(); ++i) {
        text += FLines[i].Raw;
        if (i + 1 < FLines.size() || FEndsWithNewline || FModified)
            text += '\n';
    }
    return text;
}

void TIniFile::Flush()
{
    if (!FModified)
        return;
    WriteFileAtomically(FPath, Text());
    FModified = false;
}

void WriteFileAtomically(const std::string& path, const std::string& content)
{
    if (path.empty())
        FailWrite(path);
    // Write through a symbolic link to the file it names, keeping the link.
    std::string target = path;
    struct stat st {};
    bool exists = false;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* resolved = ::realpath(path.c_str(), nullptr)) {
            target = resolved;
            std::free(resolved);
        }
    }
    mode_t mode;
    if (::stat(target.c_str(), &st) == 0) {
        exists = true;
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (exists && S_ISDIR(st.st_mode))
        FailWrite(path);

    const std::string_view dirPart = DirectoryPart(target);
    const std::string dir = dirPart.empty()       ? std::string(".")
                            : dirPart.size() == 1 ? std::string(dirPart)
                                                  : std::string(dirPart.substr(0, dirPart.size() - 1));
    const std::string base(FileNamePart(target));
    std::string temp = std::string(dirPart) + "." + base + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        FailWrite(path);
    // mkstemp makes the file private; give it the old file's (or a new file's) mode.
    (void)::fchmod(fd, mode);
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        FailWrite(path);
    }
    // Make the rename itself durable; a failure here loses nothing already written.
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

} // namespace vorlix
