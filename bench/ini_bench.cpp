// Benchmark of the INI layer: load, read, replace, erase and rewrite a list
// section of N items for growing N, and the same for keys spread over N
// sections. Linear work shows as a flat time per item across the rows. Then
// the memory that the largest accepted files of the worst shapes take.
//
//   vorlix_ini_bench

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include "settings/IniFile.h"

using namespace vorlix;

namespace {

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void Write(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// One list section of n items behind the control values; or n sections of one key each.
std::string MakeFile(long n, bool sections)
{
    std::string text = "[CheckFilenames]\nCheckLengthCheckBox.Checked=True\n";
    if (sections) {
        for (long i = 0; i < n; ++i)
            text += "[S" + std::to_string(i) + "]\nk=" + std::to_string(i) + "\n\n";
    } else {
        text += "[CheckFilenames.List.Items]\nCount=" + std::to_string(n) + "\n";
        for (long i = 0; i < n; ++i)
            text += "Item" + std::to_string(i) + "=/some/folder/name " + std::to_string(i) + "\n";
    }
    return text;
}

void Row(const std::string& path, long n, bool sections)
{
    Write(path, MakeFile(n, sections));
    const auto section = [&](long i) { return sections ? "S" + std::to_string(i) : std::string("CheckFilenames.List.Items"); };
    const auto key = [&](long i) { return sections ? std::string("k") : "Item" + std::to_string(i); };
    const double t0 = Now();
    TIniFile file(path);
    const double t1 = Now();
    long found = 0;
    for (long i = 0; i < n; ++i)
        found += !file.ReadString(section(i), key(i), "").empty();
    const double t2 = Now();
    for (long i = 0; i < n; ++i)
        file.WriteString(section(i), key(i), "/replaced/" + std::to_string(i));
    for (long i = 0; i < n; ++i)
        file.WriteString(section(i), "New" + std::to_string(i), "added"); // keys that are not there yet
    const double t3 = Now();
    if (!sections) {
        file.EraseSection(section(0));
        for (long i = 0; i < n; ++i)
            file.WriteString(section(0), key(i), "/again/" + std::to_string(i));
    }
    file.Flush();
    const double t4 = Now();
    const double per = 1e9 / static_cast<double>(n);
    std::printf("%-9s %8ld %10.2f %10.0f %10.0f %10.0f %10.0f\n", sections ? "sections" : "list", n,
                static_cast<double>(MakeFile(n, sections).size()) / (1024.0 * 1024.0), (t1 - t0) * per,
                (t2 - t1) * per, (t3 - t2) * per / 2, (t4 - t3) * per);
    if (found != n)
        std::printf("  (only %ld of %ld read back)\n", found, n);
}

// Loads a file of the largest accepted size made of `unit` lines (a "%d" in the
// unit becomes a serial number) in a child process, and reports the child's
// heap in use while the file is loaded, beyond what was in use before.
void Memory(const std::string& path, const char* what, const char* unit)
{
    std::string text = "[CheckFilenames]\n";
    char line[64];
    for (long i = 0;; ++i) {
        const int n = std::snprintf(line, sizeof line, unit, static_cast<int>(i));
        if (text.size() + static_cast<std::size_t>(n) > TIniFile::MaxFileBytes)
            break;
        text.append(line, static_cast<std::size_t>(n));
    }
    Write(path, text);
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        const std::size_t before = mallinfo2().uordblks + mallinfo2().hblkhd;
        const double t0 = Now();
        TIniFile file(path);
        const std::string value = file.ReadString("CheckFilenames", "x", "");
        file.WriteString("CheckFilenames", "x", "y");
        const double seconds = Now() - t0;
        const std::size_t held = mallinfo2().uordblks + mallinfo2().hblkhd - before;
        std::printf("%-28s %6.2f MiB file %7.1f MiB held %7.3f s\n", what,
                    static_cast<double>(text.size()) / (1024.0 * 1024.0),
                    static_cast<double>(held) / (1024.0 * 1024.0), seconds);
        std::fflush(stdout);
        ::_exit(file.TooLarge() ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
}

} // namespace

int main()
{
    char dir[] = "/tmp/vorlix-ini-bench-XXXXXX";
    if (!::mkdtemp(dir))
        return 1;
    const std::string path = std::string(dir) + "/Vorlix.ini";
    std::printf("shape        items   file MiB  load ns/i  read ns/i write ns/i flush ns/i\n");
    for (const bool sections : {false, true})
        for (long n = 1000; n <= 64000; n *= 2)
            Row(path, n, sections);
    std::printf("\nworst shapes at the size limit:\n");
    Memory(path, "empty lines", "\n");
    Memory(path, "the same key again and again", "a=\n");
    Memory(path, "distinct keys", "k%d=\n");
    Memory(path, "distinct sections", "[s%d]\n");
    Memory(path, "one section name repeated", "[CheckFilenames]\n");
    Memory(path, "one long line", "%d");
    ::unlink(path.c_str());
    ::rmdir(dir);
    return 0;
}
