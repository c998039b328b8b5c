// Benchmark: generates a tree of realistic file names, scans it with the scan
// engine alone (walk and rules, no window, no list) and then through the real
// main window (offscreen, "Show all files" on, so every file is listed), and
// compares both wall times with `find DIR -type f` over the same tree.
//
//   vorlix_bench [FILES] [DIR]
//   vorlix_bench corners [DEPTH] [WIDE_DEPTH]
//
// FILES defaults to 200000. DIR defaults to a new temporary directory, removed
// afterwards; an existing DIR holding a tree of the same size is reused.
//
// "corners" times the shapes that are costly for a walk that keeps one
// descriptor per level: a chain of DEPTH nested folders (default 100000) with a
// file at the bottom, and WIDE_DEPTH levels (default 6000) with four empty
// sibling folders at each. Each is scanned by the engine and by the window and
// compared with find; the time per level should stay flat as the depth grows.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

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

#include "app/VorlixFormUnit.h"
#include "filelist/FilesListBox.h"
#include "rules/ScanEngine.h"
#include "settings/HistoryComboBox.h"

using namespace vorlix;

namespace {

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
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

double TimeEngine(const std::string& root, long& reports)
{
    TRealFileSystem fileSystem;
    TScanOptions options;
    options.Directory = root;
    options.Recursive = true;
    options.Settings.ShowAll = true;
    options.AllowRename = false;
    reports = 0;
    const double t0 = Now();
    RunScan(options, fileSystem, [&](const TScanReport&) { ++reports; });
    return Now() - t0;
}

double TimeWindow(const std::string& root, int& listed)
{
    TPlatformServices services = TPlatformServices::Real();
    QTemporaryDir settings;
    TVorlixForm form(services, settings.path() + QStringLiteral("/Vorlix.ini"));
    form.show();
    QCoreApplication::processEvents();
    form.OptionShowAllCheckBox->setChecked(true);
    form.OptionRecursiveCheckBox->setChecked(true);
    form.HistoryComboBoxDirectory->SetText(QString::fromStdString(root));
    const double t0 = Now();
    form.HandleStartButtonClick(form.StartButton);
    listed = form.FilesListBox->Count();
    return Now() - t0;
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
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    QApplication app(argc, argv);
    if (argc > 1 && std::string(argv[1]) == "corners")
        return Corners(argc, argv);
    const long files = argc > 1 ? std::atol(argv[1]) : 200000;
    QTemporaryDir temp;
    std::string root = argc > 2 ? argv[2] : temp.path().toStdString() + "/tree";
    const std::string marker = root + ".generated-" + std::to_string(files);
    if (::access(marker.c_str(), F_OK) != 0) {
        std::printf("generating %ld files under %s ...\n", files, root.c_str());
        std::fflush(stdout);
        ::mkdir(root.c_str(), 0755);
        Generate(root, files);
        std::ofstream(marker).put('\n');
    }

    // Warm the caches once so both timings read the same cached tree.
    TimeFind(root);
    const double findSeconds = TimeFind(root);

    // The engine alone: the same walk and rules, every report counted, nothing listed.
    TRealFileSystem fileSystem;
    TScanOptions options;
    options.Directory = root;
    options.Recursive = true;
    options.Settings.ShowAll = true;
    options.AllowRename = false;
    long engineReports = 0;
    const double e0 = Now();
    RunScan(options, fileSystem, [&](const TScanReport&) { ++engineReports; });
    const double engineSeconds = Now() - e0;

    const long rssBefore = ReadStatusKiB("VmRSS");
    // A check-only scan shows no box, so the real services do.
    TPlatformServices services = TPlatformServices::Real();
    services.ProcessEvents = [] { QCoreApplication::processEvents(QEventLoop::AllEvents); };
    if (std::getenv("BENCH_NO_EVENTS"))
        services.ProcessEvents = [] {};
    QTemporaryDir settings;
    TVorlixForm form(services, settings.path() + QStringLiteral("/Vorlix.ini"));
    form.show();
    QCoreApplication::processEvents();
    form.OptionShowAllCheckBox->setChecked(true);
    form.OptionRecursiveCheckBox->setChecked(true);
    form.HistoryComboBoxDirectory->SetText(QString::fromStdString(root));

    const double t0 = Now();
    form.HandleStartButtonClick(form.StartButton);
    const double scanSeconds = Now() - t0;
    const long peakKiB = ReadStatusKiB("VmHWM");
    const long rssAfter = ReadStatusKiB("VmRSS");

    const int listed = form.FilesListBox->Count();
    std::printf("files              %ld\n", files);
    std::printf("listed             %d (no need %d, renamed %d, must %d)\n", listed, form.CountNoNeedToRename,
                form.CountIsRenamed, form.CountMustBeRenamed);
    std::printf("engine reports     %ld\n", engineReports);
    std::printf("find wall seconds  %.3f\n", findSeconds);
    std::printf("engine seconds     %.3f (engine / find %.2f)\n", engineSeconds,
                findSeconds > 0 ? engineSeconds / findSeconds : 0.0);
    std::printf("scan wall seconds  %.3f\n", scanSeconds);
    std::printf("scan / find ratio  %.2f\n", findSeconds > 0 ? scanSeconds / findSeconds : 0.0);
    std::printf("peak memory MiB    %.1f\n", peakKiB / 1024.0);
    std::printf("list memory MiB    %.1f (%.0f bytes per listed file)\n", (rssAfter - rssBefore) / 1024.0,
                listed ? (rssAfter - rssBefore) * 1024.0 / listed : 0.0);
    std::printf("longest pause ms   %.2f\n", form.LongestPumpGapMs);
    if (argc <= 2)
        std::printf("(tree removed)\n");
    return listed == files ? 0 : 1;
}
