// The anchored file operations on real temporary trees: renames that never
// replace, also where the file system cannot refuse to replace or has no links;
// another process acting at the worst moment; what a killed run leaves behind;
// hand actions that stay beneath the scanned folder; entries that turned into
// directories.
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <sys/wait.h>
#include <tuple>
#include <vector>

#include "core/FileSystem.h"
#include "rules/ScanEngine.h"
#include "support/LimitedFileSystem.h"
#include "support/TempTree.h"

using namespace vorlix;
using namespace vorlix::test;

namespace {

TFileId IdOf(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {};
    return TFileId{static_cast<unsigned long>(st.st_dev), static_cast<unsigned long>(st.st_ino)};
}

// How a rename goes on the file system the test answers for.
void SetWay(TLimitedFileSystem& fileSystem, const QString& way)
{
    fileSystem.NoReplaceUnsupported = way != QLatin1String("no-replace");
    fileSystem.HardLinksUnsupported = way == QLatin1String("placeholder");
}

// Saves a file the way editors do: a temporary file renamed over the name.
void Save(const std::string& path, const std::string& content)
{
    WriteAll(path + ".save", content);
    QVERIFY(::rename((path + ".save").c_str(), path.c_str()) == 0);
}

using TTree = std::map<std::string, std::string>;

// Folders c/c/.../c (each name 250 bytes) below dir, with f.txt at the bottom:
// a path longer than the kernel takes in one call (PATH_MAX), so made by
// descriptors. Returns the relative path of the bottom folder.
std::string MakeLongChain(const std::string& dir, int levels, const std::string& content)
{
    const std::string name(250, 'c');
    std::string relative;
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < levels && fd >= 0; ++i) {
        ::mkdirat(fd, name.c_str(), 0755);
        const int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = child;
        relative += (i == 0 ? "" : "/") + name;
    }
    const int file = fd >= 0 ? ::openat(fd, "f.txt", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644) : -1;
    const bool written = file >= 0 && ::write(file, content.data(), content.size()) == ssize_t(content.size());
    if (file >= 0)
        ::close(file);
    if (fd >= 0)
        ::close(fd);
    return written ? relative : std::string();
}

} // namespace

Q_DECLARE_METATYPE(TTree)

class TestFileSystem : public QObject {
    Q_OBJECT

private slots:
    void scanRenameWithoutReplaceSupport_data();
    void scanRenameWithoutReplaceSupport();
    void anotherProcessAtTheWorstMoment_data();
    void anotherProcessAtTheWorstMoment();
    void leftoversOfAKilledRunAreFinished_data();
    void leftoversOfAKilledRunAreFinished();
    void entryThatIsNowADirectory();
    void caseOnlyRenameWhereCaseIsIgnored_data();
    void caseOnlyRenameWhereCaseIsIgnored();
    void handActionsStayBeneathTheScannedFolder_data();
    void handActionsStayBeneathTheScannedFolder();
};

void TestFileSystem::scanRenameWithoutReplaceSupport_data()
{
    QTest::addColumn<bool>("noReplace");     // renameat2(RENAME_NOREPLACE) works
    QTest::addColumn<bool>("hardLinks");     // linkat works
    QTest::addColumn<bool>("targetExists");  // "a_b.txt" is another file already
    QTest::addColumn<int>("error");          // 0: renamed
    QTest::addColumn<int>("linkCalls");

    QTest::newRow("refuses to replace") << true << true << false << 0 << 0;
    QTest::newRow("refuses to replace, target exists") << true << true << true << int(EEXIST) << 0;
    QTest::newRow("EINVAL, hard links") << false << true << false << 0 << 1;
    QTest::newRow("EINVAL, hard links, target exists") << false << true << true << int(EEXIST) << 1;
    QTest::newRow("EINVAL, no hard links") << false << false << false << 0 << 1;
    QTest::newRow("EINVAL, no hard links, target exists") << false << false << true << int(EEXIST) << 1;
}

