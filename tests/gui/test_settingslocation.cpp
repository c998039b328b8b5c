// Where Vorlix.ini is kept: beside the executable for a portable program, in the
// user's configuration folder for an installed one, beside the executable again
// when a file is already there; and the per-user folder made at the first write.
// Real temporary folders; XDG_CONFIG_HOME points into one of them.
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include "core/Error.h"
#include "settings/SettingsLocation.h"
#include "support/TempTree.h"

using namespace vorlix;
using vorlix::test::Exists;
using vorlix::test::ReadAll;
using vorlix::test::TTempTree;

namespace {

// A prefix as the install rules leave it: PREFIX/bin and, when `withEntry`,
// PREFIX/share/applications/org.example.Vorlix.desktop. Returns PREFIX/bin.
std::string MakePrefix(TTempTree& tree, const std::string& prefix, bool withEntry)
{
    const std::string bin = tree.Dir(prefix + "/bin");
    if (withEntry)
        tree.File(prefix + "/share/applications/org.example.Vorlix.desktop", "[Desktop Entry]\n");
    return bin;
}

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

} // namespace

class TestSettingsLocation : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void PortableBuildKeepsFileBesideExecutable();
    void InstalledBuildKeepsFilePerUser();
    void ExistingFileBesideExecutableWins();
    void InstalledProgramDir_data();
    void InstalledProgramDir();
    void RunningTestProgramIsPortable();
    void UserFolderMadeAtFirstWrite();
    void UserFolderThatCannotBeMadeReportsTheFile();

private:
    TTempTree FConfigHome;
    QByteArray FOldConfigHome;
    bool FHadConfigHome = false;
};

void TestSettingsLocation::initTestCase()
{
    QVERIFY(FConfigHome.IsValid());
    FHadConfigHome = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    FOldConfigHome = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(FConfigHome.Path("config")));
    // The program's own name, as main() sets it; it names the per-user folder.
    QCoreApplication::setApplicationName(QStringLiteral("Vorlix"));
}

void TestSettingsLocation::cleanupTestCase()
{
    if (FHadConfigHome)
        qputenv("XDG_CONFIG_HOME", FOldConfigHome);
    else
        qunsetenv("XDG_CONFIG_HOME");
}

void TestSettingsLocation::PortableBuildKeepsFileBesideExecutable()
{
    TTempTree tree;
    // A build folder, and a copy of the program in a bin folder without the desktop entry.
    for (const std::string& exeDir : {tree.Dir("build"), MakePrefix(tree, "copied", false)}) {
        QVERIFY(!IsInstalledProgramDir(exeDir));
        const std::string path = SettingsFilePath(exeDir, IsInstalledProgramDir(exeDir), UserConfigDir());
        QCOMPARE(Q(path), Q(exeDir + "/Vorlix.ini"));
    }
    // With a slash at the end of the folder's name too.
    QCOMPARE(Q(SettingsFilePath(tree.Path("build/"), false, UserConfigDir())), Q(tree.Path("build/Vorlix.ini")));
    // Nothing is made while the place is decided.
    QVERIFY(!Exists(FConfigHome.Path("config")));
}

void TestSettingsLocation::InstalledBuildKeepsFilePerUser()
{
    TTempTree tree;
    const std::string exeDir = MakePrefix(tree, "usr", true);
    QVERIFY(IsInstalledProgramDir(exeDir));
    // AppConfigLocation: $XDG_CONFIG_HOME/<application name>.
    QCOMPARE(Q(UserConfigDir()), Q(FConfigHome.Path("config/Vorlix")));
    const std::string path = SettingsFilePath(exeDir, IsInstalledProgramDir(exeDir), UserConfigDir());
    QCOMPARE(Q(path), Q(FConfigHome.Path("config/Vorlix/Vorlix.ini")));
    QVERIFY(!Exists(exeDir + "/Vorlix.ini"));
    QVERIFY(!Exists(FConfigHome.Path("config")));
    // An unknown user folder leaves the file beside the executable.
    QCOMPARE(Q(SettingsFilePath(exeDir, true, std::string())), Q(exeDir + "/Vorlix.ini"));
}

