/*
 * Converts between code points, UTF-8 bytes and UTF-16 units for byte strings that may not be
 * valid UTF-8. Decode alone judges what a well-formed sequence is. CharBytes builds on it so that
 * Length and Cut step over a stray byte as one character, IsValid stops at the first one, and
 * ToUtf16 escapes it. Encode and Append go the other way, and FromUtf16 joins surrogate pairs
 * before appending.
 */
#include "core/Utf8.h"

namespace vorlix::utf8 {

// Needs pos < text.size(). Example E2 82 AC: value starts at 0x2, becomes 0x82, then 0x20AC, which
// passes the three-byte minimum of 0x800.
std::size_t Decode(std::string_view text, std::size_t pos, char32_t& codePoint)
{
    const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byteAt(pos);
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    std::size_t length;
    char32_t value;
    char32_t minimum;
    // Lead bytes 0xC0 and 0xC1 fall to the else branch because every sequence they start is
    // overlong; so do 0xF5 and above, and the continuation bytes 0x80 to 0xBF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1Fu, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0Fu, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07u, minimum = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut short by the end of text is refused before any byte past the end is read.
    if (text.size() - pos < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byteAt(pos + i);
        if ((next & 0xC0u) != 0x80u)
            return 0;
        value = (value << 6) | (next & 0x3Fu);
    }
    // Catches what the lead byte cannot: E0 80 80 gives 0, below 0x800; F4 90 80 80 gives
    // 0x110000; ED A0 80 gives the surrogate 0xD800.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    codePoint = value;
    return length;
}

std::size_t Encode(char* out, char32_t cp)
{
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = 0xFFFD;
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

void Append(std::string& out, char32_t cp)
{
    char bytes[4];
    out.append(bytes, Encode(bytes, cp));
}

namespace {

// Byte length of the character at pos: a sequence, or one stray byte.
std::size_t CharBytes(std::string_view text, std::size_t pos)
{
    if (static_cast<unsigned char>(text[pos]) < 0x80)
        return 1;
    char32_t ignored = 0;
    const std::size_t length = Decode(text, pos, ignored);
    // A refused sequence advances by one byte, so the byte after it is judged on its own.
    return length == 0 ? 1 : length;
}

} // namespace

std::size_t Length(std::string_view text)
{
    std::size_t chars = 0;
    for (std::size_t pos = 0; pos < text.size(); pos += CharBytes(text, pos))
        ++chars;
    return chars;
}

std::string_view Cut(std::string_view text, std::size_t maxChars)
{
    std::size_t pos = 0;
    // Example: C3 A9 21 cut to one character stops at pos 2, never between C3 and A9.
    for (std::size_t chars = 0; pos < text.size() && chars < maxChars; ++chars)
        pos += CharBytes(text, pos);
    return text.substr(0, pos);
}

bool IsValid(std::string_view text)
{
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t ignored = 0;
        const std::size_t length = Decode(text, pos, ignored);
        if (length == 0)
            return false;
        pos += length;
    }
    return true;
}

std::u16string ToUtf16(std::string_view bytes, char16_t escapeBase, bool escapeLookAlikes)
{
    const char32_t firstEscape = char32_t(escapeBase) + 0x80, lastEscape = char32_t(escapeBase) + 0xFF;
    std::u16string out;
    // UTF-16 never needs more units than there are bytes, since a surrogate pair comes from four
    // bytes.
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte < 0x80) {
            out.push_back(static_cast<char16_t>(byte));
            ++i;
            continue;
        }
        char32_t cp = 0;
        const std::size_t length = Decode(bytes, i, cp);
        // Only the lead byte is escaped here. Its continuation bytes then fail Decode on their own
        // and are escaped one by one, so every byte of a look-alike is kept.
        if (length == 0 || (escapeLookAlikes && cp >= firstEscape && cp <= lastEscape)) {
            out.push_back(static_cast<char16_t>(escapeBase + byte));
            ++i;
            continue;
        }
        i += length;
        if (cp >= 0x10000) {
            // Example U+1F600: 0xF600 >> 10 is 0x3D, giving 0xD83D; 0xF600 & 0x3FF is 0x200,
            // giving 0xDE00.
            out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string FromUtf16(const char16_t* text, std::size_t length)
{
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        char32_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Reverses that split: 0xD83D followed by 0xDE00 gives 0x1F600.
            unit = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        Append(out, unit); // a lone surrogate becomes U+FFFD
    }
    return out;
}

} // namespace vorlix::utf8
