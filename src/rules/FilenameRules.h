#pragma once
// The filename rules, free of Qt and of the window: the decision for one file
// name given a snapshot of the rule settings. The window reads its controls into
// TRuleSettings for every file and acts on the TFileDecision (rename, report).

#include <bitset>
#include <string>
#include <string_view>

#include "core/FileName.h"

namespace vorlix {

struct TRuleSettings {
    bool CheckLength = false;
    bool CheckSpace = false, RenameSpace = false;
    bool CheckUppercase = false, RenameUppercase = false;
    bool CheckLowercase = false, RenameLowercase = false;
    bool CheckExtension = false, RenameExtension = false;
    bool CheckDoubleSpace = false, RenameDoubleSpace = false;
    bool UseCustomReplace = false;
    bool CustomReplaceCaseSensitive = false;
    std::string CustomReplaceOld; // UTF-8
    std::string CustomReplaceNew; // UTF-8
    bool ShowAll = false;
};

// The rules a file name can break, in the order they are applied; Custom is the
// custom replace (it breaks nothing, but changes the name).
enum TRule : unsigned { rlLength, rlSpace, rlUppercase, rlLowercase, rlExtension, rlDouble, rlCustom, kRuleCount };
using TRuleSet = std::bitset<kRuleCount>;
// "length", "space", "uppercase", "lowercase", "extension", "double", "custom".
const char* RuleName(TRule rule);

struct TFileDecision {
    // How many of rules 1 to 6 fired without their repair (each one is a
    // "must be renamed" report of the old path, in rule order).
    int UnrepairedRules = 0;
    // A repair or the custom replace was applied (the file is to be renamed,
    // possibly onto its own name).
    bool Changed = false;
    // The new file name (name part + extension part) after all repairs.
    std::string NewFileName;
    // The rules that fired, repaired or not (and the custom replace where it applied).
    TRuleSet Broken;
    // Of those, the ones whose repair changed the name (and the custom replace).
    TRuleSet Repaired;
};

// Text operations of the rules. Case forms touch ASCII letters only.
std::string AsciiUpper(const std::string& text);
std::string AsciiLower(const std::string& text);
std::string SentenceCase(const std::string& text);
bool Contains(std::string_view text, std::string_view pattern);
// Non-overlapping, left to right; the replacement is never scanned again.
std::string ReplaceAll(const std::string& text, const std::string& pattern, const std::string& replacement);
// The same, occurrences found on upper-cased copies (one-to-one per character, so
// positions map back); text outside occurrences keeps its bytes. A letter
// outside ASCII never matches an ASCII letter (dotless i is no i, long s no s).
std::string ReplaceAllIgnoreCase(const std::string& text, const std::string& pattern,
                                 const std::string& replacement);
// Length in characters: UTF-8 code points, an invalid byte counting as one.
std::size_t CharacterLength(std::string_view text);

// Applies rules 1 to 7 to one file name.
TFileDecision DecideFileName(std::string_view fileName, const TRuleSettings& settings);

} // namespace vorlix
