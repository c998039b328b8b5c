// A scan with every check and repair on, through the real window, over a tree of
// hostile names and shapes while another process deletes and renames files in it.
// The scan must end, change nothing outside the tree, lose no file, never follow a
// link, and list only paths that exist (or the old path of a failed rename).
#include <QtTest>

#include <QCheckBox>
#include <QPushButton>

#include <QApplication>
#include <QLineEdit>
#include <QTimer>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "filelist/FilesListBox.h"
#include "rules/ScanSession.h"
#include "filelist/RenameFormUnit.h"
#include "core/FileName.h"
#include "reader/DirectoryReader.h"
#include "settings/HistoryComboBox.h"
#include "support/TestSupport.h"

using namespace vorlix;
using namespace vorlix::test;
using TKind = TPromptsDouble::TKind;

namespace {

constexpr int DeepLevels = 3000;

// Regular files (relative path -> content) and symbolic links (relative path ->
// link text) below a directory. Walks with chdir() so that trees deeper than
// PATH_MAX are seen whole; never follows a link.
struct TTreeState {
    std::map<std::string, std::string> Files;
    std::map<std::string, std::string> Links;
};

// Kept out of WalkHere, whose frame is repeated once per directory level.
[[gnu::noinline]] std::string LinkText(const char* name)
{
    char target[4096];
    const ssize_t n = ::readlink(name, target, sizeof target);
    return n >= 0 ? std::string(target, static_cast<size_t>(n)) : "?";
}

[[gnu::noinline]] std::string FileContent(const char* name)
{
    std::string content;
    const int fd = ::open(name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    char buf[4096];
    ssize_t n;
    while (fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0)
        content.append(buf, static_cast<size_t>(n));
    if (fd >= 0)
        ::close(fd);
    return content;
}

void WalkHere(const std::string& rel, TTreeState& out)
{
    std::vector<std::pair<std::string, mode_t>> entries;
    if (DIR* d = ::opendir(".")) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            struct stat st {};
            if (::lstat(name.c_str(), &st) == 0)
                entries.emplace_back(name, st.st_mode);
        }
        ::closedir(d);
    }
    for (const auto& [name, mode] : entries) {
        if (S_ISDIR(mode)) {
            if (::chdir(name.c_str()) == 0) {
                WalkHere(rel + name + "/", out);
                if (::chdir("..") != 0)
                    qFatal("cannot climb back out of %s", name.c_str());
            }
        } else if (S_ISLNK(mode)) {
            out.Links[rel + name] = LinkText(name.c_str());
        } else if (S_ISREG(mode)) {
            out.Files[rel + name] = FileContent(name.c_str());
        }
    }
}

// Runs `action` with the working directory at `dir`, then puts the old one back.
template <class F>
void InDirectory(const std::string& dir, F&& action)
{
    const int cwd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(cwd >= 0);
    if (::chdir(dir.c_str()) == 0)
        action();
    QVERIFY(::fchdir(cwd) == 0);
    ::close(cwd);
}

TTreeState TakeState(const std::string& root)
{
    TTreeState state;
    InDirectory(root, [&] { WalkHere(std::string(), state); });
    return state;
}

void RemoveHere()
{
    std::vector<std::pair<std::string, bool>> entries;
    if (DIR* d = ::opendir(".")) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            struct stat st {};
            if (name != "." && name != ".." && ::lstat(name.c_str(), &st) == 0)
                entries.emplace_back(name, S_ISDIR(st.st_mode));
        }
        ::closedir(d);
    }
    for (const auto& [name, isDir] : entries) {
        if (!isDir) {
            ::unlink(name.c_str());
            continue;
        }
        ::chmod(name.c_str(), 0755);
        if (::chdir(name.c_str()) == 0) {
            RemoveHere();
            if (::chdir("..") != 0)
                qFatal("cannot climb back out of %s", name.c_str());
        }
        ::rmdir(name.c_str());
    }
}

