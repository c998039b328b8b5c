#pragma once
// Test doubles of the platform services. Tests answer prompts, see what was
// shown and what was handed to the shell, and can make file operations fail.

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "support/LimitedFileSystem.h"

namespace vorlix {

// Uses the real file system, but a test can refuse single operations to
// simulate a file in use or a vanished file, can take features away from the
// file system (Real.NoReplaceUnsupported, Real.HardLinksUnsupported), and sees
// every change asked for, by full path.
class TFileSystemDouble : public IFileSystem {
public:
    bool IsDirectory(const std::string& path) const override { return Real.IsDirectory(path); }
    std::optional<TFileId> DirectoryIdentity(const std::string& path) const override
    {
        return Real.DirectoryIdentity(path);
    }
    std::optional<TEntryInfo> InfoAt(int dirFd, const std::string& name) const override
    {
        return Real.InfoAt(dirFd, name);
    }
    int RenameAt(int dirFd, const std::string& name, const std::string& newName,
                 TFileId* renamed = nullptr) override;
    int DeleteAt(int dirFd, const std::string& name) override;
    int RecoverAt(int dirFd, const std::string& name, std::string& original) override
    {
        return Real.RecoverAt(dirFd, name, original);
    }
    int RenameBeneath(const TScanRoot& root, const std::string& path, const std::string& newName,
                      const TFileId& listed) override;
    int DeleteBeneath(const TScanRoot& root, const std::string& path, const TFileId& listed) override;

    // Refuse a rename or delete (as a file in use would be: EBUSY) when they answer true.
    std::function<bool(const std::string& from, const std::string& to)> FailRename;
    std::function<bool(const std::string& path)> FailDelete;
    std::vector<std::pair<std::string, std::string>> Renames;
    std::vector<std::string> Deletes;

    test::TLimitedFileSystem Real;
};

class TShellDouble : public IShell {
public:
    enum class TVerb { Open, Explore, Address };
    struct TCall {
        TVerb Verb;
        std::string Path;   // for Open and Explore
        QString Address;    // for Address
        QString Url;        // the URL that the real shell would be handed
    };
    void OpenFile(const std::string& path) override;
    void ExploreFolder(const std::string& path) override;
    void OpenAddress(const QString& address) override;
    std::vector<TCall> Calls;
};

class TPromptsDouble : public IPrompts {
public:
    enum class TKind { Confirm, Information, Error, Warning, Stop };
    struct TShown {
        TKind Kind;
        QString Title;
        QString Text;
    };

    bool Confirm(QWidget* parent, const QString& text) override;
    void Information(QWidget* parent, const QString& text) override;
    void Error(QWidget* parent, const QString& text) override;
    void Warning(QWidget* parent, const QString& text) override;
    void StopBox(QWidget* parent, const QString& title, const QString& text) override;
    std::optional<std::string> BrowseForFolder(QWidget* parent, const QString& instruction,
                                               const std::string& startFolder) override;

    // Answers to the next confirmations, oldest first; when empty, DefaultAnswer.
    std::deque<bool> ConfirmAnswers;
    bool DefaultAnswer = false;
    // Answers of the next folder browsers; when empty, the browser is cancelled.
    std::deque<std::optional<std::string>> FolderAnswers;
    struct TBrowse {
        QString Instruction;
        std::string StartFolder;
    };
    std::vector<TBrowse> Browses;
    std::vector<TShown> Shown;
    // Runs while a box is "open", as if the user did something meanwhile.
    std::function<void(const TShown&)> WhileShown;

    // Texts of all boxes of one kind, in order.
    std::vector<QString> Texts(TKind kind) const;
    int Count(TKind kind) const;

private:
    void Record(TKind kind, const QString& title, const QString& text);
};

// Real file system, shell and prompts doubles, and an event pump that counts calls
// (and runs Qt's own processing, so that posted events still arrive).
struct TPlatformDoubles {
    std::shared_ptr<TFileSystemDouble> FileSystem = std::make_shared<TFileSystemDouble>();
    std::shared_ptr<TShellDouble> Shell = std::make_shared<TShellDouble>();
    std::shared_ptr<TPromptsDouble> Prompts = std::make_shared<TPromptsDouble>();
    std::shared_ptr<long> EventPumps = std::make_shared<long>(0);
    std::function<void()> OnPump; // called at every pump, before Qt's processing

    TPlatformServices Services();
};

} // namespace vorlix
