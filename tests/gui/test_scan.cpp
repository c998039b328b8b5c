// Scan runs through the real window on real temporary trees, and the result list.
#include <QtTest>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>

#include <random>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>
#include <set>

#include <unicode/ucol.h>

#include "filelist/CounterLabel.h"
#include "filelist/FilesListBox.h"
#include "filelist/NameOrder.h"
#include "rules/ScanSession.h"
#include "reader/DirectoryReader.h"
#include "settings/HistoryComboBox.h"
#include "support/TestSupport.h"

using namespace vorlix;
using namespace vorlix::test;
using TKind = TPromptsDouble::TKind;

namespace {

// The fixed question of the confirm prompt; confirmationAnswers expects it followed by two CRLF
// pairs and then the display path of the folder being scanned.
const QString ConfirmText = QStringLiteral("This action can automatically change filenames.\r\n Do you want to continue?");

// Reads every row's text from row 0 upward, so a comparison against it checks both which paths are
// listed and the order the list keeps them in.
std::vector<std::string> Listed(const TVorlixForm& w)
{
    std::vector<std::string> out;
    for (int i = 0; i < w.FilesListBox->Count(); ++i)
        out.push_back(w.FilesListBox->Text(i));
    return out;
}

// Maps each row's text, with its first root.size() bytes cut off, to the row's status. Every row
// is assumed to start with root. Two rows that become equal after the cut would collapse into one
// map entry.
std::map<std::string, int> ListedStatus(const TVorlixForm& w, const std::string& root)
{
    std::map<std::string, int> out;
    for (int i = 0; i < w.FilesListBox->Count(); ++i)
        out[w.FilesListBox->Text(i).substr(root.size())] = w.FilesListBox->Status(i);
    return out;
}

// Each row's status is used directly as an index into the three counts: 0 means no need to rename,
// 1 is renamed and 2 must be renamed. The form's counters and the text of their labels must both
// agree with that tally.
void CheckCountersMatchList(const TVorlixForm& w)
{
    int counts[3] = {0, 0, 0};
    for (int i = 0; i < w.FilesListBox->Count(); ++i)
        ++counts[w.FilesListBox->Status(i)];
    QCOMPARE(w.CountNoNeedToRename(), counts[0]);
    QCOMPARE(w.CountIsRenamed(), counts[1]);
    QCOMPARE(w.CountMustBeRenamed(), counts[2]);
    QCOMPARE(w.CountNoNeedToRenameLabel->text(), QString::number(counts[0]));
    QCOMPARE(w.CountIsRenamedLabel->text(), QString::number(counts[1]));
    QCOMPARE(w.CountMustBeRenamedLabel->text(), QString::number(counts[2]));
}

// Keeps only the contents of a path-to-content snapshot, as a multiset. A comparison then ignores
// names but still counts equal contents separately. Because each test file gets distinct content,
// equal multisets show that no file vanished or was written over, even where names changed.
std::multiset<std::string> Contents(const std::map<std::string, std::string>& snapshot)
{
    std::multiset<std::string> out;
    for (const auto& [path, content] : snapshot)
        out.insert(content);
    return out;
}

// Puts the folder's display form into the directory box and presses Start. Every caller reads the
// results right after this returns, so the tests rely on the run finishing inside the click.
void Scan(TFormFixture& f, const std::string& dir)
{
    f.Form->HistoryComboBoxDirectory->SetText(DisplayPath(dir));
    f.Form->StartButton->click();
}

} // namespace

// Each slot builds its own fixture and temporary tree. Slots that change the default QLocale set
// it back to C so that later slots sort under C.
class TestScan : public QObject {
    Q_OBJECT
private slots:
    // Rows are sorted by folded name whatever the order of the Add calls: "A.txt" folds beside
    // "a", so it comes before "b.txt".
    void reportFileOrderAndDuplicates()
    {
        TFormFixture f;
        TVorlixForm& w = *f.Form;
        w.FilesListBox->Add("/d/b.txt", fsNoNeedToRename);
        w.FilesListBox->Add("/d/A.txt", fsMustBeRenamed);
        w.FilesListBox->Add("/d/c.txt", fsIsRenamed);
        QCOMPARE(Listed(w), (std::vector<std::string>{"/d/A.txt", "/d/b.txt", "/d/c.txt"}));
        // The same path again, with another status: the first report holds.
        w.FilesListBox->Add("/d/b.txt", fsMustBeRenamed);
        // The list still has three rows. Row 0 (A.txt) keeps fsMustBeRenamed and row 1 (b.txt)
        // keeps fsNoNeedToRename, the statuses of their first Add.
        w.FilesListBox->Add("/d/A.txt", fsNoNeedToRename);
        QCOMPARE(w.FilesListBox->Count(), 3);
        QCOMPARE(w.FilesListBox->Status(0), int(fsMustBeRenamed));
        QCOMPARE(w.FilesListBox->Status(1), int(fsNoNeedToRename));
        CheckCountersMatchList(w);
    }