// Empties a directory however deep it is (the temporary directory's own clean-up
// works with full paths and gives up beyond PATH_MAX).
void RemoveContents(const std::string& dir)
{
    InDirectory(dir, [] { RemoveHere(); });
}

// Does the path name an entry (without following a final link)? Works for paths
// longer than PATH_MAX by opening one directory after the other.
bool DeepExists(const std::string& path)
{
    int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::size_t from = 1;
    for (;;) {
        const std::size_t slash = path.find('/', from);
        if (slash == std::string::npos)
            break;
        const std::string part = path.substr(from, slash - from);
        from = slash + 1;
        if (part.empty())
            continue;
        const int next = ::openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        if (next < 0)
            return false;
        fd = next;
    }
    struct stat st {};
    const bool found = ::fstatat(fd, path.substr(from).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    ::close(fd);
    return found;
}

std::multiset<std::string> Contents(const std::map<std::string, std::string>& files)
{
    std::multiset<std::string> out;
    for (const auto& [path, content] : files)
        out.insert(content);
    return out;
}

std::multiset<std::string> Values(const std::map<std::string, std::string>& links)
{
    std::multiset<std::string> out;
    for (const auto& [path, target] : links)
        out.insert(target);
    return out;
}

// What "another process" does to the tree at one pump of the scan.
struct TForeignStep {
    long AtPump;
    std::vector<std::string> Deletes;                          // relative paths
    std::vector<std::pair<std::string, std::string>> Renames; // relative from, to
};

// Carries out one step in a forked child, so that the changes come from a process
// other than the scanning one. Returns one success flag per delete, then per rename.
std::vector<bool> RunInChild(const std::string& root, const TForeignStep& step)
{
    int fds[2];
    if (::pipe(fds) != 0)
        qFatal("pipe failed");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string flags;
        for (const std::string& rel : step.Deletes)
            flags += ::unlink((root + rel).c_str()) == 0 ? '1' : '0';
        for (const auto& [from, to] : step.Renames)
            flags += ::rename((root + from).c_str(), (root + to).c_str()) == 0 ? '1' : '0';
        const ssize_t written = ::write(fds[1], flags.data(), flags.size());
        ::_exit(written == static_cast<ssize_t>(flags.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    std::string flags(step.Deletes.size() + step.Renames.size(), '0');
    std::size_t got = 0;
    while (got < flags.size()) {
        const ssize_t n = ::read(fds[0], flags.data() + got, flags.size() - got);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::vector<bool> result;
    for (char c : flags)
        result.push_back(c == '1');
    return result;
}

void TickAllChecksAndRepairs(TVorlixForm& w)
{
    // Checks first: a repair box is only enabled while its check is ticked.
    for (QCheckBox* box : {w.CheckLengthCheckBox, w.CheckSpaceCheckBox, w.CheckUppercaseCheckBox,
                           w.CheckLowercaseCheckBox, w.CheckExtensionCheckBox, w.CheckDoubleSpaceCheckBox,
                           w.RenameSpaceCheckBox, w.RenameUppercaseCheckBox, w.RenameLowercaseCheckBox,
                           w.RenameExtensionCheckBox, w.RenameDoubleSpaceCheckBox, w.UseCustomReplaceCheckBox,
                           w.OptionRecursiveCheckBox, w.OptionShowAllCheckBox})
        if (!box->isChecked())
            box->click();
    if (w.CustomReplaceCasesensitiveCheckBox->isChecked())
        w.CustomReplaceCasesensitiveCheckBox->click();
    w.CustomReplaceOldValueEdit->SetText(QStringLiteral("a"));
    w.CustomReplaceNewValueEdit->SetText(QStringLiteral("A_"));
    w.FilemaskHistoryComboBox->SetText(QStringLiteral("*.*"));
}

} // namespace

// Each test runs on every way a rename can go: a no-replace rename, a link and a
// drop of the old name (file systems without rename flags), a rename over a
// placeholder (nor links either).
void RenameWays()
{
    QTest::addColumn<bool>("noReplace");
    QTest::addColumn<bool>("hardLinks");
    QTest::newRow("no-replace rename") << true << true;
    QTest::newRow("link") << false << true;
    QTest::newRow("placeholder") << false << false;
}

// The window's file system answers as the row's file system would.
void UseRenameWay(TFormFixture& f)
{
    QFETCH(bool, noReplace);
    QFETCH(bool, hardLinks);
    f.Doubles.FileSystem->Real.NoReplaceUnsupported = !noReplace;
    f.Doubles.FileSystem->Real.HardLinksUnsupported = !hardLinks;
}

class TestTorture : public QObject {
    Q_OBJECT
private slots:
    void hostileTreeUnderForeignChanges_data() { RenameWays(); }
    void hostileTreeUnderForeignChanges();
    void foldersSwappedForLinksDuringRenamingScans_data() { RenameWays(); }
    void foldersSwappedForLinksDuringRenamingScans();
    void foldersSwappedForLinksBeforeHandActions_data() { RenameWays(); }
    void foldersSwappedForLinksBeforeHandActions();
    void unreadableDirectoryForAnUnprivilegedUser();
};

void TestTorture::hostileTreeUnderForeignChanges()
{
    TTempTree top;
    const std::string root = top.Dir("tree") + "/";
    const std::string outside = top.Dir("outside") + "/";
    auto cleanUp = qScopeGuard([&] { RemoveContents(top.Root()); });

    int serial = 0;
    const auto file = [&](const std::string& rel) { top.File("tree/" + rel, "content " + std::to_string(serial++)); };

    // Names: not UTF-8, line break, leading "-", wildcards, case-only twins.
    for (const char* name : {"bad\xff\xfe name.TXT", "caf\xc3 a.txt", "\xc3\x28\xa0\xa1.JPG", "line\nbreak a.txt",
                             "-rf a.txt", "--help", "-", "*.*", "*", "a?b[c].txt", "star*a .TXT", "Case a.txt",
                             "CASE A.TXT", "case a.txt", "cASE a.Txt", "sub/Twin.TXT", "sub/twin.txt",
                             "sub/TWIN.TXT", ".hidden a", "a", "A", "a.", ".", "  a  .txt"})
        if (std::string(name) != ".")
            file(name);
    // 255-byte names: the custom replace makes the first one too long for the file system.
    file(std::string(251, 'a') + ".txt");
    file(std::string(251, 'B') + ".TXT");
    std::string wide;
    while (wide.size() + 2 <= 251)
        wide += "\xc3\xa9"; // é
    file(wide + ".tx" + std::string(255 - wide.size() - 3, 'T'));
    // An unreadable directory (readable anyway to root: then it is simply scanned).
    file("locked/Locked File.TXT");
    QCOMPARE(::chmod((root + "locked").c_str(), 0), 0);
    // Links: loops, to the parent, to a file and a directory outside the tree.
    top.File("outside/Outside File.TXT", "outside content");
    top.File("outside/dir/Inner FILE.TXT", "outside inner");
    QCOMPARE(::symlink("loop", (root + "loop").c_str()), 0);
    QCOMPARE(::symlink("loopB", (root + "loopA").c_str()), 0);
    QCOMPARE(::symlink("loopA", (root + "loopB").c_str()), 0);
    QCOMPARE(::symlink("..", (root + "up").c_str()), 0);
    QCOMPARE(::symlink(".", (root + "sub/here").c_str()), 0);
    QCOMPARE(::symlink((outside + "Outside File.TXT").c_str(), (root + "outside link a.TXT").c_str()), 0);
    QCOMPARE(::symlink((outside + "dir").c_str(), (root + "OUTSIDE DIR").c_str()), 0);
    // A directory 3,000 levels deep, a file at the bottom and one half-way.
    top.Dir("tree/deep");
    InDirectory(root + "deep", [&] {
        for (int i = 0; i < DeepLevels; ++i) {
            QVERIFY(::mkdir("d", 0755) == 0 && ::chdir("d") == 0);
            if (i == DeepLevels / 2)
                WriteAll("Halfway File.TXT", "content halfway");
        }
        WriteAll("Bottom File.TXT", "content bottom");
    });
    // Files that another process deletes and renames while the scan runs.
    for (int i = 0; i < 30; ++i) {
        const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
        file("victims/victim a " + n + ".TXT");
        file("victims/Victim_" + n + ".txt");
        file("victims/subdir/Inner a " + n + ".TXT");
    }
    top.Dir("tree/elsewhere");

    const std::vector<TForeignStep> steps = {
        {2, {"victims/Victim_01.txt", "victims/victim a 01.TXT"}, {{"victims/Victim_02.txt", "elsewhere/moved a 02.TXT"}}},
        {60, {"victims/Victim_03.txt", "victims/victim a 04.TXT"},
         {{"victims/subdir", "victims/subdir moved"}, {"victims/victim a 05.TXT", "victims/Victim_05 back.txt"}}},
        {600, {"victims/Victim_06.txt", "victims/victim a 07.TXT"},
         {{"victims/Victim_08.txt", "deep/moved a 08.TXT"}, {"sub/Twin.TXT", "victims/twin moved.TXT"}}},
        {2500, {"victims/Victim_09.txt", "victims/victim a 10.TXT"}, {{"victims/Victim_11.txt", "Victim_11.txt"}}},
    };

    const TTreeState before = TakeState(root);
    const TTreeState outsideBefore = TakeState(outside);
    const auto topBefore = TakeState(top.Root());
    QVERIFY(before.Files.count("locked/Locked File.TXT") || ::geteuid() != 0);
    QCOMPARE(before.Links.size(), std::size_t(7));

    TFormFixture f;
    UseRenameWay(f);
    f.ShowActive();
    TVorlixForm& w = *f.Form;
    TickAllChecksAndRepairs(w);
    f.Doubles.Prompts->DefaultAnswer = true;

    // The other process acts from the event pump, at given pump counts.
    long pumps = 0;
    std::multiset<std::string> deletedContents;
    std::set<std::string> excused; // paths the other process took away (absolute)
    std::vector<std::string> excusedPrefixes;
    int stepsRun = 0;
    const std::function<void()> realPump = w.ScanSession->ProcessEvents;
    w.ScanSession->ProcessEvents = [&] {
        ++pumps;
        for (const TForeignStep& step : steps) {
            if (step.AtPump != pumps)
                continue;
            // Contents by path as they are right now, before the other process acts.
            const TTreeState now = TakeState(root);
            const std::vector<bool> ok = RunInChild(root, step);
            std::size_t k = 0;
            for (const std::string& rel : step.Deletes) {
                const auto was = now.Files.find(rel);
                if (ok[k++] && was != now.Files.end()) {
                    deletedContents.insert(was->second);
                    excused.insert(root + rel);
                }
            }
            for (const auto& [from, to] : step.Renames) {
                if (ok[k++]) {
                    excused.insert(root + from);
                    excusedPrefixes.push_back(root + from + "/");
                }
            }
            ++stepsRun;
        }
        realPump();
    };

    w.HistoryComboBoxDirectory->SetText(DisplayPath(root));
    w.StartButton->click();

    // The scan has ended and the window is idle again.
    QVERIFY(!w.ScanSession->Active());
    QVERIFY(!w.StartButton->text().contains(QStringLiteral("Stop")));
    QCOMPARE(stepsRun, int(steps.size()));
    QCOMPARE(f.Doubles.Prompts->Count(TKind::Stop), 0);
    QCOMPARE(f.Doubles.Prompts->Count(TKind::Error), 0);
    QVERIFY(w.CountIsRenamed() > 0);
    QVERIFY(w.CountMustBeRenamed() > 0);

    // Nothing outside the tree changed: not the link targets, not the tree's parent.
    const TTreeState outsideAfter = TakeState(outside);
    QCOMPARE(outsideAfter.Files, outsideBefore.Files);
    QCOMPARE(outsideAfter.Links, outsideBefore.Links);
    const auto topAfter = TakeState(top.Root());
    for (const auto& [rel, content] : topBefore.Files)
        if (rel.rfind("tree/", 0) != 0)
            QCOMPARE(topAfter.Files.at(rel), content);

    // No file lost or overwritten: the same contents, less what the other process deleted.
    const TTreeState after = TakeState(root);
    std::multiset<std::string> expected = Contents(before.Files);
    for (const std::string& gone : deletedContents)
        expected.erase(expected.find(gone));
    QCOMPARE(Contents(after.Files), expected);
    QVERIFY(after.Files.size() == expected.size());
    // The deep files are still at the bottom of their directory chain.
    std::string bottom = "deep/";
    for (int i = 0; i < DeepLevels; ++i)
        bottom += "d/";

    // Links were never followed: still links, with the same link texts, and only
    // their own names may have changed.
    QCOMPARE(after.Links.size(), before.Links.size());
    QCOMPARE(Values(after.Links), Values(before.Links));

    // Every listed path exists, or is the old path of a failed rename, or was taken
    // away by the other process.
    QVERIFY(w.FilesListBox->Count() > 0);
    for (int i = 0; i < w.FilesListBox->Count(); ++i) {
        const std::string& path = w.FilesListBox->Text(i);
        if (DeepExists(path))
            continue;
        bool isExcused = excused.count(path) > 0;
        for (const std::string& prefix : excusedPrefixes)
            isExcused = isExcused || path.rfind(prefix, 0) == 0;
        if (isExcused)
            continue;
        QVERIFY2(w.FilesListBox->Status(i) == fsMustBeRenamed, ("listed but missing: " + path).c_str());
    }
    // The bottom file's path is longer than PATH_MAX, but it is renamed relative to
    // its directory, and listed under its real new path.
    QVERIFY(after.Files.count(bottom + "Bottom_File.txt") == 1);
    bool bottomListed = false;
    for (int i = 0; i < w.FilesListBox->Count(); ++i)
        if (w.FilesListBox->Text(i) == root + bottom + "Bottom_File.txt")
            bottomListed = w.FilesListBox->Status(i) == fsIsRenamed;
    QVERIFY(bottomListed);
    // The window still works: a second scan (no repairs left to ask about) runs too.
    w.StartButton->click();
    QVERIFY(!w.ScanSession->Active());
}

namespace {

constexpr unsigned kRenameExchange = 1U << 1;

int Exchange(const std::string& a, const std::string& b)
{
    return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), kRenameExchange));
}

// Another process that swaps each pair of names with RENAME_EXCHANGE, over and
// over, until it is stopped.
class TSwapper {
public:
    explicit TSwapper(const std::vector<std::pair<std::string, std::string>>& pairs)
    {
        FPid = ::fork();
        if (FPid == 0) {
            for (;;)
                for (const auto& [a, b] : pairs)
                    Exchange(a, b);
        }
    }
    ~TSwapper() { Stop(); }
    void Stop()
    {
        if (FPid > 0) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
        }
        FPid = -1;
    }

private:
    pid_t FPid = -1;
};

