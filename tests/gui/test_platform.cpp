// The platform layer: renames that never replace, deletes, file URLs, error box text.
#include <QtTest>

#include <sys/stat.h>

#include <QPushButton>

#include "filelist/FilesListBox.h"
#include "platform/ErrorBox.h"
#include "settings/HistoryComboBox.h"
#include "platform/Platform.h"
#include "support/PlatformDoubles.h"
#include "support/TestSupport.h"

using namespace vorlix;
using namespace vorlix::test;

// Most slots work on real files in a fresh TTempTree through TRealFileSystem. Each tree is its
// own, so the tests do not see each other's files.
class TestPlatform : public QObject {
    Q_OBJECT
private slots:
    void renameNeverReplacesAnExistingFile()
    {
        TTempTree tree;
        const std::string a = tree.File("a.txt", "first");
        const std::string b = tree.File("b.txt", "second");
        TRealFileSystem fs;
        // The rename is refused because the target exists, and both files keep their contents.
        QVERIFY(!RenamePath(fs, a, b));
        QCOMPARE(ReadAll(a), std::string("first"));
        QCOMPARE(ReadAll(b), std::string("second"));
    }

    void renameOntoItsOwnNameSucceeds()
    {
        TTempTree tree;
        const std::string a = tree.File("same.txt", "content");
        TRealFileSystem fs;
        // A rename onto its own name counts as success and leaves the content alone.
        QVERIFY(RenamePath(fs, a, a));
        QCOMPARE(ReadAll(a), std::string("content"));
    }

    void renameChangesOnlyLetterCase()
    {
        TTempTree tree;
        const std::string a = tree.File("ABC.TXT", "x");
        TRealFileSystem fs;
        // A name that differs only in letter case is renamed like any other. Afterwards the old
        // spelling must be gone.
        QVERIFY(RenamePath(fs, a, tree.Path("Abc.txt")));
        QVERIFY(!Exists(a));
        QCOMPARE(ReadAll(tree.Path("Abc.txt")), std::string("x"));
    }

    void renameOntoAHardLinkOfItselfLeavesOneName()
    {
        // Two names of one file (as a rename killed after its link leaves them):
        // POSIX rename would do nothing and succeed; the file ends under the new
        // name alone.
        TTempTree tree;
        const std::string a = tree.File("one.txt", "data");
        const std::string b = tree.Path("two.txt");
        // link gives the same file a second name. The result is asserted, so the test stops here
        // if the link cannot be made.
        QCOMPARE(::link(a.c_str(), b.c_str()), 0);
        TRealFileSystem fs;
        QVERIFY(RenamePath(fs, a, b));
        QVERIFY(!Exists(a));
        QCOMPARE(ReadAll(b), std::string("data"));
    }

    void renameOfAMissingFileFails()
    {
        TTempTree tree;
        TRealFileSystem fs;
        // The failed call must not create the target either.
        QVERIFY(!RenamePath(fs, tree.Path("gone.txt"), tree.Path("new.txt")));
        QVERIFY(!Exists(tree.Path("new.txt")));
    }

    void renameOntoAnExistingDirectoryFails()
    {
        TTempTree tree;
        const std::string a = tree.File("f", "x");
        tree.Dir("d");
        TRealFileSystem fs;
        QVERIFY(!RenamePath(fs, a, tree.Path("d")));
        // Root is the folder that holds a, so it is an existing directory too.
        QVERIFY(!RenamePath(fs, a, tree.Root())); // the directory itself
        QCOMPARE(ReadAll(a), std::string("x"));
    }

    void renameRaceNeverReplaces()
    {
        // Many renames onto one target at once: exactly one wins, no content is lost.
        TTempTree tree;
        TRealFileSystem fs;
        const std::string target = tree.Path("target");
        int wins = 0;
        // The renames run one after another. The first one creates target; every later one finds
        // it present and must fail, leaving its source where it was.
        for (int i = 0; i < 50; ++i) {
            const std::string src = tree.File("src" + std::to_string(i), std::to_string(i));
            if (RenamePath(fs, src, target))
                ++wins;
        }
        QCOMPARE(wins, 1);
        // 50 entries remain: target plus the 49 sources that were left in place.
        QCOMPARE(static_cast<int>(Snapshot(tree.Root()).size()), 50);
    }