void TestFileSystem::scanRenameWithoutReplaceSupport()
{
    QFETCH(bool, noReplace);
    QFETCH(bool, hardLinks);
    QFETCH(bool, targetExists);
    QFETCH(int, error);
    QFETCH(int, linkCalls);

    TTempTree t;
    t.File("a b.txt", "mine");
    if (targetExists)
        t.File("a_b.txt", "other");
    TLimitedFileSystem fileSystem;
    fileSystem.NoReplaceUnsupported = !noReplace;
    fileSystem.HardLinksUnsupported = !hardLinks;

    TScanRun run(fileSystem);
    std::vector<std::tuple<std::string, int, int>> reports;
    run.OnReport = [&](const TScanReport& r) { reports.emplace_back(r.Path, r.Status, r.Error); };
    TRuleSettings s;
    s.CheckSpace = s.RenameSpace = true;
    TDirHandle dir = OpenDirectory(t.Root());
    run.CheckFile(dir.Fd(), t.Path("a b.txt"), s);

    // Renamed and reported so, or left as it was and reported "must be renamed"
    // with the reason; never a file overwritten, never a file lost, nothing left over.
    const bool renamed = error == 0;
    using TReports = std::vector<std::tuple<std::string, int, int>>;
    const TReports expected = renamed ? TReports{{t.Path("a_b.txt"), int(fsIsRenamed), 0}}
                                      : TReports{{t.Path("a b.txt"), int(fsMustBeRenamed), error}};
    QCOMPARE(reports, expected);
    TTree tree{{"a_b.txt", "mine"}};
    if (!renamed)
        tree = {{"a b.txt", "mine"}, {"a_b.txt", "other"}};
    QCOMPARE(Snapshot(t.Root()), tree);
    QCOMPARE(fileSystem.LinkCalls, linkCalls);
}

// Another program changes the folder at the moment between a look and the step
// that relies on it, on each way a rename can go. Whatever it does, no file is
// lost or replaced, no folder is renamed or deleted, and the result says what happened.
void TestFileSystem::anotherProcessAtTheWorstMoment_data()
{
    QTest::addColumn<QString>("way");      // no-replace, link, placeholder
    QTest::addColumn<QString>("action");   // rename a.txt to b.txt, or delete it
    QTest::addColumn<int>("moment");       // TMoment at which the other program acts
    QTest::addColumn<int>("occurrence");   // ... the how-manieth time it comes (from 1)
    QTest::addColumn<QString>("does");     // what the other program does
    QTest::addColumn<int>("error");
    QTest::addColumn<TTree>("tree");

    const int move = int(TLimitedFileSystem::TMoment::BeforeMove);
    const int placeholder = int(TLimitedFileSystem::TMoment::BeforeReplacingPlaceholder);
    const TTree saved{{"a.txt", "saved"}};
    const TTree folder{{"a.txt/inner.txt", "inner"}, {"elsewhere.txt", "mine"}};
    // Without an atomic way back (a no-replace rename or a link), nothing is moved
    // into a name another program is saving to: what moved by mistake stays
    // where it went, the newest save under the new name, or a save that was moved
    // aside under a private name, which the next run puts back.
    const TTree savedAside{{TemporaryName("a.txt", 0), "saved"}};
    for (const char* way : {"no-replace", "link", "placeholder"}) {
        const bool atomicWayBack = std::string_view(way) != "placeholder";
        QTest::addRow("%s: rename, nobody interferes", way)
            << way << "rename" << move << 99 << "" << 0 << TTree{{"b.txt", "mine"}};
        QTest::addRow("%s: a save lands under the old name before the move", way)
            << way << "rename" << move << 1 << "save" << int(ESTALE)
            << (atomicWayBack ? saved : TTree{{"b.txt", "saved"}});
        QTest::addRow("%s: a folder is swapped in under the old name before the move", way)
            << way << "rename" << move << 1 << "folder" << int(EISDIR) << folder;
        QTest::addRow("%s: delete, nobody interferes", way) << way << "delete" << move << 99 << "" << 0 << TTree{};
        QTest::addRow("%s: delete, a save lands under the name", way)
            << way << "delete" << move << 1 << "save" << int(ESTALE) << (atomicWayBack ? saved : savedAside);
        QTest::addRow("%s: delete, a folder is swapped in", way)
            << way << "delete" << move << 1 << "folder" << int(EISDIR) << folder;
    }
    // With links, the old name is dropped in a step of its own: a save landing
    // between the link and that step is kept, and the rename is done.
    QTest::newRow("link: a save lands under the old name after the link")
        << "link" << "rename" << move << 2 << "save" << 0 << TTree{{"a.txt", "saved"}, {"b.txt", "mine"}};
    // ... but a file that another process moves away, a folder taking its name,
    // would keep two names: the new one goes again.
    QTest::newRow("link: after the link, the file moves away and a folder takes its name")
        << "link" << "rename" << move << 2 << "folder" << int(EISDIR) << folder;
    // Without links, the new name is reserved by a placeholder first.
    QTest::newRow("placeholder: another program writes into the reserved name")
        << "placeholder" << "rename" << placeholder << 1 << "write b.txt" << int(EEXIST)
        << TTree{{"a.txt", "mine"}, {"b.txt", "theirs"}};
    QTest::newRow("placeholder: another program saves under the reserved name")
        << "placeholder" << "rename" << placeholder << 1 << "save b.txt" << int(EEXIST)
        << TTree{{"a.txt", "mine"}, {"b.txt", "theirs"}};
}

