#pragma once
// Test doubles of the platform services. Tests answer prompts, see what was
// shown and what was handed to the shell, and can make file operations fail.

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace vorlix {

// Uses the real file system, but a test can refuse single operations to
// simulate a file in use or a vanished file, and sees every call.
class TFileSystemDouble : public IFileSystem {
public:
    bool IsDirectory(const std::string& path) const override;
    bool Rename(const std::string& from, const std::string& to) override;
    bool DeleteFile(const std::string& path) override;
    std::optional<TFileId> Identity(const std::string& path) const override { return Real.Identity(path); }

    std::function<bool(const std::string& from, const std::string& to)> FailRename;
    std::function<bool(const std::string& path)> FailDelete;
    std::vector<std::pair<std::string, std::string>> Renames;
    std::vector<std::string> Deletes;

private:
    TRealFileSystem Real;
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
