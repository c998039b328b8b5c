// Scan runs through the real window on real temporary trees, and the result list.
#include <QtTest>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>

#include <set>

#include "filelist/CounterLabel.h"
#include "filelist/FilesListBox.h"
#include "reader/DirectoryReader.h"
#include "settings/HistoryComboBox.h"
#include "support/TestSupport.h"

using namespace vorlix;
using namespace vorlix::test;
using TKind = TPromptsDouble::TKind;

namespace {

const QString ConfirmText = QStringLiteral("This action can automatically change filenames.\r\n Do you want to continue?");

std::vector<std::string> Listed(const TVorlixForm& w)
{
    std::vector<std::string> out;
    for (int i = 0; i < w.FilesListBox->Count(); ++i)
        out.push_back(w.FilesListBox->Text(i));
    return out;
}

std::map<std::string, int> ListedStatus(const TVorlixForm& w, const std::string& root)
{
    std::map<std::string, int> out;
    for (int i = 0; i < w.FilesListBox->Count(); ++i)
        out[w.FilesListBox->Text(i).substr(root.size())] = w.FilesListBox->Status(i);
    return out;
}

void CheckCountersMatchList(const TVorlixForm& w)
{
    int counts[3] = {0, 0, 0};
    for (int i = 0; i < w.FilesListBox->Count(); ++i)
        ++counts[w.FilesListBox->Status(i)];
    QCOMPARE(w.CountNoNeedToRename, counts[0]);
    QCOMPARE(w.CountIsRenamed, counts[1]);
    QCOMPARE(w.CountMustBeRenamed, counts[2]);
    QCOMPARE(w.CountNoNeedToRenameLabel->text(), QString::number(counts[0]));
    QCOMPARE(w.CountIsRenamedLabel->text(), QString::number(counts[1]));
    QCOMPARE(w.CountMustBeRenamedLabel->text(), QString::number(counts[2]));
}

std::multiset<std::string> Contents(const std::map<std::string, std::string>& snapshot)
{
    std::multiset<std::string> out;
    for (const auto& [path, content] : snapshot)
        out.insert(content);
    return out;
}

void Scan(TFormFixture& f, const std::string& dir)
{
    f.Form->HistoryComboBoxDirectory->SetText(DisplayPath(dir));
    f.Form->StartButton->click();
}

} // namespace

class TestScan : public QObject {
    Q_OBJECT
private slots:
    void reportFileOrderAndDuplicates()
    {
        TFormFixture f;
        TVorlixForm& w = *f.Form;
        w.ReportFile("/d/b.txt", fsNoNeedToRename);
        w.ReportFile("/d/A.txt", fsMustBeRenamed);
        w.ReportFile("/d/c.txt", fsIsRenamed);
        QCOMPARE(Listed(w), (std::vector<std::string>{"/d/A.txt", "/d/b.txt", "/d/c.txt"}));
        // Already listed in another letter case, or with another status: nothing changes.
        w.ReportFile("/D/B.TXT", fsMustBeRenamed);
        w.ReportFile("/d/b.txt", fsMustBeRenamed);
        w.ReportFile("/d/a.txt", fsNoNeedToRename);
        QCOMPARE(w.FilesListBox->Count(), 3);
        QCOMPARE(w.FilesListBox->Status(0), int(fsMustBeRenamed));
        QCOMPARE(w.FilesListBox->Status(1), int(fsNoNeedToRename));
        CheckCountersMatchList(w);
        // Bytes that are not UTF-8 stay distinct and exact.
        w.ReportFile("/d/\xff.txt", fsNoNeedToRename);
        w.ReportFile("/d/\xfe.txt", fsNoNeedToRename);
        QCOMPARE(w.FilesListBox->Count(), 5);
        QVERIFY(w.FilesListBox->IndexOf("/d/\xff.txt") >= 0);
        QVERIFY(w.FilesListBox->IndexOf("/d/\xfe.txt") >= 0);
        CheckCountersMatchList(w);
    }

    void listOrderIgnoresCaseInTheUsersLanguage()
    {
        // The C locale orders by case-folded bytes; another language by its collation.
        for (const QLocale& locale : {QLocale::c(), QLocale(QLocale::German, QLocale::Germany)}) {
            QLocale::setDefault(locale);
            TFilesListBox list;
            for (const char* path : {"/d/b.txt", "/d/C.txt", "/d/a.txt", "/d/B2.txt"})
                list.Add(path, 0);
            if (locale.language() == QLocale::German)
                list.Add("/d/\xc3\xa4.txt", 0); // a-umlaut sorts with a in German
            std::vector<std::string> order;
            for (int i = 0; i < list.Count(); ++i)
                order.push_back(list.Text(i));
            std::vector<std::string> expected = {"/d/a.txt", "/d/b.txt", "/d/B2.txt", "/d/C.txt"};
            if (locale.language() == QLocale::German)
                expected.insert(expected.begin() + 1, "/d/\xc3\xa4.txt");
            QCOMPARE(order, expected);
        }
        QLocale::setDefault(QLocale::c());
    }