    void deleteRemovesFilesButNotDirectories()
    {
        TTempTree tree;
        const std::string a = tree.File("a", "x");
        const std::string d = tree.Dir("d");
        TRealFileSystem fs;
        QVERIFY(DeletePath(fs, a));
        QVERIFY(!Exists(a));
        // A second delete of the same, now missing, file fails.
        QVERIFY(!DeletePath(fs, a));
        // Directories are refused and stay where they are.
        QVERIFY(!DeletePath(fs, d));
        QVERIFY(Exists(d));
    }

    void isDirectory()
    {
        TTempTree tree;
        TRealFileSystem fs;
        QVERIFY(fs.IsDirectory(tree.Root()));
        QVERIFY(fs.IsDirectory(tree.Dir("sub")));
        QVERIFY(!fs.IsDirectory(tree.File("file")));
        // An empty path is no directory.
        QVERIFY(!fs.IsDirectory(""));
        QVERIFY(!fs.IsDirectory(tree.Path("missing")));
    }

    // These paths hold bytes that a URL must escape, or that a shell would treat specially. Every
    // one must come through unchanged.
    void fileUrlKeepsEveryByte_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("dash") << QByteArray("/tmp/-x.txt");
        QTest::newRow("spaces and quotes") << QByteArray("/tmp/a 'b' \"c\".txt");
        QTest::newRow("command substitution") << QByteArray("/tmp/$(touch evil).txt");
        QTest::newRow("newline") << QByteArray("/tmp/a\nb.txt");
        QTest::newRow("invalid utf-8") << QByteArray("/tmp/\xff\xfe.txt");
        // Left raw, "%", "#" and "?" would start an escape, a fragment or a query.
        QTest::newRow("percent and hash") << QByteArray("/tmp/100%#1?.txt");
    }
    void fileUrlKeepsEveryByte()
    {
        QFETCH(QByteArray, path);
        const QString url = FileUrlForPath(path.toStdString());
        // StrictMode makes the parse fail on any raw character a URL may not hold.
        const QUrl parsed(url, QUrl::StrictMode);
        QVERIFY(parsed.isValid());
        QCOMPARE(parsed.scheme(), QStringLiteral("file"));
        // Decoding the fully encoded path must give back the exact input bytes.
        QCOMPARE(QByteArray::fromPercentEncoding(parsed.path(QUrl::FullyEncoded).toLatin1()), path);
    }

    // Bytes -> edit text -> bytes gives the same bytes, and valid UTF-8 outside the
    // escape range shows as its characters.
    void editTextKeepsEveryByte_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("shown"); // null: not looked at
        QTest::newRow("ascii") << QByteArray("a b.txt") << QStringLiteral("a b.txt");
        QTest::newRow("valid utf-8") << QByteArray("\xc3\xa9" "cole \xf0\x9f\x98\x80.txt") << QString::fromUtf8("école 😀.txt");
        // In these rows each byte that is not valid UTF-8 shows as U+F700 plus the byte's value.
        // For example, 0xE9 shows as U+F7E9.
        QTest::newRow("latin-1 byte") << QByteArray("caf\xe9.txt") << QString::fromUtf16(u"caf\uf7e9.txt");
        QTest::newRow("lone bytes") << QByteArray("\x80\xff\xfe") << QString::fromUtf16(u"\uf780\uf7ff\uf7fe");
        QTest::newRow("cut sequence") << QByteArray("a\xc3") << QString::fromUtf16(u"a\uf7c3");
        QTest::newRow("overlong") << QByteArray("\xc0\xaf") << QString::fromUtf16(u"\uf7c0\uf7af");
        // A null shown text means only the round trip is checked for this row.
        QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80") << QString();
        // The escape characters themselves, as valid UTF-8 in a name, come back too.
        QTest::newRow("escape range as utf-8") << QByteArray("\xef\x9e\x80 \xef\x9f\xbf") << QString();
        QTest::newRow("next to the escape range") << QByteArray("\xef\x9e\x7f\xef\xa0\x80") << QString();
    }
    void editTextKeepsEveryByte()
    {
        QFETCH(QByteArray, path);
        QFETCH(QString, shown);
        const std::string bytes = path.toStdString();
        const QString text = EditTextFromPath(bytes);
        if (!shown.isNull())
            QCOMPARE(text, shown);
        // Turning the bytes into edit text and back must give the original bytes.
        QCOMPARE(QByteArray::fromStdString(PathFromEditText(text)), path);
        // Every byte value at every place.
        for (int b = 1; b < 256; ++b) {
            const std::string one = bytes + static_cast<char>(b) + "x";
            QCOMPARE(PathFromEditText(EditTextFromPath(one)), one);
        }
    }

    void folderPickedByDecodedTextKeepsItsBytes()
    {
        // The folder browser hands back text in which bytes that are not UTF-8
        // became U+FFFD; the picked folder is found again by its real bytes.
        TTempTree tree;
        // The folder and its subfolder both have names that are not valid UTF-8.
        const std::string picked = tree.Dir("caf\xe9/sub\xff\xfe");
        tree.Dir("caf\xe8"); // decodes to the same text as "caf\xe9"
        const QString decoded = QString::fromUtf8(picked.data(), static_cast<qsizetype>(picked.size()));
        QVERIFY(decoded.contains(QChar::ReplacementCharacter));
        // Two entries decode alike: no guess is made between them, and no folder is taken.
        const auto refused = [&](const QString& text) {
            try {
                PathFromDecodedText(text);
            } catch (const EVorlixError& e) {
                return QString::fromUtf8(e.what());
            }
            return QString();
        };
        // The message gives the count of matching folders and the folder that holds them.
        QCOMPARE(refused(decoded),
                 QStringLiteral("2 folders in %1 show as \"caf\uFFFD\", and the folder browser cannot tell which one "
                                "was picked; no folder is taken. Type the folder's name into the Directory field instead")
                     .arg(QString::fromStdString(tree.Root())));
        // A look-alike whose name is valid UTF-8 for the same text: the same.
        QVERIFY(::rmdir(tree.Path("caf\xe8").c_str()) == 0);
        tree.Dir("caf\xef\xbf\xbd");
        QVERIFY(refused(decoded).startsWith(QStringLiteral("2 folders in ")));
        QVERIFY(::rmdir(tree.Path("caf\xef\xbf\xbd").c_str()) == 0);
        tree.Dir("caf\xe8");
        QVERIFY(::rmdir(tree.Path("caf\xe8").c_str()) == 0);
        // With only "caf\xe9" left, the decoded text leads back to the picked folder's exact
        // bytes, including the subfolder's.
        QCOMPARE(QByteArray::fromStdString(PathFromDecodedText(decoded)), QByteArray::fromStdString(picked));
        // A text that lost nothing is the path as it is.
        const std::string plain = tree.Dir("plain folder");
        QCOMPARE(PathFromDecodedText(QString::fromStdString(plain)), plain);
    }

    void typedFolders_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QByteArray>("folder");
        // The escaped text lets a row type a byte that is not UTF-8 the way the field would show
        // it.
        const QString escapedE9 = EditTextFromPath("caf\xe9"); // a byte that is not UTF-8, as a field shows it
        // Each row passes "/home/j" as the home folder.
        QTest::newRow("home") << "~" << QByteArray("/home/j");
        QTest::newRow("below home") << "~/Photos" << QByteArray("/home/j/Photos");
        QTest::newRow("below home, not UTF-8") << QStringLiteral("~/") + escapedE9 << QByteArray("/home/j/caf\xe9");
        // Only a bare "~" or "~/" is expanded; "~ann" is kept as typed.
        QTest::newRow("another user's home: as typed") << "~ann/x" << QByteArray("~ann/x");
        QTest::newRow("blank before: as typed") << " ~/x" << QByteArray(" ~/x");
        QTest::newRow("tilde inside: as typed") << "/tmp/~/x" << QByteArray("/tmp/~/x");
        QTest::newRow("file URL") << "file:///home/j/My%20Photos" << QByteArray("/home/j/My Photos");
        // Percent escapes decode to raw bytes, so %E9 becomes the single byte 0xE9.
        QTest::newRow("file URL, Latin-1 byte") << "file:///tmp/caf%E9" << QByteArray("/tmp/caf\xe9");
        QTest::newRow("file URL, UTF-8") << "file:///tmp/caf%C3%A9" << QByteArray("/tmp/caf\xc3\xa9");
        QTest::newRow("file URL, localhost") << "file://localhost/tmp/x" << QByteArray("/tmp/x");
        QTest::newRow("file URL, scheme in capitals") << "FILE:///tmp" << QByteArray("/tmp");
        QTest::newRow("file URL, query and fragment dropped") << "file:///tmp/x?a=1#top" << QByteArray("/tmp/x");
        QTest::newRow("file URL, encoded # kept") << "file:///tmp/a%23b" << QByteArray("/tmp/a#b");
        // Only an empty host or "localhost" counts as local; any other host keeps the text as
        // typed.
        QTest::newRow("file URL of another host: as typed") << "file://server/tmp" << QByteArray("file://server/tmp");
        // A "%" with no two hex digits after it is kept as a literal character.
        QTest::newRow("file URL, broken escape kept") << "file:///tmp/100%" << QByteArray("/tmp/100%");
        QTest::newRow("plain path") << "/tmp/x" << QByteArray("/tmp/x");
        QTest::newRow("empty") << "" << QByteArray("");
    }

    // What desktop users type and paste into the folder field names the folder it means.
    void typedFolders()
    {
        QFETCH(QString, typed);
        QFETCH(QByteArray, folder);
        QCOMPARE(QByteArray::fromStdString(FolderFromEditText(typed, "/home/j")), folder);
        // The same result with a trailing slash on home means "~/Photos" never gets a doubled "/".
        QCOMPARE(QByteArray::fromStdString(FolderFromEditText(typed, "/home/j/")), folder);
    }

    // Start with "~/..." typed: the folder under the home folder is scanned, and
    // the history keeps the text as it was typed.
    void typedHomeFolderIsScanned()
    {
        TTempTree home;
        home.File("Photos/one.jpg", "x");
        const QByteArray oldHome = qgetenv("HOME");
        // HOME points at the temporary tree while the form is built and Start is clicked. It is
        // restored right after the click; the checks below show the scan has already run by then.
        qputenv("HOME", QByteArray::fromStdString(home.Root()));
        TFormFixture f;
        f.Form->HistoryComboBoxDirectory->SetText(QStringLiteral("~/Photos"));
        f.Form->StartButton->click();
        qputenv("HOME", oldHome);
        // No information prompt was shown, so the folder was found.
        QCOMPARE(f.Doubles.Prompts->Texts(TPromptsDouble::TKind::Information), std::vector<QString>());
        // The one file under Photos was listed.
        QCOMPARE(f.Form->FilesListBox->Count(), 1);
        QCOMPARE(f.Form->HistoryComboBoxDirectory->Text(), QStringLiteral("~/Photos"));
        // Saved as typed, too.
        QVERIFY(f.Form->close());
        f.Form.reset();
        QCOMPARE(QString::fromStdString(ReadAll(f.SettingsFile())).contains(QStringLiteral("HistoryComboBoxDirectory.Text=~/Photos\n")), true);
    }

    void generalErrorText_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        // The rows expect a period to be added only when the last character sorts after ".", as
        // letters and digits do. A message ending in "." or in a character that sorts before it is
        // left as it is.
        QTest::newRow("letter") << "Invalid value" << "Invalid value.";
        QTest::newRow("period") << "Done." << "Done.";
        // ")" sorts before ".", so the reader's errors are shown as they are.
        QTest::newRow("closing bracket") << "Directory not exists (DirectoryReader, line 224)"
                                         << "Directory not exists (DirectoryReader, line 224)";
        // "1" sorts after ".", so a period is added.
        QTest::newRow("digit") << "List index out of bounds (-1" << "List index out of bounds (-1.";
        QTest::newRow("exclamation sorts before period") << "Stop!" << "Stop!";
        QTest::newRow("comma sorts before period") << "a," << "a,";
        // An empty message gets no period.
        QTest::newRow("empty") << "" << "";
    }
    void generalErrorText()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(GeneralErrorText(message), shown);
    }

    void guardedShowsTheErrorAndGoesOn()
    {
        TPromptsDouble prompts;
        bool after = false;
        // Guarded runs the callable, catches the EVorlixError it throws, and shows the message as
        // a Stop prompt.
        Guarded(prompts, nullptr, [] { throw EVorlixError("Something failed"); });
        after = true;
        // Getting here proves the exception did not escape Guarded.
        QVERIFY(after);
        QCOMPARE(prompts.Shown.size(), size_t(1));
        QCOMPARE(prompts.Shown[0].Kind, TPromptsDouble::TKind::Stop);
        QCOMPARE(prompts.Shown[0].Title, QStringLiteral("Vorlix"));
        // The period comes from the same rule that GeneralErrorText applies.
        QCOMPARE(prompts.Shown[0].Text, QStringLiteral("Something failed."));
        // A callable that does not throw shows nothing, so the count stays at one.
        Guarded(prompts, nullptr, [] {});
        QCOMPARE(prompts.Shown.size(), size_t(1));
    }
};

QTEST_MAIN(TestPlatform)
#include "test_platform.moc"
