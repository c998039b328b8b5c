// The result model without a window: one entry per path, the first report wins,
// counts per status, the order (bytes, C, German, Turkish), the name a repair
// would give, and a scan session filling it from real files.
#include <QLocale>
#include <QTest>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/ResultModel.h"
#include "filelist/NameOrder.h"
#include "rules/ScanSession.h"
#include "support/TempTree.h"

using namespace vorlix;
using namespace vorlix::test;

namespace {

TResultReport Report(std::string_view path, TFileStatus status, std::string_view proposed = {},
                     std::string_view tried = {}, int error = 0)
{
    TResultReport r;
    r.Path = path;
    r.Status = status;
    r.Proposed = proposed;
    r.Tried = tried;
    r.Error = error;
    return r;
}

std::vector<std::string> Rows(const TResultModel& model)
{
    std::vector<std::string> rows;
    for (std::int64_t i = 0; i < model.Count(); ++i)
        rows.push_back(model.Text(model.At(i)));
    return rows;
}

TFileId IdOf(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return TFileId();
    return TFileId{static_cast<unsigned long>(st.st_dev), static_cast<unsigned long>(st.st_ino)};
}

} // namespace

class TestResultModel : public QObject {
    Q_OBJECT

private slots:
    void onePerPathFirstReportWins()
    {
        TResultModel model;
        QVERIFY(model.Add(Report("/d/a b.txt", fsMustBeRenamed, "a_b.txt")) != kNoEntry);
        QVERIFY(model.Add(Report("/d/ok.txt", fsNoNeedToRename)) != kNoEntry);
        // The same path again: its status stays; a failure it did not know is added.
        QCOMPARE(model.Add(Report("/d/a b.txt", fsNoNeedToRename)), kNoEntry);
        QCOMPARE(model.Add(Report("/d/a b.txt", fsMustBeRenamed, {}, "a_b.txt", EEXIST)), kNoEntry);
        QCOMPARE(model.Add(Report("/d/a b.txt", fsMustBeRenamed, {}, "other", EACCES)), kNoEntry);
        // Bytes decide: another spelling, a name that is not UTF-8, are other files.
        QVERIFY(model.Add(Report("/d/A B.txt", fsIsRenamed)) != kNoEntry);
        QVERIFY(model.Add(Report("/d/caf\xe9", fsNoNeedToRename)) != kNoEntry);
        QVERIFY(model.Add(Report("/d/caf\xc3\xa9", fsNoNeedToRename)) != kNoEntry);

        QCOMPARE(model.Count(), std::int64_t(5));
        QCOMPARE(model.CountOf(fsNoNeedToRename), std::int64_t(3));
        QCOMPARE(model.CountOf(fsIsRenamed), std::int64_t(1));
        QCOMPARE(model.CountOf(fsMustBeRenamed), std::int64_t(1));
        QCOMPARE(model.Failures(), std::int64_t(1));

        const TEntryId red = model.Find("/d/a b.txt");
        QCOMPARE(model.Status(red), fsMustBeRenamed);
        QCOMPARE(model.Proposed(red), std::string("a_b.txt"));
        QCOMPARE(model.Tried(red), std::string("a_b.txt"));
        QCOMPARE(model.Error(red), EEXIST);
        QCOMPARE(model.Proposed(model.Find("/d/ok.txt")), std::string());

        // Counts follow changes and removals.
        model.SetStatus(red, fsIsRenamed);
        model.Remove(model.Find("/d/ok.txt"));
        QCOMPARE(model.CountOf(fsMustBeRenamed), std::int64_t(0));
        QCOMPARE(model.CountOf(fsIsRenamed), std::int64_t(2));
        QCOMPARE(model.CountOf(fsNoNeedToRename), std::int64_t(2));
        QCOMPARE(model.Find("/d/ok.txt"), kNoEntry);
        QVERIFY(!model.Listed(model.At(0), model.Generation() + 1));
        model.Clear();
        QCOMPARE(model.Count(), std::int64_t(0));
        QCOMPARE(model.CountOf(fsIsRenamed), std::int64_t(0));
        QCOMPARE(model.Find("/d/A B.txt"), kNoEntry);
    }

    void order_data()
    {
        QTest::addColumn<QString>("order"); // "bytes" or a locale for the collated order
        QTest::addColumn<std::vector<std::string>>("paths");
        QTest::addColumn<std::vector<std::string>>("rows");
        const std::vector<std::string> tree = {"/d/b c/x", "/d/b/y", "/d/b", "/d/a.txt", "/d/B/z", "/d/c.txt", "/e"};
        // The delimiter first: a folder's entries stay together in every order.
        QTest::newRow("bytes") << "bytes" << tree
                               << std::vector<std::string>{"/d/B/z", "/d/a.txt", "/d/b", "/d/b/y", "/d/b c/x",
                                                           "/d/c.txt", "/e"};
        QTest::newRow("C") << "C" << tree
                           << std::vector<std::string>{"/d/a.txt", "/d/B/z", "/d/b", "/d/b/y", "/d/b c/x",
                                                       "/d/c.txt", "/e"};
        QTest::newRow("German")
            << "de_DE" << std::vector<std::string>{"/d/b.txt", "/d/\xc3\xa4.txt", "/d/a.txt", "/d/Z.txt", "/d/o.txt"}
            << std::vector<std::string>{"/d/a.txt", "/d/\xc3\xa4.txt", "/d/b.txt", "/d/o.txt", "/d/Z.txt"};
        // Turkish has two letters i: dotless \xc4\xb1 (capital I) before dotted i (capital \xc4\xb0).
        QTest::newRow("Turkish")
            << "tr_TR"
            << std::vector<std::string>{"/d/i2", "/d/\xc4\xb1" "1", "/d/I3", "/d/\xc4\xb0" "4", "/d/h", "/d/j"}
            << std::vector<std::string>{"/d/h", "/d/\xc4\xb1" "1", "/d/I3", "/d/i2", "/d/\xc4\xb0" "4", "/d/j"};
    }

