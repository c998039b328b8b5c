// Fuzz target of the version information reader: any bytes as a version block,
// and the same bytes as a file whose ELF section headers are walked.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ScratchFile.h"

#include "about/FileVersionUtils.h"

using namespace vorlix;

namespace {

void Touch(const TFileVersionInfo& info)
{
    TVSFixedFileInfo fixed;
    info.CopyFixedBlock(fixed);
    std::size_t sum = info.RawData().size() + info.FileFlagSet().count() + info.TranslationList().size();
    for (const TTableItem& item : info.AllItems())
        sum += item.Line.size();
    for (const TSelectedItem& item : info.SelectedItems())
        sum += item.Line.size();
    sum += info.TableLanguages().size() + static_cast<std::size_t>(info.SelectedTable());
    if (sum == static_cast<std::size_t>(-1))
        std::fputc('.', stderr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
        Touch(TFileVersionInfo::FromRawData(bytes));
    } catch (const EFileVersionInfoError&) {
        // refused as malformed: the expected end for damaged input
    }

    // The same bytes as a file: an ELF header table to walk, or no ELF at all.
    const std::string path = ScratchFile();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    try {
        (void)ReadVersionSection(path);
        Touch(TFileVersionInfo(path));
    } catch (const EFileUtilsError&) {
    }
    return 0;
}
