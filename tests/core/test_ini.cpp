// The INI file layer and the INI store on real files.
#include <QtTest>

#include <csignal>
#include <random>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/Error.h"
#include "settings/IniFile.h"
#include "settings/IniFileStore.h"
#include "support/TempTree.h"

using namespace vorlix;
using vorlix::test::ReadAll;
using vorlix::test::TTempTree;
using vorlix::test::WriteAll;

namespace {

std::string S(const QByteArray& b)
{
    return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

} // namespace

class TestIni : public QObject {
    Q_OBJECT
private slots:
    void Read_data();
    void Read();
    void Write_data();
    void Write();
    void BytesRoundTrip();
    void UnwritablePathRaises();
    void ReadOnlyDirectoryRaises();
    void KilledSaveLeavesOldOrNewFile();
    void StoreLocation_data();
    void StoreLocation();
    void StoreReadInteger_data();
    void StoreReadInteger();
    void StoreWritesOnlyAtClose();
};

void TestIni::Read_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("expected"); // "<default>" when the default comes back

    QTest::newRow("plain") << QByteArray("[A]\nk=v\n") << QByteArray("A") << QByteArray("k") << QByteArray("v");
    QTest::newRow("names ignore case") << QByteArray("[CheckFilenames]\nCheckLength.Checked=True\n")
                                       << QByteArray("checkfilenames") << QByteArray("CHECKLENGTH.checked")
                                       << QByteArray("True");
    QTest::newRow("order carries no meaning") << QByteArray("[B]\ny=2\n[A]\nx=1\n") << QByteArray("A")
                                              << QByteArray("x") << QByteArray("1");
    QTest::newRow("missing section") << QByteArray("[A]\nk=v\n") << QByteArray("B") << QByteArray("k")
                                     << QByteArray("<default>");
    QTest::newRow("key of another section") << QByteArray("[A]\nx=1\n[B]\ny=2\n") << QByteArray("A")
                                            << QByteArray("y") << QByteArray("<default>");
    QTest::newRow("empty value is a value") << QByteArray("[A]\nk=\n") << QByteArray("A") << QByteArray("k")
                                            << QByteArray("");
    QTest::newRow("CRLF line ends") << QByteArray("[A]\r\nk=v\r\n") << QByteArray("A") << QByteArray("k")
                                    << QByteArray("v");
    QTest::newRow("blanks around names") << QByteArray("  [ A ]  \n  k  =v\n") << QByteArray("A")
                                         << QByteArray("k") << QByteArray("v");
    QTest::newRow("value bytes kept") << QByteArray("[A]\nk= two  blanks \xff\xfe\n") << QByteArray("A")
                                      << QByteArray("k") << QByteArray(" two  blanks \xff\xfe");
    QTest::newRow("no final newline") << QByteArray("[A]\nk=v") << QByteArray("A") << QByteArray("k")
                                      << QByteArray("v");
    QTest::newRow("duplicated key: first wins") << QByteArray("[A]\nk=1\nk=2\n") << QByteArray("A")
                                                << QByteArray("k") << QByteArray("1");
    QTest::newRow("duplicated section: first wins") << QByteArray("[A]\nk=1\n[a]\nk=2\n") << QByteArray("A")
                                                    << QByteArray("k") << QByteArray("1");
    QTest::newRow("no sections at all") << QByteArray("k=v\nother=1\n") << QByteArray("A") << QByteArray("k")
                                        << QByteArray("<default>");
    QTest::newRow("comment is no key") << QByteArray("[A]\n;k=v\n") << QByteArray("A") << QByteArray(";k")
                                       << QByteArray("<default>");
    QTest::newRow("binary junk before the section")
        << QByteArray("\x00\x01\xff[\x00]=\x02\n\x7f\x80\n[A]\nk=v\n", 20) << QByteArray("A") << QByteArray("k")
        << QByteArray("v");
    QTest::newRow("very long line before the section")
        << (QByteArray(2 * 1024 * 1024, 'x') + "=y\n[A]\nk=v\n") << QByteArray("A") << QByteArray("k")
        << QByteArray("v");
    QTest::newRow("value cut at 2047 characters")
        << ("[A]\nk=" + QByteArray(3000, 'x') + "\n") << QByteArray("A") << QByteArray("k")
        << QByteArray(2047, 'x');
    QTest::newRow("cut counts characters, not bytes")
        << ("[A]\nk=" + QByteArray(2046, 'x') + "\xc3\xa9zz\n") << QByteArray("A") << QByteArray("k")
        << (QByteArray(2046, 'x') + "\xc3\xa9");
    QTest::newRow("value of exactly 2047 kept") << ("[A]\nk=" + QByteArray(2047, 'y') + "\n") << QByteArray("A")
                                                << QByteArray("k") << QByteArray(2047, 'y');
}

