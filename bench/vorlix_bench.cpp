// Benchmark: generates a tree of realistic file names, scans it with the scan
// engine alone (walk and rules, no window, no list) and then through the real
// main window (offscreen, "Show all files" on, so every file is listed), and
// compares both wall times with `find DIR -type f` over the same tree.
//
//   vorlix_bench [FILES] [DIR]
//
// FILES defaults to 200000. DIR defaults to a new temporary directory, removed
// afterwards; an existing DIR holding a tree of the same size is reused.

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
