// Saving the settings when the file system refuses: a read-only directory, a full
// disk (a file-size limit), a settings path that is a directory. Every failed save
// shows "Unable to write to <path>: <why>." once (one box per close, for both
// state objects and the destruction after it), the old file stays as it was, no
// temporary file is left behind, and the window goes on working.
//
// Each case runs in a child process (this program started again with
// --fault-scenario), so that the child can drop to an unprivileged user (root
// writes into read-only directories) or carry a file-size limit without the
// test runner carrying it too.
#include <QtTest>

#include <QCheckBox>
#include <QPushButton>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>

#include "app/VorlixFormUnit.h"
#include "filelist/FilesListBox.h"
#include "support/PlatformDoubles.h"
#include "settings/HistoryComboBox.h"
#include "support/TestSupport.h"

using namespace vorlix;
using namespace vorlix::test;
using TKind = TPromptsDouble::TKind;

namespace {

const std::string OldSettings = "[CheckFilenames]\nOptionShowAllCheckBox.Checked=True\n";

// The scenario the child runs: saves that fail, then proof that the window still
// works. Returns what went wrong, empty when nothing did.
std::string FailingSaves(const std::string& ini, const std::string& why)
{
    std::string problems;
    const auto expect = [&](bool ok, const std::string& what) {
        if (!ok)
            problems += what + "\n";
    };
    TPlatformDoubles doubles;
    auto form = std::make_unique<TVorlixForm>(doubles.Services(), QString::fromStdString(ini));
    const QString message = QString::fromStdString("Unable to write to " + ini + ": " + why + ".");
    const auto stops = [&] { return doubles.Prompts->Texts(TKind::Stop); };
    expect(stops().empty(), "reading the settings showed a box");
    struct stat st {};
    if (::stat(ini.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        expect(form->OptionShowAllCheckBox->isChecked(), "the old settings were not read");

    // The browse button's immediate save, twice: one box per failed save.
    form->HandleSelectDirectory(nullptr);
    expect(stops() == std::vector<QString>{message}, "first save: not exactly one box");
    form->HandleSelectDirectory(nullptr);
    expect(stops() == std::vector<QString>(2, message), "second save: not exactly one more box");
    expect(doubles.Prompts->Shown.size() == 2, "other boxes were shown");

    // The program carries on: a scan through the window still lists a file.
    TTempTree tree;
    tree.File("one.txt", "x");
    form->OptionShowAllCheckBox->setChecked(true);
    doubles.Prompts->DefaultAnswer = true;
    form->HistoryComboBoxDirectory->SetText(DisplayPath(tree.Root()));
    form->StartButton->click();
    expect(form->FilesListBox->Count() == 1, "the scan after the failed saves listed nothing");

    // Closing saves the control values and the window position in one write:
    // one box, and no second attempt when the window is destroyed.
    expect(form->close(), "the window did not close");
    expect(stops() == std::vector<QString>(3, message), "closing: not exactly one more box");
    form.reset();
    expect(stops() == std::vector<QString>(3, message), "destruction: another box");
    if (!problems.empty())
        for (const TPromptsDouble::TShown& shown : doubles.Prompts->Shown)
            problems += "  shown: " + shown.Text.toStdString() + "\n";
    return problems;
}

// Starts this program again as a child that runs FailingSaves(ini); `prepare`
// runs in the child before that (drop privileges, set limits). True when the
// child found nothing wrong.
bool RunChild(const std::string& ini, const std::string& why, const std::function<bool()>& prepare)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!prepare())
            ::_exit(3);
        const char* self = "/proc/self/exe";
        ::execl(self, "test_settings_faults", "--fault-scenario", ini.c_str(), why.c_str(), static_cast<char*>(nullptr));
        ::_exit(4);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return false;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        qWarning("child ended with status %d", status);
        return false;
    }
    return true;
}

bool DropToNobody()
{
    return ::geteuid() != 0 || (::setgid(65534) == 0 && ::setuid(65534) == 0);
}