void TestIni::Read()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, expected);
    TTempTree tree;
    const std::string path = tree.File("Vorlix.ini", S(file));
    const TIniFile ini(path);
    const std::string value = ini.ReadString(S(section), S(key), "<default>");
    QCOMPARE(QByteArray::fromStdString(value), expected);
}

void TestIni::Write_data()
{
    QTest::addColumn<QByteArray>("file");
    // Operations: "w|section|key|value" or "e|section".
    QTest::addColumn<QByteArrayList>("ops");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("new file") << QByteArray() << QByteArrayList{"w|A|k|v"} << QByteArray("[A]\nk=v\n");
    QTest::newRow("replace keeps the rest")
        << QByteArray("; note\n[A]\nk=1\nj=2\n\n[B]\nz=9\n") << QByteArrayList{"w|a|K|5"}
        << QByteArray("; note\n[A]\nk=5\nj=2\n\n[B]\nz=9\n");
    QTest::newRow("new key at the end of its section")
        << QByteArray("[A]\nk=1\n\n[B]\nz=9\n") << QByteArrayList{"w|A|n|2"}
        << QByteArray("[A]\nk=1\nn=2\n\n[B]\nz=9\n");
    QTest::newRow("new section at the end of the file")
        << QByteArray("[A]\nk=1\n") << QByteArrayList{"w|C|x|y", "w|C|z|w"}
        << QByteArray("[A]\nk=1\n[C]\nx=y\nz=w\n");
    QTest::newRow("erase section with its keys")
        << QByteArray("[A]\nk=1\n[B]\nz=9\ny=8\n[C]\nq=1\n") << QByteArrayList{"e|b"}
        << QByteArray("[A]\nk=1\n[C]\nq=1\n");
    QTest::newRow("erase a duplicated section entirely")
        << QByteArray("[B]\nz=1\n[A]\nk=1\n[B]\nz=2\n") << QByteArrayList{"e|B"} << QByteArray("[A]\nk=1\n");
    QTest::newRow("erase a missing section") << QByteArray("[A]\nk=1\n") << QByteArrayList{"e|Z"}
                                             << QByteArray("[A]\nk=1\n");
    QTest::newRow("erase then write a list again")
        << QByteArray("[L]\nCount=3\nItem0=a\nItem1=b\nItem2=c\n[M]\nx=1\n")
        << QByteArrayList{"e|L", "w|L|Count|1", "w|L|Item0|n"} << QByteArray("[M]\nx=1\n[L]\nCount=1\nItem0=n\n");
    QTest::newRow("CRLF file gets CRLF lines") << QByteArray("[A]\r\nk=1\r\n") << QByteArrayList{"w|A|n|2"}
                                               << QByteArray("[A]\r\nk=1\r\nn=2\r\n");
    QTest::newRow("line breaks in a value cannot make up keys")
        << QByteArray() << QByteArrayList{"w|A|k|a\n[B]\r\nx=1"} << QByteArray("[A]\nk=a [B]  x=1\n");
    QTest::newRow("junk lines survive a write")
        << QByteArray("\x01\x02junk\n[A]\nk=1\n") << QByteArrayList{"w|A|k|2"}
        << QByteArray("\x01\x02junk\n[A]\nk=2\n");
}