bool IsRegularAt(int dirFd, const std::string& name)
{
    struct stat st {};
    return ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// The names of the directories directly in a folder (links are not directories).
std::set<std::string> DirectoriesIn(const std::string& dir)
{
    std::set<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            struct stat st {};
            const std::string name = e->d_name;
            if (name != "." && name != ".." && ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISDIR(st.st_mode))
                names.insert(name);
        }
        ::closedir(d);
    }
    return names;
}

// Renames the selected entry by hand: the rename dialog gets the new name and is
// accepted from inside its modal loop.
void RenameSelectedByHand(TVorlixForm& w, const QString& newName)
{
    auto done = std::make_shared<bool>(false);
    auto polls = std::make_shared<int>(0);
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [done, polls, poll, newName] {
        if (*done)
            return;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<TRenameForm*>(top); dialog && dialog->isVisible()) {
                dialog->FilenameNewEdit->setText(newName);
                dialog->accept();
                *done = true;
                return;
            }
        if (++*polls < 100)
            QTimer::singleShot(0, qApp, *poll);
    };
    QTimer::singleShot(0, qApp, *poll);
    w.RenameMenuItem->trigger();
    *done = true;
    *poll = nullptr;
}

void ListAllFiles(TVorlixForm& w, const std::string& root)
{
    for (QCheckBox* box : {w.OptionRecursiveCheckBox, w.OptionShowAllCheckBox})
        if (!box->isChecked())
            box->click();
    w.FilemaskHistoryComboBox->SetText(QStringLiteral("*.*"));
    w.HistoryComboBoxDirectory->SetText(DisplayPath(root));
    w.StartButton->click();
    QVERIFY(!w.ScanSession->Active());
}

} // namespace