    // Names that differ only in letter case (or in bytes that are not UTF-8) are
    // different files: each is listed and counted; the order ignores letter case
    // and puts such names in the order of their bytes.
    void caseVariantsAreListedApart_data()
    {
        // Name of the QLocale that is the default while the reports are added and the rows are
        // read back.
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QStringList>("reports"); // "status path", in report order
        QTest::addColumn<QStringList>("listed");  // "status path", in list order
        // Four reports, with "photo.jpg" given twice; the second report is a duplicate and is
        // dropped, leaving three rows.
        const QStringList photos = {QStringLiteral("0 /d/Photo.jpg"), QStringLiteral("0 /d/photo.jpg"),
                                    QStringLiteral("0 /d/PHOTO.jpg"), QStringLiteral("0 /d/photo.jpg")};
        // The three spellings fold equal, so byte order breaks the tie. In "PHOTO" against
        // "Photo", 'H' is below 'h'. In "Photo" against "photo", 'P' is below 'p'.
        const QStringList photosListed = {QStringLiteral("0 /d/PHOTO.jpg"), QStringLiteral("0 /d/Photo.jpg"),
                                          QStringLiteral("0 /d/photo.jpg")};
        // The same reports and the same expected order under each of the three locales.
        for (const char* locale : {"C", "de_DE", "tr_TR"})
            QTest::addRow("three spellings, %s", locale) << QString::fromLatin1(locale) << photos << photosListed;
        // PHOTO.JPG is first reported with status 2 and later with 0; it keeps 2. It is listed
        // before Photo.jpg because the folded tie is broken by 'H' being below 'h'.
        QTest::newRow("failed repair beside its other spelling")
            << "C"
            << QStringList{QStringLiteral("0 /d/Photo.jpg"), QStringLiteral("2 /d/PHOTO.JPG"),
                           QStringLiteral("0 /d/PHOTO.JPG")}
            << QStringList{QStringLiteral("2 /d/PHOTO.JPG"), QStringLiteral("0 /d/Photo.jpg")};
        // Folder "X" and folder "x" differ only in case, and 'X' is below 'x', so the whole folder
        // X comes first. Inside x, "Ab.txt" keeps status 2 and "ab.txt" keeps 1, and the later
        // reports are dropped.
        QTest::newRow("first report wins, among spellings")
            << "de_DE"
            << QStringList{QStringLiteral("2 /d/x/Ab.txt"), QStringLiteral("1 /d/x/ab.txt"),
                           QStringLiteral("0 /d/x/Ab.txt"), QStringLiteral("0 /d/x/ab.txt"),
                           QStringLiteral("0 /d/X/ab.txt")}
            << QStringList{QStringLiteral("0 /d/X/ab.txt"), QStringLiteral("2 /d/x/Ab.txt"),
                           QStringLiteral("1 /d/x/ab.txt")};
        // Six reports with I.txt and i.txt given twice, which leaves four rows. The listed column
        // is empty, so only membership, statuses and counters are checked, not order.
        QTest::newRow("dotted and dotless i, Turkish")
            << "tr_TR"
            << QStringList{QStringLiteral("0 /d/I.txt"), QStringLiteral("0 /d/i.txt"),
                           QStringLiteral("0 /d/\u0130.txt"), QStringLiteral("0 /d/\u0131.txt"),
                           QStringLiteral("0 /d/i.txt"), QStringLiteral("0 /d/I.txt")}
            << QStringList{};
        // Here the table text holds a backslash followed by x and two hex digits, which the test
        // turns into one byte. "\xfe.TXT" sorts before "\xfe.txt" because 'T' is below 't' once
        // the folded forms tie. The second report of "\xff.txt" is dropped, so it keeps status 0.
        QTest::newRow("bytes that are not UTF-8")
            << "de_DE"
            << QStringList{QStringLiteral("0 /d/\\xff.txt"), QStringLiteral("0 /d/\\xfe.txt"),
                           QStringLiteral("2 /d/\\xff.txt"), QStringLiteral("0 /d/\\xfe.TXT")}
            << QStringList{QStringLiteral("0 /d/\\xfe.TXT"), QStringLiteral("0 /d/\\xfe.txt"),
                           QStringLiteral("0 /d/\\xff.txt")};
    }

    void caseVariantsAreListedApart()
    {
        QFETCH(QString, locale);
        QFETCH(QStringList, reports);
        QFETCH(QStringList, listed);
        // In the table "\\xNN" stands for one byte.
        auto bytes = [](const QString& text) {
            std::string out;
            const QByteArray utf8 = text.toUtf8();
            for (qsizetype i = 0; i < utf8.size(); ++i) {
                if (utf8.mid(i, 2) == "\\x") {
                    out += static_cast<char>(utf8.mid(i + 2, 2).toInt(nullptr, 16));
                    i += 3;
                } else {
                    out += utf8[i];
                }
            }
            return out;
        };
        // Set before the fixture is built and kept through every Add, so the list is built and
        // filled under the row's locale.
        QLocale::setDefault(QLocale(locale));
        TFormFixture f;
        TVorlixForm& w = *f.Form;
        // The test's own model of the list: the first status of each path, in the order first
        // reported. A linear search is enough for these short tables.
        std::vector<std::pair<int, std::string>> first; // the first report of each path, in report order
        for (const QString& report : reports) {
            // The status is the single leading digit; the path starts after the space, at index 2.
            const int status = report.left(1).toInt();
            const std::string path = bytes(report.mid(2));
            w.FilesListBox->Add(path, static_cast<TFileStatus>(status));
            // A path is recorded only the first time it appears, matching the list keeping the
            // first report of a path.
            if (std::none_of(first.begin(), first.end(), [&](const auto& e) { return e.second == path; }))
                first.emplace_back(status, path);
        }
        // Reset before any check, because a failing QCOMPARE returns from the slot and would
        // otherwise leave the locale set for later slots.
        QLocale::setDefault(QLocale::c());
        // Every path reported is listed once, under its first status.
        QCOMPARE(w.FilesListBox->Count(), int(first.size()));
        for (const auto& [status, path] : first) {
            // IndexOf matches exact text, so each case variant has to be found under its own
            // spelling.
            const int row = w.FilesListBox->IndexOf(path);
            QVERIFY2(row >= 0, path.c_str());
            QCOMPARE(w.FilesListBox->Text(row), path);
            QCOMPARE(w.FilesListBox->Status(row), status);
        }
        // A row with an empty listed column, such as the Turkish one, skips the order check.
        if (!listed.isEmpty()) {
            std::vector<std::string> expected;
            for (const QString& entry : listed)
                expected.push_back(bytes(entry.mid(2)));
            QCOMPARE(Listed(w), expected);
        }
        CheckCountersMatchList(w);
    }

