// The scan engine on real temporary trees, with no window and no application
// object: files x ticked rules -> the tree afterwards and the reports made.
#include <QTest>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "rules/ScanEngine.h"
#include "support/TempTree.h"

using namespace vorlix;
using namespace vorlix::test;

// Lets QTest columns and QFETCH hold std::vector<std::string> for the file lists, trees and
// expected report lines.
Q_DECLARE_METATYPE(std::vector<std::string>)

namespace {

struct TRecord {
    std::string Path; // relative to the tree's root
    // Used as an index into "NRM" in Lines, so it must be 0, 1 or 2, with the letters in that
    // order.
    int Status;
    std::string NewName;
    int Error = 0;
};

// "S path" lines: the status letter (N no need, R is renamed, M must be renamed)
// and the path relative to the root, "-> new" for a name a check-only run proposes
// or a failed rename tried, and the reason of a failure in brackets.
std::vector<std::string> Lines(const std::vector<TRecord>& records)
{
    std::vector<std::string> lines;
    for (const TRecord& r : records) {
        // The status picks its letter by position: 0 gives "N", 1 "R", 2 "M"; any other value
        // would read past the literal.
        std::string line = std::string(1, "NRM"[r.Status]) + " " + r.Path;
        // Only "M" reports show the proposed or tried name; an "R" report's path is already the
        // new name, as in "R a_b.txt".
        if (r.Status == fsMustBeRenamed && !r.NewName.empty())
            line += " -> " + r.NewName;
        if (r.Error != 0)
            line += " (" + FailureReason(r.Error) + ")";
        lines.push_back(line);
    }
    return lines;
}

// The snapshot is a std::map, so names come out in byte order; for example "2024.txt" sorts before
// "X.txt" because digits come before capitals.
std::vector<std::string> Names(const std::map<std::string, std::string>& snapshot)
{
    std::vector<std::string> names;
    for (const auto& entry : snapshot)
        names.push_back(entry.first);
    return names;
}

// Flags come from case-sensitive substring search: lowercase words tick the checks and capitalised
// words the repairs, so "space Space ext Ext" sets CheckSpace, RenameSpace, CheckExtension and
// RenameExtension and nothing else.
TRuleSettings SettingsFrom(const std::string& ticked)
{
    TRuleSettings s;
    s.ShowAll = ticked.find("all") != std::string::npos;
    s.CheckLength = ticked.find("len") != std::string::npos;
    s.CheckSpace = ticked.find("space") != std::string::npos;
    s.RenameSpace = ticked.find("Space") != std::string::npos;
    s.CheckUppercase = ticked.find("upper") != std::string::npos;
    s.RenameUppercase = ticked.find("Upper") != std::string::npos;
    s.CheckLowercase = ticked.find("lower") != std::string::npos;
    s.RenameLowercase = ticked.find("Lower") != std::string::npos;
    s.CheckExtension = ticked.find("ext") != std::string::npos;
    s.RenameExtension = ticked.find("Ext") != std::string::npos;
    s.CheckDoubleSpace = ticked.find("double") != std::string::npos;
    s.RenameDoubleSpace = ticked.find("Double") != std::string::npos;
    // "slash" sets up a case-sensitive replace of "x" by "/", so a repair would give "axb.txt" the
    // name "a/b.txt", one that leaves its folder.
    if (ticked.find("slash") != std::string::npos) {
        s.UseCustomReplace = true;
        s.CustomReplaceCaseSensitive = true;
        s.CustomReplaceOld = "x";
        s.CustomReplaceNew = "/";
    }
    return s;
}

} // namespace

class TestEngine : public QObject {
    Q_OBJECT

private slots:
    void table_data();
    void table();
    void renamedFileIsNotCheckedAgain();
    void mayRename_data();
    void mayRename();
    void missingDirectoryRaises();
};