void TestIni::Write()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArrayList, ops);
    QFETCH(QByteArray, expected);
    TTempTree tree;
    const std::string path = file.isNull() ? tree.Path("Vorlix.ini") : tree.File("Vorlix.ini", S(file));
    {
        TIniFile ini(path);
        for (const QByteArray& op : ops) {
            const QByteArrayList parts = op.split('|');
            if (parts[0] == "w")
                ini.WriteString(S(parts[1]), S(parts[2]), S(parts[3]));
            else
                ini.EraseSection(S(parts[1]));
        }
        ini.Flush();
    }
    QCOMPARE(QByteArray::fromStdString(ReadAll(path)), expected);
}

void TestIni::BytesRoundTrip()
{
    TTempTree tree;
    const std::string path = tree.Path("Vorlix.ini");
    const std::string value("\xff\xfe \x01 \"quoted\" = ;semi [x] \xc3\xa9 ");
    {
        TIniFile ini(path);
        ini.WriteString("CheckFilenames.List", "Item0", value);
        ini.Flush();
    }
    QCOMPARE(TIniFile(path).ReadString("checkfilenames.list", "ITEM0", ""), value);
}

void TestIni::UnwritablePathRaises()
{
    TTempTree tree;
    // The parent of the settings file is a regular file: nothing can be created there.
    tree.File("notadir", "x");
    const std::string path = tree.Path("notadir/Vorlix.ini");
    TIniFile ini(path);
    ini.WriteString("A", "k", "v");
    try {
        ini.Flush();
        QFAIL("the write did not fail");
    } catch (const EVorlixError& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QString::fromStdString("Unable to write to " + path));
    }
}

void TestIni::ReadOnlyDirectoryRaises()
{
    TTempTree tree;
    const std::string dir = tree.Dir("ro");
    const std::string path = dir + "Vorlix.ini";
    WriteAll(path, "[A]\nk=old\n");
    QVERIFY(::chmod(dir.c_str(), 0555) == 0);
    // root ignores permissions: the write runs in a child as the unprivileged user.
    QVERIFY(::chmod(tree.Root().c_str(), 0755) == 0);
    int pipeFds[2];
    QVERIFY(::pipe(pipeFds) == 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(2);
        std::string message = "no error";
        try {
            TIniFile ini(path);
            ini.WriteString("A", "k", "new");
            ini.Flush();
        } catch (const std::exception& e) {
            message = e.what();
        }
        (void)!::write(pipeFds[1], message.data(), message.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string message;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        message.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::chmod(dir.c_str(), 0755);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    QCOMPARE(QString::fromStdString(message), QString::fromStdString("Unable to write to " + path));
    QCOMPARE(QString::fromStdString(ReadAll(path)), QStringLiteral("[A]\nk=old\n"));
}

void TestIni::KilledSaveLeavesOldOrNewFile()
{
    TTempTree tree;
    const std::string path = tree.Path("Vorlix.ini");
    // Two full versions of a large file; every save writes one or the other.
    const auto makeVersion = [&](char fill) {
        TIniFile ini(tree.Path("scratch.ini"));
        for (int i = 0; i < 2000; ++i)
            ini.WriteString("CheckFilenames.List" + std::to_string(i % 7), "Item" + std::to_string(i),
                            std::string(100, fill));
        return ini.Text();
    };
    const std::string versionA = makeVersion('a');
    const std::string versionB = makeVersion('b');
    WriteFileAtomically(path, versionA);

    std::mt19937 random(12345);
    int killedWhileWriting = 0;
    for (int round = 0; round < 25; ++round) {
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            for (long i = 0;; ++i) {
                try {
                    WriteFileAtomically(path, (i % 2) ? versionB : versionA);
                } catch (...) {
                    ::_exit(3);
                }
            }
        }
        ::usleep(std::uniform_int_distribution<useconds_t>(200, 20000)(random));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        QVERIFY(WIFSIGNALED(status));
        const std::string now = ReadAll(path);
        QVERIFY2(now == versionA || now == versionB, "the settings file holds neither version");
        // The file parses: a key of the last section reads back whole.
        QCOMPARE(TIniFile(path).ReadString("CheckFilenames.List0", "Item0", "").size(), std::size_t(100));
        // Count the leftovers of writes cut short (temporary files beside it).
        QDir dir(QString::fromStdString(tree.Root()));
        killedWhileWriting += static_cast<int>(dir.entryList({QStringLiteral(".Vorlix.ini.*")}, QDir::Files | QDir::Hidden).size());
        for (const QString& leftover : dir.entryList({QStringLiteral(".Vorlix.ini.*")}, QDir::Files | QDir::Hidden))
            dir.remove(leftover);
    }
    // Not an assertion on timing: just shows in the log how often a kill hit a write.
    qInfo("kills that interrupted a write: %d of 25", killedWhileWriting);
}

void TestIni::StoreLocation_data()
{
    QTest::addColumn<QString>("iniFileName");
    QTest::addColumn<bool>("useExeDir");
    QTest::addColumn<QString>("exe");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("fullPath");

    QTest::newRow("main window") << "Vorlix.ini" << true << "/opt/vorlix/bin/vorlix" << "Vorlix.ini"
                                 << "/opt/vorlix/bin/Vorlix.ini";
    QTest::newRow("no name: executable's name") << "" << true << "/opt/app/tool.bin" << "/opt/app/tool.INI"
                                                << "/opt/app/tool.INI";
    QTest::newRow("no name, no extension") << "" << false << "/opt/a.b/vorlix" << "/opt/a.b/vorlix.INI"
                                           << "/opt/a.b/vorlix.INI";
    QTest::newRow("exe dir takes the name part only") << "/etc/x/Other.ini" << true << "/opt/app/vorlix"
                                                      << "/etc/x/Other.ini" << "/opt/app/Other.ini";
    QTest::newRow("full path without exe dir") << "/tmp/s/Vorlix.ini" << false << "/opt/app/vorlix"
                                               << "/tmp/s/Vorlix.ini" << "/tmp/s/Vorlix.ini";
}

void TestIni::StoreLocation()
{
    QFETCH(QString, iniFileName);
    QFETCH(bool, useExeDir);
    QFETCH(QString, exe);
    QFETCH(QString, fileName);
    QFETCH(QString, fullPath);
    TIniFileStore store;
    store.IniFileName = iniFileName.toStdString();
    store.UseExeDir = useExeDir;
    store.ExePathForTesting = exe.toStdString();
    QCOMPARE(QString::fromStdString(store.GetIniFileName()), fileName);
    QCOMPARE(QString::fromStdString(store.GetIniFilePath()), fullPath);
}

void TestIni::StoreReadInteger_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("expected");
    QTest::newRow("number") << QByteArray("12") << 12;
    QTest::newRow("blanks around") << QByteArray("  -7 ") << -7;
    QTest::newRow("not a number") << QByteArray("12a") << 99;
    QTest::newRow("empty") << QByteArray("") << 99;
    QTest::newRow("too large") << QByteArray("99999999999") << 99;
    QTest::newRow("missing") << QByteArray() << 99;
}