void TestSettingsLocation::ExistingFileBesideExecutableWins()
{
    TTempTree tree;
    const std::string exeDir = MakePrefix(tree, "usr", true);
    QVERIFY(IsInstalledProgramDir(exeDir));
    const std::string beside = tree.File("usr/bin/Vorlix.ini", "[GUI]\nLeft=10\n");
    QCOMPARE(Q(SettingsFilePath(exeDir, true, UserConfigDir())), Q(beside));
    // Also when the user's folder already holds a file of its own.
    tree.File("config/Vorlix/Vorlix.ini", "[GUI]\nLeft=20\n");
    QCOMPARE(Q(SettingsFilePath(exeDir, true, tree.Path("config/Vorlix"))), Q(beside));
    // A link of that name counts, even one whose target is not there yet.
    QVERIFY(::unlink(beside.c_str()) == 0);
    QVERIFY(::symlink(tree.Path("elsewhere/Vorlix.ini").c_str(), beside.c_str()) == 0);
    QCOMPARE(Q(SettingsFilePath(exeDir, true, UserConfigDir())), Q(beside));
}

void TestSettingsLocation::InstalledProgramDir_data()
{
    QTest::addColumn<QString>("exeDir");     // relative to the tree
    QTest::addColumn<bool>("installed");
    QTest::newRow("prefix/bin with the entry") << "usr/bin" << true;
    QTest::newRow("trailing slashes") << "usr/bin//" << true;
    QTest::newRow("another prefix") << "home/u/.local/bin" << true;
    QTest::newRow("bin without the entry") << "opt/bin" << false;
    QTest::newRow("not a bin folder") << "usr/share" << false;
    QTest::newRow("a folder ending in bin") << "usr/sbin" << false;
    QTest::newRow("entry is a folder") << "odd/bin" << false;
    QTest::newRow("build folder") << "build" << false;
}

void TestSettingsLocation::InstalledProgramDir()
{
    QFETCH(QString, exeDir);
    QFETCH(bool, installed);
    TTempTree tree;
    MakePrefix(tree, "usr", true);
    MakePrefix(tree, "home/u/.local", true);
    MakePrefix(tree, "opt", false);
    tree.Dir("usr/sbin");
    tree.Dir("odd/bin");
    tree.Dir("odd/share/applications/org.example.Vorlix.desktop");
    tree.Dir("build");
    QCOMPARE(IsInstalledProgramDir(tree.Path(exeDir.toStdString())), installed);
}

void TestSettingsLocation::RunningTestProgramIsPortable()
{
    // This program lies in the build folder: its file goes beside it, as the
    // main window's does when started from there.
    const std::string exeDir = QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString();
    QCOMPARE(Q(ProgramSettingsFilePath()), Q(exeDir + "/Vorlix.ini"));
}

void TestSettingsLocation::UserFolderMadeAtFirstWrite()
{
    const std::string path = FConfigHome.Path("config/Vorlix/Vorlix.ini");
    {
        TSettingsFileStore store;
        store.IniFileName = path;
        // Reading makes nothing.
        store.Open();
        QCOMPARE(store.ReadString("GUI", "Left", "5"), std::string("5"));
        store.Close();
        QVERIFY(!Exists(FConfigHome.Path("config")));
        // The first write makes the folders, private to the user, and the file,
        // in the usual format.
        store.Open();
        store.WriteString("GUI", "Left", "10");
        store.WriteString("CheckFilenames", "CheckSpaceCheckBox.Checked", "True");
        store.Close();
    }
    struct stat st {};
    QVERIFY(::stat(FConfigHome.Path("config/Vorlix").c_str(), &st) == 0);
    QVERIFY(S_ISDIR(st.st_mode));
    QCOMPARE(st.st_mode & 0777, mode_t(0700));
    QCOMPARE(Q(ReadAll(path)), QStringLiteral("[GUI]\nLeft=10\n[CheckFilenames]\nCheckSpaceCheckBox.Checked=True\n"));
    // A later store reads it back, and erasing works on the existing folder.
    TSettingsFileStore again;
    again.IniFileName = path;
    QCOMPARE(again.ReadString("GUI", "Left", ""), std::string("10"));
    again.EraseSection("GUI");
    QCOMPARE(Q(ReadAll(path)), QStringLiteral("[CheckFilenames]\nCheckSpaceCheckBox.Checked=True\n"));
}

void TestSettingsLocation::UserFolderThatCannotBeMadeReportsTheFile()
{
    // A plain file where the configuration folder should be: the folder cannot be
    // made (also for root), and the write reports the settings file as before.
    TTempTree tree;
    tree.File("config", "not a folder");
    const std::string path = tree.Path("config/Vorlix/Vorlix.ini");
    TSettingsFileStore store;
    store.IniFileName = path;
    try {
        store.WriteString("GUI", "Left", "10");
        QFAIL("the write went through");
    } catch (const EVorlixError& e) {
        QCOMPARE(QString::fromUtf8(e.what()), Q("Unable to write to " + path + ": Not a directory"));
    }
    QCOMPARE(store.OpenCount(), 0);
}

QTEST_GUILESS_MAIN(TestSettingsLocation)
#include "test_settingslocation.moc"
