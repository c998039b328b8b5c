// Benchmark: generates a tree of realistic file names, scans it with the scan
// engine alone (walk and rules, no window, no list) and then through the real
// main window (offscreen, "Show all files" on, so every file is listed), and
// compares both wall times with `find DIR -type f` over the same tree.
//
// Pauses: every call of the event processing during the window's scan is timed,
// and a pause is the time from the end of one call to the start of the next.
// A machine shared with other work, or a virtual machine whose hypervisor now
// and then takes the processor away, stalls any program for tens of
// milliseconds at times; even the thread's own processor clock counts that time.
// So right after the scan the same thread spins on the clock for as long as the
// scan took and reports the longest stall it saw, as the floor of what the
// pauses can show on this machine in this run. Within the scans, a single step
// of the walk of over 2 ms counts as such a stall unless every scan had one at
// the same entry: then it is the program's own, and stays in its pause.
//
// Slow storage, where the read-ahead of the directory reader counts:
//   vorlix_bench cold FILES ROOT   caches dropped before every timing (as root)
//   vorlix_bench latency FILES ROOT  ROOT on a slow mount (scripts/bench.sh
//                                  mounts bench/slowfs.py, which adds a fixed
//                                  delay to every directory read)
// Each takes BENCH_ROUNDS rounds (default 5) of find, the engine, the engine
// reading one directory at a time, and the window, all on the same tree, and
// prints each round and the medians.
//   vorlix_bench generate FILES ROOT  only makes the tree

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstring>
#include <map>
#include <vector>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTemporaryDir>

#include <cerrno>

#include "app/VorlixFormUnit.h"
#include "filelist/FilesListBox.h"
#include "rules/ScanSession.h"
#include "reader/DirectoryReader.h"
#include "rules/ScanEngine.h"
#include "settings/HistoryComboBox.h"

using namespace vorlix;

