#pragma once
// Where the main window keeps Vorlix.ini.
//
// A portable program (run from its build folder, or copied anywhere by hand)
// keeps the file beside its executable. An installed program keeps it per user,
// in the user's configuration folder (QStandardPaths::AppConfigLocation, usually
// ~/.config/Vorlix), whose missing folders are made when the file is first
// written. A Vorlix.ini that already exists beside the executable always wins.
//
// A program counts as installed when it was put in place by the install rules
// (cmake --install, or the Debian package made from them): its executable lies
// in a folder bin/ whose sibling share/applications/ holds Vorlix's desktop
// entry. So the package, `cmake --install` to any prefix and a build folder all
// decide right without a build option, and the same binary behaves the same.

#include <string>

#include "settings/IniFileStore.h"

namespace vorlix {

// The settings file's name, beside the executable and in the user's folder.
inline constexpr const char* SettingsFileName = "Vorlix.ini";
// The desktop entry's file name that the install rules put in share/applications.
inline constexpr const char* DesktopEntryFileName = "org.example.Vorlix.desktop";

// The settings file's path. exeDir: the folder of the executable; installed: the
// program is installed (see IsInstalledProgramDir); userConfigDir: the user's
// configuration folder for Vorlix. Beside the executable unless the program is
// installed, the user's folder is known, and no Vorlix.ini (nor a link of that
// name) exists beside the executable. Looks at the disk, changes nothing.
std::string SettingsFilePath(const std::string& exeDir, bool installed, const std::string& userConfigDir);

// True when exeDir is a folder named bin whose ../share/applications/ holds the
// desktop entry DesktopEntryFileName.
bool IsInstalledProgramDir(const std::string& exeDir);

// The user's configuration folder for this program, QStandardPaths'
// AppConfigLocation (needs the application's name set), as file name bytes.
std::string UserConfigDir();

// SettingsFilePath for the running program: the executable's folder as the
// settings store finds it, whether that folder is an installed one, UserConfigDir().
std::string ProgramSettingsFilePath();

// Makes the missing folders above the file `path` (new ones private to the user,
// as the XDG base directory rules ask). Failures are left for the write of the
// file to report, with its usual "Unable to write to" message.
void MakeSettingsFolder(const std::string& path);

// The INI store of the main window: a TIniFileStore that makes the missing
// folders of its file before anything is written to it, so a per-user folder
// appears only when the settings are first saved.
class TSettingsFileStore : public TIniFileStore {
public:
    void WriteString(const std::string& section, const std::string& key, const std::string& value) override;
    void EraseSection(const std::string& section) override;
};

} // namespace vorlix
