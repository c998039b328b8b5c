/*
 * Decides where Vorlix.ini lives and creates its folders only when something is saved.
 * ProgramSettingsFilePath asks a TIniFileStore set to the executable's folder for its path and
 * trims that path to the folder. It checks whether that folder is a bin/ whose sibling
 * share/applications/ holds the desktop entry, then hands both, with Qt's per-user config folder,
 * to SettingsFilePath. TSettingsFileStore runs MakeSettingsFolder on its current file path before
 * each write or section erase.
 */
#include "settings/SettingsLocation.h"

#include <sys/stat.h>

#include <QFile>
#include <QStandardPaths>

namespace vorlix {

namespace {

// dir + "/" + name, with one separator; just the name when dir is empty.
std::string JoinPath(const std::string& dir, const std::string& name)
{
    if (dir.empty())
        return name;
    // Example: "/opt/bin/" and "/opt/bin" both give "/opt/bin/Vorlix.ini".
    return dir.back() == '/' ? dir + name : dir + '/' + name;
}

// The path without its trailing separators (the root stays "/").
std::string WithoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// True when something of that name exists, a dangling link included.
bool EntryExists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

} // namespace

std::string SettingsFilePath(const std::string& exeDir, bool installed, const std::string& userConfigDir)
{
    const std::string beside = JoinPath(exeDir, SettingsFileName);
    // Example: exeDir "/usr/bin/", installed true, userConfigDir "/home/u/.config/Vorlix" and
    // nothing named Vorlix.ini in /usr/bin give "/home/u/.config/Vorlix/Vorlix.ini".
    if (!installed || userConfigDir.empty() || EntryExists(beside))
        return beside;
    return JoinPath(userConfigDir, SettingsFileName);
}

bool IsInstalledProgramDir(const std::string& exeDir)
{
    const std::string dir = WithoutTrailingSlashes(exeDir);
    const std::size_t slash = dir.rfind('/');
    // Example: "/usr/local/bin/" trims to "/usr/local/bin", whose last part is "bin" and prefix
    // "/usr/local"; "bin" alone (no slash) and "/usr/bin2" give false.
    if (slash == std::string::npos || dir.compare(slash + 1, std::string::npos, "bin") != 0)
        return false;
    const std::string prefix = dir.substr(0, slash);
    struct stat st {};
    // stat follows links, and a folder or other non-regular file of that name does not count.
    return ::stat((prefix + "/share/applications/" + DesktopEntryFileName).c_str(), &st) == 0 &&
           S_ISREG(st.st_mode);
}

std::string UserConfigDir()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    if (dir.isEmpty())
        return std::string();
    // encodeName gives the bytes in the local file-name encoding, which is what POSIX calls such
    // as stat and mkdir take.
    const QByteArray bytes = QFile::encodeName(dir);
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

std::string ProgramSettingsFilePath()
{
    // The store's own rule for "beside the executable" names the folder.
    TIniFileStore beside;
    beside.IniFileName = SettingsFileName;
    beside.UseExeDir = true;
    const std::string besidePath = beside.GetIniFilePath();
    const std::size_t slash = besidePath.rfind('/');
    // The slash is kept, so "/usr/bin/Vorlix.ini" gives "/usr/bin/". With no slash the folder is
    // empty, and SettingsFilePath then joins to the bare name.
    const std::string exeDir = slash == std::string::npos ? std::string() : besidePath.substr(0, slash + 1);
    return SettingsFilePath(exeDir, IsInstalledProgramDir(exeDir), UserConfigDir());
}

void MakeSettingsFolder(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return;
    const std::string dir = path.substr(0, slash);
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0)
        return;
    // Each missing folder from the top down; an existing one is passed over.
    for (std::size_t end = dir.find('/', 1);; end = dir.find('/', end + 1)) {
        const std::string part = end == std::string::npos ? dir : dir.substr(0, end);
        if (::stat(part.c_str(), &st) != 0)
            ::mkdir(part.c_str(), 0700);
        if (end == std::string::npos)
            break;
    }
}

void TSettingsFileStore::WriteString(const std::string& section, const std::string& key, const std::string& value)
{
    // The folder has to exist before the base store opens its file for writing, so this call comes
    // first.
    MakeSettingsFolder(GetIniFilePath());
    TIniFileStore::WriteString(section, key, value);
}

void TSettingsFileStore::EraseSection(const std::string& section)
{
    MakeSettingsFolder(GetIniFilePath());
    TIniFileStore::EraseSection(section);
}

} // namespace vorlix
