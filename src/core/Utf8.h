#pragma once
// UTF-8 for byte strings that may not be valid UTF-8 (file names are bytes).
// Every function here agrees on what is a character: a well-formed sequence
// (no overlong forms, no surrogates, nothing above U+10FFFF) is one character,
// and each byte that does not start one counts as one character of its own.

#include <cstddef>
#include <string>
#include <string_view>

namespace vorlix::utf8 {

// Decodes the sequence at text[pos]: its byte length, with codePoint set; 0 when
// the bytes there are not a well-formed sequence (that byte is then one
// character by itself).
std::size_t Decode(std::string_view text, std::size_t pos, char32_t& codePoint);

// Writes the encoding of a code point to out (room for 4 bytes), U+FFFD for a
// surrogate or a value above U+10FFFF; returns its length.
std::size_t Encode(char* out, char32_t codePoint);

// Appends the encoding of a code point (U+FFFD for a surrogate or a value above U+10FFFF).
void Append(std::string& out, char32_t codePoint);

// Number of characters.
std::size_t Length(std::string_view text);

// The first maxChars characters, never splitting a sequence.
std::string_view Cut(std::string_view text, std::size_t maxChars);

bool IsValid(std::string_view text);

// UTF-8 bytes to UTF-16, every byte kept: a byte that does not start a
// well-formed sequence becomes the unit escapeBase + byte. With escapeLookAlikes,
// a character that is itself one of those units (escapeBase + 0x80 to + 0xFF) is
// taken apart into its escaped bytes too, so that the mapping can be undone.
std::u16string ToUtf16(std::string_view bytes, char16_t escapeBase, bool escapeLookAlikes = false);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string FromUtf16(const char16_t* text, std::size_t length);

} // namespace vorlix::utf8
