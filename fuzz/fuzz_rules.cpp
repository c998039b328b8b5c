// Fuzz target of the filename rules' decision: any file name, any switches, any
// custom replace texts.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "rules/FilenameRules.h"

using namespace vorlix;

namespace {

// Prints what broke and aborts, so libFuzzer records the current input as a crashing case.
void Require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

// True when no byte has its high bit set; an empty string counts as ASCII.
bool IsAscii(const std::string& s)
{
    for (unsigned char c : s)
        if (c >= 0x80)
            return false;
    return true;
}

// The case-insensitive replace for ASCII texts, done the plain way.
std::string ReferenceReplaceIgnoreCase(const std::string& text, const std::string& pattern,
                                       const std::string& replacement)
{
    // Matches are located in the upper-cased copies but cut from the original text, so unmatched
    // parts keep their case; the search resumes after each match, so matches never overlap.
    // Example: text "aXbx", pattern "x", replacement "-" gives "a-b-".
    if (pattern.empty())
        return text;
    const std::string upperText = AsciiUpper(text);
    const std::string upperPattern = AsciiUpper(pattern);
    std::string result;
    std::size_t from = 0;
    for (;;) {
        const std::size_t found = upperText.find(upperPattern, from);
        if (found == std::string::npos)
            break;
        result.append(text, from, found - from);
        result += replacement;
        from = found + pattern.size();
    }
    result.append(text, from, std::string::npos);
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    TRuleSettings s;
    s.CheckLength = in.ConsumeBool();
    s.CheckSpace = in.ConsumeBool();
    s.RenameSpace = in.ConsumeBool();
    s.CheckUppercase = in.ConsumeBool();
    s.RenameUppercase = in.ConsumeBool();
    s.CheckLowercase = in.ConsumeBool();
    s.RenameLowercase = in.ConsumeBool();
    s.CheckExtension = in.ConsumeBool();
    s.RenameExtension = in.ConsumeBool();
    s.CheckDoubleSpace = in.ConsumeBool();
    s.RenameDoubleSpace = in.ConsumeBool();
    s.UseCustomReplace = in.ConsumeBool();
    s.CustomReplaceCaseSensitive = in.ConsumeBool();
    s.ShowAll = in.ConsumeBool();
    s.CustomReplaceOld = in.ConsumeRandomLengthString(32);
    s.CustomReplaceNew = in.ConsumeRandomLengthString(32);
    const std::string fileName = in.ConsumeRemainingBytesAsString();

    const TFileDecision d = DecideFileName(fileName, s);
    // The decision counts rules it could not repair, and it must stay between 0 and 6.
    Require(d.UnrepairedRules >= 0 && d.UnrepairedRules <= 6, "unrepaired rules in range");
    Require(d.Changed || d.NewFileName == fileName, "an unchanged decision keeps the name");
    // A character is never shorter than one byte, so the count can never exceed the byte length.
    Require(CharacterLength(fileName) <= fileName.size(), "characters never exceed bytes");

    std::string directory, name, base, extension;
    SplitPath(fileName, directory, name);
    Require(directory + name == fileName, "path split loses nothing");
    SplitFileName(fileName, base, extension);
    Require(base + extension == fileName, "name split loses nothing");

    const std::string replaced = ReplaceAllIgnoreCase(fileName, s.CustomReplaceOld, s.CustomReplaceNew);
    // The reference folds case with AsciiUpper only, so it is compared only when neither the name
    // nor the pattern has a byte of 0x80 or above.
    if (IsAscii(fileName) && IsAscii(s.CustomReplaceOld))
        Require(replaced == ReferenceReplaceIgnoreCase(fileName, s.CustomReplaceOld, s.CustomReplaceNew),
                "ASCII replace matches the plain way");
    if (s.CustomReplaceOld.empty())
        Require(replaced == fileName, "an empty pattern replaces nothing");
    (void)ReplaceAll(fileName, s.CustomReplaceOld, s.CustomReplaceNew);
    return 0;
}
