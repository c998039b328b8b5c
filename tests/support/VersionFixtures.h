/*
 * Serializes version blocks and ELF files into byte strings in memory. WriteNode writes a TNode
 * tree depth-first: each node gets a header, its key, padding, its value and then its children,
 * and the total length is patched in once the children are written. The small builders put
 * together the usual subtrees that StandardTree combines. MinimalElf lays out a zeroed header, the
 * name table, the optional data and the section headers, and only then fills in the header fields
 * that need those offsets.
 */
#pragma once
// Hand-built version blocks and minimal ELF files for the version reader and
// About dialog tests. The block writer is independent of the program's own
// generator and can write both forms and any malformation.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorlix::test {

// ValueLength and Total are written as given and never checked against Value or the real size, so
// tests can write lengths that do not match.
struct TNode {
    std::string Key;
    int Type = 1;          // written in the wide form only
    std::string Value;     // raw bytes
    int ValueLength = 0;   // as written in the header
    std::vector<TNode> Children;
    std::optional<std::uint16_t> Total; // overrides the computed total length
    bool KeyTerminator = true;
};

// Writes the low 16 bits little-endian and drops any higher bits, so 0x1234 becomes 0x34, 0x12.
inline void PutU16(std::string& out, std::uint32_t v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

inline void PutU32(std::string& out, std::uint32_t v)
{
    // Writes the low half first, which keeps the whole word little-endian.
    PutU16(out, v & 0xFFFF);
    PutU16(out, v >> 16);
}

// Alignment is measured from the start of the whole buffer, not from the current node.
inline void Pad4(std::string& out)
{
    while (out.size() % 4)
        out.push_back('\0');
}

inline void WriteNode(std::string& out, const TNode& n, bool wide)
{
    Pad4(out);
    const std::size_t start = out.size();
    // This is a placeholder for the total length, patched after the children are written.
    PutU16(out, 0);
    PutU16(out, static_cast<std::uint32_t>(n.ValueLength));
    if (wide)
        PutU16(out, static_cast<std::uint32_t>(n.Type));
    // The wide form widens each byte to one 16-bit unit with no decoding, so "A" becomes 0x41,
    // 0x00.
    for (unsigned char c : n.Key) {
        if (wide)
            PutU16(out, c);
        else
            out.push_back(static_cast<char>(c));
    }
    if (n.KeyTerminator) {
        if (wide)
            PutU16(out, 0);
        else
            out.push_back('\0');
    }
    Pad4(out);
    out += n.Value;
    for (const TNode& child : n.Children)
        WriteNode(out, child, wide);
    // The total runs from this node's header to the end of its last child, but does not include
    // padding added later before a sibling. As an example, a narrow node with key "A" and nothing
    // else takes 4 header bytes plus "A" and a NUL, padded to 8, so its total is 8. Only the low
    // 16 bits are stored.
    const std::uint32_t total = n.Total ? *n.Total : static_cast<std::uint32_t>(out.size() - start);
    out[start] = static_cast<char>(total & 0xFF);
    out[start + 1] = static_cast<char>((total >> 8) & 0xFF);
}

inline std::string Write(const TNode& root, bool wide)
{
    std::string out;
    WriteNode(out, root, wide);
    return out;
}

// A text string block: UTF-16 with NUL (length in characters) or 8-bit with NUL.
inline TNode Text(const std::string& key, const std::string& ascii, bool wide)
{
    // ValueLength counts characters plus the NUL in both forms. For example, "Acme" gives 5, while
    // the wide value is 10 bytes.
    TNode n{key, 1, {}, 0, {}, {}, true};
    for (unsigned char c : ascii) {
        n.Value.push_back(static_cast<char>(c));
        if (wide)
            n.Value.push_back('\0');
    }
    n.Value.append(wide ? 2 : 1, '\0');
    n.ValueLength = static_cast<int>(ascii.size() + 1);
    return n;
}

inline TNode Binary(const std::string& key, const std::string& bytes)
{
    // A binary node has type 0, and its ValueLength is the byte count.
    return TNode{key, 0, bytes, static_cast<int>(bytes.size()), {}, {}, true};
}

inline std::string FixedInfo(std::uint32_t ms, std::uint32_t ls, std::uint32_t flags = 0, std::uint32_t mask = 0x3F,
                             std::uint32_t signature = 0xFEEF04BD)
{
    std::string out;
    // Writes thirteen little-endian words, 52 bytes in all, with the signature first. The file
    // version pair is repeated as the product version.
    for (std::uint32_t w : {signature, 0x00010000u, ms, ls, ms, ls, mask, flags, 4u, 1u, 0u, 0u, 0u})
        PutU32(out, w);
    return out;
}

inline TNode Table(const std::string& key, std::vector<TNode> strings)
{
    return TNode{key, 1, {}, 0, std::move(strings), {}, true};
}

inline TNode StringFileInfo(std::vector<TNode> tables)
{
    return TNode{"StringFileInfo", 1, {}, 0, std::move(tables), {}, true};
}

inline TNode VarFileInfo(std::vector<std::uint32_t> translations)
{
    std::string value;
    // Each translation is written little-endian, so 0x04E40409 becomes the bytes 09 04 E4 04.
    for (std::uint32_t t : translations)
        PutU32(value, t);
    TNode var{"Translation", 0, value, static_cast<int>(value.size()), {}, {}, true};
    return TNode{"VarFileInfo", 1, {}, 0, {var}, {}, true};
}

inline TNode Root(std::string fixed, std::vector<TNode> children)
{
    return TNode{"VS_VERSION_INFO", 0, fixed, static_cast<int>(fixed.size()), std::move(children), {}, true};
}

// The usual block: version, one table "040904E4" with two strings, a translation.
inline TNode StandardTree(bool wide, std::uint32_t ms = 0x00010002, std::uint32_t ls = 0x00030004)
{
    return Root(FixedInfo(ms, ls),
                {StringFileInfo({Table("040904E4", {Text("CompanyName", "Acme", wide), Text("FileVersion", "1.2.3.4", wide)})}),
                 VarFileInfo({0x04E40409})});
}

// A minimal ELF file (no program) with a section name table and, when given, a
// section named name holding data.
inline std::string MinimalElf(const std::optional<std::string>& data, bool is64 = true, bool bigEndian = false,
                              const std::string& name = ".vorlix_version")
{
    // The names sit at offset 0 (empty), offset 1 (".shstrtab") and offset 11 (name). Offset 11 is
    // where the data section's name points.
    std::string names = std::string("\0.shstrtab\0", 11) + name + '\0';
    const std::size_t ehsize = is64 ? 64 : 52;
    const std::size_t shentsize = is64 ? 64 : 40;
    // The header starts out as zeros and is filled in at the end, once the offsets are known.
    std::string file(ehsize, '\0');
    const std::size_t namesAt = file.size();
    file += names;
    while (file.size() % 8)
        file.push_back('\0');
    // With the default 64-bit name, the table is 27 bytes at offset 64, ending at 91, so padding
    // puts the data at 96.
    const std::size_t dataAt = file.size();
    if (data)
        file += *data;
    while (file.size() % 8)
        file.push_back('\0');
    const std::size_t shoff = file.size();
    // The sections are the null entry, the string table and, when there is data, the data section.
    const int count = data ? 3 : 2;

    // Overwrites bytes bytes at at in the file's byte order.
    auto put = [&](std::string& out, std::size_t at, std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            const int shift = bigEndian ? 8 * (bytes - 1 - i) : 8 * i;
            out[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> shift) & 0xFF);
        }
    };
    // The offset and size fields sit at 0x18 and 0x20 in the 64-bit entry, and at 0x10 and 0x14 in
    // the 32-bit one.
    auto section = [&](std::uint32_t nameOffset, std::uint32_t type, std::uint64_t offset, std::uint64_t size) {
        std::string sh(shentsize, '\0');
        put(sh, 0, nameOffset, 4);
        put(sh, 4, type, 4);
        if (is64) {
            put(sh, 0x18, offset, 8);
            put(sh, 0x20, size, 8);
        } else {
            put(sh, 0x10, offset, 4);
            put(sh, 0x14, size, 4);
        }
        file += sh;
    };
    section(0, 0, 0, 0);
    section(1, 3 /* SHT_STRTAB */, namesAt, names.size());
    if (data)
        section(11, 1 /* SHT_PROGBITS */, dataAt, data->size());

    // Sets the magic number, then the class (2 for 64-bit, 1 for 32-bit), the byte order (2 for
    // big-endian, 1 for little-endian) and version 1.
    file.replace(0, 4, "\x7f" "ELF");
    file[4] = static_cast<char>(is64 ? 2 : 1);
    file[5] = static_cast<char>(bigEndian ? 2 : 1);
    file[6] = 1;
    put(file, 16, 2, 2); // executable
    if (is64) {
        put(file, 0x28, shoff, 8);
        put(file, 0x34, ehsize, 2);
        put(file, 0x3A, shentsize, 2);
        put(file, 0x3C, static_cast<std::uint64_t>(count), 2);
        // The section-name index 1 points at the string-table entry written second.
        put(file, 0x3E, 1, 2);
    } else {
        put(file, 0x20, shoff, 4);
        put(file, 0x28, ehsize, 2);
        put(file, 0x2E, shentsize, 2);
        put(file, 0x30, static_cast<std::uint64_t>(count), 2);
        put(file, 0x32, 1, 2);
    }
    return file;
}

} // namespace vorlix::test