    void renamedEntriesKeepTheirRowAndTheDuplicateTest()
    {
        for (const QLocale& locale : {QLocale::c(), QLocale(QLocale::German, QLocale::Germany)}) {
            QLocale::setDefault(locale);
            TFilesListBox list;
            for (const char* path : {"/d/a.txt", "/d/m.txt", "/d/z.txt"})
                QVERIFY(list.Add(path, 0));
            list.SetText(0, "/d/Q.txt");
            QCOMPARE(list.Text(0), std::string("/d/Q.txt")); // kept its row
            QVERIFY(!list.Add("/d/q.TXT", 0));                // listed under its new text
            QVERIFY(list.Contains("/D/Q.TXT"));
            QCOMPARE(list.IndexOf("/d/Q.txt"), 0);
            QCOMPARE(list.IndexOf("/d/q.txt"), -1);           // exact text only
            QVERIFY(!list.Contains("/d/a.txt"));              // the old text is free again
            QVERIFY(list.Add("/d/A.txt", 0));
            QVERIFY(!list.Add("/d/M.TXT", 0));
            QCOMPARE(list.Count(), 4);
            list.Delete(list.IndexOf("/d/Q.txt"));
            QVERIFY(list.Add("/d/q.txt", 0));
            QCOMPARE(list.Count(), 4);
        }
        QLocale::setDefault(QLocale::c());
    }

    void onlyEntriesAmongTheShownRowsRepaintTheList()
    {
        struct TPaintCounter : QObject {
            int Paints = 0;
            bool eventFilter(QObject*, QEvent* e) override
            {
                Paints += e->type() == QEvent::Paint;
                return false;
            }
        } counter;
        TFilesListBox list;
        list.resize(300, 5 * TFilesListBox::RowHeight + 4);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        for (int i = 10; i < 40; ++i)
            list.Add("/d/m" + std::to_string(i), 0);
        list.viewport()->installEventFilter(&counter);
        QTest::qWait(20);
        counter.Paints = 0;
        list.Add("/d/z1", 0); // sorts after every shown row
        QTest::qWait(20);
        QCOMPARE(counter.Paints, 0);
        list.Add("/d/a1", 0); // lands on the first row
        QTRY_VERIFY(counter.Paints > 0);
        QCOMPARE(list.Text(0), std::string("/d/a1"));
    }

    void rowsAreDrawnAtTheirOffsets()
    {
        TFormFixture f;
        TVorlixForm& w = *f.Form;
        w.FilesListBox->resize(300, 80);
        w.ReportFile("/x/first.txt", fsIsRenamed);
        w.ReportFile("/x/second.txt", fsMustBeRenamed);
        w.FilesListBox->SetItemIndex(0);
        const QImage image = w.FilesListBox->viewport()->grab().toImage();
        const QColor highlight = w.FilesListBox->palette().color(QPalette::Highlight);
        const QColor base = w.FilesListBox->palette().color(QPalette::Base);
        auto rowHas = [&](int row, int x0, int x1, auto predicate) {
            for (int y = row * TFilesListBox::RowHeight; y < (row + 1) * TFilesListBox::RowHeight; ++y)
                for (int x = x0; x <= x1; ++x)
                    if (predicate(QColor(image.pixel(x, y))))
                        return true;
            return false;
        };
        auto differs = [](const QColor& c) { return [c](const QColor& p) { return p != c; }; };
        // Selected row: selection colour left of the glyph and between glyph and text.
        QVERIFY(!rowHas(0, 0, 1, differs(highlight)));
        QVERIFY(!rowHas(0, 16, 21, differs(highlight)));
        QVERIFY(rowHas(0, 2, 14, differs(highlight)));  // the glyph
        QVERIFY(rowHas(0, 22, 80, differs(highlight))); // the text
        // Other rows on the list's own background; the green and red flags differ.
        QVERIFY(!rowHas(1, 0, 1, differs(base)));
        QVERIFY(!rowHas(1, 16, 21, differs(base)));
        QVERIFY(rowHas(1, 2, 14, [](const QColor& p) { return p.red() > 150 && p.green() < 80; }));
        QVERIFY(rowHas(0, 2, 14, [](const QColor& p) { return p.green() > 120 && p.red() < 80; }));
    }

