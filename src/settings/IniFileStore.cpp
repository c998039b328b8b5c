/*
 * Implements the settings stores. TAbstractStore counts nested Open/Close calls so that only the
 * outermost pair opens and flushes the backing file; it stores integers as text and tells its
 * registered state objects when it is destroyed. TIniFileStore derives the INI path from its name
 * settings or the running executable and holds one TIniFile while open. A read while closed loads
 * the file for that call only, and a write while closed opens, writes and flushes at once.
 */
#include "settings/IniFileStore.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <utility>

#include <string_view>
#include <unistd.h>

#include "core/FileName.h"
#include "settings/IniFile.h"

namespace vorlix {

std::string TrimControl(const std::string& s)
{
    std::size_t b = 0, e = s.size();
    // Bytes are compared as unsigned, so UTF-8 bytes above 127 are kept; "\t 42\r" becomes "42".
    while (b < e && static_cast<unsigned char>(s[b]) <= 32)
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32)
        --e;
    return s.substr(b, e - b);
}


// ---------------------------------------------------------------- TAbstractStore

TAbstractStore::~TAbstractStore()
{
    // The states drop the store and stop restoring and saving.
    const auto states = FStates;
    // The list is emptied before the calls, so a client that calls RemoveState from StoreDestroyed
    // does not change the copy being looped over.
    FStates.clear();
    for (IStoreClient* state : states)
        state->StoreDestroyed(this);
}

void TAbstractStore::Open()
{
    if (FOpenCount == 0)
        DoOpen();
    ++FOpenCount;
}

void TAbstractStore::Close()
{
    // An unmatched Close is ignored, so the depth never goes below zero.
    if (FOpenCount <= 0)
        return;
    // The depth is lowered before DoClose, so a failing flush still leaves the store closed.
    if (--FOpenCount == 0)
        DoClose();
}

std::int32_t TAbstractStore::ReadInteger(const std::string& section, const std::string& key,
                                         std::int32_t defaultValue)
{
    // The default goes in as text, so a missing key parses back to the default itself.
    const std::string text = TrimControl(ReadString(section, key, std::to_string(defaultValue)));
    std::int32_t value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // from_chars takes no leading '+'. " +17 " gives 17, while "+", "17x" or a number outside
    // int32 gives the default.
    if (first != last && *first == '+')
        ++first;
    const auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || ptr != last || first == last)
        return defaultValue;
    return value;
}

void TAbstractStore::WriteInteger(const std::string& section, const std::string& key, std::int32_t value)
{
    WriteString(section, key, std::to_string(value));
}

void TAbstractStore::AddState(IStoreClient* state)
{
    if (state && std::find(FStates.begin(), FStates.end(), state) == FStates.end())
        FStates.push_back(state);
}

void TAbstractStore::RemoveState(IStoreClient* state)
{
    FStates.erase(std::remove(FStates.begin(), FStates.end(), state), FStates.end());
}

// ---------------------------------------------------------------- TIniFileStore

TIniFileStore::TIniFileStore() = default;

TIniFileStore::~TIniFileStore() = default;

std::string TIniFileStore::ExePath() const
{
    if (!ExePathForTesting.empty())
        return ExePathForTesting;
    // The link names the file as it was started, in its exact bytes (whatever
    // the folder's name is); after an upgrade replaced it, the kernel adds a note.
    // A result that fills the buffer may be cut: read again with more room.
    std::string path;
    // readlink does not end the text with a null byte, and a length equal to the buffer may be
    // cut, so the buffer doubles from PATH_MAX. The loop gives up with an empty path past 1 MiB or
    // when readlink fails.
    for (std::size_t size = PATH_MAX;; size *= 2) {
        path.assign(size, '\0');
        const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
        if (length <= 0 || size > 1024 * 1024)
            return std::string();
        if (static_cast<std::size_t>(length) < size) {
            path.resize(static_cast<std::size_t>(length));
            break;
        }
    }
    constexpr std::string_view deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    return path;
}

std::string TIniFileStore::GetIniFileName() const
{
    if (!IniFileName.empty())
        return IniFileName;
    std::string name = ExePath();
    // Whatever ExtensionOf returns is cut from the end before ".INI" is appended.
    name.erase(name.size() - ExtensionOf(name).size());
    return name + ".INI";
}

std::string TIniFileStore::GetIniFilePath() const
{
    std::string name = GetIniFileName();
    if (UseExeDir) {
        const std::string exe = ExePath();
        name = std::string(DirectoryPart(exe)) + std::string(FileNamePart(name));
    }
    if (!name.empty() && name.front() != '/') {
        // A relative name is taken from the working directory; the error text
        // names the full path.
        if (char* cwd = ::getcwd(nullptr, 0)) {
            std::string dir = cwd;
            std::free(cwd);
            if (dir.empty() || dir.back() != '/')
                dir += '/';
            name = dir + name;
        }
    }
    return name;
}

void TIniFileStore::DoOpen()
{
    FIniFile = std::make_unique<TIniFile>(GetIniFilePath());
    // The message is set only when none is pending and none was handed out yet.
    if (FIniFile->TooLarge() && !FProblemTold && FProblem.empty())
        FProblem = "The settings file " + FIniFile->Path() + " is larger than " +
                   std::to_string(TIniFile::MaxFileBytes / (1024 * 1024)) +
                   " MiB and is taken as damaged: the default settings are used and the file is left as it is";
}

std::string TIniFileStore::TakeProblem()
{
    if (FProblemTold)
        return std::string();
    // Only a non-empty message marks the problem as told, so an empty take does not block a later
    // one.
    FProblemTold = !FProblem.empty();
    return std::exchange(FProblem, std::string());
}

void TIniFileStore::DoClose()
{
    // Release the file also when the flush fails.
    std::unique_ptr<TIniFile> file = std::move(FIniFile);
    // FIniFile is already null here, so a Flush that throws still leaves the store without an open
    // file.
    if (file)
        file->Flush();
}

std::string TIniFileStore::ReadString(const std::string& section, const std::string& key,
                                      const std::string& defaultValue)
{
    // Each read while closed loads the whole file once more.
    if (!FIniFile)
        return TIniFile(GetIniFilePath()).ReadString(section, key, defaultValue);
    return FIniFile->ReadString(section, key, defaultValue);
}

void TIniFileStore::WriteString(const std::string& section, const std::string& key, const std::string& value)
{
    // Open is paired with Close on both paths: when the store was closed, Close flushes the change
    // to disk at once.
    Open();
    try {
        FIniFile->WriteString(section, key, value);
    } catch (...) {
        Close();
        throw;
    }
    Close();
}

void TIniFileStore::EraseSection(const std::string& section)
{
    Open();
    try {
        FIniFile->EraseSection(section);
    } catch (...) {
        Close();
        throw;
    }
    Close();
}

} // namespace vorlix
