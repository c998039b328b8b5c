/*
 * Test doubles that record what the code under test asks of the platform. The file system double
 * records each rename and delete by full path before the test's FailRename or FailDelete hook can
 * refuse it with EBUSY; otherwise it passes the call to the wrapped TLimitedFileSystem on the real
 * disk. The shell double records each call together with its URL. The prompts double records each
 * box and answers confirmations and folder browsers from queues. Services bundles the shared
 * doubles with an event pump that counts its calls.
 */
#include "support/PlatformDoubles.h"

#include <QCoreApplication>

#include <cerrno>
#include <unistd.h>

#include "core/FileName.h"

namespace vorlix {

namespace {

// The path of an open directory, for the record of what was asked (ending in "/").
std::string PathOfDescriptor(int fd)
{
    // readlink does not end the text with a terminator, so only the first n bytes of the buffer
    // are used.
    char buffer[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
    // A failed lookup still yields a directory part, "?/", so the recorded entry stays
    // well-formed.
    if (n <= 0)
        return "?/";
    std::string path(buffer, static_cast<size_t>(n));
    if (path.back() != '/')
        path.push_back('/');
    return path;
}

} // namespace

// The rename is recorded before FailRename is asked, so refused renames appear in Renames too.
int TFileSystemDouble::RenameAt(int dirFd, const std::string& name, const std::string& newName, TFileId* renamed)
{
    const std::string directory = PathOfDescriptor(dirFd);
    Renames.emplace_back(directory + name, directory + newName);
    // A refusal returns EBUSY without touching the disk; otherwise the real result, including the
    // renamed identity, is passed back.
    if (FailRename && FailRename(Renames.back().first, Renames.back().second))
        return EBUSY;
    return Real.RenameAt(dirFd, name, newName, renamed);
}

int TFileSystemDouble::DeleteAt(int dirFd, const std::string& name)
{
    Deletes.push_back(PathOfDescriptor(dirFd) + name);
    if (FailDelete && FailDelete(Deletes.back()))
        return EBUSY;
    return Real.DeleteAt(dirFd, name);
}

int TFileSystemDouble::RenameBeneath(const TScanRoot& root, const std::string& path, const std::string& newName,
                                     const TFileId& listed)
{
    // The target is built from the source's directory part, e.g. "/t/a/x.txt" renamed to "y.txt"
    // is recorded as "/t/a/y.txt".
    Renames.emplace_back(path, std::string(DirectoryPart(path)) + newName);
    if (FailRename && FailRename(Renames.back().first, Renames.back().second))
        return EBUSY;
    return Real.RenameBeneath(root, path, newName, listed);
}

int TFileSystemDouble::DeleteBeneath(const TScanRoot& root, const std::string& path, const TFileId& listed)
{
    Deletes.push_back(path);
    if (FailDelete && FailDelete(path))
        return EBUSY;
    return Real.DeleteBeneath(root, path, listed);
}

void TShellDouble::OpenFile(const std::string& path)
{
    Calls.push_back({TVerb::Open, path, QString(), FileUrlForPath(path)});
}

void TShellDouble::ExploreFolder(const std::string& path)
{
    Calls.push_back({TVerb::Explore, path, QString(), FileUrlForPath(path)});
}

void TShellDouble::OpenAddress(const QString& address)
{
    Calls.push_back({TVerb::Address, std::string(), address, address});
}

void TPromptsDouble::Record(TKind kind, const QString& title, const QString& text)
{
    Shown.push_back({kind, title, text});
    // WhileShown runs after the box is added, so it already sees this box in Shown.
    if (WhileShown)
        WhileShown(Shown.back());
}

bool TPromptsDouble::Confirm(QWidget*, const QString& text)
{
    Record(TKind::Confirm, QStringLiteral("Confirm"), text);
    // Queued answers are used oldest first; after they run out, DefaultAnswer applies to every
    // confirmation.
    if (ConfirmAnswers.empty())
        return DefaultAnswer;
    const bool answer = ConfirmAnswers.front();
    ConfirmAnswers.pop_front();
    return answer;
}

void TPromptsDouble::Information(QWidget*, const QString& text)
{
    Record(TKind::Information, QStringLiteral("Information"), text);
}

void TPromptsDouble::Error(QWidget*, const QString& text)
{
    Record(TKind::Error, QStringLiteral("Error"), text);
}

void TPromptsDouble::Warning(QWidget*, const QString& text)
{
    Record(TKind::Warning, QStringLiteral("Warning"), text);
}

void TPromptsDouble::StopBox(QWidget*, const QString& title, const QString& text)
{
    Record(TKind::Stop, title, text);
}

std::optional<std::string> TPromptsDouble::BrowseForFolder(QWidget*, const QString& instruction,
                                                           const std::string& startFolder)
{
    Browses.push_back({instruction, startFolder});
    // A queued answer can itself be nullopt, which cancels that one browser.
    if (FolderAnswers.empty())
        return std::nullopt;
    auto answer = FolderAnswers.front();
    FolderAnswers.pop_front();
    return answer;
}

// Keeps the order in which the boxes were shown.
std::vector<QString> TPromptsDouble::Texts(TKind kind) const
{
    std::vector<QString> texts;
    for (const TShown& s : Shown)
        if (s.Kind == kind)
            texts.push_back(s.Text);
    return texts;
}

int TPromptsDouble::Count(TKind kind) const
{
    return static_cast<int>(Texts(kind).size());
}

TPlatformServices TPlatformDoubles::Services()
{
    TPlatformServices services;
    services.FileSystem = FileSystem;
    services.Shell = Shell;
    services.Prompts = Prompts;
    // The shared doubles and the pump counter are shared with this struct, but OnPump is copied
    // now, so assigning OnPump after Services() does not affect these services.
    auto pumps = EventPumps;
    auto onPump = OnPump;
    // Counts the pump and runs the hook before Qt's own processing, so the hook acts before posted
    // events are delivered.
    services.ProcessEvents = [pumps, onPump] {
        ++*pumps;
        if (onPump)
            onPump();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    };
    return services;
}

} // namespace vorlix