    void selectionFollowsItsEntry()
    {
        TFormFixture f;
        TVorlixForm& w = *f.Form;
        w.ReportFile("/m.txt", fsNoNeedToRename);
        w.FilesListBox->SetItemIndex(0);
        w.ReportFile("/a.txt", fsNoNeedToRename);
        QCOMPARE(w.GetSelectedFile(), std::string("/m.txt"));
        QCOMPARE(w.FilesListBox->ItemIndex(), 1);
    }

    void getSelectedFileWithoutSelection()
    {
        TFormFixture f;
        f.Form->ReportFile("/a.txt", fsNoNeedToRename);
        try {
            f.Form->GetSelectedFile();
            QFAIL("no error");
        } catch (const std::exception& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("List index out of bounds (-1)"));
        }
    }

    void invalidDirectory_data()
    {
        QTest::addColumn<QString>("which");
        QTest::newRow("empty") << "empty";
        QTest::newRow("file") << "file";
        QTest::newRow("missing") << "missing";
    }
    void invalidDirectory()
    {
        QFETCH(QString, which);
        TTempTree tree;
        const std::string file = tree.File("f.txt", "x");
        TFormFixture f;
        TVorlixForm& w = *f.Form;
        w.ReportFile("/kept.txt", fsMustBeRenamed);
        const std::string dir = which == "empty" ? "" : which == "file" ? file : tree.Path("nope");
        Scan(f, dir);
        QCOMPARE(f.Doubles.Prompts->Texts(TKind::Information), std::vector<QString>{"Invalid directory."});
        QCOMPARE(w.FilesListBox->Count(), 1);
        QCOMPARE(w.CountMustBeRenamed, 1);
    }

    void plainScanListsEveryFileWithoutAsking()
    {
        TTempTree tree;
        tree.File("b.txt");
        tree.File("A.TXT");
        tree.File("sub/c d.txt");
        TFormFixture f;
        f.ShowActive();
        TVorlixForm& w = *f.Form;
        w.FilemaskHistoryComboBox->SetText(QString());
        Scan(f, tree.Root());
        QVERIFY(f.Doubles.Prompts->Shown.empty());
        QCOMPARE(w.FilemaskHistoryComboBox->Text(), QStringLiteral("*.*"));
        QCOMPARE(ListedStatus(w, tree.Root()),
                 (std::map<std::string, int>{{"A.TXT", fsMustBeRenamed}, {"b.txt", fsNoNeedToRename},
                                             {"sub/c d.txt", fsNoNeedToRename}}));
        CheckCountersMatchList(w);
        QCOMPARE(w.StartButton->text(), QStringLiteral("&Search"));
        QCOMPARE(w.StatusBar->currentMessage(), QString());
        QVERIFY(!w.DirReader->Active());
        QVERIFY(Exists(tree.Path("A.TXT"))); // nothing renamed
    }

    void showAllOffListsOnlyProblems()
    {
        TTempTree tree;
        tree.File("ok.txt");
        tree.File("BAD.TXT");
        TFormFixture f;
        f.Form->OptionShowAllCheckBox->setChecked(false);
        f.Form->OptionRecursiveCheckBox->setChecked(false);
        tree.File("sub/deep.TXT");
        Scan(f, tree.Root());
        QCOMPARE(Listed(*f.Form), std::vector<std::string>{tree.Path("BAD.TXT")});
    }

    void confirmationAnswers_data()
    {
        QTest::addColumn<bool>("answer");
        QTest::newRow("yes") << true;
        QTest::newRow("no") << false;
    }
    void confirmationAnswers()
    {
        QFETCH(bool, answer);
        TTempTree tree;
        tree.File("ABC.TXT", "abc");
        TFormFixture f;
        f.ShowActive();
        TVorlixForm& w = *f.Form;
        w.ReportFile("/old.txt", fsNoNeedToRename);
        w.RenameExtensionCheckBox->click();
        f.Doubles.Prompts->ConfirmAnswers = {answer};
        Scan(f, tree.Root());
        // The Part's question, then the folder that the run will change.
        QCOMPARE(f.Doubles.Prompts->Texts(TKind::Confirm),
                 std::vector<QString>{ConfirmText + QStringLiteral("\r\n\r\n") + DisplayPath(tree.Root())});
        if (answer) {
            QCOMPARE(Listed(w), std::vector<std::string>{tree.Path("ABC.txt")});
            QCOMPARE(w.CountIsRenamed, 1);
            QCOMPARE(ReadAll(tree.Path("ABC.txt")), std::string("abc"));
        } else {
            QCOMPARE(Listed(w), std::vector<std::string>{"/old.txt"});
            QVERIFY(Exists(tree.Path("ABC.TXT")));
        }
        CheckCountersMatchList(w);
    }

    void disabledRepairAsksNothing()
    {
        TTempTree tree;
        tree.File("x.TXT");
        TFormFixture f;
        f.ShowActive();
        TVorlixForm& w = *f.Form;
        w.RenameExtensionCheckBox->click();
        w.CheckExtensionCheckBox->click(); // repair stays ticked but disabled
        Scan(f, tree.Root());
        QVERIFY(f.Doubles.Prompts->Shown.empty());
        QVERIFY(Exists(tree.Path("x.TXT")));
    }

    void customReplaceWithEmptyTextStillAsks()
    {
        TTempTree tree;
        tree.File("a.txt");
        TFormFixture f;
        f.Form->UseCustomReplaceCheckBox->click();
        Scan(f, tree.Root());
        QCOMPARE(f.Doubles.Prompts->Count(TKind::Confirm), 1);
    }

    void stopDuringARun()
    {
        TTempTree tree;
        for (int d = 0; d < 5; ++d)
            for (int i = 0; i < 20; ++i)
                tree.File("d" + std::to_string(d) + "/f" + std::to_string(i) + ".txt");
        TFormFixture f;
        f.ShowActive();
        TVorlixForm& w = *f.Form;
        int pumps = 0;
        std::string statusSeen;
        // The user presses the button again while the run processes its events.
        *f.Doubles.EventPumps = 0;
        f.Doubles.OnPump = nullptr;
        auto services = f.Doubles.Services();
        w.DirReader->ProcessEvents = [&] {
            if (++pumps == 30) {
                statusSeen = PathFromText(w.StatusBar->currentMessage());
                QCOMPARE(w.StartButton->text(), QStringLiteral("&Stop"));
                w.StartButton->click();
                QCOMPARE(w.StartButton->text(), QStringLiteral("&Search"));
            }
        };
        Scan(f, tree.Root());
        QVERIFY(!w.DirReader->Active());
        QVERIFY(w.FilesListBox->Count() > 0);
        QVERIFY(w.FilesListBox->Count() < 100);
        QVERIFY(statusSeen.rfind(tree.Root(), 0) == 0);
        QCOMPARE(w.StatusBar->currentMessage(), QString());
        const int listed = w.FilesListBox->Count();
        CheckCountersMatchList(w);
        // The next start clears everything and lists every file.
        w.DirReader->ProcessEvents = nullptr;
        Scan(f, tree.Root());
        QCOMPARE(w.FilesListBox->Count(), 100);
        QVERIFY(listed < 100);
        CheckCountersMatchList(w);
    }

    void closingDuringARunWaitsForItsEnd()
    {
        TTempTree tree;
        for (int i = 0; i < 30; ++i)
            tree.File("f" + std::to_string(i) + ".txt");
        TFormFixture f;
        f.ShowActive();
        TVorlixForm& w = *f.Form;
        int pumps = 0;
        bool visibleAfterClose = false;
        w.DirReader->ProcessEvents = [&] {
            if (++pumps == 5) {
                w.close();
                visibleAfterClose = w.isVisible();
            }
        };
        Scan(f, tree.Root());
        QVERIFY(visibleAfterClose);
        QCOMPARE(w.FilesListBox->Count(), 30); // the run was not interrupted
        QTRY_VERIFY(!w.isVisible());
    }

    void errorWhileCheckingEndsTheRunCleanly()
    {
        TTempTree tree;
        tree.File("a.txt");
        tree.File("b.txt");
        TFormFixture f;
        f.ShowActive();
        TVorlixForm& w = *f.Form;
        w.RenameExtensionCheckBox->click();
        tree.File("C.TXT");
        f.Doubles.Prompts->DefaultAnswer = true;
        f.Doubles.FileSystem->FailRename = [](const std::string&, const std::string&) -> bool {
            throw EVorlixError("Disk on fire");
        };
        Scan(f, tree.Root());
        QVERIFY(!w.DirReader->Active());
        QCOMPARE(w.StartButton->text(), QStringLiteral("&Search and Rename"));
        QCOMPARE(f.Doubles.Prompts->Texts(TKind::Stop), std::vector<QString>{"Disk on fire."});
        QVERIFY(Exists(tree.Path("C.TXT")));
        CheckCountersMatchList(w);
    }

    // Repairs whose targets collide with other files: nothing is lost or overwritten.
    void collidingRepairsLoseNothing()
    {
        TTempTree tree;
        const char* names[] = {"a b.txt", "a_b.txt", "ABC.TXT", "Abc.txt", "x  y.TXT", "x_y.txt", "x y.txt",
                               "README", "Readme", "q__r.Doc", "q_r.doc", "sub/a b.txt", "sub/a_b.txt",
                               "sub/LOUD.JPG", "sub/Loud.jpg", "NEW FILE.TXT", "sub/other  one.txt"};
        int n = 0;
        for (const char* name : names)
            tree.File(name, "content " + std::to_string(n++));
        const auto before = Snapshot(tree.Root());
        TFormFixture f;
        f.ShowActive();
        TVorlixForm& w = *f.Form;
        for (QCheckBox* box : {w.CheckSpaceCheckBox, w.RenameSpaceCheckBox, w.CheckUppercaseCheckBox,
                               w.RenameUppercaseCheckBox, w.RenameExtensionCheckBox, w.CheckDoubleSpaceCheckBox,
                               w.RenameDoubleSpaceCheckBox})
            box->click();
        f.Doubles.Prompts->DefaultAnswer = true;
        Scan(f, tree.Root());
        const auto after = Snapshot(tree.Root());
        QCOMPARE(after.size(), before.size());
        QCOMPARE(Contents(after), Contents(before));
        QVERIFY(w.CountMustBeRenamed > 0); // some repairs were blocked by existing files
        QVERIFY(w.CountIsRenamed > 0);
        CheckCountersMatchList(w);
        // Every listed path exists, except the old path of a failed rename, which exists too.
        for (const std::string& path : Listed(w))
            QVERIFY2(Exists(path), path.c_str());
    }

    void customReplaceNeverMovesAFile()
    {
        TTempTree tree;
        tree.Dir("other");
        tree.File("reportX.txt", "r");
        TFormFixture f;
        TVorlixForm& w = *f.Form;
        w.UseCustomReplaceCheckBox->click();
        w.CustomReplaceOldValueEdit->SetText(QStringLiteral("X"));
        w.CustomReplaceNewValueEdit->SetText(QStringLiteral("/../other/moved"));
        f.Doubles.Prompts->DefaultAnswer = true;
        Scan(f, tree.Root());
        QVERIFY(Exists(tree.Path("reportX.txt")));
        QCOMPARE(Snapshot(tree.Root()).size(), size_t(1));
        QCOMPARE(ListedStatus(w, tree.Root()), (std::map<std::string, int>{{"reportX.txt", fsMustBeRenamed}}));
    }

    void renamedFileIsNotCheckedAgain()
    {
        // A replace whose new text contains the old one would grow the name each
        // time the enumeration delivered the renamed file again.
        TTempTree tree;
        for (int i = 0; i < 40; ++i)
            tree.File("f" + std::to_string(i) + "a.txt", std::to_string(i));
        TFormFixture f;
        TVorlixForm& w = *f.Form;
        w.OptionRecursiveCheckBox->setChecked(false);
        w.UseCustomReplaceCheckBox->click();
        w.CustomReplaceOldValueEdit->SetText(QStringLiteral("a"));
        w.CustomReplaceNewValueEdit->SetText(QStringLiteral("aa"));
        f.Doubles.Prompts->DefaultAnswer = true;
        Scan(f, tree.Root());
        for (const auto& [path, content] : Snapshot(tree.Root()))
            QCOMPARE(path, "f" + content + "aa.txt");
        QCOMPARE(w.CountIsRenamed, 40);
        CheckCountersMatchList(w);
    }

    void rulesReadTheControlsForEveryFile()
    {
        TTempTree tree;
        tree.File("a/X.TXT");
        tree.File("b/Y.TXT");
        TFormFixture f;
        TVorlixForm& w = *f.Form;
        w.OptionShowAllCheckBox->setChecked(false);
        // Switch the extension check off as soon as the first directory is entered.
        w.DirReader->ProcessEvents = [&] {
            if (w.FilesListBox->Count() == 1)
                w.CheckExtensionCheckBox->setChecked(false);
        };
        Scan(f, tree.Root());
        QCOMPARE(w.FilesListBox->Count(), 1);
    }
};

QTEST_MAIN(TestScan)
#include "test_scan.moc"