    void order()
    {
        QFETCH(QString, order);
        QFETCH(std::vector<std::string>, paths);
        QFETCH(std::vector<std::string>, rows);
        std::shared_ptr<const TNameOrder> names;
        if (order != QLatin1String("bytes")) {
            QLocale::setDefault(QLocale(order));
            names = std::make_shared<const TCollatedOrder>();
            QLocale::setDefault(QLocale::c());
        }
        TResultModel model(names);
        for (const std::string& path : paths)
            model.Add(Report(path, fsNoNeedToRename));
        QCOMPARE(Rows(model), rows);
        for (std::int64_t i = 0; i < model.Count(); ++i)
            QCOMPARE(model.RowOf(model.At(i)), i);
        std::vector<std::string> visited;
        model.ForEach([&](TEntryId id) { visited.push_back(model.Text(id)); });
        QCOMPARE(visited, rows);
    }

    // A file at the bottom of a chain of folders costs what its names cost: no
    // recursion per level, no path kept per folder.
    void deepChainIsLinear()
    {
        constexpr int kLevels = 60000;
        std::string deep = "/r/";
        deep.reserve(kLevels * 2 + 16);
        std::string middle;
        for (int i = 0; i < kLevels; ++i) {
            deep += "d/";
            if (i == kLevels / 2)
                middle = deep + "m.txt";
        }
        deep += "f.txt";
        TResultModel model;
        QVERIFY(model.Add(Report(deep, fsMustBeRenamed)) != kNoEntry);
        QVERIFY(model.Add(Report(middle, fsNoNeedToRename)) != kNoEntry);
        QVERIFY(model.Add(Report("/r/a.txt", fsNoNeedToRename)) != kNoEntry);
        QCOMPARE(model.Add(Report(deep, fsNoNeedToRename)), kNoEntry);
        QCOMPARE(Rows(model), (std::vector<std::string>{"/r/a.txt", deep, middle}));
        std::vector<std::string> visited;
        model.ForEach([&](TEntryId id) { visited.push_back(model.Text(id)); });
        QCOMPARE(visited, Rows(model));
        QCOMPARE(model.RowOf(model.Find(middle)), std::int64_t(2));
    }

    // A scan fills the model: the name a repair would give where it is not
    // ticked, none for a check without a repair, the reason of a failure, the
    // identity of each file, and where a file renamed later in the run is now.
    void sessionFillsTheModel()
    {
        const std::string kLong(70, 'x'); // longer than a name may be
        TTempTree tree;
        tree.File("a b.txt", "1");
        tree.File(kLong + " here.txt", "2");
        tree.File("taken x.txt", "3");
        tree.File("taken_x.txt", "4");
        tree.File(kLong + ".txt", "5");
        TRealFileSystem fileSystem;

        TResultModel model;
        TScanSession session(fileSystem);
        session.Model = &model;
        TScanOptions options;
        options.Directory = tree.Root();
        options.Settings.CheckSpace = true;
        options.Settings.CheckLength = true;
        options.AllowRename = true;
        session.Run(options);

        // Check only (no repair ticked): nothing changed on disk, every name proposed.
        QVERIFY(Exists(tree.Path("a b.txt")));
        const TEntryId ab = model.Find(tree.Path("a b.txt"));
        QVERIFY(ab != kNoEntry);
        QCOMPARE(model.Proposed(ab), std::string("a_b.txt"));
        QCOMPARE(model.Identity(ab), IdOf(tree.Path("a b.txt")));
        // Too long (no repair) and a space: the name beside the space repair.
        QCOMPARE(model.Proposed(model.Find(tree.Path(kLong + " here.txt"))), kLong + "_here.txt");
        QCOMPARE(model.Proposed(model.Find(tree.Path(kLong + ".txt"))), std::string());
        QCOMPARE(model.Failures(), std::int64_t(0));

        // With the repair ticked: the failure and its reason; the long name that
        // was listed for its length follows the file to its new name.
        model.Clear();
        options.Settings.RenameSpace = true;
        session.Run(options);
        const TEntryId taken = model.Find(tree.Path("taken x.txt"));
        QCOMPARE(model.Status(taken), fsMustBeRenamed);
        QCOMPARE(model.Tried(taken), std::string("taken_x.txt"));
        QCOMPARE(model.Error(taken), EEXIST);
        QCOMPARE(model.Failures(), std::int64_t(1));
        const TEntryId longName = model.Find(tree.Path(kLong + " here.txt"));
        QCOMPARE(model.Status(longName), fsMustBeRenamed);
        QCOMPARE(model.Location(longName), tree.Path(kLong + "_here.txt"));
        QCOMPARE(model.Identity(longName), IdOf(tree.Path(kLong + "_here.txt")));
        QCOMPARE(model.Status(model.Find(tree.Path(kLong + "_here.txt"))), fsIsRenamed);
        QCOMPARE(model.Location(model.Find(tree.Path("a_b.txt"))), tree.Path("a_b.txt"));
    }
};

QTEST_APPLESS_MAIN(TestResultModel)
#include "test_resultmodel.moc"