void TestFileSystem::anotherProcessAtTheWorstMoment()
{
    QFETCH(QString, way);
    QFETCH(QString, action);
    QFETCH(int, moment);
    QFETCH(int, occurrence);
    QFETCH(QString, does);
    QFETCH(int, error);
    QFETCH(TTree, tree);

    TTempTree t;
    t.File("a.txt", "mine");
    TLimitedFileSystem fileSystem;
    SetWay(fileSystem, way);
    int seen = 0;
    fileSystem.OnBetween = [&](TLimitedFileSystem::TMoment m, int, const std::string&) {
        if (int(m) != moment || ++seen != occurrence)
            return;
        if (does == QLatin1String("save")) {
            Save(t.Path("a.txt"), "saved");
        } else if (does == QLatin1String("folder")) {
            QVERIFY(::rename(t.Path("a.txt").c_str(), t.Path("elsewhere.txt").c_str()) == 0);
            t.File("a.txt/inner.txt", "inner");
        } else if (does == QLatin1String("write b.txt")) {
            WriteAll(t.Path("b.txt"), "theirs"); // opens the name with O_TRUNC and writes
        } else if (does == QLatin1String("save b.txt")) {
            Save(t.Path("b.txt"), "theirs");
        }
    };
    TDirHandle dir = OpenDirectory(t.Root());
    const int result =
        action == QLatin1String("delete") ? fileSystem.DeleteAt(dir.Fd(), "a.txt") : fileSystem.RenameAt(dir.Fd(), "a.txt", "b.txt");
    QCOMPARE(result, error);
    QCOMPARE(Snapshot(t.Root()), tree);
    if (!does.isEmpty())
        QVERIFY(seen >= occurrence); // the other program did act
}