    // In C the folded names "b.txt" and "b2.txt" compare with '.' below '2', so "/d/b.txt" comes
    // before "/d/B2.txt", and "C" folds in after both.
    void listOrderIgnoresCaseInTheUsersLanguage()
    {
        // The C locale orders by case-folded bytes; another language by its collation.
        for (const QLocale& locale : {QLocale::c(), QLocale(QLocale::German, QLocale::Germany)}) {
            QLocale::setDefault(locale);
            // A new list for each locale, built after that locale becomes the default.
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

    // Trace: "/d/B/z" comes before "/d/b" because the names tie once folded and 'B' is below 'b'.
    // "/d/b" comes before "/d/b/a/q", which it begins. "/d/b c/x" follows all of folder "b"
    // because "b" is a prefix of "b c". "/e" is last because "d" is below "e".
    void listOrderGoesFolderByFolder()
    {
        // The delimiter sorts before every other character: a folder's entries stay
        // together, and a path stands before the longer paths it begins.
        TFilesListBox list;
        for (const char* path : {"/d/b c/x", "/d/b/y", "/d/b", "/d/a.txt", "/d/B/z", "/d/c.txt", "/d/b/a/q", "/e"})
            list.Add(path, 0);
        std::vector<std::string> order;
        for (int i = 0; i < list.Count(); ++i)
            order.push_back(list.Text(i));
        QCOMPARE(order, (std::vector<std::string>{"/d/a.txt", "/d/B/z", "/d/b", "/d/b/a/q", "/d/b/y", "/d/b c/x",
                                                  "/d/c.txt", "/e"}));
    }

    // Many names in both kinds of order, added in random order with the list read
    // in between, stand as a plain sort of the paths would put them; every row and
    // the selection are found again.
    void listOrderMatchesAPlainSort_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::newRow("C") << "C";
        QTest::newRow("German") << "de_DE";
    }

    void listOrderMatchesAPlainSort()
    {
        QFETCH(QString, locale);
        // Only non-C rows use ICU. Secondary strength ignores differences of letter case but keeps
        // accent differences, and any tie is then broken by bytes in compareName.
        UCollator* collator = nullptr;
        if (locale != QLatin1String("C")) {
            UErrorCode status = U_ZERO_ERROR;
            collator = ucol_open(locale.toLatin1().constData(), &status);
            QVERIFY(U_SUCCESS(status));
            ucol_setStrength(collator, UCOL_SECONDARY);
        }
        // Collated as its characters, a byte outside any character as U+F700 plus the byte.
        auto collationText = [](const std::string& s) {
            std::u16string out;
            for (size_t i = 0; i < s.size();) {
                size_t len = 0;
                for (size_t n = 1; n <= 4 && i + n <= s.size() && !len; ++n) {
                    const QString q = QString::fromUtf8(s.data() + i, qsizetype(n));
                    if (q.size() >= 1 && !q.contains(QChar::ReplacementCharacter))
                        len = n;
                }
                if (len == 0) {
                    out.push_back(char16_t(0xF700 + static_cast<unsigned char>(s[i++])));
                    continue;
                }
                out += QString::fromUtf8(s.data() + i, qsizetype(len)).toStdU16String();
                i += len;
            }
            return out;
        };
        // Compares one path component, by collation or by FoldPathCase, and falls back to the raw
        // bytes when the first comparison ties. Distinct names therefore never compare equal, as
        // the list keeps case variants apart.
        auto compareName = [&](const std::string& a, const std::string& b) {
            int c = 0;
            if (collator) {
                const std::u16string ta = collationText(a), tb = collationText(b);
                c = ucol_strcoll(collator, reinterpret_cast<const UChar*>(ta.data()), int32_t(ta.size()),
                                 reinterpret_cast<const UChar*>(tb.data()), int32_t(tb.size()));
            } else {
                c = FoldPathCase(a).compare(FoldPathCase(b));
            }
            return c != 0 ? c : a.compare(b);
        };
        // For example "/r/big/x" splits into "", "r", "big" and "x"; the leading empty part is the
        // same for every absolute path.
        auto split = [](const std::string& path) {
            std::vector<std::string> parts;
            size_t from = 0;
            for (size_t at; (at = path.find('/', from)) != std::string::npos; from = at + 1)
                parts.push_back(path.substr(from, at - from));
            parts.push_back(path.substr(from));
            return parts;
        };
        // The first component that differs decides the order. When one path runs out first, the
        // shorter one comes first, so a folder path stands before the entries under it.
        auto less = [&](const std::string& a, const std::string& b) {
            const auto pa = split(a), pb = split(b);
            for (size_t i = 0; i < pa.size() && i < pb.size(); ++i)
                if (const int c = compareName(pa[i], pb[i]))
                    return c < 0;
            return pa.size() < pb.size();
        };

        // A fixed seed makes the names, the shuffle and the rows read in between the same on every
        // run.
        std::mt19937 rng(7);
        // Pieces include letters that differ only in case, separators, digits and both spellings
        // of the extension. Joined at random, they produce names that tie under folding or
        // collation and have to be told apart by bytes.
        const std::vector<std::string> pieces = {"a", "A", "b", "B", "\xc3\xa9", "\xc3\x89", "e", "E", "\xc3\x9f", "ss",
                                                 "\xc3\xbc", "\xc3\x9c", "u", "\xe2\x84\xaa", "k", "K", " ", "-",
                                                 "_", "1", "10", "2", ".txt", ".TXT", "\xff", "\xfe", "\xc3"};
        // Joins between 1 and maxPieces random pieces; for maxPieces 6, n lies in 1..6.
        auto word = [&](int maxPieces) {
            std::string w;
            const int n = 1 + int(rng() % unsigned(maxPieces));
            for (int i = 0; i < n; ++i)
                w += pieces[rng() % pieces.size()];
            return w;
        };
        std::vector<std::string> paths;
        // The numeric suffix is i % 97, between 0 and 96, so random words with the same suffix can
        // still repeat. The set of unique paths accounts for such repeats.
        for (int i = 0; i < 4500; ++i) // one folder large enough to be sorted in several batches
            paths.push_back("/r/big/" + word(6) + std::to_string(i % 97));
        // 2500 more paths under "/r", each with 0 to 3 folder levels whose names have one or two
        // pieces, ending in a file name of up to four pieces.
        for (int i = 0; i < 2500; ++i) {
            std::string path = "/r";
            for (int depth = int(rng() % 4); depth > 0; --depth)
                path += "/" + word(2);
            paths.push_back(path + "/" + word(4));
        }
        // Random insertion order, so the files of the big folder and of the other folders arrive
        // interleaved.
        std::shuffle(paths.begin(), paths.end(), rng);
        // Two paths already present are appended at the end, so Add has to report them as
        // duplicates.
        paths.push_back(paths[10]); // a path reported twice
        paths.push_back(paths[20]);

        // The locale is the default only while the list is built and is reset at once. The adds
        // then run under C, so the order has to follow the locale the list was built with.
        QLocale::setDefault(QLocale(locale));
        TFilesListBox list;
        QLocale::setDefault(QLocale::c());
        std::set<std::string> unique;
        std::string selected;
        for (size_t i = 0; i < paths.size(); ++i) {
            // Add has to return true exactly when the path is new, which is exactly when
            // std::set::insert reports an insertion.
            QCOMPARE(list.Add(paths[i], 0), unique.insert(paths[i]).second);
            // Fires at i = 350, 1050, 1750 and so on. By then at least 351 paths have been added,
            // so Count is never zero and the modulo is defined.
            if (i % 700 == 350) { // reading a row sorts in what is pending
                const int row = int(rng() % unsigned(list.Count()));
                // The first read selects its row. Later reads check that the selection still names
                // the same path after later inserts have moved rows.
                if (selected.empty()) {
                    list.SetItemIndex(row);
                    selected = list.Text(row);
                }
                // A row's text looked up again gives back that same row, so lookup and row numbers
                // agree after pending entries are sorted in.
                QCOMPARE(list.IndexOf(list.Text(row)), row);
                QCOMPARE(list.Text(list.ItemIndex()), selected);
            }
        }
        // The model order: the unique paths sorted with the folder-by-folder comparison defined
        // above.
        std::vector<std::string> expected(unique.begin(), unique.end());
        std::sort(expected.begin(), expected.end(), less);
        std::vector<std::string> order;
        for (int i = 0; i < list.Count(); ++i)
            order.push_back(list.Text(i));
        // Closed before the checks, since a failing check returns from the slot early.
        if (collator)
            ucol_close(collator);
        QCOMPARE(order.size(), expected.size());
        for (size_t i = 0; i < order.size(); ++i)
            QVERIFY2(order[i] == expected[i], qPrintable(QStringLiteral("row %1: %2 instead of %3")
                                                             .arg(i)
                                                             .arg(DisplayPath(order[i]), DisplayPath(expected[i]))));
        // Every 97th row is looked up by its text, to check the lookup across the whole list.
        for (int i = 0; i < list.Count(); i += 97)
            QCOMPARE(list.IndexOf(order[size_t(i)]), i);
        QCOMPARE(list.Text(list.ItemIndex()), selected);
    }

    void largeFolderKeepsItsDuplicateTest()
    {
        // Enough names in one folder for its table of names to split and grow.
        TFilesListBox list;
        const int count = 40000;
        // For example i = 1 gives "/big/N7919.txt", and i = 3 gives "/big/N23757.TXT" because 3 is
        // divisible by 3. The first loop's QVERIFY requires every path(i) to be new.
        auto path = [](int i) { return "/big/N" + std::to_string(i * 7919 % 40000) + (i % 3 ? ".txt" : ".TXT"); };
        for (int i = 0; i < count; ++i)
            QVERIFY(list.Add(path(i), i % 3));
        // The second pass re-adds every path with status 0. Add must return false each time and
        // must leave the first status in place.
        for (int i = 0; i < count; ++i)
            QVERIFY(!list.Add(path(i), 0));
        QCOMPARE(list.Count(), count);
        // Forty sampled paths, each found, checked against its first status, deleted and confirmed
        // gone.
        for (int i = 0; i < count; i += 1000) {
            const int row = list.IndexOf(path(i));
            QVERIFY(row >= 0);
            QCOMPARE(list.Text(row), path(i));
            QCOMPARE(list.Status(row), i % 3);
            list.Delete(row);
            QVERIFY(!list.Contains(path(i)));
        }
        // The deleted paths are new again, and re-adding them brings the count back to 40000.
        for (int i = 0; i < count; i += 1000)
            QVERIFY(list.Add(path(i), 0));
        QCOMPARE(list.Count(), count);
        // A loose order check: each pair of neighbouring rows rises either in raw bytes or in
        // folded form.
        for (int i = 1; i < count; ++i)
            QVERIFY(list.Text(i - 1) < list.Text(i) || FoldPathCase(list.Text(i - 1)) < FoldPathCase(list.Text(i)));
    }

    void renamedEntriesKeepTheirRowAndTheDuplicateTest()
    {
        for (const QLocale& locale : {QLocale::c(), QLocale(QLocale::German, QLocale::Germany)}) {
            QLocale::setDefault(locale);
            TFilesListBox list;
            for (const char* path : {"/d/a.txt", "/d/m.txt", "/d/z.txt"})
                QVERIFY(list.Add(path, 0));
            // SetText changes the row's text without moving the row: "Q" would fold after "m", yet
            // it stays in row 0.
            list.SetText(0, "/d/Q.txt");
            QCOMPARE(list.Text(0), std::string("/d/Q.txt")); // kept its row
            QVERIFY(!list.Add("/d/Q.txt", 0));                // listed under its new text
            QVERIFY(list.Contains("/d/Q.txt"));
            QCOMPARE(list.IndexOf("/d/Q.txt"), 0);
            QCOMPARE(list.IndexOf("/d/q.txt"), -1);           // exact text only
            QVERIFY(!list.Contains("/d/a.txt"));              // the old text is free again
            // Sorted in against the current rows: it lands in row 1, right after the renamed
            // entry.
            QVERIFY(list.Add("/d/a.txt", 0));                 // sorts beside the entry it was
            QCOMPARE(list.Text(0), std::string("/d/Q.txt"));
            QCOMPARE(list.Text(1), std::string("/d/a.txt"));
            QVERIFY(!list.Add("/d/m.txt", 0));
            // Once the other spelling is added the rows are Q, a, M.TXT, m and z. M.TXT comes
            // before m.txt because 'M' is below 'm' after folding.
            QVERIFY(list.Add("/d/M.TXT", 0));                 // another spelling, another file
            QCOMPARE(list.Count(), 5);
            list.Delete(list.IndexOf("/d/Q.txt"));
            QVERIFY(!list.Contains("/d/Q.txt"));
            QCOMPARE(list.Text(0), std::string("/d/a.txt"));
            QVERIFY(list.Add("/d/Q.txt", 0));
            QCOMPARE(list.Count(), 5);
            // After the delete, Q.txt is added again and sorts by its own text among a, M, m and
            // z, so z.txt ends up last at row 4.
            QCOMPARE(list.Text(4), std::string("/d/z.txt"));
        }
        QLocale::setDefault(QLocale::c());
    }

    void onlyEntriesAmongTheShownRowsRepaintTheList()
    {
        // Counts the Paint events that reach the viewport. Returning false lets each paint still
        // happen.
        struct TPaintCounter : QObject {
            int Paints = 0;
            bool eventFilter(QObject*, QEvent* e) override
            {
                Paints += e->type() == QEvent::Paint;
                return false;
            }
        } counter;
        TFilesListBox list;
        // High enough for five rows plus a 4-pixel margin, so only the first rows of the 30 are
        // shown.
        list.resize(300, 5 * TFilesListBox::RowHeight + 4);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        for (int i = 10; i < 40; ++i)
            list.Add("/d/m" + std::to_string(i), 0);
        // Installed only after the first adds, and the paints those adds cause are then waited out
        // by the quiet check.
        list.viewport()->installEventFilter(&counter);
        // Let the paints of the rows above run out first: on a loaded machine
        // they can still be queued after any fixed wait.
        const auto quiet = [&] {
            counter.Paints = 0;
            QTest::qWait(30);
            return counter.Paints == 0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(quiet(), 10000);
        // "m39" is the last row, so "z1" sorts below every shown row and no paint is expected.
        list.Add("/d/z1", 0); // sorts after every shown row
        QTest::qWait(30);
        QCOMPARE(counter.Paints, 0);
        // "a1" sorts before "m10" into row 0 and shifts every shown row, so a repaint has to
        // follow.
        list.Add("/d/a1", 0); // lands on the first row
        QTRY_VERIFY(counter.Paints > 0);
        QCOMPARE(list.Text(0), std::string("/d/a1"));

        // Shown rows inside a subfolder; new files of the folder above it sort
        // before or after that whole subfolder by name.
        list.Clear();
        for (int i = 10; i < 40; ++i)
            list.Add("/e/s/m" + std::to_string(i), 0);
        QTRY_VERIFY_WITH_TIMEOUT(quiet(), 10000);
        // Component "z.txt" against folder "s": "s" is lower, so this file follows the whole
        // subfolder.
        list.Add("/e/z.txt", 0); // after the subfolder "s": below the shown rows
        list.Add("/e/s/z1", 0);  // last in the subfolder
        QTest::qWait(30);
        QCOMPARE(counter.Paints, 0);
        list.Add("/e/a.txt", 0); // before the subfolder: the first row
        QTRY_VERIFY(counter.Paints > 0);
        QCOMPARE(list.Text(0), std::string("/e/a.txt"));
        // The last row confirms that /e/z.txt sorted after /e/s/z1 and every other entry of the
        // subfolder.
        QCOMPARE(list.Text(list.Count() - 1), std::string("/e/z.txt"));
    }

    void rowsAreDrawnAtTheirOffsets()
    {
        TFormFixture f;
        TVorlixForm& w = *f.Form;
        w.FilesListBox->resize(300, 80);
        w.FilesListBox->Add("/x/first.txt", fsIsRenamed);
        w.FilesListBox->Add("/x/second.txt", fsMustBeRenamed);
        w.FilesListBox->SetItemIndex(0);
        // Grabs the viewport after the first row is selected. The pixel rows of row r run from r *
        // RowHeight up to the next row's start.
        const QImage image = w.FilesListBox->viewport()->grab().toImage();
        const QColor highlight = w.FilesListBox->palette().color(QPalette::Highlight);
        const QColor base = w.FilesListBox->palette().color(QPalette::Base);
        // Scans columns x0 to x1 across the pixel rows of one list row. In these checks columns 0
        // to 1 are the margin, 2 to 14 the glyph, 16 to 21 the gap and 22 onward the text; column
        // 15 is checked in neither direction.
        auto rowHas = [&](int row, int x0, int x1, auto predicate) {
            for (int y = row * TFilesListBox::RowHeight; y < (row + 1) * TFilesListBox::RowHeight; ++y)
                for (int x = x0; x <= x1; ++x)
                    if (predicate(QColor(image.pixel(x, y))))
                        return true;
            return false;
        };
        // Returns a predicate that is true for any pixel whose colour is not c.
        auto differs = [](const QColor& c) { return [c](const QColor& p) { return p != c; }; };
        // Selected row: selection colour left of the glyph and between glyph and text.
        QVERIFY(!rowHas(0, 0, 1, differs(highlight)));
        QVERIFY(!rowHas(0, 16, 21, differs(highlight)));
        QVERIFY(rowHas(0, 2, 14, differs(highlight)));  // the glyph
        QVERIFY(rowHas(0, 22, 80, differs(highlight))); // the text
        // Other rows on the list's own background; the green and red flags differ.
        QVERIFY(!rowHas(1, 0, 1, differs(base)));
        QVERIFY(!rowHas(1, 16, 21, differs(base)));
        // Thresholds for the flags: row 1 (fsMustBeRenamed) needs a pixel with strong red and
        // little green, and row 0 (fsIsRenamed) one with strong green and little red.
        QVERIFY(rowHas(1, 2, 14, [](const QColor& p) { return p.red() > 150 && p.green() < 80; }));
        QVERIFY(rowHas(0, 2, 14, [](const QColor& p) { return p.green() > 120 && p.red() < 80; }));
    }

    // "/a.txt" sorts before the selected "/m.txt", so the selection index moves from 0 to 1 and
    // still names "/m.txt".
    void selectionFollowsItsEntry()
    {
        TFormFixture f;
        TVorlixForm& w = *f.Form;
        w.FilesListBox->Add("/m.txt", fsNoNeedToRename);
        w.FilesListBox->SetItemIndex(0);
        w.FilesListBox->Add("/a.txt", fsNoNeedToRename);
        QCOMPARE(w.GetSelectedFile(), std::string("/m.txt"));
        QCOMPARE(w.FilesListBox->ItemIndex(), 1);
    }

    // Nothing is selected, so ItemIndex is -1, and GetSelectedFile throws with that index in its
    // message.
    void getSelectedFileWithoutSelection()
    {
        TFormFixture f;
        f.Form->FilesListBox->Add("/a.txt", fsNoNeedToRename);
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
        w.FilesListBox->Add("/kept.txt", fsMustBeRenamed);
        // Three invalid inputs: an empty string, an existing regular file and a path that does not
        // exist.
        const std::string dir = which == QStringLiteral("empty") ? ""
                                : which == QStringLiteral("file") ? file
                                                                  : tree.Path("nope");
        Scan(f, dir);
        QCOMPARE(f.Doubles.Prompts->Texts(TKind::Information),
                 std::vector<QString>{QStringLiteral("Invalid directory.")});
        // The row added earlier and its counter stay, so a rejected folder leaves the list as it
        // was.
        QCOMPARE(w.FilesListBox->Count(), 1);
        QCOMPARE(w.CountMustBeRenamed(), 1);
    }

    // With the fixture's defaults and an empty mask, the run lists the subfolder's file too, flags
    // only A.TXT and shows no prompt.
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
        // An empty mask is written back as "*.*" when the scan starts.
        QCOMPARE(w.FilemaskHistoryComboBox->Text(), QStringLiteral("*.*"));
        QCOMPARE(ListedStatus(w, tree.Root()),
                 (std::map<std::string, int>{{"A.TXT", fsMustBeRenamed}, {"b.txt", fsNoNeedToRename},
                                             {"sub/c d.txt", fsNoNeedToRename}}));
        CheckCountersMatchList(w);
        // When the run ends, the button text is back to "&Search", the status bar is empty because
        // nothing failed, and the session is no longer active.
        QCOMPARE(w.StartButton->text(), QStringLiteral("&Search"));
        QCOMPARE(w.StatusBar->currentMessage(), QString());
        QVERIFY(!w.ScanSession->Active());
        QVERIFY(Exists(tree.Path("A.TXT"))); // nothing renamed
    }

    // With show-all off only flagged files are listed. With recursion off, sub/deep.TXT is never
    // reached, even though it would be flagged.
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
    // Ticking rename-extension lets the run change names, so the scan asks before it starts; one
    // answer is queued for that question.
    void confirmationAnswers()
    {
        QFETCH(bool, answer);
        TTempTree tree;
        tree.File("ABC.TXT", "abc");
        TFormFixture f;
        f.ShowActive();
        TVorlixForm& w = *f.Form;
        w.FilesListBox->Add("/old.txt", fsNoNeedToRename);
        w.RenameExtensionCheckBox->click();
        f.Doubles.Prompts->ConfirmAnswers = {answer};
        Scan(f, tree.Root());
        // The fixed question, then the folder that the run will change.
        QCOMPARE(f.Doubles.Prompts->Texts(TKind::Confirm),
                 std::vector<QString>{ConfirmText + QStringLiteral("\r\n\r\n") + DisplayPath(tree.Root())});
        if (answer) {
            // On yes, the old list is replaced by the renamed file, which keeps its content under
            // the new name.
            QCOMPARE(Listed(w), std::vector<std::string>{tree.Path("ABC.txt")});
            QCOMPARE(w.CountIsRenamed(), 1);
            QCOMPARE(ReadAll(tree.Path("ABC.txt")), std::string("abc"));
        } else {
            // On no, the list keeps its earlier row and the file is left as it was, so a declined
            // run clears nothing.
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
        // Clicking the check box unticks the extension check; the repair box stays ticked but is
        // disabled, so nothing can change and nothing is asked.
        w.CheckExtensionCheckBox->click(); // repair stays ticked but disabled
        Scan(f, tree.Root());
        QVERIFY(f.Doubles.Prompts->Shown.empty());
        QVERIFY(Exists(tree.Path("x.TXT")));
    }

    // Turning on custom replace with empty old and new texts still counts as a possible change, so
    // the question is shown once.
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
        // 100 files in five folders of 20, so a stop partway through leaves some unlisted.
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
        // The session calls this hook while it runs. On the 30th call the test reads the path in
        // the status bar, then presses the button, which reads "&Stop" during a run and "&Search"
        // right after.
        w.ScanSession->ProcessEvents = [&] {
            if (++pumps == 30) {
                statusSeen = PathFromText(w.StatusBar->currentMessage());
                QCOMPARE(w.StartButton->text(), QStringLiteral("&Stop"));
                w.StartButton->click();
                QCOMPARE(w.StartButton->text(), QStringLiteral("&Search"));
            }
        };
        Scan(f, tree.Root());
        QVERIFY(!w.ScanSession->Active());
        // The run ended early: some files were listed, but fewer than all 100.
        QVERIFY(w.FilesListBox->Count() > 0);
        QVERIFY(w.FilesListBox->Count() < 100);
        // The status bar showed a path starting with the root while the run was working.
        QVERIFY(statusSeen.rfind(tree.Root(), 0) == 0);
        QCOMPARE(w.StatusBar->currentMessage(), QString());
        const int listed = w.FilesListBox->Count();
        CheckCountersMatchList(w);
        // The next start clears everything and lists every file.
        w.ScanSession->ProcessEvents = nullptr;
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
        // On the 5th call the hook closes the window. It records that the window is still visible
        // right after close() returns.
        w.ScanSession->ProcessEvents = [&] {
            if (++pumps == 5) {
                w.close();
                visibleAfterClose = w.isVisible();
            }
        };
        Scan(f, tree.Root());
        QVERIFY(visibleAfterClose);
        // All 30 files are listed, so the close waited for the run. QTRY then waits until the
        // window is hidden.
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
        // Created after the option is set, and its name needs an extension repair, so a rename is
        // attempted on it.
        tree.File("C.TXT");
        f.Doubles.Prompts->DefaultAnswer = true;
        // Every rename attempt throws, which ends the run from inside the rename step.
        f.Doubles.FileSystem->FailRename = [](const std::string&, const std::string&) -> bool {
            throw EVorlixError("Disk on fire");
        };
        Scan(f, tree.Root());
        QVERIFY(!w.ScanSession->Active());
        // The button is back to its idle text for a run that can rename. The error is shown once
        // in a Stop prompt, with a period added, and C.TXT keeps its name.
        QCOMPARE(w.StartButton->text(), QStringLiteral("&Search and Rename"));
        QCOMPARE(f.Doubles.Prompts->Texts(TKind::Stop), std::vector<QString>{QStringLiteral("Disk on fire.")});
        QVERIFY(Exists(tree.Path("C.TXT")));
        CheckCountersMatchList(w);
    }

    // Repairs whose targets collide with other files: nothing is lost or overwritten.
    void collidingRepairsLoseNothing()
    {
        TTempTree tree;
        // Pairs are chosen so that a repaired name equals an existing file, for example "a b.txt"
        // with its space repaired becomes "a_b.txt". The same pairs occur in the subfolder too.
        const char* names[] = {"a b.txt", "a_b.txt", "ABC.TXT", "Abc.txt", "x  y.TXT", "x_y.txt", "x y.txt",
                               "README", "Readme", "q__r.Doc", "q_r.doc", "sub/a b.txt", "sub/a_b.txt",
                               "sub/LOUD.JPG", "sub/Loud.jpg", "NEW FILE.TXT", "sub/other  one.txt"};
        // Each file gets distinct content "content n", which lets the multiset comparison detect
        // any loss or overwrite.
        int n = 0;
        for (const char* name : names)
            tree.File(name, "content " + std::to_string(n++));
        const auto before = Snapshot(tree.Root());
        TFormFixture f;
        f.ShowActive();
        TVorlixForm& w = *f.Form;
        // Each click toggles its box, ticking the checks and repairs for spaces, upper case,
        // extensions and double spaces.
        for (QCheckBox* box : {w.CheckSpaceCheckBox, w.RenameSpaceCheckBox, w.CheckUppercaseCheckBox,
                               w.RenameUppercaseCheckBox, w.RenameExtensionCheckBox, w.CheckDoubleSpaceCheckBox,
                               w.RenameDoubleSpaceCheckBox})
            box->click();
        f.Doubles.Prompts->DefaultAnswer = true;
        Scan(f, tree.Root());
        const auto after = Snapshot(tree.Root());
        QCOMPARE(after.size(), before.size());
        QCOMPARE(Contents(after), Contents(before));
        // Both counters are nonzero, so the run blocked some repairs and carried out others.
        QVERIFY(w.CountMustBeRenamed() > 0); // some repairs were blocked by existing files
        QVERIFY(w.CountIsRenamed() > 0);
        CheckCountersMatchList(w);
        // Every listed path exists, except the old path of a failed rename, which exists too.
        for (const std::string& path : Listed(w))
            QVERIFY2(Exists(path), path.c_str());
    }

    // A scan that could not read a folder or rename a file says so: the status bar
    // counts both when the scan ends, and a row whose rename failed tells why (its
    // tool tip, and the status bar while it is selected).
    void whatAScanCouldNotDoIsShown()
    {
        TTempTree tree;
        tree.File("a b.txt", "mine");
        tree.File("a_b.txt", "other");
        tree.File("good.txt", "good");
        tree.File("locked/x y.txt", "hidden");
        // The root is opened to everyone, so the unprivileged file-system user can still rename in
        // it. The "locked" folder gets mode 0 and cannot be read.
        QCOMPARE(::chmod(tree.Root().c_str(), 0777), 0);
        QCOMPARE(::chmod(tree.Path("locked").c_str(), 0), 0);
        TFormFixture f;
        TVorlixForm& w = *f.Form;
        for (QCheckBox* box : {w.CheckSpaceCheckBox, w.RenameSpaceCheckBox, w.OptionShowAllCheckBox,
                               w.OptionRecursiveCheckBox})
            box->setChecked(true);
        f.Doubles.Prompts->DefaultAnswer = true;
        {
            // Root reads any folder; the scan runs with the file permissions of nobody.
            const uid_t before = ::geteuid() == 0 ? ::setfsuid(65534) : 0;
            Scan(f, tree.Root());
            if (::geteuid() == 0)
                ::setfsuid(before);
        }
        ::chmod(tree.Path("locked").c_str(), 0755);

        // The file in the unreadable folder is missing. "a b.txt" is red because its target
        // "a_b.txt" exists, and the other two files need nothing.
        QCOMPARE(ListedStatus(w, tree.Root()), (std::map<std::string, int>{{"a b.txt", fsMustBeRenamed},
                                                                            {"a_b.txt", fsNoNeedToRename},
                                                                            {"good.txt", fsNoNeedToRename}}));
        const QString summary = QStringLiteral("1 folder could not be read; 1 rename failed");
        QCOMPARE(w.StatusBar->currentMessage(), summary);
        const int red = w.FilesListBox->IndexOf(tree.Path("a b.txt"));
        const QString why = QStringLiteral("Not renamed to a_b.txt: a file with the new name exists");
        QCOMPARE(w.FilesListBox->Note(red), why);
        QCOMPARE(w.FilesListBox->Note(w.FilesListBox->IndexOf(tree.Path("good.txt"))), QString());
        // Selecting the failed row shows its note in the status bar; selecting a row without a
        // note shows the summary again.
        w.FilesListBox->SetItemIndex(red);
        QCOMPARE(w.StatusBar->currentMessage(), why);
        w.FilesListBox->SetItemIndex(w.FilesListBox->IndexOf(tree.Path("good.txt")));
        QCOMPARE(w.StatusBar->currentMessage(), summary);
        // The row's status text stays the list's own.
        QCOMPARE(w.FilesListBox->Status(red), int(fsMustBeRenamed));

        // A scan that reads everything and renames what it should says nothing.
        QCOMPARE(::unlink(tree.Path("a_b.txt").c_str()), 0);
        Scan(f, tree.Root());
        QCOMPARE(w.StatusBar->currentMessage(), QString());
        QCOMPARE(w.FilesListBox->Note(w.FilesListBox->IndexOf(tree.Path("a_b.txt"))), QString());
    }

    // A check-only run shows the name a repair would give, before anything changes.
    void checkOnlyRunPreviewsTheNewName()
    {
        TTempTree tree;
        tree.File("A B.TXT", "1");
        tree.File(std::string(70, 'x') + ".txt", "2");
        TFormFixture f;
        TVorlixForm& w = *f.Form;
        // All four boxes are ticked, then the space repair is unticked again, so this run may only
        // check.
        for (QCheckBox* box : {w.CheckLengthCheckBox, w.CheckSpaceCheckBox, w.CheckExtensionCheckBox,
                               w.RenameSpaceCheckBox})
            box->setChecked(true);
        w.RenameSpaceCheckBox->setChecked(false);
        w.UseCustomReplaceCheckBox->setChecked(false);
        Scan(f, tree.Root());
        QVERIFY(f.Doubles.Prompts->Shown.empty()); // nothing may change: nothing asked
        const int red = w.FilesListBox->IndexOf(tree.Path("A B.TXT"));
        // The preview shows the name the repairs would give, with the space replaced and the
        // extension lowered, while the file on disk is unchanged.
        QCOMPARE(w.FilesListBox->Note(red), QStringLiteral("Would be renamed to A_B.txt"));
        w.FilesListBox->SetItemIndex(red);
        QCOMPARE(w.StatusBar->currentMessage(), QStringLiteral("Would be renamed to A_B.txt"));
        // Length has no repair: nothing proposed.
        QCOMPARE(w.FilesListBox->Note(w.FilesListBox->IndexOf(tree.Path(std::string(70, 'x') + ".txt"))), QString());
        QVERIFY(Exists(tree.Path("A B.TXT")));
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
        // Replacing "X" with this text would put a path into the name. The file has to stay in
        // place, and the snapshot with one entry shows nothing landed in "other".
        w.CustomReplaceNewValueEdit->SetText(QStringLiteral("/../other/moved"));
        f.Doubles.Prompts->DefaultAnswer = true;
        Scan(f, tree.Root());
        QVERIFY(Exists(tree.Path("reportX.txt")));
        QCOMPARE(Snapshot(tree.Root()).size(), size_t(1));
        QCOMPARE(ListedStatus(w, tree.Root()), (std::map<std::string, int>{{"reportX.txt", fsMustBeRenamed}}));
    }

    // The "Casesensitive" box as the user leaves it decides how the custom
    // replace matches: ticked, only "copy" itself; unticked again, every case of it.
    void customReplaceFollowsTheCasesensitiveBox_data()
    {
        QTest::addColumn<int>("clicks");
        QTest::addColumn<std::string>("renamed");
        // One click ticks the box, so only lowercase "copy" is replaced: "Copy-copy.txt" becomes
        // "Copy-x.txt".
        QTest::newRow("ticked: case-sensitive") << 1 << std::string("Copy-x.txt");
        // Two clicks leave the box unticked, so both spellings are replaced: "Copy-copy.txt"
        // becomes "x-x.txt".
        QTest::newRow("ticked and unticked again: any case") << 2 << std::string("x-x.txt");
    }
    void customReplaceFollowsTheCasesensitiveBox()
    {
        QFETCH(int, clicks);
        QFETCH(std::string, renamed);
        TTempTree tree;
        tree.File("Copy-copy.txt", "mine");
        TFormFixture f;
        f.ShowActive();
        TVorlixForm& w = *f.Form;
        w.UseCustomReplaceCheckBox->click();
        w.CustomReplaceOldValueEdit->SetText(QStringLiteral("copy"));
        w.CustomReplaceNewValueEdit->SetText(QStringLiteral("x"));
        for (int i = 0; i < clicks; ++i)
            w.CustomReplaceCasesensitiveCheckBox->click();
        // The number of clicks fixes the box's state: an odd count leaves it ticked.
        QCOMPARE(w.CustomReplaceCasesensitiveCheckBox->isChecked(), clicks % 2 == 1);
        f.Doubles.Prompts->DefaultAnswer = true;
        Scan(f, tree.Root());
        QCOMPARE(Snapshot(tree.Root()), (std::map<std::string, std::string>{{renamed, "mine"}}));
        QCOMPARE(ListedStatus(w, tree.Root()), (std::map<std::string, int>{{renamed, fsIsRenamed}}));
    }

    void renamedFileIsNotCheckedAgain()
    {
        // A replace whose new text contains the old one would grow the name each
        // time the enumeration delivered the renamed file again.
        TTempTree tree;
        // Each name has a single 'a', and its content is its index. For example "f7a.txt" should
        // become "f7aa.txt" exactly once.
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
        // Each file's name is rebuilt from its content, so a second replace on any file would show
        // up as a mismatch.
        for (const auto& [path, content] : Snapshot(tree.Root()))
            QCOMPARE(path, "f" + content + "aa.txt");
        QCOMPARE(w.CountIsRenamed(), 40);
        CheckCountersMatchList(w);
    }

    void rulesReadTheControlsForEveryFile()
    {
        TTempTree tree;
        // Both names fail the extension check, and show-all off lists only flagged files.
        tree.File("a/X.TXT");
        tree.File("b/Y.TXT");
        TFormFixture f;
        TVorlixForm& w = *f.Form;
        w.OptionShowAllCheckBox->setChecked(false);
        // Switch the extension check off as soon as the first directory is entered.
        w.ScanSession->ProcessEvents = [&] {
            // Once the list holds one row the hook unticks the extension check, so Y.TXT, checked
            // afterwards, is not flagged. The test relies on folder "a" being scanned before "b".
            if (w.FilesListBox->Count() == 1)
                w.CheckExtensionCheckBox->setChecked(false);
        };
        Scan(f, tree.Root());
        QCOMPARE(w.FilesListBox->Count(), 1);
    }
};

// Runs every private slot in turn. Because the Q_OBJECT class is defined in this source file, the
// moc output is included at its end.
QTEST_MAIN(TestScan)
#include "test_scan.moc"