void TestIni::StoreReadInteger()
{
    QFETCH(QByteArray, value);
    QFETCH(int, expected);
    TTempTree tree;
    const std::string path = tree.File("Vorlix.ini", value.isNull() ? "[A]\n" : "[A]\nn=" + S(value) + "\n");
    TIniFileStore store;
    store.IniFileName = path;
    store.Open();
    QCOMPARE(store.ReadInteger("A", "n", 99), expected);
    store.Close();
}

void TestIni::StoreWritesOnlyAtClose()
{
    TTempTree tree;
    const std::string path = tree.File("Vorlix.ini", "[A]\nk=old\n");
    TIniFileStore store;
    store.IniFileName = path;
    store.Open();
    store.Open();
    store.WriteString("A", "k", "new");
    store.EraseSection("Gone");
    QCOMPARE(store.ReadString("A", "k", ""), std::string("new"));
    store.Close();
    QCOMPARE(store.OpenCount(), 1);
    // One save is one replacement of the file, at the outermost Close.
    QCOMPARE(ReadAll(path), std::string("[A]\nk=old\n"));
    store.Close();
    QCOMPARE(store.OpenCount(), 0);
    QCOMPARE(ReadAll(path), std::string("[A]\nk=new\n"));
    store.Close();
    QCOMPARE(store.OpenCount(), 0);
}

QTEST_APPLESS_MAIN(TestIni)
#include "test_ini.moc"