// A run killed half-way leaves a file under a temporary name, under two names,
// or a placeholder under the new name. The next run puts every file under the
// one name it should have, on each way a rename can go.
void TestFileSystem::leftoversOfAKilledRunAreFinished_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<QString>("left");

    for (const char* way : {"no-replace", "link", "placeholder"}) {
        QTest::addRow("%s: under a temporary name", way) << way << "temporary";
        QTest::addRow("%s: under a temporary name, the name near the length limit", way) << way << "temporary, long";
        if (std::string_view(way) != "placeholder") {
            QTest::addRow("%s: under the old and the new name", way) << way << "doubled";
            QTest::addRow("%s: under a temporary and the new name", way) << way << "doubled temporary";
        }
    }
    // Where there are no no-replace renames, names are reserved by placeholders,
    // each with a note beside it while the rename is under way.
    for (const char* way : {"link", "placeholder"}) {
        QTest::addRow("%s: a placeholder and its note for a private name", way) << way << "reserved private";
        QTest::addRow("%s: a note alone", way) << way << "note";
    }
    // The kernel may answer a rename onto the placeholder's name with EEXIST
    // before the file system is asked whether it can refuse to replace at all.
    for (const char* way : {"no-replace", "link", "placeholder"})
        QTest::addRow("%s: a placeholder and its note for the new name", way) << way << "reserved new";
}

void TestFileSystem::leftoversOfAKilledRunAreFinished()
{
    QFETCH(QString, way);
    QFETCH(QString, left);

    TTempTree t;
    const std::string name = left.endsWith(QLatin1String("long")) ? std::string(230, 'P') + ".JPG" : "IMG 1.JPG";
    const std::string newName = name.substr(0, name.size() - 4) == "IMG 1" ? "IMG_1.jpg" : std::string(230, 'P') + ".jpg";
    if (left.startsWith(QLatin1String("temporary"))) {
        t.File(TemporaryName(name, 0), "photo");
    } else if (left == QLatin1String("doubled")) {
        t.File(name, "photo");
        QVERIFY(::link(t.Path(name).c_str(), t.Path(newName).c_str()) == 0);
    } else if (left == QLatin1String("doubled temporary")) {
        t.File(newName, "photo");
        QVERIFY(::link(t.Path(newName).c_str(), t.Path(TemporaryName(name, 0)).c_str()) == 0);
    } else {
        // A placeholder (an empty file) and the note of a process that has ended.
        t.File(name, "photo");
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(0);
        QVERIFY(child > 0 && ::waitpid(child, nullptr, 0) == child);
        const std::string reserved = left == QLatin1String("reserved new") ? newName : TemporaryName(name, 0);
        if (left != QLatin1String("note"))
            t.File(reserved, "");
        t.File(ReservationNoteName(reserved), std::to_string(child) + "\n" + name);
    }

    TLimitedFileSystem fileSystem;
    SetWay(fileSystem, way);
    TScanOptions options;
    options.Directory = t.Root();
    options.Settings.CheckSpace = options.Settings.RenameSpace = true;
    options.Settings.CheckExtension = options.Settings.RenameExtension = true;
    std::vector<std::string> renamed;
    const auto onReport = [&](const TScanReport& r) {
        QCOMPARE(r.Error, 0);
        if (r.Status == fsIsRenamed)
            renamed.push_back(r.NewName);
    };
    // The file under its old name first, as a walk may meet it before the
    // placeholder left under its new name; then the whole folder.
    if (left == QLatin1String("reserved new")) {
        TScanRun run(fileSystem);
        run.OnReport = onReport;
        const TDirHandle dir = OpenDirectory(t.Root());
        run.CheckFile(dir.Fd(), t.Path(name), options.Settings);
    }
    RunScan(options, fileSystem, onReport);
    QCOMPARE(Snapshot(t.Root()), (TTree{{newName, "photo"}}));
    if (left != QLatin1String("doubled temporary")) // there the file had its new name already
        QCOMPARE(renamed, std::vector<std::string>{newName});
}

