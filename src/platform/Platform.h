#pragma once
// Small interfaces for the services that the program takes from the desktop and
// the operating system. The window, the rules and the dialogs reach the file
// system, the shell, modal message boxes and the event loop only through these,
// so that tests can hand in doubles and answer every prompt.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QString>

#include "core/FileSystem.h"

class QWidget;

namespace vorlix {

class IShell {
public:
    virtual ~IShell() = default;
    // Opens a file with its associated program (verb "open"); failures are silent.
    virtual void OpenFile(const std::string& path) = 0;
    // Shows a folder in the file manager (verb "explore"); failures are silent.
    virtual void ExploreFolder(const std::string& path) = 0;
    // Opens a web or "mailto:" address; failures are silent.
    virtual void OpenAddress(const QString& address) = 0;
};

// The modal boxes of the program. Titles and buttons are fixed per kind:
// confirmation "Confirm" with "&Yes"/"&No", information "Information", error
// "Error" and warning "Warning" with "OK".
class IPrompts {
public:
    virtual ~IPrompts() = default;
    // True only when the answer is Yes.
    virtual bool Confirm(QWidget* parent, const QString& text) = 0;
    virtual void Information(QWidget* parent, const QString& text) = 0;
    virtual void Error(QWidget* parent, const QString& text) = 0;
    virtual void Warning(QWidget* parent, const QString& text) = 0;
    // The general error box: the given title, a stop icon, the text, an OK button.
    virtual void StopBox(QWidget* parent, const QString& title, const QString& text) = 0;
    // A modal folder browser; the chosen folder, or nothing when cancelled.
    // An empty start folder opens the browser at its own default.
    virtual std::optional<std::string> BrowseForFolder(QWidget* parent, const QString& instruction,
                                                       const std::string& startFolder) = 0;
};

using ProcessEventsFn = std::function<void()>;

// Everything a window needs from the platform, handed in as one bundle.
struct TPlatformServices {
    std::shared_ptr<IFileSystem> FileSystem;
    std::shared_ptr<IShell> Shell;
    std::shared_ptr<IPrompts> Prompts;
    ProcessEventsFn ProcessEvents;

    // The real services: the operating system, QDesktopServices, QMessageBox,
    // QFileDialog and QCoreApplication::processEvents.
    static TPlatformServices Real();
};

// The real implementations, usable on their own.
class TRealShell : public IShell {
public:
    void OpenFile(const std::string& path) override;
    void ExploreFolder(const std::string& path) override;
    void OpenAddress(const QString& address) override;
};

class TRealPrompts : public IPrompts {
public:
    // How long a closed box waits at most for the window manager to activate the
    // window under it again.
    static constexpr int ReactivationWaitMs = 500;
    bool Confirm(QWidget* parent, const QString& text) override;
    void Information(QWidget* parent, const QString& text) override;
    void Error(QWidget* parent, const QString& text) override;
    void Warning(QWidget* parent, const QString& text) override;
    void StopBox(QWidget* parent, const QString& title, const QString& text) override;
    std::optional<std::string> BrowseForFolder(QWidget* parent, const QString& instruction,
                                               const std::string& startFolder) override;
};

// A file URL for a byte path that keeps every byte (percent-encoded), so that
// names with spaces, quotes, newlines or invalid UTF-8 reach the shell intact.
QString FileUrlForPath(const std::string& path);

// Text shown for a byte path: decoded as UTF-8, lossy where the bytes are not valid.
QString DisplayPath(const std::string& path);

// The byte path for a text the user typed or picked.
std::string PathFromText(const QString& text);

// Text for an edit field that holds a path or a file name, and the path back from
// what the field holds. Unlike DisplayPath and PathFromText the pair is reversible:
// each byte that is not part of valid UTF-8 shows as the private-use character
// U+F700 + byte (U+F780..U+F7FF) and comes back as that byte. Valid UTF-8 for a
// character of that range is shown byte by byte the same way, so that it too comes
// back unchanged. PathFromEditText(EditTextFromPath(p)) == p for every byte string.
QString EditTextFromPath(const std::string& path);
// The byte path for a path text that Qt decoded from the file system (the folder
// browser's answer), where bytes that are not UTF-8 became U+FFFD: such a
// component takes the bytes of the one entry of its folder that decodes alike.
// Where none or several entries decode alike the picked folder cannot be told
// from a look-alike: raises EVorlixError saying so, and no folder is taken.
std::string PathFromDecodedText(const QString& text);
std::string PathFromEditText(const QString& text);

// The folder that a typed folder field names, as PathFromEditText reads it, with
// what desktop users type and paste: "~" and "~/..." name the home folder `home`
// and what lies below it, and a "file://" URL (from a file manager, with no host
// or "localhost") names its path, percent-decoded to bytes. Anything else (also
// "~user", or text with blanks before it) is taken exactly as typed.
std::string FolderFromEditText(const QString& text, const std::string& home);
// The same with the user's home folder ($HOME, else the password database).
std::string FolderFromEditText(const QString& text);

} // namespace vorlix