std::vector<std::string> Names(const std::string& dir)
{
    std::vector<std::string> out;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                out.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

class TestSettingsFaults : public QObject {
    Q_OBJECT
private slots:
    void readOnlyDirectory();
    void fullDisk();
    void settingsPathIsADirectory();
    void settingsPathIsNoPlainFile_data();
    void settingsPathIsNoPlainFile();
};

void TestSettingsFaults::readOnlyDirectory()
{
    TTempTree top;
    const std::string dir = top.Dir("settings");
    const std::string ini = dir + "/Vorlix.ini";
    WriteAll(ini, OldSettings);
    // The child may be "nobody": it must reach the directory and read the file.
    QCOMPARE(::chmod(top.Root().c_str(), 0755), 0);
    // The file itself may be written by anyone: only the folder refuses.
    QCOMPARE(::chmod(ini.c_str(), 0666), 0);
    QCOMPARE(::chmod(dir.c_str(), 0555), 0);
    QVERIFY(RunChild(ini, "Permission denied", DropToNobody));
    QCOMPARE(ReadAll(ini), OldSettings);
    QCOMPARE(Names(dir), std::vector<std::string>{"Vorlix.ini"});
}

void TestSettingsFaults::fullDisk()
{
    TTempTree top;
    const std::string ini = top.Path("Vorlix.ini");
    WriteAll(ini, OldSettings);
    // A file-size limit below the size of any settings file: writes end with EFBIG
    // (SIGXFSZ is ignored so that the write fails instead of ending the process).
    QVERIFY(RunChild(ini, "File too large", [] {
        const rlimit limit {16, 16};
        return std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }));
    QCOMPARE(ReadAll(ini), OldSettings);
    QCOMPARE(Names(top.Root()), std::vector<std::string>{"Vorlix.ini"});
}

void TestSettingsFaults::settingsPathIsADirectory()
{
    TTempTree top;
    const std::string ini = top.Dir("Vorlix.ini");
    top.File("Vorlix.ini/inside", "kept");
    QVERIFY(RunChild(ini, "it is a folder", [] { return true; }));
    QCOMPARE(Names(ini), std::vector<std::string>{"inside"});
    QCOMPARE(ReadAll(ini + "/inside"), std::string("kept"));
    QCOMPARE(Names(top.Root()), std::vector<std::string>{"Vorlix.ini"});
}

void TestSettingsFaults::settingsPathIsNoPlainFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("link to a pipe") << "link-fifo";
    QTest::newRow("pipe") << "fifo";
    QTest::newRow("link to a device") << "link-device";
    QTest::newRow("read-only file") << "readonly";
    QTest::newRow("link to a read-only file") << "link-readonly";
    QTest::newRow("dangling link") << "dangling";
}

// The settings path names something that must not be replaced: the window reads
// no settings from it without blocking, every save says so once, and it stays
// exactly what it was.
void TestSettingsFaults::settingsPathIsNoPlainFile()
{
    QFETCH(QString, kind);
    const std::string k = kind.toStdString();
    TTempTree top;
    const std::string ini = top.Path("Vorlix.ini");
    const std::string target = top.Path("target");
    if (k == "fifo") {
        QCOMPARE(::mkfifo(ini.c_str(), 0644), 0);
    } else {
        if (k == "link-fifo")
            QCOMPARE(::mkfifo(target.c_str(), 0644), 0);
        if (k == "link-device")
            // A null device of our own where devices can be made; a link to /dev/null otherwise.
            QVERIFY(::mknod(target.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 ||
                    ::symlink("/dev/null", target.c_str()) == 0);
        if (k == "link-readonly")
            WriteAll(target, OldSettings);
        if (k != "readonly")
            QCOMPARE(::symlink(target.c_str(), ini.c_str()), 0);
    }
    if (k == "readonly")
        WriteAll(ini, OldSettings);
    if (k == "readonly" || k == "link-readonly")
        QCOMPARE(::chmod(k == "readonly" ? ini.c_str() : target.c_str(), 0444), 0);
    struct stat before {}, linkBefore {};
    const bool hasTarget = ::stat(ini.c_str(), &before) == 0;
    QCOMPARE(::lstat(ini.c_str(), &linkBefore), 0);
    // A child that blocks on the pipe is ended by the alarm and fails the test.
    const std::string why = k == "readonly" || k == "link-readonly" ? "the file is read-only"
                            : k == "dangling"                         ? "it is a link to a missing file"
                                                                      : "it is not a regular file";
    QVERIFY(RunChild(ini, why, [] {
        ::alarm(120);
        return true;
    }));
    struct stat after {}, linkAfter {};
    QCOMPARE(::stat(ini.c_str(), &after) == 0, hasTarget);
    QCOMPARE(::lstat(ini.c_str(), &linkAfter), 0);
    QCOMPARE(linkAfter.st_ino, linkBefore.st_ino);
    QCOMPARE(linkAfter.st_mode, linkBefore.st_mode);
    if (hasTarget) {
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_rdev, before.st_rdev);
    }
    if (S_ISREG(after.st_mode))
        QCOMPARE(ReadAll(ini), OldSettings);
    std::vector<std::string> expected{"Vorlix.ini"};
    if (k != "fifo" && k != "readonly")
        expected.push_back("target");
    if (k == "dangling")
        expected.pop_back(); // the link's target was not created
    QCOMPARE(Names(top.Root()), expected);
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc == 4 && std::string(argv[1]) == "--fault-scenario") {
        const std::string problems = FailingSaves(argv[2], argv[3]);
        if (!problems.empty())
            std::fprintf(stderr, "%s", problems.c_str());
        return problems.empty() ? 0 : 1;
    }
    TestSettingsFaults test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_settings_faults.moc"