void TestFileSystem::entryThatIsNowADirectory()
{
    // The walk delivered a file; by the time of the rename a folder stands under its name.
    TTempTree t;
    t.File("a b.txt/inner.txt", "inner");
    TRealFileSystem fileSystem;
    TDirHandle dir = OpenDirectory(t.Root());
    QCOMPARE(fileSystem.RenameAt(dir.Fd(), "a b.txt", "a_b.txt"), EISDIR);
    QCOMPARE(fileSystem.DeleteAt(dir.Fd(), "a b.txt"), EISDIR);

    TScanRun run(fileSystem);
    std::vector<int> statuses;
    run.OnReport = [&](const TScanReport& r) { statuses.push_back(r.Status); };
    TRuleSettings s;
    s.CheckSpace = s.RenameSpace = true;
    run.CheckFile(dir.Fd(), t.Path("a b.txt"), s);
    QCOMPARE(statuses, std::vector<int>{fsMustBeRenamed});
    QCOMPARE(ReadAll(t.Path("a b.txt/inner.txt")), std::string("inner"));
    QVERIFY(!Exists(t.Path("a_b.txt")));

    // Without the directory's descriptor nothing is renamed.
    t.File("c d.txt", "c");
    statuses.clear();
    run.CheckFile(-1, t.Path("c d.txt"), s);
    QCOMPARE(statuses, std::vector<int>{fsMustBeRenamed});
    QVERIFY(Exists(t.Path("c d.txt")));
}

// On a file system that ignores letter case (FAT, exFAT or NTFS through FUSE)
// the new name of a case-only change is taken by the file itself: the
// no-replace rename and the link onto it answer EEXIST. The files are renamed
// all the same, by a repair and by hand, the second as the first, and nothing
// else is left in the folder.
void TestFileSystem::caseOnlyRenameWhereCaseIsIgnored_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<bool>("byHand");
    for (const char* way : {"no-replace", "link"}) {
        QTest::addRow("%s: a repair", way) << way << false;
        QTest::addRow("%s: by hand", way) << way << true;
    }
}

void TestFileSystem::caseOnlyRenameWhereCaseIsIgnored()
{
    QFETCH(QString, way);
    QFETCH(bool, byHand);

    TTempTree t;
    t.File("ABC.TXT", "abc");
    t.File("DEF.TXT", "def");
    TLimitedFileSystem fileSystem;
    SetWay(fileSystem, way);
    fileSystem.IgnoresCase = true;
    if (byHand) {
        const TScanRoot root{t.Root(), IdOf(t.Root())};
        QCOMPARE(fileSystem.RenameBeneath(root, t.Path("ABC.TXT"), "Abc.txt", {}), 0);
        QCOMPARE(fileSystem.RenameBeneath(root, t.Path("DEF.TXT"), "Def.txt", {}), 0);
    } else {
        TScanOptions options;
        options.Directory = t.Root();
        options.Settings.CheckUppercase = options.Settings.RenameUppercase = true;
        options.Settings.CheckExtension = options.Settings.RenameExtension = true;
        std::set<std::tuple<std::string, int, int>> reports;
        RunScan(options, fileSystem, [&](const TScanReport& r) { reports.emplace(r.Path, r.Status, r.Error); });
        QCOMPARE(reports, (std::set<std::tuple<std::string, int, int>>{{t.Path("Abc.txt"), int(fsIsRenamed), 0},
                                                                       {t.Path("Def.txt"), int(fsIsRenamed), 0}}));
    }
    QCOMPARE(Snapshot(t.Root()), (TTree{{"Abc.txt", "abc"}, {"Def.txt", "def"}}));
}

void TestFileSystem::handActionsStayBeneathTheScannedFolder_data()
{
    QTest::addColumn<QString>("shape");  // what stands in the way
    QTest::addColumn<bool>("remove");    // delete (true) or rename to "new.txt"
    QTest::addColumn<int>("error");      // 0: done; -1: refused (ELOOP or ENOTDIR, by the way the link is met)

    for (const bool remove : {false, true}) {
        const char* action = remove ? "delete: " : "rename: ";
        QTest::addRow("%splain", action) << "plain" << remove << 0;
        QTest::addRow("%sa link to an outside folder on the way", action) << "link" << remove << -1;
        QTest::addRow("%sa link to another folder inside, not the last folder", action) << "link inside" << remove
                                                                                        << -1;
        // A path too long for openat2() is opened one folder after the other.
        QTest::addRow("%sa path too long for one call", action) << "long" << remove << 0;
        QTest::addRow("%sa path too long for one call, a link to an outside folder on the way", action)
            << "long link" << remove << -1;
        QTest::addRow("%sanother folder under the scanned folder's path", action) << "root replaced" << remove
                                                                                   << ENOENT;
        QTest::addRow("%sa path outside the scanned folder", action) << "outside path" << remove << ENOENT;
        QTest::addRow("%sthe file is now a directory", action) << "directory" << remove << EISDIR;
        QTest::addRow("%sthe file is gone", action) << "gone" << remove << ENOENT;
    }
}