void TestEngine::table_data()
{
    QTest::addColumn<std::vector<std::string>>("files");
    QTest::addColumn<QString>("ticked");
    QTest::addColumn<bool>("allowRename");
    QTest::addColumn<std::vector<std::string>>("tree");
    QTest::addColumn<std::vector<std::string>>("reports");

    using V = std::vector<std::string>;
    QTest::newRow("clean names listed only with show all")
        << V{"a.txt", "sub/b.txt"} << QStringLiteral("all space Space") << true << V{"a.txt", "sub/b.txt"}
        << V{"N a.txt", "N sub/b.txt"};
    QTest::newRow("clean names not listed without show all")
        << V{"a.txt"} << QStringLiteral("space Space") << true << V{"a.txt"} << V{};
    QTest::newRow("check without repair reports the old path")
        << V{"a b.txt"} << QStringLiteral("space") << true << V{"a b.txt"} << V{"M a b.txt"};
    QTest::newRow("repair renames in place")
        << V{"a b.TXT"} << QStringLiteral("space Space ext Ext") << true << V{"a_b.txt"} << V{"R a_b.txt"};
    // "a_b.txt" already exists, so the repaired name is taken; both files keep their names and the
    // report carries the tried name and the reason.
    QTest::newRow("collision never overwrites")
        << V{"a b.txt", "a_b.txt"} << QStringLiteral("space Space") << true << V{"a b.txt", "a_b.txt"}
        << V{"M a b.txt -> a_b.txt (a file with the new name exists)"};
    QTest::newRow("extension-only collision never overwrites")
        << V{"ABC.TXT", "ABC.txt"} << QStringLiteral("ext Ext") << true << V{"ABC.TXT", "ABC.txt"}
        << V{"M ABC.TXT -> ABC.txt (a file with the new name exists)"};
    QTest::newRow("a repair never moves a file")
        << V{"axb.txt"} << QStringLiteral("slash") << true << V{"axb.txt"}
        << V{"M axb.txt (the new name would move the file to another folder)"};
    // The space check has no repair, so it reports "M" under the old name; the extension repair
    // then renames the file and reports "R" under "a b.txt".
    QTest::newRow("unrepaired rule then repair: two reports")
        << V{"a b.TXT"} << QStringLiteral("space ext Ext") << true << V{"a b.txt"}
        << V{"M a b.TXT", "R a b.txt"};
    QTest::newRow("check only proposes the new name, changes nothing")
        << V{"a b.txt", "ok.txt"} << QStringLiteral("all space Space") << false << V{"a b.txt", "ok.txt"}
        << V{"M a b.txt -> a_b.txt", "N ok.txt"};
    // With renames allowed, both files get "R" reports even though "X.txt" and "2024.txt" keep
    // their names. The next row shows a check-only run reporting these as "N".
    QTest::newRow("a repair that keeps the name renames onto it")
        << V{"X.txt", "2024.txt"} << QStringLiteral("upper Upper") << true << V{"2024.txt", "X.txt"}
        << V{"R 2024.txt", "R X.txt"};
    QTest::newRow("check only: a repair that keeps the name proposes nothing")
        << V{"X.txt", "2024.txt", "ABC.txt"} << QStringLiteral("all upper Upper") << false
        << V{"2024.txt", "ABC.txt", "X.txt"} << V{"N 2024.txt", "M ABC.txt -> Abc.txt", "N X.txt"};
    QTest::newRow("check only never proposes a name in another directory")
        << V{"axb.txt"} << QStringLiteral("slash") << false << V{"axb.txt"}
        << V{"M axb.txt (the new name would move the file to another folder)"};
    // A 74-byte name is expected to fail the length check. With no repair for length, the file
    // stays as it is even though renames are allowed.
    QTest::newRow("length has no repair")
        << V{std::string(70, 'a') + ".txt"} << QStringLiteral("len") << true << V{std::string(70, 'a') + ".txt"}
        << V{"M " + std::string(70, 'a') + ".txt"};
}

