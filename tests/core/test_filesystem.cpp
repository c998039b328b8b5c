// The anchored file operations on real temporary trees: renames that never
// replace, also where the file system cannot refuse to replace; hand actions that
// stay beneath the scanned folder; entries that turned into directories.
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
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

} // namespace

class TestFileSystem : public QObject {
    Q_OBJECT

private slots:
    void scanRenameWithoutReplaceSupport_data();
    void scanRenameWithoutReplaceSupport();
    void entryThatIsNowADirectory();
    void handActionsStayBeneathTheScannedFolder_data();
    void handActionsStayBeneathTheScannedFolder();
};

void TestFileSystem::scanRenameWithoutReplaceSupport_data()
{
    QTest::addColumn<bool>("noReplace");     // renameat2(RENAME_NOREPLACE) works
    QTest::addColumn<bool>("hardLinks");     // linkat works
    QTest::addColumn<bool>("targetExists");  // "a_b.txt" is another file already
    QTest::addColumn<bool>("renamed");
    QTest::addColumn<int>("linkCalls");

    QTest::newRow("refuses to replace") << true << true << false << true << 0;
    QTest::newRow("refuses to replace, target exists") << true << true << true << false << 0;
    QTest::newRow("EINVAL, hard links") << false << true << false << true << 1;
    QTest::newRow("EINVAL, hard links, target exists") << false << true << true << false << 1;
    QTest::newRow("EINVAL, no hard links") << false << false << false << false << 1;
    QTest::newRow("EINVAL, no hard links, target exists") << false << false << true << false << 1;
}

void TestFileSystem::scanRenameWithoutReplaceSupport()
{
    QFETCH(bool, noReplace);
    QFETCH(bool, hardLinks);
    QFETCH(bool, targetExists);
    QFETCH(bool, renamed);
    QFETCH(int, linkCalls);

    TTempTree t;
    t.File("a b.txt", "mine");
    if (targetExists)
        t.File("a_b.txt", "other");
    TLimitedFileSystem fileSystem;
    fileSystem.NoReplaceUnsupported = !noReplace;
    fileSystem.HardLinksUnsupported = !hardLinks;

    TScanRun run(fileSystem);
    std::vector<std::pair<std::string, int>> reports;
    run.OnReport = [&](const TScanReport& r) { reports.emplace_back(r.Path, r.Status); };
    TRuleSettings s;
    s.CheckSpace = s.RenameSpace = true;
    TDirHandle dir = OpenDirectory(t.Root());
    run.CheckFile(dir.Fd(), t.Path("a b.txt"), s);

    // Renamed and reported so, or left as it was and reported "must be renamed";
    // never a file overwritten, never a file lost.
    using TReports = std::vector<std::pair<std::string, int>>;
    const TReports expected = renamed ? TReports{{t.Path("a_b.txt"), int(fsIsRenamed)}}
                                      : TReports{{t.Path("a b.txt"), int(fsMustBeRenamed)}};
    QCOMPARE(reports, expected);
    QCOMPARE(ReadAll(t.Path("a_b.txt")), renamed ? std::string("mine") : targetExists ? std::string("other") : std::string());
    QCOMPARE(Exists(t.Path("a b.txt")), !renamed);
    if (!renamed)
        QCOMPARE(ReadAll(t.Path("a b.txt")), std::string("mine"));
    QCOMPARE(Snapshot(t.Root()).size(), std::size_t(targetExists ? 2 : 1));
    QCOMPARE(fileSystem.LinkCalls, linkCalls);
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

void TestFileSystem::handActionsStayBeneathTheScannedFolder_data()
{
    QTest::addColumn<QString>("shape");  // what stands in the way
    QTest::addColumn<bool>("remove");    // delete (true) or rename to "new.txt"
    QTest::addColumn<int>("error");      // 0: done; -1: refused (ELOOP or ENOTDIR, by the way the link is met)

    for (const bool remove : {false, true}) {
        const char* action = remove ? "delete: " : "rename: ";
        QTest::addRow("%splain", action) << "plain" << remove << 0;
        QTest::addRow("%sa link to an outside folder on the way", action) << "link" << remove << -1;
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
    std::string path = root + "d/f.txt";

    if (shape == QLatin1String("link")) {
        QVERIFY(::rename((root + "d").c_str(), (root + "moved").c_str()) == 0);
        QVERIFY(::symlink(t.Path("outside").c_str(), (root + "d").c_str()) == 0);
    } else if (shape == QLatin1String("root replaced")) {
        QVERIFY(::rename(root.c_str(), t.Path("old root").c_str()) == 0);
        t.File("root/d/f.txt", "impostor");
    } else if (shape == QLatin1String("outside path")) {
        path = t.Path("outside/f.txt");
    } else if (shape == QLatin1String("directory")) {
        QVERIFY(::unlink(path.c_str()) == 0);
        t.File("root/d/f.txt/keep.txt", "keep");
    } else if (shape == QLatin1String("gone")) {
        QVERIFY(::unlink(path.c_str()) == 0);
    }
    const auto before = Snapshot(t.Root());

    TRealFileSystem fileSystem;
    const int result = remove ? fileSystem.DeleteBeneath(scanned, path) : fileSystem.RenameBeneath(scanned, path, "new.txt");
    if (error < 0)
        QVERIFY(result == ELOOP || result == ENOTDIR);
    else
        QCOMPARE(result, error);

    auto expected = before;
    if (error == 0) {
        if (!remove)
            expected["root/d/new.txt"] = expected["root/d/f.txt"];
        expected.erase("root/d/f.txt");
    }
    QCOMPARE(Snapshot(t.Root()), expected);
}

QTEST_APPLESS_MAIN(TestFileSystem)
#include "test_filesystem.moc"