void TestTorture::foldersSwappedForLinksDuringRenamingScans()
{
    TTempTree top;
    const std::string root = top.Dir("tree") + "/";
    const std::string outside = top.Dir("outside") + "/";
    auto cleanUp = qScopeGuard([&] { RemoveContents(top.Root()); });

    // A folder of the tree and a link to a folder outside it that holds files of
    // the same names: followed, the link would have the scan rename them.
    top.Dir("tree/Sub");
    QCOMPARE(::symlink(outside.c_str(), (root + "Link").c_str()), 0);
    constexpr int Files = 60;
    constexpr int Rounds = 8;
    for (int round = 0; round < Rounds; ++round)
        for (int i = 0; i < Files; ++i)
            top.File("outside/x y " + std::to_string(round) + "-" + std::to_string(i) + ".TXT", "outside");
    // A file and a folder that swap places; as a file, the folder's name would be repaired.
    top.File("tree/Swap File.TXT", "swap file");
    top.File("tree/Swap Folder.TXT/Inner.txt", "inner");
    if (Exchange(root + "Sub", root + "Link") != 0)
        QSKIP("this file system cannot exchange names");
    QCOMPARE(Exchange(root + "Sub", root + "Link"), 0);
    const int subFd = ::open((root + "Sub").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(subFd >= 0 && rootFd >= 0);
    auto closeFds = qScopeGuard([&] {
        ::close(subFd);
        ::close(rootFd);
    });
    const TTreeState outsideBefore = TakeState(outside);
    std::multiset<std::string> made = {"swap file", "inner"};

    TFormFixture f;
    UseRenameWay(f);
    f.ShowActive();
    TVorlixForm& w = *f.Form;
    TickAllChecksAndRepairs(w);
    f.Doubles.Prompts->DefaultAnswer = true;
    w.HistoryComboBoxDirectory->SetText(DisplayPath(root));

    TSwapper swapper({{root + "Sub", root + "Link"}, {root + "Swap File.TXT", root + "Swap Folder.TXT"}});
    int renamed = 0;
    for (int round = 0; round < Rounds; ++round) {
        // Fresh files in the tree's folder, made through its descriptor, whatever it is called now.
        for (int i = 0; i < Files; ++i) {
            const std::string name = "x y " + std::to_string(round) + "-" + std::to_string(i) + ".TXT";
            const std::string content = "tree " + std::to_string(round) + "-" + std::to_string(i);
            const int fd = ::openat(subFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            QVERIFY(fd >= 0);
            QCOMPARE(::write(fd, content.data(), content.size()), ssize_t(content.size()));
            ::close(fd);
            made.insert(content);
        }
        w.StartButton->click();
        QVERIFY(!w.ScanSession->Active());
        // Every file listed as renamed was renamed in the tree: its new name is in
        // the tree's folder (or is the swapped file, beside it).
        for (int i = 0; i < w.FilesListBox->Count(); ++i) {
            if (w.FilesListBox->Status(i) != fsIsRenamed)
                continue;
            ++renamed;
            const std::string name(FileNamePart(w.FilesListBox->Text(i)));
            QVERIFY2(IsRegularAt(subFd, name) || IsRegularAt(rootFd, name), name.c_str());
        }
    }
    swapper.Stop();
    QVERIFY(renamed > 0);

    // Nothing outside the tree changed.
    const TTreeState outsideAfter = TakeState(outside);
    QCOMPARE(outsideAfter.Files, outsideBefore.Files);
    QCOMPARE(outsideAfter.Links, outsideBefore.Links);
    // Nothing lost or overwritten, nothing came in from outside.
    const TTreeState after = TakeState(root);
    QCOMPARE(Contents(after.Files), made);
    QCOMPARE(after.Links.size(), std::size_t(1));
    // No folder was renamed: each is under its own name or the one it swaps with.
    const std::set<std::string> folders = DirectoriesIn(root);
    QCOMPARE(folders.size(), std::size_t(2));
    for (const std::string& folder : folders)
        QVERIFY2(folder == "Sub" || folder == "Link" || folder == "Swap File.TXT" || folder == "Swap Folder.TXT",
                 folder.c_str());
}

void TestTorture::foldersSwappedForLinksBeforeHandActions()
{
    TTempTree top;
    const std::string root = top.Dir("tree") + "/";
    const std::string outside = top.Dir("outside") + "/";
    auto cleanUp = qScopeGuard([&] { RemoveContents(top.Root()); });

    constexpr int Files = 20;
    std::multiset<std::string> made = {"listed", "keep"};
    for (int i = 0; i < Files; ++i) {
        const std::string n = std::to_string(i);
        top.File("tree/Hand/victim " + n + ".txt", "tree victim " + n);
        top.File("outside/victim " + n + ".txt", "outside victim " + n);
        made.insert("tree victim " + n);
    }
    QCOMPARE(::symlink(outside.c_str(), (root + "HandLink").c_str()), 0);
    top.File("tree/Listed File.txt", "listed");
    top.File("tree/Folder/keep.txt", "keep");
    if (Exchange(root + "Hand", root + "HandLink") != 0)
        QSKIP("this file system cannot exchange names");
    QCOMPARE(Exchange(root + "Hand", root + "HandLink"), 0);
    const TTreeState outsideBefore = TakeState(outside);

    TFormFixture f;
    UseRenameWay(f);
    f.ShowActive();
    TVorlixForm& w = *f.Form;
    f.Doubles.Prompts->DefaultAnswer = true;
    ListAllFiles(w, root);
    QCOMPARE(w.FilesListBox->Count(), Files + 3); // the link is listed as a file
    const auto select = [&](const std::string& path) {
        w.FilesListBox->SetItemIndex(w.FilesListBox->IndexOf(path));
        return w.FilesListBox->ItemIndex() >= 0;
    };

    // Swapped once between listing and acting: the listed folder is now a link to
    // the outside folder, the listed file is now a folder.
    QCOMPARE(Exchange(root + "Hand", root + "HandLink"), 0);
    QCOMPARE(Exchange(root + "Listed File.txt", root + "Folder"), 0);
    for (const std::string& path : {root + "Hand/victim 0.txt", root + "Listed File.txt"}) {
        QVERIFY(select(path));
        w.DeleteMenuItem->trigger();
        QVERIFY(select(path));
        RenameSelectedByHand(w, QStringLiteral("renamed.txt"));
        QVERIFY(w.FilesListBox->Contains(path));
    }
    QCOMPARE(f.Doubles.Prompts->Count(TKind::Error), 2);
    const std::vector<QString> failures = f.Doubles.Prompts->Texts(TKind::Information);
    QCOMPARE(failures.size(), std::size_t(2));
    for (const QString& text : failures)
        QVERIFY2(text.startsWith(QStringLiteral("File could not be renamed.\n")), qPrintable(text));
    QVERIFY(DirectoriesIn(root).count("Listed File.txt"));
    QCOMPARE(ReadAll(root + "Listed File.txt/keep.txt"), std::string("keep"));
    QCOMPARE(ReadAll(root + "Folder"), std::string("listed"));
    QCOMPARE(Exchange(root + "Hand", root + "HandLink"), 0);
    QCOMPARE(Exchange(root + "Listed File.txt", root + "Folder"), 0);

    // Swapped over and over while every listed victim is renamed or deleted by hand.
    int deleted = 0;
    {
        TSwapper swapper({{root + "Hand", root + "HandLink"}});
        for (int i = 0; i < Files; ++i) {
            const std::string path = root + "Hand/victim " + std::to_string(i) + ".txt";
            QVERIFY(select(path));
            if (i % 2) {
                RenameSelectedByHand(w, QStringLiteral("renamed %1.txt").arg(i));
            } else {
                w.DeleteMenuItem->trigger();
                if (!w.FilesListBox->Contains(path)) {
                    ++deleted;
                    made.erase(made.find("tree victim " + std::to_string(i)));
                }
            }
        }
    }
    // Nothing outside changed; in the tree only what was reported done happened.
    const TTreeState outsideAfter = TakeState(outside);
    QCOMPARE(outsideAfter.Files, outsideBefore.Files);
    QCOMPARE(outsideAfter.Links, outsideBefore.Links);
    const TTreeState after = TakeState(root);
    QCOMPARE(Contents(after.Files), made);
    QCOMPARE(int(after.Files.size()), Files + 2 - deleted);
    for (int i = 0; i < w.FilesListBox->Count(); ++i)
        if (w.FilesListBox->Status(i) == fsIsRenamed)
            QVERIFY(DeepExists(w.FilesListBox->Text(i)) || DeepExists(root + "HandLink/" +
                                                                        std::string(FileNamePart(w.FilesListBox->Text(i)))));
}

namespace {

// The walk over a tree with a directory the user may not read: returns a
// description of what went wrong, empty when all is well.
std::string WalkWithUnreadableDirectory(const std::string& root)
{
    std::vector<std::string> files, dirs;
    bool finished = false;
    TDirReader reader;
    reader.Recursive = true;
    reader.Mask = "*.*";
    reader.OnFile = [&](TDirReader*, const std::string& p) { files.push_back(p); };
    reader.OnDirectory = [&](TDirReader*, const std::string& p) { dirs.push_back(p); };
    reader.OnFinished = [&](TDirReader*) { finished = true; };
    try {
        reader.SetDirectory(root);
        reader.Start();
    } catch (const std::exception& e) {
        return std::string("walk failed: ") + e.what();
    }
    if (!finished)
        return "no OnFinished";
    const std::set<std::string> got(files.begin(), files.end());
    const std::set<std::string> want = {root + "a.txt", root + "z/z.txt"};
    if (got != want)
        return "wrong files: " + std::to_string(files.size());
    if (std::find(dirs.begin(), dirs.end(), root + "locked/") == dirs.end())
        return "the unreadable directory was not announced";
    return {};
}

} // namespace

void TestTorture::unreadableDirectoryForAnUnprivilegedUser()
{
    TTempTree tree;
    tree.File("a.txt", "a");
    tree.File("locked/secret.txt", "s");
    tree.File("locked/inner/deeper.txt", "d");
    tree.File("z/z.txt", "z");
    QCOMPARE(::chmod(tree.Path("locked").c_str(), 0), 0);
    if (::geteuid() != 0) {
        const std::string problem = WalkWithUnreadableDirectory(tree.Root());
        QVERIFY2(problem.empty(), problem.c_str());
        return;
    }
    // Root reads every directory: the walk runs in a child that drops to "nobody".
    QCOMPARE(::chmod(tree.Root().c_str(), 0755), 0);
    int fds[2];
    QCOMPARE(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string problem;
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            problem = "cannot drop to uid 65534";
        else
            problem = WalkWithUnreadableDirectory(tree.Root());
        const ssize_t n = ::write(fds[1], problem.data(), problem.size());
        ::_exit(n == static_cast<ssize_t>(problem.size()) && problem.empty() ? 0 : 1);
    }
    ::close(fds[1]);
    std::string problem;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        problem.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    QCOMPARE(::waitpid(pid, &status, 0), pid);
    QVERIFY2(problem.empty(), problem.c_str());
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

QTEST_MAIN(TestTorture)
#include "test_torture.moc"
