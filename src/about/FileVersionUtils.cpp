/*
 * Reads version information bytes out of a named section of an ELF file and parses them into a
 * TFileVersionInfo. ReadVersionSection checks the ELF identification, the header, the section
 * header table and the section name table in turn, and returns the bytes of the first section
 * whose name equals VersionSectionName. It returns nullopt for anything that is not ELF or whose
 * offsets and sizes do not fit the file, and it raises EFileUtilsError only for system errors.
 * TVersionParser then walks those bytes as nested length-prefixed blocks and writes its results
 * straight into the TFileVersionInfo it was given. Both constructors throw EFileVersionInfoError
 * with a single message when no section is found or the parse fails.
 */
#include "about/FileVersionUtils.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/Utf8.h"

namespace vorlix {

namespace {

// The same text is thrown both when no section is found and when the parse fails, so callers
// cannot tell the two cases apart.
const char* const NoVersionInfoMessage = "File contains no version information";

// ---------------------------------------------------------------------------
// Reading the section from an ELF file.

// A file descriptor that closes itself.
class TFile {
public:
    // A failed open leaves FFd negative; callers test Fd(), and the destructor then skips close.
    // O_CLOEXEC keeps the descriptor out of programs started by exec.
    explicit TFile(const std::string& name) : FFd(::open(name.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~TFile()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    // Copying is deleted so that exactly one object closes a given descriptor.
    TFile(const TFile&) = delete;
    TFile& operator=(const TFile&) = delete;
    int Fd() const { return FFd; }

private:
    int FFd;
};

// The message is the strerror text for the error number the caller passes in, so callers pass
// errno right after the failing call.
[[noreturn]] void RaiseSystemError(int error)
{
    throw EFileUtilsError(std::strerror(error));
}

// Reads exactly size bytes at offset; raises on a read error, false on a short read.
bool ReadAt(int fd, std::uint64_t offset, std::size_t size, std::string& out)
{
    // The buffer is sized first so that pread writes straight into it. pread leaves the file
    // position alone, and the loop retries on EINTR and continues after partial reads. At end of
    // file it returns false, leaving the zero-filled tail in out.
    out.assign(size, '\0');
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, out.data() + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            RaiseSystemError(errno);
        }
        if (n == 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Byte order aware reads from a buffer whose size the caller has checked.
struct TElfEndian {
    bool Big = false;
    // Assembles bytes as unsigned values in the chosen order without a bounds check. Example:
    // bytes 01 02 read as two bytes give 0x0201 little-endian and 0x0102 big-endian.
    std::uint64_t Get(const std::string& b, std::size_t pos, int bytes) const
    {
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) {
            const std::uint64_t byte = static_cast<unsigned char>(b[pos + static_cast<std::size_t>(i)]);
            v |= Big ? byte << (8 * (bytes - 1 - i)) : byte << (8 * i);
        }
        return v;
    }
};

// True when [offset, offset + size) lies inside a file of fileSize bytes.
bool InFile(std::uint64_t offset, std::uint64_t size, std::uint64_t fileSize)
{
    // Written as a subtraction so that offset + size is never computed and cannot wrap. Example:
    // offset 10, size 5 and fileSize 12 give 5 <= 2, which is false.
    return offset <= fileSize && size <= fileSize - offset;
}

// Limits that keep a damaged or hostile header from asking for absurd amounts of memory.
constexpr std::uint64_t MaxSectionCount = 1u << 20;
constexpr std::uint64_t MaxNameTableSize = 64u << 20;
constexpr std::uint64_t MaxVersionSectionSize = 1u << 20;

} // namespace

std::optional<std::string> ReadVersionSection(const std::string& fileName)
{
    TFile file(fileName);
    if (file.Fd() < 0)
        RaiseSystemError(errno);
    struct stat st {};
    if (::fstat(file.Fd(), &st) != 0)
        RaiseSystemError(errno);
    // Every later offset and size taken from the file is checked against this size before anything
    // is read.
    const std::uint64_t fileSize = static_cast<std::uint64_t>(st.st_size);

    std::string ident;
    // The ReadAt result is ignored here, but a read error still raises.
    if (fileSize < 16) {
        // Too short for an ELF header; still read it, so that a directory or an
        // unreadable file reports its system error.
        ReadAt(file.Fd(), 0, 1, ident);
        return std::nullopt;
    }
    if (!ReadAt(file.Fd(), 0, 16, ident))
        return std::nullopt;
    // The first four bytes must be the ELF magic 0x7f 'E' 'L' 'F'.
    if (ident.compare(0, 4, "\x7f" "ELF", 4) != 0)
        return std::nullopt;
    // Byte 4 is the ELF class (1 for 32-bit, 2 for 64-bit) and byte 5 the data encoding (1 for
    // little-endian, 2 for big-endian); any other value means no ELF.
    const int elfClass = ident[4];
    const int elfData = ident[5];
    if ((elfClass != 1 && elfClass != 2) || (elfData != 1 && elfData != 2))
        return std::nullopt;
    const bool is64 = elfClass == 2;
    const TElfEndian e{elfData == 2};

    const std::size_t headerSize = is64 ? 64 : 52;
    std::string header;
    if (fileSize < headerSize || !ReadAt(file.Fd(), 0, headerSize, header))
        return std::nullopt;
    // These are the standard ELF header fields e_shoff, e_shentsize, e_shnum and e_shstrndx, at
    // their 64-bit or 32-bit offsets.
    const std::uint64_t shoff = is64 ? e.Get(header, 0x28, 8) : e.Get(header, 0x20, 4);
    const std::uint64_t shentsize = e.Get(header, is64 ? 0x3A : 0x2E, 2);
    std::uint64_t shnum = e.Get(header, is64 ? 0x3C : 0x30, 2);
    std::uint64_t shstrndx = e.Get(header, is64 ? 0x3E : 0x32, 2);

    // Fields of one section header.
    const std::size_t minEntry = is64 ? 64 : 40;
    struct TSection {
        std::uint64_t Name, Type, Offset, Size, Link;
    };
    // Reads sh_name, sh_type, sh_offset, sh_size and sh_link. Every field lies within the first
    // minEntry bytes of an entry, so callers only need to guarantee those bytes.
    auto parseSection = [&](const std::string& b, std::size_t at) {
        TSection s{};
        s.Name = e.Get(b, at + 0, 4);
        s.Type = e.Get(b, at + 4, 4);
        s.Offset = is64 ? e.Get(b, at + 0x18, 8) : e.Get(b, at + 0x10, 4);
        s.Size = is64 ? e.Get(b, at + 0x20, 8) : e.Get(b, at + 0x14, 4);
        s.Link = is64 ? e.Get(b, at + 0x28, 4) : e.Get(b, at + 0x18, 4);
        return s;
    };

    // A zero offset means the file has no section table. The first entry must fit in the file
    // before the extended-numbering branch reads it.
    if (shoff == 0 || shentsize < minEntry || !InFile(shoff, shentsize, fileSize))
        return std::nullopt;
    // The InFile check above covers shentsize bytes, and shentsize is at least minEntry, so this
    // read of the first entry lies inside the file.
    if (shnum == 0 || shstrndx == 0xFFFF) {
        // Extended numbering: the real counts stand in the first section header.
        std::string first;
        if (!ReadAt(file.Fd(), shoff, minEntry, first))
            return std::nullopt;
        const TSection s0 = parseSection(first, 0);
        if (shnum == 0)
            shnum = s0.Size;
        if (shstrndx == 0xFFFF)
            shstrndx = s0.Link;
    }
    // shstrndx must name an existing section, and the cap bounds the size of the table read below.
    if (shnum == 0 || shnum > MaxSectionCount || shstrndx >= shnum)
        return std::nullopt;
    // Checking shnum against fileSize / shentsize first keeps shnum * shentsize from overflowing.
    // Example: shentsize 64 and fileSize 1000 allow at most 15 sections.
    if (shentsize > fileSize || shnum > fileSize / shentsize || !InFile(shoff, shnum * shentsize, fileSize))
        return std::nullopt;

    std::string table;
    if (!ReadAt(file.Fd(), shoff, static_cast<std::size_t>(shnum * shentsize), table))
        return std::nullopt;
    // Indexes reach at most shnum - 1 and shentsize is at least minEntry, so every parsed field
    // lies inside table.
    auto section = [&](std::uint64_t index) {
        return parseSection(table, static_cast<std::size_t>(index * shentsize));
    };

    const TSection names = section(shstrndx);
    // An SHT_NOBITS section occupies no bytes in the file, so its offset and size cannot be read.
    if (names.Type == 8 /* SHT_NOBITS */ || names.Size > MaxNameTableSize || !InFile(names.Offset, names.Size, fileSize))
        return std::nullopt;
    std::string nameTable;
    if (!ReadAt(file.Fd(), names.Offset, static_cast<std::size_t>(names.Size), nameTable))
        return std::nullopt;

    const std::string wanted = VersionSectionName;
    // The search starts at 1 because entry 0 is the null section. The first section with the
    // wanted name decides the result: if its bounds are unusable, nullopt is returned without
    // trying later sections.
    for (std::uint64_t i = 1; i < shnum; ++i) {
        const TSection s = section(i);
        if (s.Name >= nameTable.size())
            continue;
        // The name must end with a NUL inside the table, and the comparison covers exactly the
        // bytes before it, so a longer name sharing the prefix does not match.
        const std::size_t end = nameTable.find('\0', static_cast<std::size_t>(s.Name));
        if (end == std::string::npos)
            continue;
        if (nameTable.compare(static_cast<std::size_t>(s.Name), end - static_cast<std::size_t>(s.Name), wanted) != 0)
            continue;
        if (s.Type == 8 /* SHT_NOBITS */ || s.Size == 0 || s.Size > MaxVersionSectionSize
            || !InFile(s.Offset, s.Size, fileSize))
            return std::nullopt;
        std::string data;
        if (!ReadAt(file.Fd(), s.Offset, static_cast<std::size_t>(s.Size), data))
            return std::nullopt;
        return data;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Parsing the version block.
//
// Every block starts with a 16-bit total length and a 16-bit value length; the
// wide form follows with a 16-bit type and a NUL-terminated UTF-16 key, the narrow
// form with a NUL-terminated 8-bit key. Every read is checked against the end of
// the block that contains it, so that any length that runs past its parent, a
// missing terminator or a value that does not fit ends the parse with the error
// flag instead of a read outside the data.

class TVersionParser {
public:
    // FData refers to the info object's FRawData, so the parser must not outlive info, and the raw
    // data must not change during Run.
    TVersionParser(TFileVersionInfo& info) : FInfo(info), FData(info.FRawData), FSize(info.FRawData.size()) {}

    bool Run()
    {
        // Six bytes are needed to read the third 16-bit word. In the wide form that word is the
        // type, 0 or 1. In the narrow form it is the start of the key, where "VS" gives 0x5356, so
        // the narrow form is chosen.
        if (FSize < 6)
            return false;
        const std::uint16_t third = U16(4);
        FWide = third == 0 || third == 1;

        THeader root;
        if (!ReadHeader(0, FSize, root))
            return false;
        const std::size_t rootEnd = root.Start + root.Total;
        // The root value must be exactly the 52 bytes of the fixed block, which is 13 32-bit
        // words.
        if (root.Key != "VS_VERSION_INFO" || root.ValueLength != 52)
            return false;
        const std::size_t fixedAt = root.Start + root.HeaderSize;
        if (!Fits(fixedAt, 52, rootEnd))
            return false;
        // This loop relies on TVSFixedFileInfo holding 13 consecutive 32-bit fields that start at
        // dwSignature.
        std::uint32_t* words = &FInfo.FFixedBlock.dwSignature;
        for (std::size_t i = 0; i < 13; ++i)
            words[i] = U32(fixedAt + 4 * i);
        // A wrong signature sets error before the loop runs, so Run returns false without reading
        // any child.
        bool error = FInfo.FFixedBlock.dwSignature != FixedFileInfoSignature;
        std::size_t pos = Align4(fixedAt + 52);

        while (!error && pos < rootEnd) {
            THeader child;
            if (!ReadHeader(pos, rootEnd, child))
                return false;
            const std::size_t childEnd = child.Start + child.Total;
            // A child's value follows its aligned header, and its own children follow the value,
            // so the readers below start at valueEnd.
            const std::size_t valueEnd = child.Start + child.HeaderSize + child.ValueLength;
            if (valueEnd > childEnd)
                return false;
            // A child with any other key stops the walk without an error, and whatever was read
            // before it is kept.
            if (child.Key == "StringFileInfo")
                error = !ReadStringTables(valueEnd, childEnd);
            else if (child.Key == "VarFileInfo")
                error = !ReadTranslation(valueEnd, childEnd);
            else
                break;
            pos = Align4(childEnd);
        }
        if (error)
            return false;

        // Only flags that the mask marks as valid count. Example: flags 0x03 with mask 0x01 set
        // ffDebug only.
        const std::uint32_t flags = FInfo.FFixedBlock.dwFileFlags & FInfo.FFixedBlock.dwFileFlagsMask;
        FInfo.FFileFlagSet.reset();
        FInfo.FFileFlagSet[ffDebug] = (flags & 0x01) != 0;
        FInfo.FFileFlagSet[ffInfoInferred] = (flags & 0x10) != 0;
        FInfo.FFileFlagSet[ffPatched] = (flags & 0x04) != 0;
        FInfo.FFileFlagSet[ffPreRelease] = (flags & 0x02) != 0;
        FInfo.FFileFlagSet[ffPrivateBuild] = (flags & 0x08) != 0;
        FInfo.FFileFlagSet[ffSpecialBuild] = (flags & 0x20) != 0;

        // Selected items are the items of table FSelectedTable, each paired with that table's
        // language pair. If the index is out of range, the list stays empty.
        FInfo.FSelectedItems.clear();
        const int selected = FInfo.FSelectedTable;
        if (selected >= 0 && static_cast<std::size_t>(selected) < FInfo.FTableLanguages.size()) {
            const TLanguagePair pair = FInfo.FTableLanguages[static_cast<std::size_t>(selected)];
            for (const TTableItem& item : FInfo.FAllItems)
                if (item.Table == selected)
                    FInfo.FSelectedItems.push_back({item.Line, pair});
        }
        return true;
    }

private:
    // Start is the block's offset in the data, and HeaderSize is the distance from Start to the
    // 4-byte aligned end of the key. Type defaults to 1 (text), which the narrow form always uses.
    struct THeader {
        std::size_t Start = 0;
        std::uint16_t Total = 0;
        std::uint16_t ValueLength = 0;
        std::uint16_t Type = 1;
        std::string Key;
        std::size_t HeaderSize = 0;
    };

    // Rounds up to the next multiple of four. Example: 5 becomes 8, and 8 stays 8.
    static std::size_t Align4(std::size_t pos) { return (pos + 3) & ~static_cast<std::size_t>(3); }
    // True when count bytes starting at pos lie before limit.
    static bool Fits(std::size_t pos, std::size_t count, std::size_t limit) { return pos <= limit && count <= limit - pos; }

    // Little-endian reads without a bounds check; every caller first proves with Fits that the
    // bytes lie inside the data.
    std::uint16_t U16(std::size_t pos) const
    {
        return static_cast<std::uint16_t>(Byte(pos) | (Byte(pos + 1) << 8));
    }
    std::uint32_t U32(std::size_t pos) const
    {
        return static_cast<std::uint32_t>(U16(pos)) | (static_cast<std::uint32_t>(U16(pos + 2)) << 16);
    }
    unsigned Byte(std::size_t pos) const { return static_cast<unsigned char>(FData[pos]); }

    static std::string FromUtf16(const std::u16string& text)
    {
        return utf8::FromUtf16(text.data(), text.size());
    }

    // Reads the header of the block at pos, which must end at or before limit.
    bool ReadHeader(std::size_t pos, std::size_t limit, THeader& h) const
    {
        // A zero total length is refused because the loops that advance by Total would never move
        // past such a block.
        if (!Fits(pos, 4, limit))
            return false;
        h.Start = pos;
        h.Total = U16(pos);
        h.ValueLength = U16(pos + 2);
        if (h.Total == 0 || !Fits(pos, h.Total, limit))
            return false;
        const std::size_t end = pos + h.Total;
        std::size_t at = pos + 4;
        h.Key.clear();
        // The wide key is read as 16-bit units up to a zero unit and then converted to UTF-8.
        if (FWide) {
            if (!Fits(at, 2, end))
                return false;
            h.Type = U16(at);
            at += 2;
            std::u16string key;
            for (;;) {
                if (!Fits(at, 2, end))
                    return false; // no terminator inside the block
                const char16_t c = static_cast<char16_t>(U16(at));
                at += 2;
                if (c == 0)
                    break;
                key.push_back(c);
            }
            h.Key = FromUtf16(key);
        } else {
            h.Type = 1;
            for (;;) {
                if (at >= end)
                    return false;
                const char c = FData[at++];
                if (c == '\0')
                    break;
                h.Key.push_back(c);
            }
        }
        // Padding to four bytes can put HeaderSize past Total when a block ends unaligned;
        // ReadValue allows for that.
        h.HeaderSize = Align4(at) - pos;
        return true;
    }

    // Removes every "0x" and then keeps only hex digits. Example: "0x0409 04B0" becomes
    // "040904B0".
    static std::string NormaliseTableKey(std::string key)
    {
        for (std::size_t at; (at = key.find("0x")) != std::string::npos;)
            key.erase(at, 2);
        std::string out;
        for (char c : key)
            if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))
                out.push_back(c);
        return out;
    }

    // Callers pass exactly four hex digits, so the parse always succeeds and fits in 16 bits.
    static std::uint16_t Hex4(const std::string& digits)
    {
        return static_cast<std::uint16_t>(std::stoul(digits, nullptr, 16));
    }

    // The string tables of a "StringFileInfo" block, from pos to end.
    bool ReadStringTables(std::size_t pos, std::size_t end)
    {
        // The table counter follows the order of FTableLanguages, so an item's Table value is the
        // index of its language pair.
        int table = 0;
        while (pos < end) {
            THeader t;
            if (!ReadHeader(pos, end, t))
                return false;
            const std::string key = NormaliseTableKey(t.Key);
            // A table block carries no value, and its key must reduce to exactly eight hex digits;
            // the first four and the last four form the pair.
            if (t.ValueLength != 0 || key.size() != 8)
                return false;
            FInfo.FTableLanguages.push_back({Hex4(key.substr(0, 4)), Hex4(key.substr(4, 4))});
            const std::size_t tableEnd = t.Start + t.Total;
            std::size_t at = t.Start + t.HeaderSize;
            while (at < tableEnd) {
                THeader s;
                if (!ReadHeader(at, tableEnd, s))
                    return false;
                std::string value;
                if (!ReadValue(s, value))
                    return false;
                // Each item is stored as the key and its value joined by "=", tagged with the
                // number of its table.
                FInfo.FAllItems.push_back({s.Key + "=" + value, table});
                at = Align4(s.Start + s.Total);
            }
            pos = Align4(tableEnd);
            ++table;
        }
        return true;
    }

    // The value of one string block; false for an unknown type or a value that
    // does not fit in its block.
    bool ReadValue(const THeader& s, std::string& value) const
    {
        const std::size_t end = s.Start + s.Total;
        // The min keeps the start at end when HeaderSize runs past the block.
        const std::size_t at = std::min(s.Start + s.HeaderSize, end);
        value.clear();
        // Type 0 is binary. One to four bytes become "$" and two hex digits per byte, read
        // little-endian; for example, bytes 34 12 give "$1234". Longer values are only checked to
        // fit and leave the value empty.
        if (s.Type == 0) {
            if (s.ValueLength >= 1 && s.ValueLength <= 4) {
                if (!Fits(at, s.ValueLength, end))
                    return false;
                // Only the value's own bytes, not whatever follows it.
                std::uint32_t word = 0;
                for (std::size_t i = 0; i < s.ValueLength; ++i)
                    word |= static_cast<std::uint32_t>(Byte(at + i)) << (8 * i);
                char text[16];
                std::snprintf(text, sizeof text, "$%.*X", 2 * static_cast<int>(s.ValueLength), word);
                value = text;
            } else if (!Fits(at, s.ValueLength, end)) {
                return false;
            }
            return true;
        }
        if (s.Type != 1)
            return false;
        // A zero value length gives an empty value and needs no further checks.
        if (s.ValueLength == 0)
            return true;
        if (FWide) {
            // In the wide form ValueLength counts 16-bit units, so twice as many bytes must fit.
            // The text stops at the first zero unit.
            if (!Fits(at, 2 * static_cast<std::size_t>(s.ValueLength), end))
                return false;
            std::u16string text;
            for (std::size_t i = 0; i < s.ValueLength; ++i) {
                const char16_t c = static_cast<char16_t>(U16(at + 2 * i));
                if (c == 0)
                    break;
                text.push_back(c);
            }
            value = FromUtf16(text);
        } else {
            // In the narrow form ValueLength is not used; the value runs to the first NUL, which
            // must come before the block's end.
            const std::size_t nul = FData.find('\0', at);
            if (nul == std::string::npos || nul >= end)
                return false;
            value = FData.substr(at, nul - at);
        }
        return true;
    }

    // The "Translation" value of a "VarFileInfo" block.
    bool ReadTranslation(std::size_t pos, std::size_t end)
    {
        THeader v;
        if (!ReadHeader(pos, end, v))
            return false;
        // A first child with any other key is accepted and contributes nothing.
        if (v.Key != "Translation")
            return true;
        const std::size_t at = v.Start + v.HeaderSize;
        // Each translation entry takes four bytes, and leftover bytes are ignored. Example: a
        // value length of 10 gives 2 entries.
        const std::size_t count = v.ValueLength / 4;
        if (!Fits(at, 4 * count, v.Start + v.Total))
            return false;
        for (std::size_t i = 0; i < count; ++i)
            FInfo.FTranslationList.push_back(U32(at + 4 * i));
        return true;
    }

    TFileVersionInfo& FInfo;
    const std::string& FData;
    const std::size_t FSize;
    bool FWide = true;
};

bool TFileVersionInfo::Parse()
{
    return TVersionParser(*this).Run();
}

TFileVersionInfo::TFileVersionInfo(const std::string& fileName)
{
    std::optional<std::string> data = ReadVersionSection(fileName);
    // An empty section counts as no version information, the same as a missing one.
    if (!data || data->empty())
        throw EFileVersionInfoError(NoVersionInfoMessage);
    FRawData = std::move(*data);
    if (!Parse())
        throw EFileVersionInfoError(NoVersionInfoMessage);
}

TFileVersionInfo TFileVersionInfo::FromRawData(std::string rawData)
{
    TFileVersionInfo info;
    info.FRawData = std::move(rawData);
    // Empty raw data is refused here, before Parse runs.
    if (info.FRawData.empty() || !info.Parse())
        throw EFileVersionInfoError(NoVersionInfoMessage);
    return info;
}

} // namespace vorlix