void TestFileSystem::handActionsStayBeneathTheScannedFolder()
{
    QFETCH(QString, shape);
    QFETCH(bool, remove);
    QFETCH(int, error);

    TTempTree t;
    const std::string root = t.Dir("root") + "/";
    t.File("root/d/f.txt", "inside");
    t.File("outside/f.txt", "outside");
    const TScanRoot scanned{root, IdOf(root)};
    std::string file = "root/d/f.txt"; // below t.Root()

    if (shape == QLatin1String("link")) {
        QVERIFY(::rename((root + "d").c_str(), (root + "moved").c_str()) == 0);
        QVERIFY(::symlink(t.Path("outside").c_str(), (root + "d").c_str()) == 0);
    } else if (shape == QLatin1String("link inside")) {
        // d/sub/f.txt, where d is now a link to e, which has a sub/f.txt of its own.
        file = "root/d/sub/f.txt";
        t.File("root/d/sub/f.txt", "inside");
        t.File("root/e/sub/f.txt", "elsewhere inside");
        QVERIFY(::rename((root + "d").c_str(), (root + "moved").c_str()) == 0);
        QVERIFY(::symlink("e", (root + "d").c_str()) == 0);
    } else if (shape.startsWith(QLatin1String("long"))) {
        const std::string chain = MakeLongChain(root, 17, "inside");
        QVERIFY(chain.size() >= 4096);
        file = "root/" + chain + "/f.txt";
        if (shape == QLatin1String("long link")) {
            // The first folder of the chain is now a link to an outside folder
            // that holds the rest of the chain.
            const std::string first = chain.substr(0, chain.find('/'));
            QVERIFY(!MakeLongChain(t.Path("outside"), 16, "outside far").empty());
            QVERIFY(::rename((root + first).c_str(), (root + "moved").c_str()) == 0);
            QVERIFY(::symlink(t.Path("outside").c_str(), (root + first).c_str()) == 0);
        }
    } else if (shape == QLatin1String("root replaced")) {
        QVERIFY(::rename(root.c_str(), t.Path("old root").c_str()) == 0);
        t.File("root/d/f.txt", "impostor");
    } else if (shape == QLatin1String("outside path")) {
        file = "outside/f.txt";
    } else if (shape == QLatin1String("directory")) {
        QVERIFY(::unlink(t.Path(file).c_str()) == 0);
        t.File("root/d/f.txt/keep.txt", "keep");
    } else if (shape == QLatin1String("gone")) {
        QVERIFY(::unlink(t.Path(file).c_str()) == 0);
    }
    const std::string path = t.Path(file);
    const auto before = Snapshot(t.Root());

    TRealFileSystem fileSystem;
    const int result = remove ? fileSystem.DeleteBeneath(scanned, path, {}) : fileSystem.RenameBeneath(scanned, path, "new.txt", {});
    if (error < 0)
        QVERIFY(result == ELOOP || result == ENOTDIR);
    else
        QCOMPARE(result, error);

    auto expected = before;
    if (error == 0) {
        QCOMPARE(expected[file], std::string("inside"));
        if (!remove)
            expected[file.substr(0, file.rfind('/') + 1) + "new.txt"] = expected[file];
        expected.erase(file);
    }
    QCOMPARE(Snapshot(t.Root()), expected);
}

QTEST_APPLESS_MAIN(TestFileSystem)
#include "test_filesystem.moc"
