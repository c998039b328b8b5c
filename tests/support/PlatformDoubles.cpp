#include "support/PlatformDoubles.h"

#include <QCoreApplication>

namespace vorlix {

bool TFileSystemDouble::IsDirectory(const std::string& path) const
{
    return Real.IsDirectory(path);
}

bool TFileSystemDouble::Rename(const std::string& from, const std::string& to)
{
    Renames.emplace_back(from, to);
    if (FailRename && FailRename(from, to))
        return false;
    return Real.Rename(from, to);
}

bool TFileSystemDouble::DeleteFile(const std::string& path)
{
    Deletes.push_back(path);
    if (FailDelete && FailDelete(path))
        return false;
    return Real.DeleteFile(path);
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
    if (WhileShown)
        WhileShown(Shown.back());
}

bool TPromptsDouble::Confirm(QWidget*, const QString& text)
{
    Record(TKind::Confirm, QStringLiteral("Confirm"), text);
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
    if (FolderAnswers.empty())
        return std::nullopt;
    auto answer = FolderAnswers.front();
    FolderAnswers.pop_front();
    return answer;
}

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
    auto pumps = EventPumps;
    auto onPump = OnPump;
    services.ProcessEvents = [pumps, onPump] {
        ++*pumps;
        if (onPump)
            onPump();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    };
    return services;
}

} // namespace vorlix
