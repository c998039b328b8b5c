// The filename rules: text operations on UTF-8 byte strings and the decision
// for one file name. Only the C++ standard library and glibc are used here, so
// the code can be exercised without Qt (tests, fuzzing).

#include "rules/FilenameRules.h"

#include <cstdint>
#include <locale.h>
#include <utility>
#include <vector>
#include <wctype.h>

#include "core/Ascii.h"
#include "core/FileName.h"
#include "core/Utf8.h"

namespace vorlix {

namespace {

// The rules measure file names against this many characters; exactly this many passes.
constexpr std::size_t MaxFileNameLength = 64;

// One unit of a decoded text: a code point, or an undecodable byte kept as
// itself. Raw bytes are tagged so they never compare equal to a code point.
constexpr std::uint32_t RawByteTag = 0x80000000u;

struct TUnit {
    std::uint32_t Value;  // code point, or RawByteTag | byte
    std::size_t Offset;   // first byte in the original text
    std::size_t Length;   // number of bytes in the original text
};

// The C.UTF-8 character classification, made once for the whole program. When
// the locale is not installed, upper-casing falls back to ASCII letters only.
class TUpperCaseLocale {
public:
    TUpperCaseLocale() : FLocale(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0))) {}
    ~TUpperCaseLocale()
    {
        if (FLocale)
            freelocale(FLocale);
    }
    TUpperCaseLocale(const TUpperCaseLocale&) = delete;
    TUpperCaseLocale& operator=(const TUpperCaseLocale&) = delete;

    std::uint32_t Upper(std::uint32_t codePoint) const
    {
        if (codePoint < 0x80 || !FLocale) {
            if (codePoint >= 'a' && codePoint <= 'z')
                return codePoint - ('a' - 'A');
            return codePoint;
        }
        const auto upper = static_cast<std::uint32_t>(towupper_l(static_cast<wint_t>(codePoint), FLocale));
        // A letter outside ASCII never becomes an ASCII letter (dotless i to I,
        // long s to S): ASCII letters match only ASCII letters, as in the test
        // that decides whether the custom replace applies at all.
        return upper < 0x80 ? codePoint : upper;
    }

private:
    locale_t FLocale;
};

const TUpperCaseLocale& UpperCaseLocale()
{
    static const TUpperCaseLocale locale;
    return locale;
}

// The text as upper-cased units, each remembering where its bytes are.
std::vector<TUnit> UpperUnits(const std::string& text)
{
    const TUpperCaseLocale& locale = UpperCaseLocale();
    std::vector<TUnit> units;
    units.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t codePoint = 0;
        const std::size_t length = utf8::Decode(text, pos, codePoint);
        if (length == 0) {
            units.push_back({RawByteTag | static_cast<unsigned char>(text[pos]), pos, 1});
            ++pos;
        } else {
            units.push_back({locale.Upper(codePoint), pos, length});
            pos += length;
        }
    }
    return units;
}

bool UnitsMatchAt(const std::vector<TUnit>& text, std::size_t at, const std::vector<TUnit>& pattern)
{
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (text[at + i].Value != pattern[i].Value)
            return false;
    }
    return true;
}

// The case-insensitive replace; occurrences counts what was replaced.
std::string ReplaceIgnoreCaseCounting(const std::string& text, const std::string& pattern,
                                      const std::string& replacement, std::size_t& occurrences)
{
    occurrences = 0;
    if (pattern.empty() || text.empty())
        return text;
    const std::vector<TUnit> textUnits = UpperUnits(text);
    const std::vector<TUnit> patternUnits = UpperUnits(pattern);
    if (patternUnits.size() > textUnits.size())
        return text;

    std::string result;
    result.reserve(text.size());
    std::size_t copiedUpTo = 0; // bytes of text before this are already in result
    std::size_t i = 0;
    while (i + patternUnits.size() <= textUnits.size()) {
        if (UnitsMatchAt(textUnits, i, patternUnits)) {
            const TUnit& first = textUnits[i];
            const TUnit& last = textUnits[i + patternUnits.size() - 1];
            result.append(text, copiedUpTo, first.Offset - copiedUpTo);
            result += replacement;
            copiedUpTo = last.Offset + last.Length;
            i += patternUnits.size();
            ++occurrences;
        } else {
            ++i;
        }
    }
    result.append(text, copiedUpTo, std::string::npos);
    return result;
}

} // namespace

// Does the text hold a byte from first to last? (The case tests of the rules:
// a text equals its ASCII upper-case form exactly when it holds no a-z.)
static bool HasByteIn(std::string_view text, char first, char last)
{
    for (const char c : text)
        if (c >= first && c <= last)
            return true;
    return false;
}

std::string AsciiUpper(const std::string& text)
{
    std::string result = text;
    for (char& c : result)
        c = vorlix::AsciiUpper(c);
    return result;
}

std::string AsciiLower(const std::string& text)
{
    std::string result = text;
    for (char& c : result)
        c = vorlix::AsciiLower(c);
    return result;
}

std::string SentenceCase(const std::string& text)
{
    std::string result = AsciiLower(text);
    // An empty text has no first character: it stays empty.
    if (!result.empty())
        result[0] = vorlix::AsciiUpper(result[0]);
    return result;
}

bool Contains(std::string_view text, std::string_view pattern)
{
    return !pattern.empty() && text.find(pattern) != std::string_view::npos;
}

