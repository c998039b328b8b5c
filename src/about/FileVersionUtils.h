#pragma once
// TFileVersionInfo: reads the version block of an executable and parses it into
// its fixed-info block, its string tables and its translation list.
//
// Linux executables carry no version resource of their own, so the build puts a
// version block (the layout of a VS_VERSIONINFO resource) into a named ELF section
// of the executable. The reader finds that section by walking the file's section
// headers; nothing of the file is ever executed or mapped.

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/Error.h"

namespace vorlix {

class EFileUtilsError : public EVorlixError {
public:
    using EVorlixError::EVorlixError;
};

class EFileVersionInfoError : public EFileUtilsError {
public:
    using EFileUtilsError::EFileUtilsError;
};

// The ELF section of the executable that holds the version block.
inline constexpr const char* VersionSectionName = ".vorlix_version";

inline constexpr std::uint32_t FixedFileInfoSignature = 0xFEEF04BD;

// The fixed-info block: 13 little-endian 32-bit words.
struct TVSFixedFileInfo {
    std::uint32_t dwSignature = 0;
    std::uint32_t dwStrucVersion = 0;
    std::uint32_t dwFileVersionMS = 0;
    std::uint32_t dwFileVersionLS = 0;
    std::uint32_t dwProductVersionMS = 0;
    std::uint32_t dwProductVersionLS = 0;
    std::uint32_t dwFileFlagsMask = 0;
    std::uint32_t dwFileFlags = 0;
    std::uint32_t dwFileOS = 0;
    std::uint32_t dwFileType = 0;
    std::uint32_t dwFileSubtype = 0;
    std::uint32_t dwFileDateMS = 0;
    std::uint32_t dwFileDateLS = 0;
};
static_assert(sizeof(TVSFixedFileInfo) == 52);

// Elements of the file flag set (bit index in TFileFlagSet).
enum TFileFlag : int {
    ffDebug = 0,
    ffInfoInferred = 1,
    ffPatched = 2,
    ffPreRelease = 3,
    ffPrivateBuild = 4,
    ffSpecialBuild = 5,
};
using TFileFlagSet = std::bitset<6>;

struct TLanguagePair {
    std::uint16_t Language = 0;
    std::uint16_t CodePage = 0;
    bool operator==(const TLanguagePair&) const = default;
};

// A "key=value" line of a string table, tagged with the table's index.
struct TTableItem {
    std::string Line;
    int Table = 0;
    bool operator==(const TTableItem&) const = default;
};

// A "key=value" line of the selected table, tagged with its language and code page.
struct TSelectedItem {
    std::string Line;
    TLanguagePair Language;
    bool operator==(const TSelectedItem&) const = default;
};

// The bytes of the version section of an ELF file, or nothing when the file is no
// ELF file or has no such section (an empty section counts as none). Every offset
// and size in the file is checked against the file's size; a damaged header table
// counts as no section. Raises EFileUtilsError with the system's message when the
// file cannot be opened or read.
std::optional<std::string> ReadVersionSection(const std::string& fileName);

class TFileVersionInfo {
public:
    // Reads and parses the version block of the file; raises EFileVersionInfoError
    // "File contains no version information" when it has none or a malformed one.
    explicit TFileVersionInfo(const std::string& fileName);
    // Parses a version block given as bytes, with the same rules and errors.
    static TFileVersionInfo FromRawData(std::string rawData);

    void CopyFixedBlock(TVSFixedFileInfo& block) const { block = FFixedBlock; }

    const std::string& RawData() const { return FRawData; }
    const TFileFlagSet& FileFlagSet() const { return FFileFlagSet; }
    const std::vector<TTableItem>& AllItems() const { return FAllItems; }
    const std::vector<TLanguagePair>& TableLanguages() const { return FTableLanguages; }
    int SelectedTable() const { return FSelectedTable; }
    const std::vector<TSelectedItem>& SelectedItems() const { return FSelectedItems; }
    const std::vector<std::uint32_t>& TranslationList() const { return FTranslationList; }

private:
    TFileVersionInfo() = default;
    // Parses FRawData; false when it is malformed.
    bool Parse();

    std::string FRawData;
    TVSFixedFileInfo FFixedBlock;
    TFileFlagSet FFileFlagSet;
    std::vector<TTableItem> FAllItems;
    std::vector<TLanguagePair> FTableLanguages;
    int FSelectedTable = 0;
    std::vector<TSelectedItem> FSelectedItems;
    std::vector<std::uint32_t> FTranslationList;

    friend class TVersionParser;
};

} // namespace vorlix
