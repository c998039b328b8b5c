#pragma once
// Writes a version block in its wide form (the VS_VERSIONINFO layout: 16-bit
// lengths, 16-bit type, UTF-16 keys, 32-bit alignment) from four version numbers
// and a string table. The build runs this through a small generator program to
// put the block into the executable; it uses the standard library only, so that
// the generator builds without the rest of the program.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vorlix::versionblock {

struct TVersionNumbers {
    std::uint16_t Major = 0, Minor = 0, Patch = 0, Build = 0;
};

class TBlockWriter {
public:
    // Appends a block; children are written by the callback between the value and
    // the moment the block's total length is filled in.
    template <class Children>
    void Block(const std::string& key, std::uint16_t type, const std::string& value, std::uint16_t valueLength,
               Children&& children)
    {
        Pad();
        const std::size_t start = FOut.size();
        U16(0); // total length, filled in below
        U16(valueLength);
        U16(type);
        for (unsigned char c : key) // keys are ASCII
            U16(c);
        U16(0);
        Pad();
        FOut += value;
        children();
        const std::size_t total = FOut.size() - start;
        FOut[start] = static_cast<char>(total & 0xFF);
        FOut[start + 1] = static_cast<char>((total >> 8) & 0xFF);
    }

    void Block(const std::string& key, std::uint16_t type, const std::string& value, std::uint16_t valueLength)
    {
        Block(key, type, value, valueLength, [] {});
    }

    // A text value: UTF-16 (from UTF-8) with its terminating NUL; the value length
    // counts 16-bit characters.
    void Text(const std::string& key, const std::string& utf8)
    {
        const std::u16string text = Utf16(utf8);
        std::string value;
        for (char16_t c : text) {
            value.push_back(static_cast<char>(c & 0xFF));
            value.push_back(static_cast<char>(c >> 8));
        }
        value.append(2, '\0');
        Block(key, 1, value, static_cast<std::uint16_t>(text.size() + 1));
    }

    void U16(std::uint32_t v)
    {
        FOut.push_back(static_cast<char>(v & 0xFF));
        FOut.push_back(static_cast<char>((v >> 8) & 0xFF));
    }
    void U32(std::uint32_t v)
    {
        U16(v & 0xFFFF);
        U16(v >> 16);
    }
    void Pad()
    {
        while (FOut.size() % 4 != 0)
            FOut.push_back('\0');
    }

    std::string& Out() { return FOut; }

    static std::u16string Utf16(const std::string& s)
    {
        std::u16string out;
        for (std::size_t i = 0; i < s.size();) {
            const unsigned char c = static_cast<unsigned char>(s[i]);
            std::uint32_t cp = c;
            std::size_t n = 1;
            const std::size_t left = s.size() - i;
            if (c >= 0xF0 && left >= 4) {
                cp = ((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu);
                n = 4;
            } else if (c >= 0xE0 && left >= 3) {
                cp = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
                n = 3;
            } else if (c >= 0xC0 && left >= 2) {
                cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
                n = 2;
            }
            if (cp >= 0x10000) {
                cp -= 0x10000;
                out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
                out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
            } else {
                out.push_back(static_cast<char16_t>(cp));
            }
            i += n;
        }
        return out;
    }

private:
    std::string FOut;
};

// The whole block: fixed info with the file and product version, one string
// table for US English in UTF-16 ("040904B0") and its "Translation" value.
inline std::string BuildVersionBlock(const TVersionNumbers& v,
                                     const std::vector<std::pair<std::string, std::string>>& strings)
{
    TBlockWriter w;
    TBlockWriter fixed;
    const std::uint32_t ms = (static_cast<std::uint32_t>(v.Major) << 16) | v.Minor;
    const std::uint32_t ls = (static_cast<std::uint32_t>(v.Patch) << 16) | v.Build;
    fixed.U32(0xFEEF04BD); // signature
    fixed.U32(0x00010000); // structure version
    fixed.U32(ms);         // file version
    fixed.U32(ls);
    fixed.U32(ms);         // product version
    fixed.U32(ls);
    fixed.U32(0x3F);       // file flags mask
    fixed.U32(0);          // file flags
    fixed.U32(0);          // file OS: unknown
    fixed.U32(1);          // file type: application
    fixed.U32(0);          // file subtype
    fixed.U32(0);          // file date
    fixed.U32(0);
    w.Block("VS_VERSION_INFO", 0, fixed.Out(), 52, [&] {
        w.Block("StringFileInfo", 1, std::string(), 0, [&] {
            w.Block("040904B0", 1, std::string(), 0, [&] {
                for (const auto& [key, value] : strings)
                    w.Text(key, value);
            });
        });
        w.Block("VarFileInfo", 1, std::string(), 0, [&] {
            std::string translation;
            const std::uint32_t t = 0x04B00409; // language 0x0409, code page 1200
            for (int i = 0; i < 4; ++i)
                translation.push_back(static_cast<char>((t >> (8 * i)) & 0xFF));
            w.Block("Translation", 0, translation, 4);
        });
    });
    w.Pad();
    return w.Out();
}

} // namespace vorlix::versionblock