std::string ReplaceAll(const std::string& text, const std::string& pattern, const std::string& replacement)
{
    if (pattern.empty())
        return text;
    std::string result;
    result.reserve(text.size());
    std::size_t from = 0;
    for (;;) {
        const std::size_t found = text.find(pattern, from);
        if (found == std::string::npos)
            break;
        result.append(text, from, found - from);
        result += replacement;
        from = found + pattern.size();
    }
    result.append(text, from, std::string::npos);
    return result;
}

std::string ReplaceAllIgnoreCase(const std::string& text, const std::string& pattern,
                                 const std::string& replacement)
{
    std::size_t occurrences = 0;
    return ReplaceIgnoreCaseCounting(text, pattern, replacement, occurrences);
}

const char* RuleName(TRule rule)
{
    static const char* const kNames[kRuleCount] = {"length",    "space",  "uppercase", "lowercase",
                                                   "extension", "double", "custom"};
    return rule < kRuleCount ? kNames[rule] : "unknown";
}

std::size_t CharacterLength(std::string_view text)
{
    return utf8::Length(text);
}

TFileDecision DecideFileName(std::string_view fileName, const TRuleSettings& settings)
{
    TFileDecision decision;
    // The name and extension parts are looked at where they lie in fileName and
    // copied only once a repair is to change them: most names need none.
    const auto [nameFound, extensionFound] = NameAndExtension(fileName);
    std::string name;
    std::string extension;
    bool copied = false;
    const auto edit = [&] {
        if (!copied) {
            name.assign(nameFound);
            extension.assign(extensionFound);
            copied = true;
        }
    };
    const auto namePart = [&] { return copied ? std::string_view(name) : nameFound; };
    const auto extensionPart = [&] { return copied ? std::string_view(extension) : extensionFound; };

    // Rules 1 to 6 in a fixed order; each one sees what the rules before it left.
    // A rule that fires either applies its repair or counts as unrepaired.
    const auto fired = [&](TRule rule, bool repairOn, auto repair) {
        decision.Broken.set(rule);
        if (repairOn) {
            edit();
            repair();
            decision.Changed = true;
            decision.Repaired.set(rule);
        } else {
            ++decision.UnrepairedRules;
        }
    };

    // Rule 1: length of the file name as found; it has no repair. A name of no more
    // bytes than the limit cannot have more characters.
    if (settings.CheckLength && fileName.size() > MaxFileNameLength &&
        CharacterLength(fileName) > MaxFileNameLength)
        fired(rlLength, false, [] {});

    // Rule 2: spaces become underscores.
    if (settings.CheckSpace && (HasByteIn(namePart(), ' ', ' ') || HasByteIn(extensionPart(), ' ', ' '))) {
        // (Spaces and underscores have no letter case: a plain replace.)
        fired(rlSpace, settings.RenameSpace, [&] {
            name = ReplaceAll(name, " ", "_");
            extension = ReplaceAll(extension, " ", "_");
        });
    }

    // Rule 3: a name part without any a-z is all uppercase.
    if (settings.CheckUppercase && !HasByteIn(namePart(), 'a', 'z'))
        fired(rlUppercase, settings.RenameUppercase, [&] { name = SentenceCase(name); });

    // Rule 4: a name part without any A-Z is all lowercase.
    if (settings.CheckLowercase && !HasByteIn(namePart(), 'A', 'Z'))
        fired(rlLowercase, settings.RenameLowercase, [&] { name = SentenceCase(name); });

    // Rule 5: the extension part must be lowercase.
    if (settings.CheckExtension && HasByteIn(extensionPart(), 'A', 'Z'))
        fired(rlExtension, settings.RenameExtension, [&] { extension = AsciiLower(extension); });

    // Rule 6: doubled spaces or underscores are halved.
    if (settings.CheckDoubleSpace
        && (Contains(namePart(), "  ") || Contains(namePart(), "__") || Contains(extensionPart(), "  ")
            || Contains(extensionPart(), "__"))) {
        fired(rlDouble, settings.RenameDoubleSpace, [&] {
            name = ReplaceAll(ReplaceAll(name, "  ", " "), "__", "_");
            extension = ReplaceAll(ReplaceAll(extension, "  ", " "), "__", "_");
        });
    }

    // Rule 7: the custom replace, on the name part only; it never counts as
    // unrepaired. An occurrence sets Changed even when the new text equals the old.
    if (settings.UseCustomReplace && !settings.CustomReplaceOld.empty()) {
        const std::string& oldText = settings.CustomReplaceOld;
        const std::string& newText = settings.CustomReplaceNew;
        if (settings.CustomReplaceCaseSensitive) {
            if (Contains(namePart(), oldText)) {
                edit();
                name = ReplaceAll(name, oldText, newText);
                decision.Changed = true;
                decision.Broken.set(rlCustom);
                decision.Repaired.set(rlCustom);
            }
        } else if (Contains(AsciiLower(std::string(namePart())), AsciiLower(oldText))) {
            // The old text occurs when the name's ASCII lower-case form contains
            // the old text's: letters outside ASCII must match byte for byte, so
            // "é" does not apply to "École". Where it applies, the occurrences are
            // replaced case-insensitively. A pattern that is only part of a
            // character (a lone lead byte) is found by the byte test but is no
            // occurrence of a character; such a name is left unchanged.
            std::size_t occurrences = 0;
            edit();
            std::string replaced = ReplaceIgnoreCaseCounting(name, oldText, newText, occurrences);
            if (occurrences > 0) {
                name = std::move(replaced);
                decision.Changed = true;
                decision.Broken.set(rlCustom);
                decision.Repaired.set(rlCustom);
            }
        }
    }

    decision.NewFileName = copied ? name + extension : std::string(fileName);
    return decision;
}

} // namespace vorlix