void TestEngine::table()
{
    QFETCH(std::vector<std::string>, files);
    QFETCH(QString, ticked);
    QFETCH(bool, allowRename);
    QFETCH(std::vector<std::string>, tree);
    QFETCH(std::vector<std::string>, reports);

    TTempTree t;
    for (const std::string& f : files)
        t.File(f, f); // each file holds its own first name, to show nothing was swapped
    // Taken before the scan so that contents can be compared with those afterwards, whatever names
    // the files end up with.
    const auto before = Snapshot(t.Root());

    TScanOptions options;
    options.Directory = t.Root();
    options.Recursive = true;
    options.Settings = SettingsFrom(ticked.toStdString());
    options.AllowRename = allowRename;
    TRealFileSystem fileSystem;
    std::vector<TRecord> records;
    RunScan(options, fileSystem, [&](const TScanReport& r) {
        // Cutting Root().size() characters must leave paths like "sub/b.txt" for the rows to
        // match. This relies on every reported path starting with Root() exactly as written.
        records.push_back({r.Path.substr(t.Root().size()), r.Status, r.NewName, r.Error});
    });

    const auto after = Snapshot(t.Root());
    QCOMPARE(Names(after), tree);
    // Nothing lost or overwritten: the same contents, whatever the names.
    std::multiset<std::string> contentsBefore, contentsAfter;
    for (const auto& e : before)
        contentsBefore.insert(e.second);
    for (const auto& e : after)
        contentsAfter.insert(e.second);
    QVERIFY(contentsBefore == contentsAfter);
    std::vector<std::string> got = Lines(records);
    // Both lists are sorted, so the order in which the walk delivers files does not matter.
    std::sort(got.begin(), got.end());
    std::sort(reports.begin(), reports.end());
    QCOMPARE(got, reports);
}

void TestEngine::renamedFileIsNotCheckedAgain()
{
    // The walk may deliver a renamed file again under its new name; a second
    // check would rename "x y z.txt" -> "x_y z.txt" -> ... twice over.
    TTempTree t;
    t.File("a b.txt", "1");
    TRealFileSystem fileSystem;
    TScanRun run(fileSystem);
    std::vector<std::string> reported;
    run.OnReport = [&](const TScanReport& r) { reported.push_back(r.Path); };
    const TRuleSettings s = SettingsFrom("all space Space upper Upper");
    // The first check renames "a b.txt" and reports it only under its new path.
    run.CheckFile(t.Path("a b.txt"), s);
    QCOMPARE(reported, std::vector<std::string>{t.Path("a_b.txt")});
    // The same path again, now the renamed file, must add no report.
    run.CheckFile(t.Path("a_b.txt"), s);
    QCOMPARE(reported.size(), std::size_t(1));

    // Another file under that name (the renamed one gone meanwhile) is checked.
    QVERIFY(::rename(t.Path("a_b.txt").c_str(), t.Path("moved.txt").c_str()) == 0);
    // A different file now holds the remembered name, and the test expects it to be checked and
    // reported.
    t.File("a_b.txt", "2");
    run.CheckFile(t.Path("a_b.txt"), s);
    QCOMPARE(reported.size(), std::size_t(2));

    // A new run forgets the old one's renames.
    run.Reset();
    run.CheckFile(t.Path("moved.txt"), s);
    QCOMPARE(reported.size(), std::size_t(3));
}

void TestEngine::mayRename_data()
{
    QTest::addColumn<QString>("ticked");
    QTest::addColumn<bool>("expected");
    QTest::newRow("checks only") << QStringLiteral("len space upper lower ext double") << false;
    // Repairs whose checks are not ticked count as no rename.
    QTest::newRow("repair without its check") << QStringLiteral("Space Upper Lower Ext Double") << false;
    QTest::newRow("one repair with its check") << QStringLiteral("double Double") << true;
    // A custom replace alone is enough, with no check ticked.
    QTest::newRow("custom replace") << QStringLiteral("slash") << true;
}

void TestEngine::mayRename()
{
    QFETCH(QString, ticked);
    QFETCH(bool, expected);
    QCOMPARE(MayRename(SettingsFrom(ticked.toStdString())), expected);
}

void TestEngine::missingDirectoryRaises()
{
    TTempTree t;
    TScanOptions options;
    // "gone" is never created, so the directory does not exist.
    options.Directory = t.Path("gone");
    TRealFileSystem fileSystem;
    bool raised = false;
    try {
        // Only whether std::exception is thrown is tested; no report is expected or looked at.
        RunScan(options, fileSystem, [](const TScanReport&) {});
    } catch (const std::exception&) {
        raised = true;
    }
    QVERIFY(raised);
}

// Runs the slots with no QApplication, as the engine needs none.
QTEST_APPLESS_MAIN(TestEngine)
#include "test_engine.moc"
