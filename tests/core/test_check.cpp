// vorlix-check run as a program on real temporary trees: the lines it writes,
// its exit status and what it leaves on disk. The program is started with raw
// byte arguments (names need not be UTF-8), its output read through pipes.
#include <QTest>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <unistd.h>

#include "support/TempTree.h"

using namespace vorlix::test;

using V = std::vector<std::string>;
// Lets the data-driven slots carry V (a vector of byte strings) as a QTest column type.
Q_DECLARE_METATYPE(std::vector<std::string>)

// Failure messages show byte strings with their odd bytes escaped.
namespace QTest {
// Routes byte strings through QString so that QCOMPARE failures print them with QTest's own
// QString formatting.
template <>
inline char* toString(const std::string& s)
{
    return toString(QString::fromUtf8(QByteArray::fromStdString(s)));
}
// Prints as {a, b, c}. A separator is added before each element except the first, which is
// detected by the text being longer than the lone opening brace.
template <>
inline char* toString(const V& v)
{
    QString text = QStringLiteral("{");
    for (const std::string& s : v)
        text += (text.size() > 1 ? QStringLiteral(", ") : QString()) + QString::fromUtf8(QByteArray::fromStdString(s));
    return toString(text + QStringLiteral("}"));
}
} // namespace QTest

namespace {

// Outcome of one program run. Exit stays -1 when the pipes could not be made or the program did
// not exit normally; Out and Err hold every byte read from stdout and stderr.
struct TRun {
    int Exit = -1;
    std::string Out;
    std::string Err;
};

// Changes applied in the child between fork and exec; the defaults leave the child as the test
// process is.
struct TRunSetup {
    bool AsNobody = false; // give up root's privileges first (permissions bind root otherwise)
    int StderrFd = -1;     // stderr goes there instead of a pipe
    int FileLimit = 0;     // the descriptor limit (ulimit -n), 0: as it is
};

// Runs vorlix-check with these arguments and waits for it (two minutes at most).
TRun RunCheck(const V& arguments, const TRunSetup& setup = {})
{
    // execv takes non-const char pointers, so argv points into the mutable copies in all, which
    // outlive the exec in the child.
    V all{VORLIX_CHECK_BINARY};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    TRun run;
    int out[2], err[2];
    // With O_CLOEXEC the child's copies of the pipe ends close at exec, and only the dup2'd stdout
    // and stderr stay. The reader therefore sees end of file once the program and its descriptors
    // are gone.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        return run;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(setup.StderrFd >= 0 ? setup.StderrFd : err[1], STDERR_FILENO);
        // Only the soft limit changes and the hard limit read back stays, so setrlimit fails only
        // when FileLimit exceeds it. Exit 125 marks a setup failure apart from the program's own
        // statuses.
        if (setup.FileLimit > 0) {
            rlimit limit {};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = static_cast<rlim_t>(setup.FileLimit);
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
                ::_exit(125);
        }
        // Groups, then gid, then uid: once the uid is dropped the process can no longer change its
        // groups or gid. A child that is not root skips this and keeps its ids. Exit 125 is what
        // unreadableDirectories reads as a failed drop.
        if (setup.AsNobody && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(125);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // The deadline bounds a hung program: reading stops when it passes, and the child is killed
    // below.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // Both pipes are read in one loop, so a program that fills one pipe while the test waits on
    // the other cannot deadlock.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.Out, &run.Err};
    // Counts pipes not yet at end of file. The loop ends when both have closed or the deadline
    // passes, and poll's one-second timeout lets the deadline be checked even when nothing
    // arrives.
    int open = 2;
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
        if (::poll(fds, 2, 1000) < 0)
            break;
        for (int i = 0; i < 2; ++i) {
            // A pipe already closed has fd -1, which poll ignores and reports with revents 0.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[65536];
            // End of file (0), including a hang-up with no data left, or a read error (-1) closes
            // that pipe and lowers open.
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    // Ends left open after a timeout or a poll failure are closed here.
    for (const pollfd& p : fds)
        if (p.fd >= 0)
            ::close(p.fd);
    // Pipes still open mean the loop gave up early, so the child is killed to keep waitpid from
    // hanging.
    if (open > 0)
        ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A death by signal, including the SIGKILL above, gives Exit -1.
    run.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// "@" at the start of an argument stands for the tree's root.
V WithRoot(const V& arguments, const std::string& root)
{
    // Example: with root "/tmp/x/", "@sub" becomes "/tmp/x/sub" and "@" becomes "/tmp/x/". Other
    // arguments pass unchanged.
    V out;
    for (const std::string& a : arguments)
        out.push_back(!a.empty() && a[0] == '@' ? root + a.substr(1) : a);
    return out;
}

// The output's lines with the root taken out of them; the summary is the last.
V Lines(const std::string& output, const std::string& root)
{
    // Every occurrence of root is erased, not only a prefix, so paths inside a line lose it too. A
    // trailing newline adds no empty last line, while text after the last newline is kept as a
    // line: "a\nb\n" and "a\nb" both give {a, b}.
    V lines;
    std::size_t pos = 0;
    while (pos < output.size()) {
        const std::size_t end = output.find('\n', pos);
        std::string line = output.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        for (std::size_t at; (at = line.find(root)) != std::string::npos;)
            line.erase(at, root.size());
        lines.push_back(line);
        if (end == std::string::npos)
            break;
        pos = end + 1;
    }
    return lines;
}

// The listed files (sorted when asked) and the summary line, apart.
std::pair<V, std::string> Listing(const std::string& output, const std::string& root, bool sorted = true)
{
    // The last line is taken as the summary whatever it says. Empty output gives no lines and an
    // empty summary.
    V lines = Lines(output, root);
    std::string summary;
    if (!lines.empty()) {
        summary = lines.back();
        lines.pop_back();
    }
    // Sorting lets rows list lines in any order. checkOnly passes false to check the program's own
    // output order.
    if (sorted)
        std::sort(lines.begin(), lines.end());
    return {lines, summary};
}

// Example: Summary(0, 0, 2) gives "Summary: 0 no need to rename, 0 is renamed, 2 must be renamed",
// the last line of a text run.
std::string Summary(int noNeed, int isRenamed, int mustBeRenamed)
{
    return "Summary: " + std::to_string(noNeed) + " no need to rename, " + std::to_string(isRenamed) +
           " is renamed, " + std::to_string(mustBeRenamed) + " must be renamed";
}

// Takes a copy, so the caller's vector keeps its order.
V Sorted(V v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// The keys of a snapshot, already in byte order because std::map keeps them sorted; tests compare
// them against Sorted(...).
V Names(const std::map<std::string, std::string>& snapshot)
{
    V names;
    for (const auto& e : snapshot)
        names.push_back(e.first);
    return names;
}

// A multiset keeps duplicate contents apart. Since MakeTree gives every file distinct content,
// equal multisets before and after show that no file vanished, doubled or was overwritten,
// whatever the names became.
std::multiset<std::string> Contents(const std::map<std::string, std::string>& snapshot)
{
    std::multiset<std::string> contents;
    for (const auto& e : snapshot)
        contents.insert(e.second);
    return contents;
}

void MakeTree(TTempTree& tree, const V& files)
{
    for (const std::string& f : files)
        tree.File(f, f); // each file holds its first name: nothing lost, nothing swapped
}

// The UTF-8 bytes of a QString as std::string, for comparing with what the program writes.
std::string Bytes(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

// A JSON Lines field as the bytes it stands for: "<key>_bytes" when present.
std::string FieldBytes(const QJsonObject& object, const QString& key)
{
    // Example: for key "path" it reads "path_bytes". When that is non-empty, its base64 is decoded
    // to raw bytes; otherwise the UTF-8 of the "path" text is returned.
    const QString encoded = object.value(key + QStringLiteral("_bytes")).toString();
    if (!encoded.isEmpty()) {
        // Base64 text is pure ASCII, so toLatin1 loses nothing.
        const QByteArray raw = QByteArray::fromBase64(encoded.toLatin1());
        return std::string(raw.constData(), static_cast<std::size_t>(raw.size()));
    }
    return Bytes(object.value(key).toString());
}

} // namespace

// Each slot runs the vorlix-check binary through RunCheck on fresh TTempTree folders. Each _data
// slot feeds rows to the slot of the same name.
class TestCheck : public QObject {
    Q_OBJECT

private slots:
    void checkOnly_data();
    void checkOnly();
    void fix_data();
    void fix();
    void settingsFile_data();
    void settingsFile();
    void jsonKeepsEveryByte();
    void jsonEscapesWhatTextEscapes();
    void failures_data();
    void failures();
    void unreadableDirectories();
    void settingsOfTheInstalledWindow();
    void repairsUnderADescriptorLimit();
    void progressOnlyOnATerminal();
    void version();
    void ruleNames_data();
    void ruleNames();
    void undo_data();
    void undo();
    void undoIsJournalled();
    void undoOfAFailedRename();
    void journalOfAKilledRun();
    void badJournals_data();
    void badJournals();
};

// Columns: the files to create, the arguments ("@" prefix means the tree root), the expected
// stdout lines in written order, the summary line, and the exit status. The status is 0 in these
// rows when nothing must be renamed and 1 otherwise.
void TestCheck::checkOnly_data()
{
    QTest::addColumn<V>("files");
    QTest::addColumn<V>("arguments");
    QTest::addColumn<V>("listed");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<int>("exit");

    // The counts go in the order no need, is renamed, must be renamed.
    const auto summary = [](int n, int r, int m) { return QString::fromStdString(Summary(n, r, m)); };
    QTest::newRow("nothing to rename")
        << V{"a.txt", "b.txt"} << V{"--check-space", "@"} << V{} << summary(0, 0, 0) << 0;
    // Fields are tab-separated: status, path below the root, comma-separated rules, and a fourth
    // field only when a repair proposes a different name.
    QTest::newRow("a broken rule without its repair")
        << V{"a b.txt", "ok.txt"} << V{"--check-space", "@"} << V{"must-be-renamed\ta b.txt\tspace"}
        << summary(0, 0, 1) << 1;
    // Repairs run in sequence: in "c  d.txt" the space repair makes "c__d.txt", which the double
    // check then trips on. So its rules read space,double and the proposal is c_d.txt.
    QTest::newRow("repairs propose the new name")
        << V{"a b.TXT", "sub/c  d.txt", "ok.txt"}
        << V{"-r", "--check-space", "--fix-space", "--check-extension", "--fix-extension", "--check-double",
             "--fix-double", "@"}
        << V{"must-be-renamed\ta b.TXT\tspace,extension\ta_b.txt", "must-be-renamed\tsub/c  d.txt\tspace,double\tc_d.txt"}
        << summary(0, 0, 2) << 1;
    // Space is checked but not repaired, so the proposed name keeps its space while the extension
    // repair still applies.
    QTest::newRow("an unrepaired rule and a repair: one line with the new name")
        << V{"a b.TXT"} << V{"--check-space", "--check-extension", "--fix-extension", "@"}
        << V{"must-be-renamed\ta b.TXT\tspace,extension\ta b.txt"} << summary(0, 0, 1) << 1;
    // -a also lists clean files, with "-" for their rules: two pass and only ABC.txt gets a
    // proposal.
    QTest::newRow("show all; a repair that keeps the name proposes nothing")
        << V{"2024.txt", "X.txt", "ABC.txt"} << V{"-a", "--check-uppercase", "--fix-uppercase", "@"}
        << V{"no-need-to-rename\t2024.txt\t-", "must-be-renamed\tABC.txt\tuppercase\tAbc.txt", "no-need-to-rename\tX.txt\t-"}
        << summary(2, 0, 1) << 1;
    // The mask ignores letter case ("*.PDF" takes "a b.pdf"), and without -r sub/ is not entered.
    QTest::newRow("mask, not recursive")
        << V{"a b.pdf", "a b.txt", "sub/c d.PDF"} << V{"--check-space", "--mask", "*.PDF", "@"}
        << V{"must-be-renamed\ta b.pdf\tspace"} << summary(0, 0, 1) << 1;
    QTest::newRow("mask, recursive")
        << V{"a b.pdf", "a b.txt", "sub/c d.PDF"} << V{"-r", "--check-space", "--mask", "*.PDF", "@"}
        << V{"must-be-renamed\ta b.pdf\tspace", "must-be-renamed\tsub/c d.PDF\tspace"} << summary(0, 0, 2) << 1;
    // --replace matches case-insensitively by default, so both "Copy" and "COPY" become "final".
    QTest::newRow("custom replace ignores letter case")
        << V{"Copy-COPY.doc"} << V{"--replace", "copy", "--with", "final", "@"}
        << V{"must-be-renamed\tCopy-COPY.doc\tcustom\tfinal-final.doc"} << summary(0, 0, 1) << 1;
    QTest::newRow("custom replace, case-sensitive")
        << V{"Copy-COPY.doc"} << V{"--replace", "copy", "--with", "final", "--case-sensitive", "@"}
        << V{} << summary(0, 0, 0) << 0;
    // The later of --check-space and --no-check-space wins, even when it comes after the
    // directory, as the next row shows.
    QTest::newRow("the last word on a choice holds: off")
        << V{"a b.txt"} << V{"--check-space", "--no-check-space", "@"} << V{} << summary(0, 0, 0) << 0;
    QTest::newRow("the last word on a choice holds: on")
        << V{"a b.txt"} << V{"--no-check-space", "@", "--check-space"} << V{"must-be-renamed\ta b.txt\tspace"}
        << summary(0, 0, 1) << 1;
    // Expected text doubles a backslash and writes control bytes as \n or \xHH, so each file still
    // takes exactly one output line.
    QTest::newRow("control characters and backslashes are escaped: one line per file")
        << V{"x\ny .txt", "back\\slash .txt", "esc\x1b[2J .txt"} << V{"--check-space", "@"}
        << V{"must-be-renamed\tback\\\\slash .txt\tspace", "must-be-renamed\tesc\\x1B[2J .txt\tspace",
             "must-be-renamed\tx\\ny .txt\tspace"}
        << summary(0, 0, 3) << 1;
    // Multi-byte characters that could reorder or break a line are escaped byte by byte in \xHH
    // form.
    QTest::newRow("separators and direction marks are escaped: nothing reorders or splits a line")
        << V{"a\u202Eb .txt", "x\u2028y .txt", "c\u00852 .txt"} << V{"--check-space", "@"}
        << V{"must-be-renamed\ta\\xE2\\x80\\xAEb .txt\tspace", "must-be-renamed\tc\\xC2\\x852 .txt\tspace",
             "must-be-renamed\tx\\xE2\\x80\\xA8y .txt\tspace"}
        << summary(0, 0, 3) << 1;
    // With no check option, length and extension are on. The 70-letter name breaks length, and "a
    // b.txt" passes because space is off.
    QTest::newRow("no check named: the checks the window starts with (length, extension)")
        << V{"ok.txt", "LOUD.TXT", std::string(70, 'n') + ".txt", "a b.txt"} << V{"@"}
        << V{"must-be-renamed\tLOUD.TXT\textension", "must-be-renamed\t" + std::string(70, 'n') + ".txt\tlength"} << summary(0, 0, 2)
        << 1;
    // Named files are checked even though "*.doc" rejects them. The folder dir is walked under the
    // mask, so its a b.txt is skipped, and sub/ is not entered without -r.
    QTest::newRow("files are checked by their names, whatever the mask; folders walked as given")
        << V{"dir/a b.txt", "dir/c d.pdf", "dir/sub/e f.txt", "dir/sub/g h.txt"}
        << V{"--check-space", "--mask", "*.doc", "@dir/c d.pdf", "@dir/sub/e f.txt", "@dir"}
        << V{"must-be-renamed\tdir/c d.pdf\tspace", "must-be-renamed\tdir/sub/e f.txt\tspace"} << summary(0, 0, 2) << 1;
    // The file named directly and found again by walking dir appears once.
    QTest::newRow("a file and its folder: the file listed once")
        << V{"dir/a b.txt", "dir/c d.pdf"} << V{"--check-space", "@dir/c d.pdf", "@dir"}
        << V{"must-be-renamed\tdir/a b.txt\tspace", "must-be-renamed\tdir/c d.pdf\tspace"} << summary(0, 0, 2) << 1;
    // .git, .hg and .svn folders are skipped even with -r, at the top and deeper down.
    QTest::newRow("version-control folders are not walked")
        << V{".git/HEAD", ".hg/STORE", "sub/.svn/ENTRIES", "OK.txt"} << V{"-r", "--check-uppercase", "@"}
        << V{"must-be-renamed\tOK.txt\tuppercase"} << summary(0, 0, 1) << 1;
    QTest::newRow("--no-default-excludes walks them too")
        << V{".git/HEAD", "OK.txt"} << V{"-r", "--check-uppercase", "--no-default-excludes", "@"}
        << V{"must-be-renamed\t.git/HEAD\tuppercase", "must-be-renamed\tOK.txt\tuppercase"} << summary(0, 0, 2) << 1;
    QTest::newRow("excludes: a glob with a / by the path below the folder, any other by the name")
        << V{"docs/old/A B.txt", "docs/NEW.txt", "build/X.TXT", "Y.TMP", "OK.txt", "docs/build/Z.TXT"}
        << V{"-r", "--check-uppercase", "--exclude", "docs/old/*", "--exclude", "*.TMP", "--exclude", "build", "@"}
        << V{"must-be-renamed\tOK.txt\tuppercase", "must-be-renamed\tdocs/NEW.txt\tuppercase"} << summary(0, 0, 2) << 1;
    // The order is plain byte comparison: "A" (0x41) < "a b" (space) < "a-c" ('-') < "a/b.txt"
    // ('.') < "a/b/x" ('/') < "a/z" < "b0" < the two-byte accented name. The folder a is given
    // twice, yet each file appears once.
    QTest::newRow("one list in the byte order of the paths, whatever the walk and argument order")
        << V{"b0", "a-c", "a b", "a/z", "A", "\u00e9.txt", "a/b/x", "a/b.txt"} << V{"-r", "-a", "--check-space", "@a/", "@"}
        << V{"no-need-to-rename\tA\t-", "must-be-renamed\ta b\tspace", "no-need-to-rename\ta-c\t-",
             "no-need-to-rename\ta/b.txt\t-", "no-need-to-rename\ta/b/x\t-", "no-need-to-rename\ta/z\t-",
             "no-need-to-rename\tb0\t-", "no-need-to-rename\t\u00e9.txt\t-"}
        << summary(7, 0, 1) << 1;
    // Folders given out of order and twice ("two" and "two/") merge into one sorted list without
    // duplicates.
    QTest::newRow("several directories: one list by path, each path listed once")
        << V{"one/a b.txt", "two/c d.txt"} << V{"--check-space", "@two", "@one", "@two/"}
        << V{"must-be-renamed\tone/a b.txt\tspace", "must-be-renamed\ttwo/c d.txt\tspace"} << summary(0, 0, 2) << 1;
}

// Runs a check without --fix and demands the same tree snapshot before and after, besides the
// listed lines.
void TestCheck::checkOnly()
{
    QFETCH(V, files);
    QFETCH(V, arguments);
    QFETCH(V, listed);
    QFETCH(QString, summary);
    QFETCH(int, exit);

    TTempTree tree;
    MakeTree(tree, files);
    const auto before = Snapshot(tree.Root());

    const TRun run = RunCheck(WithRoot(arguments, tree.Root()));
    QCOMPARE(run.Err, std::string()); // no progress line: stderr is no terminal here
    // The lines as written: in the byte order of their paths.
    const auto [lines, last] = Listing(run.Out, tree.Root(), false);
    QCOMPARE(lines, listed);
    QCOMPARE(QString::fromStdString(last), summary);
    QCOMPARE(run.Exit, exit);
    QVERIFY(Snapshot(tree.Root()) == before); // nothing on disk changed
}

// Same columns as checkOnly, plus the file names expected afterwards and stderr lines. fix() puts
// --fix in front of the arguments.
void TestCheck::fix_data()
{
    QTest::addColumn<V>("files");
    QTest::addColumn<V>("arguments");
    QTest::addColumn<V>("tree");
    QTest::addColumn<V>("listed");
    QTest::addColumn<int>("exit");
    QTest::addColumn<V>("errors"); // stderr lines, paths relative to the tree

    const V allRepairs{"-r",           "--check-space",  "--fix-space",  "--check-extension",
                       "--fix-extension", "--check-double", "--fix-double", "@"};
    // Renamed files are listed as is-renamed under their new path, with no proposal field. Exit 0
    // when every needed rename succeeded.
    QTest::newRow("repairs rename in place, listed under the new path")
        << V{"a b.TXT", "sub/c  d.txt", "ok.txt"} << allRepairs << V{"a_b.txt", "ok.txt", "sub/c_d.txt"}
        << V{"is-renamed\ta_b.txt\tspace,extension", "is-renamed\tsub/c_d.txt\tspace,double"} << 0 << V{};
    // a_b.txt exists already, so the rename is refused: the line stays must-be-renamed with its
    // proposal, both files stay, and exit is 1.
    QTest::newRow("never over another file")
        << V{"a b.txt", "a_b.txt"} << allRepairs << V{"a b.txt", "a_b.txt"} << V{"must-be-renamed\ta b.txt\tspace\ta_b.txt"}
        << 1 << V{"vorlix-check: cannot rename a b.txt to a_b.txt: a file with the new name exists"};
    // The extension repair renames the file, but the space rule still fails. A second line under
    // the old path keeps it must-be-renamed, so exit is 1.
    QTest::newRow("a rule the repairs leave broken: both paths listed")
        << V{"a b.TXT"} << V{"--check-space", "--check-extension", "--fix-extension", "@"} << V{"a b.txt"}
        << V{"is-renamed\ta b.txt\textension", "must-be-renamed\ta b.TXT\tspace,extension"} << 1 << V{};
    // Length has no repair, so the file keeps its name although a space repair was asked for, and
    // exit is 1.
    QTest::newRow("length has no repair")
        << V{std::string(70, 'a') + ".txt"} << V{"--check-length", "--check-space", "--fix-space", "@"}
        << V{std::string(70, 'a') + ".txt"} << V{"must-be-renamed\t" + std::string(70, 'a') + ".txt\tlength"} << 1 << V{};
    // Per the rows, a repair whose result equals the name still counts as is-renamed with exit 0,
    // and the re-check in fix() must then also exit 0.
    QTest::newRow("a repair that keeps the name renames onto it")
        << V{"2024.txt", "ABC.txt"} << V{"--check-uppercase", "--fix-uppercase", "@"} << V{"2024.txt", "Abc.txt"}
        << V{"is-renamed\t2024.txt\tuppercase", "is-renamed\tAbc.txt\tuppercase"} << 0 << V{};
    // Each of the two a's becomes 200 x's, giving a 404-byte name. The system's error text is
    // reported and the file keeps its name.
    QTest::newRow("a name longer than any file system takes is not proposed")
        << V{"aa.txt"} << V{"--replace", "a", "--with", std::string(200, 'x'), "@"} << V{"aa.txt"}
        << V{"must-be-renamed\taa.txt\tcustom"} << 1 << V{"vorlix-check: cannot rename aa.txt: File name too long"};
    // Replacing with "/" would turn the name into a path, so the rename is refused.
    QTest::newRow("a custom replace never moves a file")
        << V{"axb.txt"} << V{"--replace", "x", "--with", "/", "@"} << V{"axb.txt"} << V{"must-be-renamed\taxb.txt\tcustom"}
        << 1 << V{"vorlix-check: cannot rename axb.txt: the new name would move the file to another folder"};
}

void TestCheck::fix()
{
    QFETCH(V, files);
    QFETCH(V, arguments);
    QFETCH(V, tree);
    QFETCH(V, listed);
    QFETCH(int, exit);
    QFETCH(V, errors);

    TTempTree t;
    MakeTree(t, files);
    const auto before = Snapshot(t.Root());
    V withFix = WithRoot(arguments, t.Root());
    // --fix goes first, so each row's arguments also serve for the plain check below.
    withFix.insert(withFix.begin(), "--fix");
    const TRun run = RunCheck(withFix);
    std::string err = run.Err;
    // The root is erased from stderr so rows can state relative paths.
    for (std::size_t at; (at = err.find(t.Root())) != std::string::npos;)
        err.erase(at, t.Root().size());
    std::string expectedErr;
    for (const std::string& line : errors)
        expectedErr += line + "\n";
    QCOMPARE(err, expectedErr);
    // Both sides are sorted, because the order of renames is not what this checks.
    QCOMPARE(Listing(run.Out, t.Root()).first, Sorted(listed));
    QCOMPARE(run.Exit, exit);
    const auto after = Snapshot(t.Root());
    QCOMPARE(Names(after), Sorted(tree));
    // The same multiset of contents shows each file kept its first name as content: nothing lost,
    // doubled or overwritten.
    QVERIFY(Contents(after) == Contents(before));

    // What --fix leaves, a check with the same choices finds as it was left: a
    // clean tree stays clean (no "must be renamed" for a name that a repair
    // would only rename onto itself).
    const TRun again = RunCheck(WithRoot(arguments, t.Root()));
    QCOMPARE(again.Exit, exit);
    // The second run is a check only and changes nothing on disk.
    QVERIFY(Snapshot(t.Root()) == after);
}

void TestCheck::settingsFile_data()
{
    QTest::addColumn<QString>("ini");
    QTest::addColumn<V>("arguments"); // "=" stands for the settings file
    QTest::addColumn<V>("listed");
    QTest::addColumn<int>("exit");

    // Turns off show-all, recursion, extension and length, so only what a row turns on can fire.
    const QString quiet = QStringLiteral("OptionShowAllCheckBox.Checked=False\nOptionRecursiveCheckBox.Checked=False\n"
                                         "CheckExtensionCheckBox.Checked=False\nCheckLengthCheckBox.Checked=False\n");
    // An empty section gives the defaults: show-all (clean files listed), recursion (sub/ listed)
    // and the extension check on, with space off.
    QTest::newRow("no keys: the window's defaults")
        << QStringLiteral("[CheckFilenames]\n") << V{"--settings", "=", "@"}
        << V{"must-be-renamed\tUP.TXT\textension", "no-need-to-rename\ta b.txt\t-", "no-need-to-rename\tsub/c d.txt\t-",
             "no-need-to-rename\tx.pdf\t-"}
        << 1;
    // The directory stored in the file is not walked; only the argument is. The *.txt mask still
    // takes UP.TXT, which breaks no rule that is on and is not listed because show-all is off.
    QTest::newRow("values as the window writes them")
        << QStringLiteral("[GUI]\nFlags=0\n[CheckFilenames]\nHistoryComboBoxDirectory.Text=/elsewhere\n"
                          "CheckExtensionCheckBox.Checked=False\nCheckLengthCheckBox.Checked=True\n"
                          "CheckSpaceCheckBox.Checked=True\nFilemaskHistoryComboBox.Text=*.txt\n"
                          "OptionRecursiveCheckBox.Checked=False\nOptionShowAllCheckBox.Checked=False\n")
        << V{"--settings", "=", "@"} << V{"must-be-renamed\ta b.txt\tspace"} << 1;
    // Section and key names match in any case, and CRLF endings are read. "1" is no boolean, so
    // show-all keeps its default (on), while " false " is trimmed and turns recursion off.
    QTest::newRow("True and False in any case; any other value keeps the default")
        << QStringLiteral("[checkfilenames]\r\ncheckspacecheckbox.checked=TRUE\r\n"
                          "OptionShowAllCheckBox.Checked=1\r\nOptionRecursiveCheckBox.Checked= false \r\n"
                          "CheckExtensionCheckBox.Checked=fAlSe\r\n")
        << V{"--settings", "=", "@"}
        << V{"must-be-renamed\ta b.txt\tspace", "no-need-to-rename\tUP.TXT\t-", "no-need-to-rename\tx.pdf\t-"} << 1;
    // --no-check-space overrides the file's True although --settings comes last, and
    // --fix-extension adds the UP.txt proposal.
    QTest::newRow("options on top of the file, whatever their order")
        << QStringLiteral("[CheckFilenames]\nCheckSpaceCheckBox.Checked=True\nCheckExtensionCheckBox.Checked=True\n"
                          "OptionShowAllCheckBox.Checked=False\nOptionRecursiveCheckBox.Checked=False\n")
        << V{"--no-check-space", "--fix-extension", "@", "--settings", "="} << V{"must-be-renamed\tUP.TXT\textension\tUP.txt"}
        << 1;
    // "  up  " is trimmed to "up" and matched case-insensitively inside UP.TXT. --custom-replace
    // is what turns the rule on.
    QTest::newRow("custom replace texts from the file, trimmed, turned on here")
        << QStringLiteral("[CheckFilenames]\nCustomReplaceOldValueEdit.Text=  up  \n"
                          "CustomReplaceNewValueEdit.Text=Down\n") + quiet
        << V{"--settings", "=", "--custom-replace", "@"} << V{"must-be-renamed\tUP.TXT\tcustom\tDown.TXT"} << 1;
    // Replace texts in the file alone leave the custom rule off: nothing listed, exit 0.
    QTest::newRow("the custom replace is not kept on in the file")
        << QStringLiteral("[CheckFilenames]\nCustomReplaceOldValueEdit.Text=up\n") + quiet
        << V{"--settings", "=", "@"} << V{} << 0;
    // A case-sensitive "up" does not match "UP", so nothing is listed.
    QTest::newRow("case-sensitive from the file")
        << QStringLiteral("[CheckFilenames]\nCustomReplaceOldValueEdit.Text=up\n"
                          "CustomReplaceCasesensitiveCheckBox.Checked=True\n") + quiet
        << V{"--settings", "=", "--custom-replace", "@"} << V{} << 0;
    // The mask is trimmed to "*.PDF", so under the default show-all and recursion only x.pdf
    // appears, and it is clean.
    QTest::newRow("mask from the file, trimmed")
        << QStringLiteral("[CheckFilenames]\nFilemaskHistoryComboBox.Text=  *.PDF \n"
                          "CheckLengthCheckBox.Checked=False\n")
        << V{"--settings", "=", "@"} << V{"no-need-to-rename\tx.pdf\t-"} << 0;
}

void TestCheck::settingsFile()
{
    QFETCH(QString, ini);
    QFETCH(V, arguments);
    QFETCH(V, listed);
    QFETCH(int, exit);

    TTempTree tree, elsewhere;
    MakeTree(tree, {"a b.txt", "UP.TXT", "sub/c d.txt", "x.pdf"});
    // The INI sits in a separate tree, so it is not among the checked files.
    const std::string settings = elsewhere.File("Vorlix.ini", Bytes(ini));
    V args = WithRoot(arguments, tree.Root());
    // Each argument that is exactly "=" becomes the INI's path.
    std::replace(args.begin(), args.end(), std::string("="), settings);

    const TRun run = RunCheck(args);
    QCOMPARE(run.Err, std::string());
    QCOMPARE(Listing(run.Out, tree.Root()).first, Sorted(listed));
    QCOMPARE(run.Exit, exit);
}

// DEL, C1 controls, separators and direction marks come out as \uXXXX in JSON,
// and the name still decodes to its very bytes.
void TestCheck::jsonEscapesWhatTextEscapes()
{
    TTempTree tree;
    const std::string name = "a\x7F\u0085\u009B\u2029\u202E\u2066 b.txt";
    tree.File(name, "x");
    // A single-line name for the JSON output: its only file has a space, so exit is 1.
    const TRun run = RunCheck({"--json", "--check-space", tree.Root()});
    QCOMPARE(run.Exit, 1);
    const std::string line = run.Out.substr(0, run.Out.find('\n'));
    QVERIFY2(line.find("a\\u007f\\u0085\\u009b\\u2029\\u202e\\u2066 b.txt") != std::string::npos, line.c_str());
    // None of the raw bytes that start those characters' UTF-8 forms may appear, so every one of
    // them must have been escaped.
    for (const unsigned char c : line)
        QVERIFY2(c != 0x7F && c != 0xC2 && c != 0xE2, line.c_str());
    const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
    // The escaped name still decodes to the exact bytes on disk.
    QCOMPARE(FieldBytes(object, QStringLiteral("path")), tree.Path(name));
}

void TestCheck::jsonKeepsEveryByte()
{
    // The start directory's own name is not UTF-8, so every path is not; one file
    // name is not either, another is (but not ASCII).
    TTempTree tree;
    // The temporary directory cannot remove names that are not UTF-8 itself.
    struct TCleanUp {
        std::string Root;
        // Depth-first and without following links (FTW_DEPTH | FTW_PHYS), so entries go before
        // their folders. Level 0, the root, is left to TTempTree, and 16 caps the descriptors nftw
        // holds open. cleanUp is declared after tree, so it runs first.
        ~TCleanUp()
        {
            ::nftw(
                Root.c_str(),
                [](const char* path, const struct stat*, int, struct FTW* ftw) {
                    if (ftw->level > 0)
                        ::remove(path);
                    return 0;
                },
                16, FTW_DEPTH | FTW_PHYS);
        }
    } cleanUp{tree.Root()};
    const std::string dir = tree.Root() + "d\xFF/";
    // odd is not valid UTF-8; accented is valid UTF-8 but not ASCII.
    const std::string odd = "caf\xE9 x.TXT", accented = "\xC3\xA9 y.txt";
    MakeTree(tree, {"d\xFF/" + odd, "d\xFF/" + accented, "d\xFF/ok.txt"});

    // Ordering and equality over all three fields, so parsed and expected lists can be compared
    // after sorting.
    struct TEntry {
        std::string Status, Path, NewName;
        bool operator<(const TEntry& o) const
        {
            return std::tie(Status, Path, NewName) < std::tie(o.Status, o.Path, o.NewName);
        }
        bool operator==(const TEntry& o) const = default;
    };
    // Parses each line as one JSON object, sets the summary object aside, checks the _bytes rules
    // for path and new_name, and collects the entries sorted.
    const auto parse = [&](const std::string& out, std::vector<TEntry>& entries, QJsonObject& summary) {
        const V lines = Lines(out, std::string("\x01")); // nothing taken out
        for (const std::string& line : lines) {
            QJsonParseError error{};
            const QJsonDocument doc =
                QJsonDocument::fromJson(QByteArray(line.data(), static_cast<qsizetype>(line.size())), &error);
            QVERIFY2(error.error == QJsonParseError::NoError && doc.isObject(), line.c_str());
            const QJsonObject object = doc.object();
            if (object.contains(QStringLiteral("summary"))) {
                summary = object.value(QStringLiteral("summary")).toObject();
                continue;
            }
            // Bytes only beside text that cannot carry them, and then shown with U+FFFD.
            for (const QString& key : {QStringLiteral("path"), QStringLiteral("new_name")}) {
                if (!object.contains(key))
                    continue;
                const std::string bytes = FieldBytes(object, key);
                const bool hasBytes = object.contains(key + QStringLiteral("_bytes"));
                // A _bytes field appears exactly when the bytes contain 0xFF or 0xE9. Every path
                // has it because of the folder name, the accented new name must not, and the odd
                // one must.
                QCOMPARE(hasBytes, bytes.find_first_of("\xFF\xE9") != std::string::npos);
                if (hasBytes) {
                    QVERIFY(object.value(key).toString().contains(QChar(0xFFFD)));
                    // Strict decoders (Python's b64decode) refuse base64 without its "=" padding.
                    QCOMPARE(object.value(key + QStringLiteral("_bytes")).toString().size() % 4, 0);
                }
            }
            entries.push_back({Bytes(object.value(QStringLiteral("status")).toString()),
                               FieldBytes(object, QStringLiteral("path")),
                               object.contains(QStringLiteral("new_name"))
                                   ? FieldBytes(object, QStringLiteral("new_name"))
                                   : std::string()});
        }
        std::sort(entries.begin(), entries.end());
    };

    // Check only: the exact old paths and the exact proposed names.
    std::vector<TEntry> entries;
    QJsonObject summary;
    // -a also lists ok.txt, and without --fix the run only proposes.
    const TRun check = RunCheck({"--json", "-a", "--check-space", "--fix-space", dir});
    QCOMPARE(check.Exit, 1);
    parse(check.Out, entries, summary);
    // Paths are absolute here, because Lines was given a root that occurs in no output.
    std::vector<TEntry> want{{"must-be-renamed", dir + accented, "\xC3\xA9_y.txt"},
                             {"must-be-renamed", dir + odd, "caf\xE9_x.TXT"},
                             {"no-need-to-rename", dir + "ok.txt", ""}};
    std::sort(want.begin(), want.end());
    QVERIFY(entries == want);
    // The exact text for "caf\xE9_x.TXT": 10 bytes, so two "=" of padding.
    QVERIFY2(check.Out.find("\"new_name_bytes\":\"Y2Fm6V94LlRYVA==\"") != std::string::npos, check.Out.c_str());
    QCOMPARE(summary.value(QStringLiteral("must_be_renamed")).toInt(), 2);
    QCOMPARE(summary.value(QStringLiteral("no_need_to_rename")).toInt(), 1);
    QCOMPARE(summary.value(QStringLiteral("is_renamed")).toInt(), 0);

    // With --fix: each listed new path names the renamed file on disk.
    entries.clear();
    // With --fix and no -a, only the two renamed files are listed, and exit is 0.
    const TRun fix = RunCheck({"--json", "--fix", "--check-space", "--fix-space", dir});
    QCOMPARE(fix.Exit, 0);
    parse(fix.Out, entries, summary);
    QCOMPARE(entries.size(), std::size_t(2));
    for (const TEntry& e : entries) {
        QCOMPARE(e.Status, std::string("is-renamed"));
        // The listed path exists, so the bytes decoded from JSON name the real renamed file.
        QVERIFY(Exists(e.Path));
    }
    QCOMPARE(summary.value(QStringLiteral("is_renamed")).toInt(), 2);
    // The non-UTF-8 bytes survive the renames: the new names keep them unchanged.
    QCOMPARE(Names(Snapshot(tree.Root())),
             Sorted(V{"d\xFF/caf\xE9_x.TXT", "d\xFF/\xC3\xA9_y.txt", "d\xFF/ok.txt"}));
}

// Every row must end with exit 2, the message on stderr, and nothing written or changed.
void TestCheck::failures_data()
{
    QTest::addColumn<V>("arguments");
    QTest::addColumn<QString>("message"); // "@" stands for the root
    QTest::addColumn<QString>("setup");   // a settings file to make: "fifo:", "sparse:", "text:"

    // All arguments are checked before any work, so the good root given first is not touched.
    QTest::newRow("a missing directory, before a good one is touched")
        << V{"@", "@gone"} << QStringLiteral("vorlix-check: no such file or directory: @gone\n") << QString();
    QTest::newRow("no directory") << V{} << QStringLiteral("vorlix-check: no directory or file given\n") << QString();
    QTest::newRow("unknown option")
        << V{"--frobnicate", "@"} << QStringLiteral("vorlix-check: Unknown option 'frobnicate'.\n") << QString();
    QTest::newRow("an option without its value")
        << V{"@", "--replace"} << QStringLiteral("vorlix-check: Missing value after '--replace'.\n") << QString();
    // 256 bytes is one over the stated maximum. Usage errors add the --help hint line.
    QTest::newRow("a replace text longer than a file name")
        << V{"--replace", std::string(256, 'x'), "@"}
        << QStringLiteral("vorlix-check: --replace text is longer than a file name can be (256 bytes, at most 255)\n"
                          "Try 'vorlix-check --help' for more information.\n")
        << QString();
    QTest::newRow("no settings file")
        << V{"--settings", "@none.ini", "@"}
        << QStringLiteral("vorlix-check: cannot read settings file @none.ini: No such file or directory\n")
        << QString();
    QTest::newRow("settings file is a directory")
        << V{"--settings", "@", "@"} << QStringLiteral("vorlix-check: settings file @ is not a regular file\n")
        << QString();
    // A FIFO is refused by its type, so the program does not block opening it while it waits for a
    // writer.
    QTest::newRow("settings file is a pipe (no wait for a writer)")
        << V{"--settings", "@s.ini", "@"} << QStringLiteral("vorlix-check: settings file @s.ini is not a regular file\n")
        << QStringLiteral("fifo:");
    // The setup makes a sparse 17 MiB file, over the 16 MiB cap, without writing its data.
    QTest::newRow("settings file too large to be one")
        << V{"--settings", "@s.ini", "@"}
        << QStringLiteral("vorlix-check: settings file @s.ini is too large (more than 16 MiB)\n")
        << QStringLiteral("sparse:");
    // A section named [CheckFilenames.Other] does not count as [CheckFilenames].
    QTest::newRow("settings file without the section")
        << V{"--settings", "@s.ini", "@"}
        << QStringLiteral("vorlix-check: settings file @s.ini has no [CheckFilenames] section\n")
        << QStringLiteral("text:[GUI]\nFlags=0\n[CheckFilenames.Other]\nCount=0\n");
}

void TestCheck::failures()
{
    QFETCH(V, arguments);
    QFETCH(QString, message);
    QFETCH(QString, setup);

    TTempTree tree;
    tree.File("a b.txt", "1");
    const std::string settings = tree.Path("s.ini");
    // setup picks how s.ini is made: a FIFO, a sparse file, or the text after "text:". An empty
    // setup makes none.
    if (setup == QStringLiteral("fifo:"))
        QCOMPARE(::mkfifo(settings.c_str(), 0600), 0);
    else if (setup == QStringLiteral("sparse:"))
        QCOMPARE(::truncate(tree.File("s.ini").c_str(), 17 << 20), 0);
    else if (setup.startsWith(QStringLiteral("text:")))
        WriteAll(settings, Bytes(setup.mid(5)));
    const auto before = Snapshot(tree.Root());

    // With every reason to rename: nothing may happen all the same.
    V args{"--fix", "--check-space", "--fix-space"};
    for (const std::string& a : WithRoot(arguments, tree.Root()))
        args.push_back(a);
    const TRun run = RunCheck(args);
    QCOMPARE(run.Exit, 2);
    std::string want = Bytes(message);
    for (std::size_t at; (at = want.find('@')) != std::string::npos;)
        want.replace(at, 1, tree.Root());
    // Only the start of stderr is compared, so extra lines after the message are allowed. With
    // root "/tmp/x/", "@gone" is expected as "/tmp/x/gone".
    QVERIFY2(run.Err.compare(0, want.size(), want) == 0, run.Err.c_str());
    QCOMPARE(run.Out, std::string());
    QVERIFY(Snapshot(tree.Root()) == before);
}

// Under a low descriptor limit the walk gives up the descriptors of outer
// folders; their files, delivered after the walk climbs back, are renamed all
// the same (the folder's descriptor is taken back), none left without a reason.
void TestCheck::repairsUnderADescriptorLimit()
{
    TTempTree tree;
    std::string folder;
    // Builds 40 nested folders d1/d2/.../d40, each holding one file with a space in its name. That
    // is deeper than 20 descriptors let the walk keep open at once.
    for (int level = 1; level <= 40; ++level) {
        folder += "d" + std::to_string(level) + "/";
        tree.File(folder + "f " + std::to_string(level) + ".txt", "file " + std::to_string(level));
    }
    TRunSetup setup;
    // The limit counts every descriptor the program holds, stdin, stdout and stderr included.
    setup.FileLimit = 20;
    const TRun run = RunCheck({"--fix", "-r", "--check-space", "--fix-space", tree.Root()}, setup);
    QCOMPARE(run.Err, std::string());
    QCOMPARE(run.Exit, 0);
    // All 40 files are renamed: none is left must-be-renamed.
    QCOMPARE(Listing(run.Out, tree.Root()).second, Summary(0, 40, 0));
    // No path in the tree keeps a space; the folder names d1..d40 have none to begin with.
    for (const auto& [path, content] : Snapshot(tree.Root()))
        QVERIFY2(path.find(' ') == std::string::npos, path.c_str());
}

// "--settings user" reads the installed window's file from the user's configuration folder.
void TestCheck::settingsOfTheInstalledWindow()
{
    TTempTree tree;
    tree.File("files/a b.txt", "1");
    tree.File("config/Vorlix/Vorlix.ini", "[CheckFilenames]\nCheckSpaceCheckBox.Checked=True\n"
                                          "CheckLengthCheckBox.Checked=False\nOptionShowAllCheckBox.Checked=False\n");
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    // XDG_CONFIG_HOME points Qt's user configuration location at the tree, so "--settings user"
    // finds config/Vorlix/Vorlix.ini. The child inherits the variable through execv.
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(tree.Path("config")));
    const TRun run = RunCheck({"--settings", "user", tree.Path("files")});
    // The old value is put back right after the run, or the variable is unset if it was unset
    // before (isNull).
    saved.isNull() ? qunsetenv("XDG_CONFIG_HOME") : qputenv("XDG_CONFIG_HOME", saved);
    QCOMPARE(run.Err, std::string());
    // Stripping files/ leaves the path relative to the checked folder.
    QCOMPARE(Listing(run.Out, tree.Path("files/")).first, V{"must-be-renamed\ta b.txt\tspace"});
    QCOMPARE(run.Exit, 1);
}

void TestCheck::unreadableDirectories()
{
    TTempTree tree;
    MakeTree(tree, {"a b.txt", "locked/c d.txt", "open/e f.txt"});
    // The root is readable by others so the unprivileged child can enter it; locked gets no
    // permission bits at all.
    QCOMPARE(::chmod(tree.Root().c_str(), 0755), 0);
    QCOMPARE(::chmod(tree.Path("locked").c_str(), 0), 0);
    TRunSetup setup;
    setup.AsNobody = true;

    // A subdirectory that cannot be read: the rest is listed and counted, the
    // directory named on stderr, and the result is not "all clean".
    const TRun run = RunCheck({"-r", "--check-space", tree.Root()}, setup);
    // 125 is RunCheck's exit for a failed privilege drop.
    if (run.Exit == 125)
        QSKIP("cannot give up root's privileges here");
    // Exit 1 with no error means locked was read after all, so the case cannot be set up under
    // this account.
    if (run.Exit == 1 && run.Err.empty())
        QSKIP("cannot make a directory unreadable here");
    QCOMPARE(run.Err, "vorlix-check: cannot read directory " + tree.Path("locked/") + ": Permission denied\n");
    const auto [lines, summary] = Listing(run.Out, tree.Root());
    QCOMPARE(lines, (V{"must-be-renamed\ta b.txt\tspace", "must-be-renamed\topen/e f.txt\tspace"}));
    QCOMPARE(summary, Summary(0, 0, 2));
    // Exit 2 outranks 1: an unread folder makes the run fail even though some files must be
    // renamed.
    QCOMPARE(run.Exit, 2);

    // The directory named on the command line: refused before anything is checked.
    const TRun named = RunCheck({"--check-space", tree.Root(), tree.Path("locked")}, setup);
    QCOMPARE(named.Err, "vorlix-check: cannot read directory " + tree.Path("locked") + ": Permission denied\n");
    QCOMPARE(named.Out, std::string());
    QCOMPARE(named.Exit, 2);
}

void TestCheck::progressOnlyOnATerminal()
{
    // A pseudo-terminal pair: the child's stderr is the slave side, so it is a terminal for the
    // program, and the master side collects what was shown.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        QSKIP("no pseudo-terminal here");
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0) {
        ::close(master);
        QSKIP("no pseudo-terminal here");
    }

    TTempTree tree;
    MakeTree(tree, {"a b.txt", "sub/c d.txt"});
    TRunSetup setup;
    setup.StderrFd = terminal;
    const TRun run = RunCheck({"-r", "--check-space", tree.Root()}, setup);
    QCOMPARE(run.Exit, 1);

    ::fcntl(master, F_SETFL, O_NONBLOCK);
    const std::string shown = ReadToEnd(master);
    ::close(terminal);
    ::close(master);

    // The terminal saw the progress, taken away again at the end; stdout only the listing.
    QVERIFY2(shown.find("checking " + tree.Root()) != std::string::npos, shown.c_str());
    // The output must end with a carriage return and the erase-line sequence, leaving the terminal
    // line empty after the run.
    QVERIFY(shown.size() >= 4 && shown.compare(shown.size() - 4, 4, "\r\x1b[K") == 0);
    const auto [lines, summary] = Listing(run.Out, tree.Root());
    QCOMPARE(lines, (V{"must-be-renamed\ta b.txt\tspace", "must-be-renamed\tsub/c d.txt\tspace"}));
    QCOMPARE(summary, Summary(0, 0, 2));
}

void TestCheck::version()
{
    // The version the About dialog shows: the project's.
    const TRun run = RunCheck({"--version"});
    // VORLIX_VERSION_STRING is a string-literal macro, joined to the two literals around it at
    // compile time.
    QCOMPARE(run.Out, std::string("vorlix-check " VORLIX_VERSION_STRING "\n"));
    QCOMPARE(run.Exit, 0);
}

// Each rule by its name, in text and JSON; several in rule order.
void TestCheck::ruleNames_data()
{
    // Each row has one file name, the options, and the rule list as the text output prints it ("-"
    // for none).
    QTest::addColumn<std::string>("file");
    QTest::addColumn<V>("arguments");
    QTest::addColumn<std::string>("rules");

    const V all{"--check-length", "--check-space", "--check-uppercase", "--check-lowercase", "--check-extension",
                "--check-double"};
    // 65 letters plus ".txt" is long enough to break the length rule.
    QTest::newRow("length") << std::string(65, 'a') + ".txt" << V{"--check-length"} << std::string("length");
    QTest::newRow("space") << std::string("a b.txt") << V{"--check-space"} << std::string("space");
    QTest::newRow("uppercase") << std::string("AB.txt") << V{"--check-uppercase"} << std::string("uppercase");
    QTest::newRow("lowercase") << std::string("ab.txt") << V{"--check-lowercase"} << std::string("lowercase");
    QTest::newRow("extension") << std::string("Ab.TXT") << V{"--check-extension"} << std::string("extension");
    QTest::newRow("double") << std::string("a__b.txt") << V{"--check-double"} << std::string("double");
    QTest::newRow("custom") << std::string("old.txt") << V{"--replace", "old", "--with", "new"}
                            << std::string("custom");
    // The rules come in rule order, not option order. Length is on as well but the short name does
    // not break it.
    QTest::newRow("several, in rule order") << std::string("A  B.TXT") << all
                                            << std::string("space,uppercase,extension,double");
    // The uppercase repair's result does not trip the lowercase check, which runs after it, so
    // only uppercase is reported.
    QTest::newRow("only what fires after the repairs before it")
        << std::string("AB.txt") << V{"--check-uppercase", "--fix-uppercase", "--check-lowercase"}
        << std::string("uppercase");
    QTest::newRow("a clean name, listed with -a: none") << std::string("Ab.txt") << V{"-a", "--check-space"}
                                                        << std::string("-");
}

void TestCheck::ruleNames()
{
    QFETCH(std::string, file);
    QFETCH(V, arguments);
    QFETCH(std::string, rules);

    TTempTree tree;
    tree.File(file, "x");
    V args = arguments;
    args.push_back(tree.Root());
    const TRun text = RunCheck(args);
    const V fields = Lines(text.Out.substr(0, text.Out.find('\n')), "\x01"); // one line
    const std::string line = fields.empty() ? std::string() : fields.front();
    // Example: in "must-be-renamed\ta b.txt\tspace", pathEnd is the second tab. The rules run up
    // to the next tab, or to the end when find gives npos and substr clips the length.
    const std::size_t pathEnd = line.find('\t', line.find('\t') + 1);
    QVERIFY2(pathEnd != std::string::npos, line.c_str());
    QCOMPARE(line.substr(pathEnd + 1, line.find('\t', pathEnd + 1) - pathEnd - 1), rules);

    args.insert(args.begin(), "--json");
    const TRun json = RunCheck(args);
    const QJsonObject object =
        QJsonDocument::fromJson(QByteArray::fromStdString(json.Out.substr(0, json.Out.find('\n')))).object();
    std::string names;
    for (const QJsonValue& v : object.value(QStringLiteral("rules")).toArray())
        names += (names.empty() ? "" : ",") + Bytes(v.toString());
    // JSON gives an empty rules array for a clean name, which is matched against the text's "-".
    QCOMPARE(names.empty() ? std::string("-") : names, rules);
}

namespace {

// --fix with a journal over the tree: every space becomes an underscore.
TRun FixWithJournal(const TTempTree& tree, const std::string& journal)
{
    return RunCheck({"--fix", "--journal", journal, "-r", "--check-space", "--fix-space", tree.Root()});
}

// The lines of an undo, the summary apart, sorted (the order of the walk that
// wrote the journal is the directory's), root taken out.
std::pair<V, std::string> UndoListing(const TRun& run, const std::string& root)
{
    // The root loses its trailing slash, so undo paths keep a leading "/", as in "/a_b.txt" in the
    // rows.
    return Listing(run.Out, root.substr(0, root.size() - 1), true);
}

} // namespace

// What an undo does after the tree changed under the renamed files: nothing is
// ever replaced, the rest goes back, every skipped file is named with its reason.
void TestCheck::undo_data()
{
    // meanwhile names the change made between the renaming run and the undo; an empty value
    // changes nothing.
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<V>("listed");     // "@/" stands for the root
    QTest::addColumn<V>("tree");       // path=content afterwards
    QTest::addColumn<QString>("reason"); // on stderr for the skipped file
    QTest::addColumn<int>("exit");

    // Undo lines: status, the path after renaming, then the old name the file goes back to.
    const V restored{"restored\t/a_b.txt\ta b.txt", "restored\t/c_d.txt\tc d.txt", "restored\t/sub/e_f.txt\te f.txt"};
    QTest::newRow("after a whole run: everything back")
        << QString() << restored << V{"a b.txt=a b.txt", "c d.txt=c d.txt", "sub/e f.txt=sub/e f.txt"} << QString()
        << 0;
    // "replace" renames a new file onto c_d.txt, so that name now holds other content, which must
    // stay.
    QTest::newRow("a file replaced by another: the other stays, the rest back")
        << QStringLiteral("replace")
        << V{"restored\t/a_b.txt\ta b.txt", "restored\t/sub/e_f.txt\te f.txt", "skipped\t/c_d.txt\tc d.txt"}
        << V{"a b.txt=a b.txt", "c_d.txt=other", "sub/e f.txt=sub/e f.txt"}
        << QStringLiteral("another file has the name now: the file was replaced or changed since") << 1;
    // "take" makes a new c d.txt, so the renamed file stays as c_d.txt beside it.
    QTest::newRow("the old name taken: nothing replaced")
        << QStringLiteral("take")
        << V{"restored\t/a_b.txt\ta b.txt", "restored\t/sub/e_f.txt\te f.txt", "skipped\t/c_d.txt\tc d.txt"}
        << V{"a b.txt=a b.txt", "c d.txt=taker", "c_d.txt=c d.txt", "sub/e f.txt=sub/e f.txt"}
        << QStringLiteral("another file has the old name now") << 1;
    QTest::newRow("a file moved away: left where it is")
        << QStringLiteral("move")
        << V{"restored\t/a_b.txt\ta b.txt", "restored\t/sub/e_f.txt\te f.txt", "skipped\t/c_d.txt\tc d.txt"}
        << V{"a b.txt=a b.txt", "sub/e f.txt=sub/e f.txt", "sub/moved=c d.txt"}
        << QStringLiteral("the file is under neither name: moved or deleted since") << 1;
    // "folder" moves sub to old and makes a new sub/e_f.txt. The impostor keeps its name, and
    // old/e_f.txt stays renamed.
    QTest::newRow("a folder replaced by another of its name: nothing done in it")
        << QStringLiteral("folder")
        << V{"restored\t/a_b.txt\ta b.txt", "restored\t/c_d.txt\tc d.txt", "skipped\t/sub/e_f.txt\te f.txt"}
        << V{"a b.txt=a b.txt", "c d.txt=c d.txt", "old/e_f.txt=sub/e f.txt", "sub/e_f.txt=impostor"}
        << QStringLiteral("the folder is another folder now") << 1;
    // "undo" runs a first undo, so the second finds every file under its old name: unchanged, exit
    // 0.
    QTest::newRow("undone already: nothing to do")
        << QStringLiteral("undo")
        << V{"unchanged\t/a_b.txt\ta b.txt", "unchanged\t/c_d.txt\tc d.txt", "unchanged\t/sub/e_f.txt\te f.txt"}
        << V{"a b.txt=a b.txt", "c d.txt=c d.txt", "sub/e f.txt=sub/e f.txt"} << QString() << 0;
}

void TestCheck::undo()
{
    QFETCH(QString, meanwhile);
    QFETCH(V, listed);
    QFETCH(V, tree);
    QFETCH(QString, reason);
    QFETCH(int, exit);

    TTempTree t, elsewhere;
    MakeTree(t, {"a b.txt", "c d.txt", "sub/e f.txt"});
    const std::string journal = elsewhere.Path("journal");
    const TRun fix = FixWithJournal(t, journal);
    QCOMPARE(fix.Exit, 0);
    // All three must be renamed before the change is staged.
    QCOMPARE(Names(Snapshot(t.Root())), (V{"a_b.txt", "c_d.txt", "sub/e_f.txt"}));

    if (meanwhile == QStringLiteral("replace")) {
        const std::string other = t.File("other", "other");
        QCOMPARE(::rename(other.c_str(), t.Path("c_d.txt").c_str()), 0);
    } else if (meanwhile == QStringLiteral("take")) {
        t.File("c d.txt", "taker");
    } else if (meanwhile == QStringLiteral("move")) {
        QCOMPARE(::rename(t.Path("c_d.txt").c_str(), t.Path("sub/moved").c_str()), 0);
    } else if (meanwhile == QStringLiteral("folder")) {
        QCOMPARE(::rename(t.Path("sub").c_str(), t.Path("old").c_str()), 0);
        t.File("sub/e_f.txt", "impostor");
    } else if (meanwhile == QStringLiteral("undo")) {
        QCOMPARE(RunCheck({"--undo", journal}).Exit, 0);
    }

    const TRun run = RunCheck({"--undo", journal});
    const auto [lines, summary] = UndoListing(run, t.Root());
    QCOMPARE(lines, Sorted(listed));
    // Counts the listed lines by status prefix to build the expected summary: the "replace" row
    // gives 2 restored, 0 unchanged, 1 skipped.
    const auto count = [&](const char* status) {
        return std::count_if(listed.begin(), listed.end(),
                             [&](const std::string& l) { return l.starts_with(std::string(status) + "\t"); });
    };
    QCOMPARE(summary, "Summary: " + std::to_string(count("restored")) + " restored, " +
                          std::to_string(count("unchanged")) + " unchanged, " + std::to_string(count("skipped")) +
                          " skipped");
    QCOMPARE(run.Exit, exit);
    if (reason.isEmpty()) {
        QCOMPARE(run.Err, std::string());
    } else {
        // "cannot undo <the new path> to <the old name>: <reason>"
        const std::string& skipped = *std::find_if(listed.begin(), listed.end(),
                                                   [](const std::string& l) { return l.starts_with("skipped"); });
        // "skipped\t" is 8 characters: the path runs from index 8 to the next tab, and the old
        // name follows it.
        const std::size_t tab = skipped.find('\t', 8);
        // The root without its slash joined to "/c_d.txt" gives the full new path.
        const std::string want = "vorlix-check: cannot undo " + t.Root().substr(0, t.Root().size() - 1) +
                                 skipped.substr(8, tab - 8) + " to " + skipped.substr(tab + 1) + ": " +
                                 Bytes(reason) + "\n";
        QCOMPARE(run.Err, want);
    }
    V after;
    // Joined as path=content and compared, sorted, with the row's tree column.
    for (const auto& [path, content] : Snapshot(t.Root()))
        after.push_back(path + "=" + content);
    QCOMPARE(after, Sorted(tree));
}

// An undo with its own journal is undone in turn: the repairs come back.
void TestCheck::undoIsJournalled()
{
    TTempTree t, elsewhere;
    MakeTree(t, {"a b.txt", "sub/c d.txt"});
    QCOMPARE(FixWithJournal(t, elsewhere.Path("fix")).Exit, 0);
    const auto fixed = Snapshot(t.Root());

    // The undo writes its own journal of the renames it makes.
    const TRun undo = RunCheck({"--undo", elsewhere.Path("fix"), "--journal", elsewhere.Path("undo")});
    QCOMPARE(undo.Exit, 0);
    QCOMPARE(Names(Snapshot(t.Root())), Sorted(V{"a b.txt", "sub/c d.txt"}));
    // Undoing that second journal makes the first run's renames again.
    const TRun redo = RunCheck({"--json", "--undo", elsewhere.Path("undo")});
    QCOMPARE(redo.Err, std::string());
    QCOMPARE(redo.Exit, 0);
    QVERIFY(Snapshot(t.Root()) == fixed);
    // JSON Lines: each record with the path it had and the name it has again.
    V records;
    for (const std::string& line : Lines(redo.Out, "\x01")) {
        const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        if (object.contains(QStringLiteral("summary"))) {
            QCOMPARE(object.value(QStringLiteral("summary")).toObject().value(QStringLiteral("restored")).toInt(), 2);
            continue;
        }
        records.push_back(Bytes(object.value(QStringLiteral("status")).toString()) + " " +
                          FieldBytes(object, QStringLiteral("path")) + " -> " +
                          FieldBytes(object, QStringLiteral("old_name")));
    }
    // Sorted, because the journal follows the order of the walk.
    std::sort(records.begin(), records.end());
    QCOMPARE(records, (V{"restored " + t.Path("a b.txt") + " -> a_b.txt", "restored " + t.Path("sub/c d.txt") +
                                                                              " -> c_d.txt"}));
}

// A rename that failed was recorded all the same (the record comes first): its
// file is under its old name, and the undo leaves it and the file in the way alone.
void TestCheck::undoOfAFailedRename()
{
    TTempTree t, elsewhere;
    MakeTree(t, {"a b.txt", "a_b.txt", "c d.txt"});
    // a_b.txt exists, so "a b.txt" cannot be renamed and exit is 1, while c d.txt is renamed. Both
    // attempts are journalled.
    QCOMPARE(FixWithJournal(t, elsewhere.Path("journal")).Exit, 1);
    const TRun undo = RunCheck({"--undo", elsewhere.Path("journal")});
    // The failed rename is unchanged, since its file is still under its old name, and c_d.txt goes
    // back. Exit is 0.
    QCOMPARE(UndoListing(undo, t.Root()),
             (std::pair<V, std::string>{{"restored\t/c_d.txt\tc d.txt", "unchanged\t/a_b.txt\ta b.txt"},
                                        "Summary: 1 restored, 1 unchanged, 0 skipped"}));
    QCOMPARE(undo.Err, std::string());
    QCOMPARE(undo.Exit, 0);
    QCOMPARE(Snapshot(t.Root()), (std::map<std::string, std::string>{
                                     {"a b.txt", "a b.txt"}, {"a_b.txt", "a_b.txt"}, {"c d.txt", "c d.txt"}}));
}

// A run killed with SIGKILL while it renames: its journal holds every rename it
// made, and the undo puts every file back; no file is lost.
void TestCheck::journalOfAKilledRun()
{
    TTempTree t, elsewhere;
    // 6000 files spread over d0, d1 and d2, so that the run is still renaming when it is killed.
    constexpr int kFiles = 6000;
    for (int i = 0; i < kFiles; ++i)
        t.File("d" + std::to_string(i % 3) + "/f " + std::to_string(i), std::to_string(i));
    const auto before = Snapshot(t.Root());
    const std::string journal = elsewhere.Path("journal");

    const pid_t pid = ::fork();
    if (pid == 0) {
        // stdout goes to /dev/null: nothing reads a pipe here, so a full pipe cannot stall the
        // run.
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, STDOUT_FILENO);
        ::execl(VORLIX_CHECK_BINARY, VORLIX_CHECK_BINARY, "--fix", "--journal", journal.c_str(), "-r",
                "--check-space", "--fix-space", t.Root().c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Killed once the journal holds a hundred records or so (or after ten seconds).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    struct stat st {};
    // Polls every 200 microseconds until the journal reaches 12,000 bytes, which is 100 records at
    // the assumed 120 bytes each, or until the deadline.
    while (std::chrono::steady_clock::now() < deadline &&
           (::stat(journal.c_str(), &st) != 0 || st.st_size < 100 * 120))
        ::usleep(200);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A normal exit means the run finished before the journal reached the threshold.
    QVERIFY2(WIFSIGNALED(status), "the run ended before it could be killed: make the tree larger");

    const auto killed = Snapshot(t.Root());
    // The same file count: the kill lost or merged no file.
    QCOMPARE(killed.size(), before.size());
    const auto renamed = std::count_if(killed.begin(), killed.end(),
                                       [](const auto& e) { return e.first.find(' ') == std::string::npos; });
    // At least 50 renamed shows the run was well under way, and fewer than all shows the kill came
    // mid-run.
    QVERIFY2(renamed >= 50 && renamed < kFiles, std::to_string(renamed).c_str());

    const TRun undo = RunCheck({"--undo", journal});
    QCOMPARE(undo.Exit, 0);
    QVERIFY(Snapshot(t.Root()) == before);
    // Every renamed file restored; a record whose rename never began is unchanged.
    const std::string summary = UndoListing(undo, t.Root()).second;
    // The restored count must equal the files found renamed on disk, with 0 skipped.
    QVERIFY2(summary.starts_with("Summary: " + std::to_string(renamed) + " restored, ") &&
                 summary.ends_with(" skipped") && summary.find(" 0 skipped") != std::string::npos,
             summary.c_str());
    // A record may be half-written at the kill; the only stderr allowed is the warning about it.
    QVERIFY2(undo.Err.empty() || undo.Err.find("is cut short") != std::string::npos, undo.Err.c_str());
}

// A journal that cannot be trusted is refused before anything is renamed; only
// a last record cut short is left out, and said so.
void TestCheck::badJournals_data()
{
    // damage picks how the journal is spoiled before the run; an empty value leaves it as written.
    QTest::addColumn<QString>("damage");
    QTest::addColumn<V>("arguments"); // "=" stands for the journal, "@" for the tree
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("exit");
    QTest::addColumn<int>("restored");

    const V undo{"--undo", "="};
    // "text" replaces the whole journal with one line that is no journal.
    QTest::newRow("not a journal") << QStringLiteral("text") << undo
                                   << QStringLiteral("vorlix-check: cannot undo with =: not a Vorlix journal\n") << 2
                                   << 0;
    // "flip" changes a bit in the first of the two records. Because that record is not the last,
    // the whole journal is refused.
    QTest::newRow("a record damaged before the last")
        << QStringLiteral("flip") << undo
        << QStringLiteral("vorlix-check: cannot undo with =: damaged at byte 17 (record 1)\n") << 2 << 0;
    // "sparse" grows the journal to 257 MiB, over the 256 MiB cap.
    QTest::newRow("too large") << QStringLiteral("sparse") << undo
                               << QStringLiteral("vorlix-check: cannot undo with =: too large for a journal (more "
                                                 "than 256 MiB)\n")
                               << 2 << 0;
    QTest::newRow("no such file") << QStringLiteral("remove") << undo
                                  << QStringLiteral("vorlix-check: cannot undo with =: No such file or directory\n")
                                  << 2 << 0;
    // "cut" drops the last 5 bytes. The last record is left out with a warning, the first is
    // undone (restored 1), and exit is 0.
    QTest::newRow("the last record cut short: left out")
        << QStringLiteral("cut") << undo
        << QStringLiteral("vorlix-check: warning: the last record of = is cut short (the run was stopped while "
                          "writing it; its rename was not made): left out\n")
        << 0 << 1;
    // The journal from the setup run is still there, so a new run refuses to use that name.
    QTest::newRow("--journal names a file that exists")
        << QString() << V{"--fix", "--journal", "=", "--check-space", "--fix-space", "@"}
        << QStringLiteral("vorlix-check: the journal = exists already: give the name of a new file\n") << 2 << 0;
    // "link" makes the name a symlink to a missing target. It counts as existing, and the target
    // must never be created.
    QTest::newRow("--journal names a link: not followed")
        << QStringLiteral("link") << V{"--fix", "--journal", "=", "--check-space", "--fix-space", "@"}
        << QStringLiteral("vorlix-check: the journal = exists already: give the name of a new file\n") << 2 << 0;
    // "remove" deletes the journal. --journal without --fix or --undo is a usage error and carries
    // the --help hint.
    QTest::newRow("--journal without --fix") << QStringLiteral("remove") << V{"--journal", "=", "@"}
                                             << QStringLiteral("vorlix-check: --journal records renames: give it "
                                                               "with --fix or --undo\nTry 'vorlix-check --help' for "
                                                               "more information.\n")
                                             << 2 << 0;
    // --undo takes no folder argument; this is a usage error too.
    QTest::newRow("--undo with a folder") << QString() << V{"--undo", "=", "@"}
                                          << QStringLiteral("vorlix-check: --undo takes back what its journal "
                                                            "records: give no DIR or FILE with it\nTry "
                                                            "'vorlix-check --help' for more information.\n")
                                          << 2 << 0;
}

void TestCheck::badJournals()
{
    QFETCH(QString, damage);
    QFETCH(V, arguments);
    QFETCH(QString, message);
    QFETCH(int, exit);
    QFETCH(int, restored);

    TTempTree t, elsewhere;
    MakeTree(t, {"a b.txt", "c d.txt"});
    const std::string journal = elsewhere.Path("journal");
    // Every row starts from a journal of the two renames.
    QCOMPARE(FixWithJournal(t, journal).Exit, 0);
    std::string bytes = ReadAll(journal);
    if (damage == QStringLiteral("text")) {
        WriteAll(journal, "hello\n");
    } else if (damage == QStringLiteral("flip")) {
        // The byte two past the first newline found from offset 17 lies inside the first record's
        // names, and XOR 1 flips its lowest bit.
        bytes[bytes.find('\n', 17) + 2] ^= 1; // in the first record's names
        WriteAll(journal, bytes);
    } else if (damage == QStringLiteral("sparse")) {
        // 257 << 20 bytes is 257 MiB, one above the cap.
        QCOMPARE(::truncate(journal.c_str(), 257 << 20), 0);
    } else if (damage == QStringLiteral("remove")) {
        QCOMPARE(::unlink(journal.c_str()), 0);
    } else if (damage == QStringLiteral("cut")) {
        // Five bytes short of the full size leaves the last record incomplete.
        QCOMPARE(::truncate(journal.c_str(), static_cast<off_t>(bytes.size() - 5)), 0);
    } else if (damage == QStringLiteral("link")) {
        QCOMPARE(::unlink(journal.c_str()), 0);
        QCOMPARE(::symlink(elsewhere.Path("target").c_str(), journal.c_str()), 0);
    }
    const auto before = Snapshot(t.Root());
    V args = WithRoot(arguments, t.Root());
    std::replace(args.begin(), args.end(), std::string("="), journal);

    const TRun run = RunCheck(args);
    std::string want = Bytes(message);
    // Each "=" in the message becomes the journal's path.
    for (std::size_t at; (at = want.find('=')) != std::string::npos;)
        want.replace(at, 1, journal);
    QCOMPARE(run.Err, want);
    QCOMPARE(run.Exit, exit);
    const auto after = Snapshot(t.Root());
    QCOMPARE(Contents(after), Contents(before));
    // Only the records read whole are taken back.
    const auto back = std::count_if(after.begin(), after.end(),
                                    [](const auto& e) { return e.first.find(' ') != std::string::npos; });
    QCOMPARE(static_cast<int>(back), restored);
    // The symlink's target must not exist afterwards: the link was not followed.
    QVERIFY(!Exists(elsewhere.Path("target")));
}

QTEST_APPLESS_MAIN(TestCheck)
#include "test_check.moc"
