// Fuzz target of the INI layer: any bytes as a settings file. Loading, reading,
// writing, erasing and re-reading must neither crash nor lose a written value.
#include <fuzzer/FuzzedDataProvider.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ScratchFile.h"

#include "settings/IniFile.h"

using vorlix::CutToChars;
using vorlix::TIniFile;

namespace {

void WriteFile(const std::string& path, const std::string& data)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
}

// A value as it comes back after a write: line breaks become blanks, then the cut.
std::string Expected(std::string value)
{
    for (char& c : value)
        if (c == '\n' || c == '\r')
            c = ' ';
    return CutToChars(value, TIniFile::MaxValueChars);
}

void Require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const std::string section = in.ConsumeRandomLengthString(16);
    const std::string key = in.ConsumeRandomLengthString(16);
    const std::string value = in.ConsumeRandomLengthString(4096);
    const std::string file = in.ConsumeRemainingBytesAsString();

    const std::string path = ScratchFile();
    WriteFile(path, file);
    TIniFile ini(path);
    (void)ini.ReadString(section, key, "default");
    (void)ini.SectionExists(section);
    (void)ini.Text();

    // Names the program itself uses: a written value reads back, also after the
    // text is loaded again, whatever else the file holds.
    ini.WriteString("CheckFilenames", "HistoryComboBoxDirectory.Text", value);
    Require(ini.ReadString("CheckFilenames", "HistoryComboBoxDirectory.Text", "") == Expected(value),
            "written value reads back");
    WriteFile(path, ini.Text());
    TIniFile again(path);
    Require(again.ReadString("CheckFilenames", "HistoryComboBoxDirectory.Text", "") == Expected(value),
            "written value survives a reload");

    // Arbitrary names: no crash, and erasing leaves no such section.
    ini.WriteString(section, key, value);
    (void)ini.ReadString(section, key, "");
    ini.EraseSection(section);
    Require(!ini.SectionExists(section), "erased section is gone");
    ini.EraseSection("CheckFilenames");
    Require(!ini.SectionExists("CheckFilenames"), "erased section is gone");
    (void)ini.Text();
    return 0;
}