namespace {

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Processor time (user and system) of this process, and of its waited-for children.
double CpuSelf()
{
    timespec t {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double CpuChildren()
{
    rusage u {};
    ::getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long ReadStatusKiB(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0)
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    return 0;
}

std::string MakeName(std::mt19937& rng, int serial)
{
    static const char* words[] = {"holiday", "Photo", "REPORT", "final", "Meeting", "notes", "draft", "Budget",
                                  "invoice", "SCAN", "family", "Project", "summary", "copy", "Backup", "music",
                                  "track", "Chapter", "école", "Übersicht", "data", "export", "IMG", "video"};
    static const char* exts[] = {".txt", ".JPG", ".jpg", ".pdf", ".PDF", ".docx", ".tar.gz", ".mp3", ".Png",
                                 ".csv", "", ".xlsx", ".md"};
    static const char* seps[] = {" ", "_", "  ", "__", "-", "", " - "};
    std::uniform_int_distribution<int> word(0, int(std::size(words)) - 1);
    std::uniform_int_distribution<int> ext(0, int(std::size(exts)) - 1);
    std::uniform_int_distribution<int> sep(0, int(std::size(seps)) - 1);
    std::uniform_int_distribution<int> count(1, 4);
    std::uniform_int_distribution<int> longOne(0, 40);
    std::string name;
    const int n = longOne(rng) == 0 ? 12 : count(rng); // now and then a name over 64 characters
    for (int i = 0; i < n; ++i) {
        if (i)
            name += seps[sep(rng)];
        name += words[word(rng)];
    }
    name += " " + std::to_string(serial);
    return name + exts[ext(rng)];
}

void Generate(const std::string& root, long files)
{
    std::mt19937 rng(12345);
    const long perDir = 100;
    const long dirs = (files + perDir - 1) / perDir;
    long made = 0;
    for (long d = 0; d < dirs && made < files; ++d) {
        // Two levels: up to 100 subdirectories of 100 files under each top directory.
        const std::string top = root + "/Group " + std::to_string(d / 100);
        ::mkdir(top.c_str(), 0755);
        const std::string dir = top + "/Folder_" + std::to_string(d % 100);
        ::mkdir(dir.c_str(), 0755);
        for (long i = 0; i < perDir && made < files; ++i, ++made) {
            const std::string path = dir + "/" + MakeName(rng, int(made));
            FILE* f = std::fopen(path.c_str(), "w");
            if (f)
                std::fclose(f);
        }
    }
}

// Answers every question with Yes; shows nothing.
class TYesPrompts : public IPrompts {
public:
    bool Confirm(QWidget*, const QString&) override { return true; }
    void Information(QWidget*, const QString&) override {}
    void Error(QWidget*, const QString&) override {}
    void Warning(QWidget*, const QString&) override {}
    void StopBox(QWidget*, const QString&, const QString& text) override
    {
        std::fprintf(stderr, "error: %s\n", text.toLocal8Bit().constData());
    }
    std::optional<std::string> BrowseForFolder(QWidget*, const QString&, const std::string&) override
    {
        return std::nullopt;
    }
};

void TickEveryRepair(TVorlixForm& form)
{
    for (QCheckBox* box : {form.CheckLengthCheckBox, form.CheckSpaceCheckBox, form.RenameSpaceCheckBox,
                           form.CheckUppercaseCheckBox, form.RenameUppercaseCheckBox, form.CheckExtensionCheckBox,
                           form.RenameExtensionCheckBox, form.CheckDoubleSpaceCheckBox, form.RenameDoubleSpaceCheckBox})
        box->setChecked(true);
}

TRuleSettings EveryRepair()
{
    TRuleSettings s;
    s.CheckLength = true;
    s.CheckSpace = s.RenameSpace = true;
    s.CheckUppercase = s.RenameUppercase = true;
    s.CheckExtension = s.RenameExtension = true;
    s.CheckDoubleSpace = s.RenameDoubleSpace = true;
    return s;
}

// A recursive scan of root that only decides: every file reported, nothing renamed.
TScanOptions CheckOnly(const std::string& root)
{
    TScanOptions options;
    options.Directory = root;
    options.Recursive = true;
    options.Settings.ShowAll = true;
    options.AllowRename = false;
    return options;
}

// The renames a scan with every repair would make, timed as a bare loop of
// renameat2 calls, one open directory at a time. Returns renames per second.
double RenameLoop(const std::string& root, long& renamed)
{
    TRealFileSystem fileSystem;
    TScanOptions options = CheckOnly(root);
    options.Settings = EveryRepair();
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> byDir;
    RunScan(options, fileSystem, [&](const TScanReport& r) {
        if (r.NewName.empty())
            return;
        const size_t slash = r.Path.rfind('/');
        byDir[r.Path.substr(0, slash + 1)].emplace_back(r.Path.substr(slash + 1), r.NewName);
    });
    renamed = 0;
    const double t0 = Now();
    for (const auto& [dir, names] : byDir) {
        const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            continue;
        for (const auto& [from, to] : names)
            if (::renameat2(fd, from.c_str(), fd, to.c_str(), RENAME_NOREPLACE) == 0)
                ++renamed;
        ::close(fd);
    }
    const double seconds = Now() - t0;
    return seconds > 0 ? renamed / seconds : 0.0;
}

// Lists names that are not UTF-8 straight into a list made in the given locale.
double TimeInvalidNames(const QLocale& locale, int count)
{
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> byte(0x80, 0xFF), length(3, 12);
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        std::string name;
        for (int k = length(rng); k > 0; --k)
            name += static_cast<char>(byte(rng));
        paths.push_back("/data/" + name + std::to_string(i % 10));
    }
    QLocale::setDefault(locale);
    TFilesListBox list;
    QLocale::setDefault(QLocale::system());
    const double t0 = Now();
    for (const std::string& path : paths)
        list.Add(path, 0);
    (void)list.Text(list.Count() / 2); // everything sorted in
    return Now() - t0;
}

std::int64_t ThreadCpuNs()
{
    timespec t {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// How long this thread, spinning on the clock and doing nothing else, goes
// without running: the machine's own stalls (another program, or on a virtual
// machine the hypervisor taking the processor away), which no program avoids.
struct TStalls {
    double LongestMs = 0;
    int Over6Ms = 0; // stalls that would push a 10 ms event interval past 16 ms
    int Over2Ms = 0;
};
TStalls ProbeStalls(double seconds)
{
    TStalls stalls;
    const std::int64_t end = NowNs() + std::int64_t(seconds * 1e9);
    for (std::int64_t last = NowNs(), now = last; now < end; last = now) {
        now = NowNs();
        const double gapMs = double(now - last) / 1e6;
        stalls.LongestMs = std::max(stalls.LongestMs, gapMs);
        stalls.Over6Ms += gapMs > 6;
        stalls.Over2Ms += gapMs > 2;
    }
    return stalls;
}

double TimeFind(const std::string& root)
{
    const std::string cmd = "find '" + root + "' -type f > /dev/null";
    const double t0 = Now();
    if (std::system(cmd.c_str()) != 0)
        std::fprintf(stderr, "find failed\n");
    return Now() - t0;
}

// Makes `levels` nested folders "d" below dir (working relative to each new one,
// so that depth is no limit), with `siblings` empty folders beside each "d" and a
// file at the bottom.
void MakeChain(const std::string& dir, long levels, int siblings)
{
    const int start = ::open(".", O_RDONLY | O_DIRECTORY);
    ::mkdir(dir.c_str(), 0755);
    if (::chdir(dir.c_str()) != 0)
        return;
    for (long i = 0; i < levels; ++i) {
        for (int k = 0; k < siblings; ++k)
            ::mkdir(("e" + std::to_string(k)).c_str(), 0755);
        if (::mkdir("d", 0755) != 0 || ::chdir("d") != 0)
            break;
    }
    if (FILE* f = std::fopen("Bottom File.TXT", "w"))
        std::fclose(f);
    if (::fchdir(start) != 0)
        std::perror("fchdir");
    ::close(start);
}

// The engine as RunScan drives it, with the reader's read-ahead window given
// (0: one directory at a time), so that its figures can be read.
double TimeEngineReadingAhead(const std::string& root, std::size_t window, long& reports,
                              TDirReader::TReadAheadFigures& figures)
{
    TRealFileSystem fileSystem;
    const TScanOptions options = CheckOnly(root);
    TScanRun run(fileSystem);
    run.AllowRename = options.AllowRename;
    reports = 0;
    run.OnReport = [&](const TScanReport&) { ++reports; };
    TDirReader reader;
    reader.ReadAhead.Window = window;
    reader.SetDirectory(options.Directory);
    reader.Recursive = options.Recursive;
    reader.Mask = options.Mask;
    reader.OnFile = [&](TDirReader* sender, const std::string& path) {
        run.CheckFile(sender->CurrentDirFd(), path, options.Settings);
    };
    const double t0 = Now();
    reader.Start();
    const double seconds = Now() - t0;
    figures = reader.ReadAheadFigures();
    return seconds;
}

double TimeEngine(const std::string& root, long& reports)
{
    TRealFileSystem fileSystem;
    reports = 0;
    const double t0 = Now();
    RunScan(CheckOnly(root), fileSystem, [&](const TScanReport&) { ++reports; });
    return Now() - t0;
}

// Shows the window and sets it up for a check-only scan of root that lists every file.
void SetUpScan(TVorlixForm& form, const std::string& root)
{
    form.show();
    QCoreApplication::processEvents();
    form.OptionShowAllCheckBox->setChecked(true);
    form.OptionRecursiveCheckBox->setChecked(true);
    form.HistoryComboBoxDirectory->SetText(QString::fromStdString(root));
}

double TimeWindow(const std::string& root, int& listed)
{
    TPlatformServices services = TPlatformServices::Real();
    QTemporaryDir settings;
    TVorlixForm form(services, settings.path() + QStringLiteral("/Vorlix.ini"));
    SetUpScan(form, root);
    const double t0 = Now();
    form.HandleStartButtonClick(form.StartButton);
    listed = form.FilesListBox->Count();
    return Now() - t0;
}

// Drops the page, directory entry and inode caches, as root can; otherwise
// says why not.
bool DropCaches(std::string& why)
{
    ::sync();
    const int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
    bool dropped = fd >= 0 && ::write(fd, "3", 1) == 1;
    if (!dropped)
        why = std::strerror(errno);
    if (fd >= 0)
        ::close(fd);
    return dropped;
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void KeepMost(TDirReader::TReadAheadFigures& most, const TDirReader::TReadAheadFigures& f)
{
    most.MostDescriptors = std::max(most.MostDescriptors, f.MostDescriptors);
    most.MostBytes = std::max(most.MostBytes, f.MostBytes);
    most.MostDirectories = std::max(most.MostDirectories, f.MostDirectories);
    most.Workers = std::max(most.Workers, f.Workers);
    most.Used = std::max(most.Used, f.Used);
    most.ReadAgain = std::max(most.ReadAgain, f.ReadAgain);
    most.Waits = std::max(most.Waits, f.Waits);
    most.AverageReadUs = std::max(most.AverageReadUs, f.AverageReadUs);
}

void PrintReadAhead(const char* what, const TDirReader::TReadAheadFigures& f)
{
    std::printf("read-ahead %-7s  at most %zu descriptors, %.1f KiB of listings, %zu directories ahead; "
                "%zu workers; %zu directories entered read ahead, %zu read again, %zu waits; a directory read %.0f us\n",
                what, f.MostDescriptors, double(f.MostBytes) / 1024.0, f.MostDirectories, f.Workers, f.Used,
                f.ReadAgain, f.Waits, f.AverageReadUs);
}

// Cold caches or a slow mount: rounds of find, the engine (reading ahead and
// not), and the window, each on a cold cache when cold is set.
int SlowStorage(bool cold, long files, const std::string& root)
{
    const char* roundsText = std::getenv("BENCH_ROUNDS");
    const int rounds = std::max(1, roundsText ? std::atoi(roundsText) : 5);
    const char* mode = cold ? "cold" : "latency";
    std::string why;
    if (cold && !DropCaches(why)) {
        std::printf("cold: CANNOT DROP THE CACHES (/proc/sys/vm/drop_caches: %s; it takes root): "
                    "no cold-cache figures\n",
                    why.c_str());
        return 2;
    }
    // After the caches are dropped, each program first walks a tiny tree of
    // its own, so that its code is in memory again, as it is in a program that
    // is running already: the tree is cold, the program is not.
    const std::string tiny = root + ".tiny";
    if (cold && ::access(tiny.c_str(), F_OK) != 0) {
        ::mkdir(tiny.c_str(), 0755);
        Generate(tiny, 200);
    }
    const auto prepare = [&](const std::function<void()>& prime) {
        if (!cold)
            return;
        if (!DropCaches(why))
            std::printf("cold: could not drop the caches this time: %s\n", why.c_str());
        prime();
    };
    std::vector<double> find, engine, serial, window;
    TDirReader::TReadAheadFigures engineMost;
    int failures = 0;
    for (int r = 1; r <= rounds; ++r) {
        prepare([&] { TimeFind(tiny); });
        find.push_back(TimeFind(root));
        long reports = 0, serialReports = 0, tinyReports = 0;
        TDirReader::TReadAheadFigures figures;
        prepare([&] { TimeEngineReadingAhead(tiny, TDirReader::TReadAheadSettings().Window, tinyReports, figures); });
        engine.push_back(TimeEngineReadingAhead(root, TDirReader::TReadAheadSettings().Window, reports, figures));
        KeepMost(engineMost, figures);
        prepare([&] { TimeEngineReadingAhead(tiny, 0, tinyReports, figures); });
        serial.push_back(TimeEngineReadingAhead(root, 0, serialReports, figures));
        int listed = int(files);
        if (!std::getenv("BENCH_NO_WINDOW")) {
            TPlatformServices services = TPlatformServices::Real();
            QTemporaryDir settings;
            TVorlixForm form(services, settings.path() + QStringLiteral("/Vorlix.ini"));
            SetUpScan(form, root);
            prepare([&] {
                form.HistoryComboBoxDirectory->SetText(QString::fromStdString(tiny));
                form.HandleStartButtonClick(form.StartButton);
                form.HistoryComboBoxDirectory->SetText(QString::fromStdString(root));
            });
            const double t0 = Now();
            form.HandleStartButtonClick(form.StartButton);
            window.push_back(Now() - t0);
            listed = form.FilesListBox->Count();
        } else {
            window.push_back(0);
        }
        failures += reports != files || serialReports != files || listed != files;
        std::printf("%s round %d: find %.3f s, engine %.3f s (%.2f), engine one directory at a time %.3f s (%.2f), "
                    "window %.3f s (%.2f); %ld, %ld reports, %d listed\n",
                    mode, r, find.back(), engine.back(), engine.back() / find.back(), serial.back(),
                    serial.back() / find.back(), window.back(), window.back() / find.back(), reports, serialReports,
                    listed);
        std::fflush(stdout);
    }
    const double f = Median(find);
    std::printf("%s medians of %d: find %.3f s, engine %.3f s, engine one directory at a time %.3f s, window %.3f s\n",
                mode, rounds, f, Median(engine), Median(serial), Median(window));
    std::printf("%s engine / find   %.2f\n", mode, Median(engine) / f);
    std::printf("%s window / find   %.2f\n", mode, Median(window) / f);
    std::printf("%s serial / find   %.2f (the engine reading one directory at a time)\n", mode, Median(serial) / f);
    PrintReadAhead("engine", engineMost);
    if (failures)
        std::printf("%s: %d rounds did not see all %ld files\n", mode, failures, files);
    return failures == 0 ? 0 : 1;
}

int Corners(int argc, char* argv[])
{
    const long depth = argc > 2 ? std::atol(argv[2]) : 100000;
    const long wideDepth = argc > 3 ? std::atol(argv[3]) : 6000;
    QTemporaryDir temp;
    const std::string base = temp.path().toStdString();
    struct TShape {
        const char* Name;
        long Levels;
        int Siblings;
    };
    int failures = 0;
    for (const TShape& shape : {TShape{"chain", depth, 0}, TShape{"siblings", wideDepth, 4}}) {
        const std::string root = base + "/" + shape.Name;
        const double g0 = Now();
        MakeChain(root, shape.Levels, shape.Siblings);
        const double made = Now() - g0;
        TimeFind(root);
        const double findSeconds = TimeFind(root);
        long reports = 0;
        const double engineSeconds = TimeEngine(root, reports);
        int listed = 0;
        const double windowSeconds = std::getenv("BENCH_NO_WINDOW") ? 0.0 : TimeWindow(root, listed);
        std::printf("%-9s levels %7ld siblings %d  made %.2fs  find %.3fs  engine %.3fs (%.2f us/level, %ld file)"
                    "  window %.3fs (%d listed)\n",
                    shape.Name, shape.Levels, shape.Siblings, made, findSeconds, engineSeconds,
                    engineSeconds * 1e6 / double(shape.Levels), reports, windowSeconds, listed);
        std::fflush(stdout);
        if (reports != 1)
            ++failures;
        if (std::system(("rm -rf '" + root + "'").c_str()) != 0)
            std::fprintf(stderr, "could not remove %s\n", root.c_str());
    }
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    bool rename = false;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rename") == 0)
            rename = true;
        else
            args.push_back(argv[i]);
    }
    argc = int(args.size());
    args.push_back(nullptr);
    argv = args.data();
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C"); // figures with a decimal point in every locale
    if (argc > 1 && std::string(argv[1]) == "corners")
        return Corners(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    const bool slow = mode == "cold" || mode == "latency" || mode == "generate";
    if (slow && argc < 4) {
        std::fprintf(stderr, "usage: %s cold|latency|generate FILES ROOT\n", argv[0]);
        return 2;
    }
    const long files = slow ? std::atol(argv[2]) : argc > 1 ? std::atol(argv[1]) : 200000;
    QTemporaryDir temp;
    std::string root = slow ? argv[3] : argc > 2 ? argv[2] : temp.path().toStdString() + "/tree";
    if (mode == "latency")
        return SlowStorage(false, files, root); // a tree made elsewhere, seen through the slow mount
    const std::string marker = root + ".generated-" + std::to_string(files);
    if (::access(marker.c_str(), F_OK) != 0) {
        std::printf("generating %ld files under %s ...\n", files, root.c_str());
        std::fflush(stdout);
        ::mkdir(root.c_str(), 0755);
        Generate(root, files);
        std::ofstream(marker).put('\n');
    }
    if (mode == "generate")
        return 0;
    if (mode == "cold")
        return SlowStorage(true, files, root);

    // Each timing is taken BENCH_REPEAT times (default 3; 5 up to 300,000
    // files, where one stall of the machine weighs more), find and the engine
    // taking turns, and the best of each is compared: other work on the machine
    // only ever adds time. Pauses and stalls are the worst of all the scans.
    const char* repeatText = std::getenv("BENCH_REPEAT");
    const int repeats = std::max(1, repeatText ? std::atoi(repeatText) : (files <= 300000 ? 5 : 3));

    // Warm the caches once so all timings read the same cached tree.
    TimeFind(root);
    double findSeconds = 1e30, findCpu = 1e30, engineSeconds = 1e30, engineCpu = 1e30;
    long engineReports = 0;
    for (int r = 0; r < repeats; ++r) {
        const double findCpu0 = CpuChildren();
        findSeconds = std::min(findSeconds, TimeFind(root));
        findCpu = std::min(findCpu, CpuChildren() - findCpu0);
        // The engine alone: the same walk and rules, every report counted, nothing listed.
        const double engineCpu0 = CpuSelf();
        engineSeconds = std::min(engineSeconds, TimeEngine(root, engineReports));
        engineCpu = std::min(engineCpu, CpuSelf() - engineCpu0);
    }

    const long rssBefore = ReadStatusKiB("VmRSS");
    // A check-only scan shows no box, so the real services do. Every call of the
    // event processing is timed (start and end).
    std::vector<std::pair<std::int64_t, std::int64_t>> pumps;
    // This thread's processor time at the start and end of each event-processing
    // call: a pause on the processor leaves out what other programs took.
    std::vector<std::pair<std::int64_t, std::int64_t>> cpuPumps;
    pumps.reserve(1 << 16);
    // A step of the walk that took over 2 ms: the entry it ended at, the pause it
    // falls in (pause i ends where event processing i starts) and its time over 2 ms.
    struct TLongStep {
        size_t Entry;
        size_t Pause;
        std::int64_t ExcessNs;
    };
    std::vector<TLongStep> longSteps;
    size_t entry = 0;
    const bool noEvents = std::getenv("BENCH_NO_EVENTS") != nullptr;
    TPlatformServices services = TPlatformServices::Real();
    services.ProcessEvents = [&, noEvents] {
        const std::int64_t cpuStart = ThreadCpuNs();
        const std::int64_t start = NowNs();
        if (!noEvents)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        pumps.emplace_back(start, NowNs());
        cpuPumps.emplace_back(cpuStart, ThreadCpuNs());
    };
    QTemporaryDir settings;
    TVorlixForm form(services, settings.path() + QStringLiteral("/Vorlix.ini"));
    SetUpScan(form, root);
    // The walk calls the window's pump after every entry; the pump processes
    // events at most every 10 ms. The time from one such call to the next (the
    // entry's work and the pump's own look at the clock) is timed as well; where
    // the pump processed events, from the end of that. The reader, the rules and
    // the list take microseconds per entry, so a single step of over 2 ms is
    // either a stall of the machine or a rare costly step of the program (a
    // growing table copied, say). The program's steps fall on the same entry in
    // every scan of the same tree; the machine's fall anywhere.
    constexpr std::int64_t kLongStepNs = 2'000'000;
    std::int64_t lastStep = 0;
    form.ScanSession->ProcessEvents = [&, pump = form.ScanSession->ProcessEvents] {
        const std::int64_t start = NowNs();
        ++entry;
        if (lastStep != 0 && start - lastStep > kLongStepNs)
            longSteps.push_back({entry, pumps.size(), start - lastStep - kLongStepNs});
        const size_t pumpsBefore = pumps.size();
        pump();
        if (pumps.size() == pumpsBefore) {
            lastStep = start;
            return;
        }
        // The pump's own work around the event processing: its look at the
        // clocks before (part of the pause that just ended) and after it (part
        // of the next one).
        lastStep = NowNs();
        const std::int64_t before = pumps.back().first - start, after = lastStep - pumps.back().second;
        if (before > kLongStepNs)
            longSteps.push_back({entry, pumpsBefore, before - kLongStepNs});
        if (after > kLongStepNs)
            longSteps.push_back({entry, pumpsBefore + 1, after - kLongStepNs});
    };

    double scanSeconds = 1e30, scanCpu = 1e30;
    long peakKiB = 0, rssAfter = 0;
    double longestMs = 0, longestCpuMs = 0;
    std::int64_t longestEndNs = 0;
    int over16 = 0;
    size_t pauses = 0;
    double eventsSeconds = 1e30; // time in event processing, in the fastest scan
    TStalls stalls;
    std::vector<std::vector<double>> gapsOfScan(repeats);         // each pause, in ms
    std::vector<std::vector<TLongStep>> longStepsOfScan(repeats); // each long step
    for (int r = 0; r < repeats; ++r) {
        pumps.clear();
        cpuPumps.clear();
        longSteps.clear();
        entry = 0;
        lastStep = 0;
        const double t0 = Now();
        const double scanCpu0 = CpuSelf();
        form.HandleStartButtonClick(form.StartButton);
        const double cpu = CpuSelf() - scanCpu0;
        const double seconds = Now() - t0;
        scanCpu = std::min(scanCpu, cpu);
        if (seconds < scanSeconds) {
            scanSeconds = seconds;
            eventsSeconds = 0;
            for (const auto& [start, end] : pumps)
                eventsSeconds += double(end - start) / 1e9;
        }
        if (r == 0) {
            peakKiB = ReadStatusKiB("VmHWM");
            rssAfter = ReadStatusKiB("VmRSS");
        }
        // The pauses between two event-processing calls; then the machine's own
        // stalls over the same length of time, on the same thread, right after.
        for (size_t i = 1; i < cpuPumps.size(); ++i)
            longestCpuMs = std::max(longestCpuMs, double(cpuPumps[i].first - cpuPumps[i - 1].second) / 1e6);
        gapsOfScan[r].assign(pumps.size(), 0.0);
        for (size_t i = 1; i < pumps.size(); ++i) {
            const double gapMs = double(pumps[i].first - pumps[i - 1].second) / 1e6;
            gapsOfScan[r][i] = gapMs;
            if (gapMs > longestMs) {
                longestMs = gapMs;
                longestEndNs = pumps[i].first;
            }
            over16 += gapMs > 16;
            ++pauses;
        }
        longStepsOfScan[r] = longSteps;
        const TStalls probed = ProbeStalls(seconds);
        stalls.LongestMs = std::max(stalls.LongestMs, probed.LongestMs);
        stalls.Over6Ms += probed.Over6Ms;
        stalls.Over2Ms += probed.Over2Ms;
    }

    // A long step at an entry where every scan had one is the program's own and
    // stays in its pause; any other is taken out beyond its first 2 ms. One scan
    // alone cannot tell the two apart: then every long step counts as a stall.
    // Each scan records its long steps in the order of its entries, so each list
    // of entries is sorted already.
    const auto entriesOf = [&](int r) {
        std::vector<size_t> entries;
        for (const TLongStep& step : longStepsOfScan[r])
            entries.push_back(step.Entry);
        return entries;
    };
    std::vector<size_t> everyScan = repeats > 1 ? entriesOf(0) : std::vector<size_t>();
    for (int r = 1; r < repeats; ++r) {
        const std::vector<size_t> here = entriesOf(r);
        std::vector<size_t> both;
        std::set_intersection(everyScan.begin(), everyScan.end(), here.begin(), here.end(), std::back_inserter(both));
        everyScan = std::move(both);
    }
    const auto isProgram = [&](size_t e) { return std::binary_search(everyScan.begin(), everyScan.end(), e); };
    double longestLessStallsMs = 0, longestProgramStepMs = 0;
    int stepCount = 0, programSteps = 0;
    for (int r = 0; r < repeats; ++r) {
        std::vector<double> less = gapsOfScan[r];
        for (const TLongStep& step : longStepsOfScan[r]) {
            ++stepCount;
            if (isProgram(step.Entry)) {
                ++programSteps;
                longestProgramStepMs = std::max(longestProgramStepMs, 2.0 + double(step.ExcessNs) / 1e6);
            } else if (step.Pause < less.size()) {
                less[step.Pause] -= double(step.ExcessNs) / 1e6;
            }
        }
        for (size_t i = 1; i < less.size(); ++i)
            longestLessStallsMs = std::max(longestLessStallsMs, less[i]);
    }

    const int listed = form.FilesListBox->Count();
    std::printf("files              %ld (times: the best of %d; pauses: the worst of %d scans)\n", files, repeats,
                repeats);
    std::printf("listed             %d (no need %d, renamed %d, must %d)\n", listed, form.CountNoNeedToRename(),
                form.CountIsRenamed(), form.CountMustBeRenamed());
    std::printf("engine reports     %ld\n", engineReports);
    std::printf("find wall seconds  %.3f\n", findSeconds);
    std::printf("engine seconds     %.3f (engine / find %.2f)\n", engineSeconds,
                findSeconds > 0 ? engineSeconds / findSeconds : 0.0);
    std::printf("scan wall seconds  %.3f\n", scanSeconds);
    std::printf("scan / find ratio  %.2f\n", findSeconds > 0 ? scanSeconds / findSeconds : 0.0);
    std::printf("events seconds     %.3f (%.0f%% of the scan: painting and the rest of the event loop)\n",
                eventsSeconds, scanSeconds > 0 ? 100.0 * eventsSeconds / scanSeconds : 0.0);
    // Processor time is steadier than the clock on a machine shared with other work.
    std::printf("cpu seconds        find %.3f, engine %.3f, scan %.3f\n", findCpu, engineCpu, scanCpu);
    std::printf("cpu engine / find  %.2f\n", findCpu > 0 ? engineCpu / findCpu : 0.0);
    std::printf("cpu scan / find    %.2f\n", findCpu > 0 ? scanCpu / findCpu : 0.0);
    std::printf("peak memory MiB    %.1f\n", peakKiB / 1024.0);
    std::printf("list memory MiB    %.1f (%.0f bytes per listed file)\n", (rssAfter - rssBefore) / 1024.0,
                listed ? (rssAfter - rssBefore) * 1024.0 / listed : 0.0);
    std::printf("longest pause ms   %.2f (ended %.6f s on the monotonic clock)\n", longestMs,
                double(longestEndNs) / 1e9);
    std::printf("longest pause cpu  %.2f ms (this thread's processor time)\n", longestCpuMs);
    std::printf("pauses over 16 ms  %d of %zu\n", over16, pauses);
    std::printf("pause less stalls  %.2f ms (the longest pause less what its steps of over 2 ms took beyond 2 ms,"
                " unless every scan had one at that entry)\n",
                longestLessStallsMs);
    std::printf("steps over 2 ms    %d in the scans; %d stalls over 2 ms in the idle loop\n", stepCount,
                stalls.Over2Ms);
    if (repeats > 1)
        std::printf("program's own      %d of those steps at entries where every scan had one, the longest %.2f ms\n",
                    programSteps, longestProgramStepMs);
    else
        std::printf("program's own      not told apart from stalls in a single scan\n");
    std::printf("machine stalls     longest %.2f ms, %d over 6 ms (an idle loop on this thread for as long "
                "as the scan, right after it)\n",
                stalls.LongestMs, stalls.Over6Ms);
    {
        // The list alone: the paths the engine reports, added to a list straight
        // (in this locale), then one row read, which sorts in the folders it lies
        // in, as a paint of the rows around it does.
        std::vector<std::string> paths;
        paths.reserve(size_t(files));
        TRealFileSystem fileSystem;
        RunScan(CheckOnly(root), fileSystem, [&](const TScanReport& report) { paths.push_back(report.Path); });
        double listSeconds = 1e30;
        for (int r = 0; r < repeats; ++r) {
            TFilesListBox list;
            const double l0 = Now();
            for (const std::string& path : paths)
                list.Add(path, 0);
            (void)list.Text(list.Count() / 2);
            listSeconds = std::min(listSeconds, Now() - l0);
        }
        std::printf("list alone seconds %.3f (list / find %.2f)\n", listSeconds,
                    findSeconds > 0 ? listSeconds / findSeconds : 0.0);
    }
    const double invalidC = TimeInvalidNames(QLocale::c(), 50000);
    const double invalidHere = TimeInvalidNames(QLocale::system(), 50000);
    std::printf("not UTF-8 names    50000 listed in %.3f s (C locale), %.3f s (%s)\n", invalidC, invalidHere,
                qPrintable(QLocale::system().name()));

    if (rename) {
        const std::string loopRoot = root + ".rename-loop";
        const std::string scanRoot = root + ".rename-scan";
        for (const std::string& copy : {loopRoot, scanRoot}) {
            std::system(("rm -rf '" + copy + "'").c_str());
            ::mkdir(copy.c_str(), 0755);
            Generate(copy, files);
        }
        std::system(("sync; find '" + loopRoot + "' '" + scanRoot + "' > /dev/null").c_str());
        long loopRenamed = 0;
        const double loopRate = RenameLoop(loopRoot, loopRenamed);

        TPlatformServices renaming = services;
        renaming.Prompts = std::make_shared<TYesPrompts>();
        QTemporaryDir renameSettings;
        TVorlixForm renameForm(renaming, renameSettings.path() + QStringLiteral("/Vorlix.ini"));
        renameForm.show();
        QCoreApplication::processEvents();
        TickEveryRepair(renameForm);
        renameForm.OptionShowAllCheckBox->setChecked(true);
        renameForm.OptionRecursiveCheckBox->setChecked(true);
        renameForm.HistoryComboBoxDirectory->SetText(QString::fromStdString(scanRoot));
        const double r0 = Now();
        renameForm.HandleStartButtonClick(renameForm.StartButton);
        const double renameSeconds = Now() - r0;
        const double scanRate = renameSeconds > 0 ? renameForm.CountIsRenamed() / renameSeconds : 0.0;
        std::printf("rename scan        %d renamed of %ld in %.3f s, %d must be renamed\n", renameForm.CountIsRenamed(),
                    files, renameSeconds, renameForm.CountMustBeRenamed());
        std::printf("rename loop        %ld renamed\n", loopRenamed);
        std::printf("renames per second vorlix %.0f\n", scanRate);
        std::printf("renames per second loop %.0f\n", loopRate);
        std::printf("rename rate ratio  %.2f (vorlix / loop)\n", loopRate > 0 ? scanRate / loopRate : 0.0);
        for (const std::string& copy : {loopRoot, scanRoot})
            std::system(("rm -rf '" + copy + "'").c_str());
    }
    if (argc <= 2)
        std::printf("(tree removed)\n");
    return listed == files ? 0 : 1;
}
